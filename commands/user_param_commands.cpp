// Commands 1 to 4: list, add, modify and delete user parameters.

#include "app/quillbench.h"
#include "commands/command_support.h"
#include "commands/fixed_records.h"

using commands::firstRecord;

void quillbench::testAllUserParam()
{
    console::write(QStringLiteral("请输入要查询的用户ID = "));
    const int userId = console::readNumber();
    commands::listRecords(Singleton<NoteDB>::instance()->allUserParam(userId), "total recoard: ");
}

void quillbench::testAddUserParam()
{
    const QSharedPointer<NoteUserParam> param = commands::fixedUserParam();
    const int ret = Singleton<NoteDB>::instance()->addUserParam(param);
    if (ret >= 0)
        console::writeLine(QStringLiteral("插入数据成功，id = "), ret);
    else
        console::writeLine(QStringLiteral("插入数据失败, ret = "), ret);
}

void quillbench::testModifyUserParam()
{
    console::write(QStringLiteral("请输入要修改的用户ID = "));
    const int userId = console::readNumber();
    const auto params = Singleton<NoteDB>::instance()->allUserParam(userId);
    const QSharedPointer<NoteUserParam> param = firstRecord(params);
    if (!param) {
        console::write(QStringLiteral("没有找到数据，请先添加数据"));
        return;
    }
    const QDateTime moment = QDateTime::currentDateTime();
    param->modifyTime = moment;
    commands::stampAndModify(param, &NoteUserParam::value, moment, &NoteDB::modifyUserParam,
                             " recode, oldValue = ", ", newValue = ");
}

void quillbench::testDeleteUserParam()
{
    console::write(QStringLiteral("请输入要删除数据的id = "));
    const int id = console::readNumber();
    if (Singleton<NoteDB>::instance()->deleteUserParam(id))
        console::writeLine(QStringLiteral("删除成功。id = "), id);
    else
        console::writeLine(QStringLiteral("删除失败。id = "), id);
}
