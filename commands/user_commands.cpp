// Commands 23 to 26: list, add, modify and delete users.

#include "app/quillbench.h"
#include "commands/command_support.h"
#include "commands/fixed_records.h"

using commands::firstRecord;

void quillbench::testAllUser()
{
    commands::listRecords(Singleton<NoteDB>::instance()->allUser(), "total record: ");
}

void quillbench::testAddUser()
{
    const QSharedPointer<NoteUser> user = commands::fixedUser();
    // Every negative result is a failure, whatever its value.
    const int ret = Singleton<NoteDB>::instance()->addUser(user);
    if (ret < 0)
        qDebug() << "add User failed. ret = " << ret;
    else
        qDebug() << "add User success. id = " << ret;
}

void quillbench::testModifyUser()
{
    const auto users = Singleton<NoteDB>::instance()->allUser();
    const QSharedPointer<NoteUser> user = firstRecord(users);
    if (!user) {
        console::writeLine(QStringLiteral("没有数据可以修改，请先添加数据."));
        return;
    }
    const QString oldPassId = user->passId;
    user->passId = "666666";
    if (Singleton<NoteDB>::instance()->modifyUser(user)) {
        console::writeLine(QStringLiteral("修改数据成功."));
        qDebug() << "id = " << user->id << ", old passId: " << oldPassId << ", new passId: " << user->passId
                 << Qt::endl;
    } else {
        console::writeLine(QStringLiteral("修改数据失败."));
    }
}

void quillbench::testDeleteUser()
{
    console::write(QStringLiteral("请输入需要删除的用户ID: "));
    const int id = console::readNumber();
    if (Singleton<NoteDB>::instance()->deleteUser(id))
        console::writeLine(QStringLiteral("用户删除成功, id = "), id);
    else
        console::writeLine(QStringLiteral("用户删除失败, id = "), id);
}
