// The PostgreSQL engine is a module loaded on demand: a session maps it,
// and libpq with it, only once a command needs a PostgreSQL store, never
// for a store file. Seen from outside, in the kernel's list of what the
// running process has mapped.

#include "support/quillbench_process.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

namespace {

// Nothing listens there; a command on it fails after trying to connect.
const QString unreachableServer = QStringLiteral("postgresql://nobody@127.0.0.1:1/notes");

// What a session on `store` has mapped once it has run `input`, `commands`
// commands, and shows the menu again; it is then ended.
QByteArray mappedAfter(const QString& store, const QByteArray& input, int commands)
{
    const std::unique_ptr<QProcess> session = startQuillbench(store);
    if (!session)
        return QByteArray();
    session->write(input);
    QByteArray out;
    while (out.count(menuText()) < commands + 1 && session->waitForReadyRead(60000))
        out += session->readAllStandardOutput();
    EXPECT_EQ(out.count(menuText()), commands + 1) << out.toStdString();
    QFile maps(QStringLiteral("/proc/%1/maps").arg(session->processId()));
    EXPECT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    session->closeWriteChannel();
    EXPECT_TRUE(session->waitForFinished(60000));
    return mapped;
}

TEST(EngineModule, MappedOnlyOnceACommandNeedsAServerStore)
{
    ScratchStore file;
    struct Case {
        const char* what;
        QString store;
        QByteArray input;
        int commands;
        bool engine;
    } cases[] = {
        {"a store file, two commands", file.path(), "18\n17\n1\n", 2, false},
        {"a server named, no command yet", unreachableServer, "", 0, false},
        {"a server named, one command", unreachableServer, "18\n", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray mapped = mappedAfter(c.store, c.input, c.commands);
        ASSERT_TRUE(mapped.contains("libquillbench_core.so")) << mapped.toStdString();
        EXPECT_EQ(mapped.contains("/libquillbench_postgres.so"), c.engine);
        EXPECT_EQ(mapped.contains("/libpq.so"), c.engine);
    }
}

}  // namespace
