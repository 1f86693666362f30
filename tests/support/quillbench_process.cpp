#include "support/quillbench_process.h"

#include "support/golden.h"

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
    static const QByteArray text = goldenFile(QStringLiteral("menu.txt"));
    return text;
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
