#include "support/quillbench_process.h"

#include <QDebug>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

ScratchStore::ScratchStore() = default;

ProcessResult runQuillbench(const QByteArray& input, const QString& dbPath, const Environment& extra, int timeoutMs)
{
    return runProgram(QStringLiteral(QUILLBENCH_BINARY), {}, input, dbPath, extra, timeoutMs);
}

namespace {

QProcessEnvironment controlledEnvironment(const QString& dbPath, const Environment& extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE", "QT_MESSAGE_PATTERN", "QT_LOGGING_RULES",
                             "QUILLBENCH_DB"})
        env.remove(QString::fromLatin1(name));
    if (!dbPath.isEmpty())
        env.insert(QStringLiteral("QUILLBENCH_DB"), dbPath);
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it) {
        if (it.value().isNull())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    return env;
}

}  // namespace

ProcessResult runProgram(const QString& program, const QStringList& arguments, const QByteArray& input,
                         const QString& dbPath, const Environment& extra, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(controlledEnvironment(dbPath, extra));
    process.start(program, arguments);
    ProcessResult result;
    if (!process.waitForStarted(timeoutMs))
        return result;
    process.write(input);
    process.closeWriteChannel();
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

std::unique_ptr<QProcess> startQuillbench(const QString& dbPath, const Environment& extra)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(controlledEnvironment(dbPath, extra));
    process->start(QStringLiteral(QUILLBENCH_BINARY), QStringList());
    if (!process->waitForStarted(60000)) {
        ADD_FAILURE() << "cannot start " QUILLBENCH_BINARY;
        return nullptr;
    }
    return process;
}

QByteArray menuText()
{
    return QByteArrayLiteral(
        "********************quillbench*************\n"
        "*********************************************\n"
        "********* 1. 显示所有用户参数*****************\n"
        "********* 2. 增加用户参数*********************\n"
        "********* 3. 修改用户参数*********************\n"
        "********* 4. 删除用户参数*********************\n"
        "********* 5. 显示所有附件*********************\n"
        "********* 6. 增加附件*************************\n"
        "********* 7. 修改附件*************************\n"
        "********* 8. 删除附件*************************\n"
        "********* 9. 显示所有内容*********************\n"
        "********* 10. 增加内容*************************\n"
        "********* 11. 修改内容*************************\n"
        "********* 12. 删除内容*************************\n"
        "********* 13. 显示所有笔记本*******************\n"
        "********* 14. 增加笔记本***********************\n"
        "********* 15. 修改笔记本***********************\n"
        "********* 16. 删除笔记本***********************\n"
        "********* 17. 显示所有笔记*********************\n"
        "********* 18. 增加笔记*************************\n"
        "********* 19. 修改笔记*************************\n"
        "********* 20. 删除笔记*************************\n"
        "********* 21. 移动笔记*************************\n"
        "********* 22. 复制笔记*************************\n"
        "********* 23. 显示所有用户*********************\n"
        "********* 24. 增加用户*************************\n"
        "********* 25. 修改用户*************************\n"
        "********* 26. 删除用户*************************\n"
        "********* 27. 全文搜索*************************\n"
        "********* 0 退出******************************\n"
        "你需要的操作: ");
}

QByteArray menuPass()
{
    return menuText() + "\n";
}

QByteArray pauseText()
{
    return QByteArrayLiteral("请按任意键继续. . .\n");
}

QByteArray debugLine(const QString& text)
{
    QString shown;
    QDebug(&shown) << text;
    // A QDebug that writes into a string keeps the separator after the last
    // item; the message handler never sees it.
    if (shown.endsWith(QLatin1Char(' ')))
        shown.chop(1);
    return shown.toUtf8() + "\n";
}

QByteArray transcript(const QList<QByteArray>& commandOutputs)
{
    QByteArray out;
    for (const QByteArray& output : commandOutputs)
        out += menuPass() + output + pauseText();
    return out + menuPass();
}
