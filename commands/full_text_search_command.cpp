// Command 27: put a typed text and a fixed text into the full-text index,
// then search it with a typed query.

#include "app/quillbench.h"
#include "app/console.h"
#include "store/note_fts_db.h"
#include "store/singleton.h"

#include <QDebug>
#include <QSet>

void quillbench::testFullTextSearch()
{
    console::write(QStringLiteral("请输入需要插入的内容: "));
    // The line end typed after the command number is still unread.
    console::skipCharacter();
    const QString text = console::readLine();
    Singleton<NoteFtsDB>::instance()->add(1, text);
    Singleton<NoteFtsDB>::instance()->add(2, QString::fromStdString(" aa bb cc this ff"));

    QSet<int> ids;
    console::write(QStringLiteral("请输入需要查找的内容: "));
    const QString query = console::readLine();
    const int ret = Singleton<NoteFtsDB>::instance()->Search(query, ids, true);
    if (ret == 1) {
        console::writeLine(QStringLiteral("全文搜索成功。size = "), ids.size());
        for (const int id : qAsConst(ids))
            qDebug() << id;
    } else {
        console::writeLine(QStringLiteral("全文搜索失败。ret = "), ret);
    }
}
