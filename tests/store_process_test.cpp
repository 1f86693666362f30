// A store shared with other processes, on both engines: a writer killed
// mid-stream loses nothing it acknowledged, and writers working at once
// lose nothing and never get the same identifier.

#include "support/engine_store.h"

#include <QSet>

#include <memory>
#include <vector>

namespace {

// Reads whole lines from a child's standard output.
QList<QByteArray> readLines(QProcess& process, QByteArray& pending)
{
    pending += process.readAllStandardOutput();
    QList<QByteArray> lines;
    int end;
    while ((end = pending.indexOf('\n')) >= 0) {
        lines << pending.left(end);
        pending.remove(0, end + 1);
    }
    return lines;
}

class SharedStore : public EngineStoreTest {
protected:
    // SQLite's own check of the whole file; a server checks its own pages.
    void expectFileIntact()
    {
        if (engine() == Engine::Sqlite) {
            EXPECT_EQ(store().raw()->text(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
        }
    }
};

TEST_P(SharedStore, KilledWriterLosesNothingItAcknowledged)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto writer = startTool("store_writer", {"0"}, store().name());
        QVector<int> acknowledged;
        QByteArray pending;
        // Kill it at a different point each round, mid-stream.
        const int killAfter = 40 + 37 * round;
        while (acknowledged.size() < killAfter) {
            ASSERT_TRUE(writer->waitForReadyRead(30000)) << "the writer stopped writing";
            for (const QByteArray& line : readLines(*writer, pending)) {
                ASSERT_NE(line, "fail");
                acknowledged << line.toInt();
            }
        }
        writer->kill();  // SIGKILL
        ASSERT_TRUE(writer->waitForFinished(10000));
        // An id written to the pipe just before the kill was acknowledged too.
        for (const QByteArray& line : readLines(*writer, pending))
            acknowledged << line.toInt();

        reopen();
        QSet<int> stored;
        for (const auto& note : db().allNote(1))
            stored << note->id;
        for (const int id : acknowledged)
            EXPECT_TRUE(stored.contains(id)) << "acknowledged note " << id << " is lost";
        expectFileIntact();
        EXPECT_GT(db().addNote(fixedTestNote()), acknowledged.last()) << "still writable";
    }
}

TEST_P(SharedStore, ConcurrentWritersLoseNothingAndShareNoIdentifier)
{
    // Three writers start at once on a store that does not exist yet (no
    // file, or an empty database), so they also race to create it.
    const int writers = 3;
    const int each = 150;
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < writers; ++i)
        processes.push_back(startTool("store_writer", {QString::number(each)}, store().name()));

    QVector<int> all;
    for (auto& process : processes) {
        ASSERT_TRUE(process->waitForFinished(120000));
        EXPECT_EQ(process->exitCode(), 0);
        const QByteArray errors = process->readAllStandardError();
        EXPECT_TRUE(errors.isEmpty()) << errors.constData();
        QByteArray pending;
        const QList<QByteArray> lines = readLines(*process, pending);
        EXPECT_EQ(lines.size(), each);
        int last = 0;
        for (const QByteArray& line : lines) {
            if (line == "fail") {
                ADD_FAILURE() << "an add failed";
                continue;
            }
            EXPECT_GT(line.toInt(), last) << "a writer's identifiers do not ascend";
            last = line.toInt();
            all << last;
        }
    }
    const QSet<int> distinct(all.begin(), all.end());
    EXPECT_EQ(distinct.size(), writers * each) << "an identifier was given twice";

    QSet<int> stored;
    for (const auto& note : db().allNote(1))
        stored << note->id;
    EXPECT_EQ(stored, distinct);
    EXPECT_EQ(db().allNoteBook(0).size(), 1) << "one root, created once";
    expectFileIntact();
}

INSTANTIATE_FOR_BOTH_ENGINES(SharedStore);

}  // namespace
