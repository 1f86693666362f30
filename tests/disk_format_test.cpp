// SQLite's file formats as store/sqlite/disk_format.h reads them: database
// headers and logs that SQLite itself wrote, the same bytes damaged case by
// case, and a log whose checksums run in big-endian order (what SQLite
// writes on a big-endian machine), made here from a log SQLite wrote with
// a checksum written from SQLite's file-format document and proven by
// SQLite replaying it.

#include "store/sqlite/disk_format.h"
#include "store/sqlite/wal_file.h"
#include "support/store_fixture.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSharedPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using store::disk::DatabaseHeader;
using store::disk::WalReader;
using End = WalReader::End;

// ------------------------------------------------------------ database header

TEST(DatabaseHeaderFormat, ReadsWhatSqliteReportsOfItsOwnFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char* name;
        int pageSize;
        qint32 applicationId;
        qint32 userVersion;
        int tables;  // made in the schema
    } cases[] = {
        {"smallest pages, nothing set", 512, 0, 0, 0},
        {"a store's id and a version", 4096, 0x51424e43, 5, 1},
        {"largest pages (stored as 1), negative values", 65536, -2, -7, 3},
        {"the limits of a 32-bit field", 1024, std::numeric_limits<qint32>::max(),
         std::numeric_limits<qint32>::min(), 1},
        {"a schema spread over several pages", 512, 77, 1, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".db"));
        qint64 pageSize = 0, pageCount = 0;
        {
            RawDb raw(path);
            std::string sql = "PRAGMA page_size = " + std::to_string(c.pageSize) + "; PRAGMA application_id = "
                              + std::to_string(c.applicationId) + "; PRAGMA user_version = "
                              + std::to_string(c.userVersion) + ";";
            for (int t = 0; t < c.tables; ++t)
                sql += "CREATE TABLE table_with_a_longish_name_" + std::to_string(t) + " (a, b, c);";
            raw.exec(sql.c_str());
            pageSize = raw.integer("PRAGMA page_size");
            pageCount = raw.integer("PRAGMA page_count");
            ASSERT_EQ(raw.integer("PRAGMA application_id"), c.applicationId);
            ASSERT_EQ(raw.integer("PRAGMA user_version"), c.userVersion);
        }
        const QByteArray bytes = fileBytes(path);
        const DatabaseHeader header =
            store::disk::readDatabaseHeader(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
        EXPECT_EQ(header.kind, DatabaseHeader::Kind::Whole);
        EXPECT_EQ(header.pageSize, quint32(pageSize));
        EXPECT_EQ(header.pageCount, quint32(pageCount));
        EXPECT_EQ(header.applicationId, c.applicationId);
        EXPECT_EQ(header.userVersion, c.userVersion);
        EXPECT_EQ(header.hasSchema, c.tables > 0);
    }
}

TEST(DatabaseHeaderFormat, TellsShortAndForeignBytesApart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("real.db"));
    {
        RawDb raw(path);
        raw.exec("PRAGMA application_id = 12; CREATE TABLE t (x)");
    }
    const QByteArray real = fileBytes(path);
    QByteArray otherMagic = real;
    otherMagic[14] = '4';  // "SQLite format 4"
    QByteArray noNul = real;
    noNul[15] = ' ';

    const struct {
        const char* name;
        QByteArray bytes;
        DatabaseHeader::Kind kind;
    } cases[] = {
        {"an empty file", QByteArray(), DatabaseHeader::Kind::Empty},
        {"the start of the magic", real.left(6), DatabaseHeader::Kind::Short},
        {"the magic alone", real.left(16), DatabaseHeader::Kind::Short},
        {"the header without page 1's b-tree header", real.left(100), DatabaseHeader::Kind::Short},
        {"one byte short of whole", real.left(107), DatabaseHeader::Kind::Short},
        {"just whole", real.left(108), DatabaseHeader::Kind::Whole},
        {"another format version", otherMagic, DatabaseHeader::Kind::NotSqlite},
        {"the magic without its NUL", noNul, DatabaseHeader::Kind::NotSqlite},
        {"a text file", QByteArray("SQLite is a library\n"), DatabaseHeader::Kind::NotSqlite},
        {"a zeroed first sector", QByteArray(512, '\0'), DatabaseHeader::Kind::NotSqlite},
        {"a shorter text that differs at once", QByteArray("#!"), DatabaseHeader::Kind::NotSqlite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DatabaseHeader header = store::disk::readDatabaseHeader(
            reinterpret_cast<const unsigned char*>(c.bytes.constData()), std::size_t(c.bytes.size()));
        EXPECT_EQ(header.kind, c.kind);
        if (c.kind == DatabaseHeader::Kind::Whole) {
            EXPECT_EQ(header.applicationId, 12);
            EXPECT_TRUE(header.hasSchema);
        }
    }
}

// ------------------------------------------------------------ rollback journal

TEST(JournalHeaderFormat, ReadsTheHeaderOfAJournalSqliteIsWriting)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char* name;
        int pageSize;
        int rowsBefore;  // 0: the file has no pages when the transaction begins
    } cases[] = {
        {"a new file", 4096, 0},
        {"a file of a few pages", 1024, 20},
        {"a file of many small pages", 512, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".db"));
        RawDb raw(path);
        // Without synchronisation SQLite writes the journal's magic at once;
        // otherwise only when it syncs the journal at the commit.
        std::string setUp = "PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF; PRAGMA page_size = "
                            + std::to_string(c.pageSize) + ";";
        if (c.rowsBefore > 0) {
            setUp += "CREATE TABLE t (x);";
            for (int i = 0; i < c.rowsBefore; ++i)
                setUp += "INSERT INTO t VALUES (printf('%.*c', 200, 'r'));";
        }
        raw.exec(setUp.c_str());
        const qint64 pagesBefore = raw.integer("PRAGMA page_count");
        // While the transaction is open, its journal holds the pages it
        // changes and, in its header, the size the file had before.
        raw.exec("BEGIN; CREATE TABLE u (y); INSERT INTO u VALUES (1)");
        const QByteArray journal = fileBytes(path + QStringLiteral("-journal"));
        raw.exec("ROLLBACK");
        ASSERT_GE(journal.size(), 28);

        const auto* bytes = reinterpret_cast<const unsigned char*>(journal.constData());
        store::disk::JournalHeader header;
        ASSERT_TRUE(store::disk::readJournalHeader(bytes, std::size_t(journal.size()), header));
        EXPECT_EQ(header.initialPages, quint32(pagesBefore));
        EXPECT_EQ(header.pageSize, quint32(c.pageSize));
        EXPECT_GE(header.sectorSize, 512u);

        QByteArray otherMagic = journal;
        otherMagic[7] = char(otherMagic[7] ^ 1);
        EXPECT_FALSE(store::disk::readJournalHeader(reinterpret_cast<const unsigned char*>(otherMagic.constData()),
                                                    std::size_t(otherMagic.size()), header));
        EXPECT_FALSE(store::disk::readJournalHeader(bytes, 27, header)) << "a header cut short";
    }
}

// ------------------------------------------------------------ the log

// SQLite's log checksum as its file-format document gives it: the input
// taken as 32-bit integers of the log's byte order, s0 += x(i) + s1;
// s1 += x(i+1) + s0, over pairs, continuing from the sums given.
void documentChecksum(const char* data, int size, bool bigEndianWords, std::uint32_t& s0, std::uint32_t& s1)
{
    for (int i = 0; i + 8 <= size; i += 8) {
        std::uint32_t x[2];
        for (int k = 0; k < 2; ++k)
            x[k] = bigEndianWords ? qFromBigEndian<std::uint32_t>(data + i + 4 * k)
                                  : qFromLittleEndian<std::uint32_t>(data + i + 4 * k);
        s0 += x[0] + s1;
        s1 += x[1] + s0;
    }
}

std::uint32_t word(const QByteArray& bytes, int at)
{
    return qFromBigEndian<std::uint32_t>(bytes.constData() + at);
}

void putWord(QByteArray& bytes, int at, std::uint32_t value)
{
    qToBigEndian<std::uint32_t>(value, bytes.data() + at);
}

// `log` with its checksums computed in the order `bigEndianWords` names
// and its magic saying so: the log SQLite writes on a machine of that byte
// order. The frames' contents stay as they are.
QByteArray inByteOrder(QByteArray log, bool bigEndianWords)
{
    putWord(log, 0, bigEndianWords ? 0x377f0683u : 0x377f0682u);
    std::uint32_t s0 = 0, s1 = 0;
    documentChecksum(log.constData(), 24, bigEndianWords, s0, s1);
    putWord(log, 24, s0);
    putWord(log, 28, s1);
    const std::uint32_t stored = word(log, 8);
    const int pageSize = stored == 1 ? 65536 : int(stored);
    for (int at = 32; at + 24 + pageSize <= log.size(); at += 24 + pageSize) {
        documentChecksum(log.constData() + at, 8, bigEndianWords, s0, s1);
        documentChecksum(log.constData() + at + 24, pageSize, bigEndianWords, s0, s1);
        putWord(log, at + 16, s0);
        putWord(log, at + 20, s1);
    }
    return log;
}

// A database and the log SQLite left beside it while the connection was
// still open: `transactions` write transactions, each of one or more
// frames, none of them checkpointed yet.
struct SqliteLog {
    QByteArray main;
    QByteArray log;
    int pageSize = 0;
    int transactions = 0;

    int frameSize() const { return 24 + pageSize; }
    int frames() const { return (log.size() - 32) / frameSize(); }
    int frameAt(int index) const { return 32 + index * frameSize(); }
};

SqliteLog sqliteLog(const QString& path)
{
    SqliteLog made;
    RawDb raw(path);
    raw.exec("PRAGMA page_size = 1024; PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
             "CREATE TABLE t (x TEXT)");
    made.transactions = 1;
    for (int i = 0; i < 4; ++i) {
        // Each transaction writes a few pages: the row texts span pages.
        const std::string insert = "INSERT INTO t VALUES (printf('%.*c', 1500, '" + std::string(1, char('a' + i))
                                   + "')), ('row " + std::to_string(i) + "')";
        raw.exec(insert.c_str());
        ++made.transactions;
    }
    made.main = fileBytes(path);
    made.log = fileBytes(path + QStringLiteral("-wal"));
    made.pageSize = int(raw.integer("PRAGMA page_size"));
    return made;
}

// How many rows of table t SQLite sees in `main` with `log` beside it.
qint64 rowsSqliteSees(const QString& path, const QByteArray& main, const QByteArray& log)
{
    writeFile(path, main);
    writeFile(path + QStringLiteral("-wal"), log);
    RawDb raw(path);
    return raw.integer("SELECT count(*) FROM t");
}

struct Frame {
    quint32 page;
    quint32 commit;
    QByteArray bytes;
};

// Every valid frame of the log in `bytes`, read by the reader under test.
std::vector<Frame> readFrames(const QString& path, const QByteArray& bytes, End& end, bool* bigEndian = nullptr)
{
    writeFile(path, bytes);
    WalReader reader;
    EXPECT_TRUE(reader.open(path)) << reader.error().toStdString();
    std::vector<Frame> frames;
    store::disk::WalFrameInfo frame;
    while (reader.next(frame))
        frames.push_back({frame.pageNumber, frame.commitSize,
                          QByteArray(reinterpret_cast<const char*>(frame.page), int(reader.pageSize()))});
    end = reader.end();
    if (bigEndian)
        *bigEndian = reader.bigEndianChecksums();
    return frames;
}

// The frames as the file's layout has them, read with no reader.
std::vector<Frame> framesOfLayout(const SqliteLog& made, const QByteArray& log)
{
    std::vector<Frame> frames;
    for (int i = 0; i < made.frames(); ++i) {
        const int at = made.frameAt(i);
        frames.push_back({word(log, at), word(log, at + 4), log.mid(at + 24, made.pageSize)});
    }
    return frames;
}

void expectSameFrames(const std::vector<Frame>& got, const std::vector<Frame>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].page, want[i].page) << "frame " << i;
        EXPECT_EQ(got[i].commit, want[i].commit) << "frame " << i;
        EXPECT_TRUE(got[i].bytes == want[i].bytes) << "frame " << i;
    }
}

class WalFormat : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        made_ = sqliteLog(dir_.filePath(QStringLiteral("made.db")));
        ASSERT_GE(made_.frames(), made_.transactions + 2) << "too few frames to damage one in the middle";
        ASSERT_EQ((made_.log.size() - 32) % made_.frameSize(), 0) << "the log holds a cut-off frame";
        int commits = 0;
        for (const Frame& frame : framesOfLayout(made_, made_.log))
            commits += frame.commit != 0;
        ASSERT_EQ(commits, made_.transactions);
    }

    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir_;
    SqliteLog made_;
};

TEST_F(WalFormat, ReadsEveryFrameOfALogSqliteWrote)
{
    End end = End::None;
    bool bigEndian = true;
    const std::vector<Frame> frames = readFrames(path("read.db-wal"), made_.log, end, &bigEndian);
    EXPECT_EQ(end, End::EndOfFile);
    EXPECT_FALSE(bigEndian);
    expectSameFrames(frames, framesOfLayout(made_, made_.log));
}

TEST_F(WalFormat, ReadsALogWrittenInBigEndianOrderAsSqliteDoes)
{
    const QByteArray big = inByteOrder(made_.log, true);
    ASSERT_NE(big, made_.log);
    // The conversion's own check: the little-endian form it computes is
    // byte for byte the one SQLite wrote, and SQLite replays the
    // big-endian form whole.
    ASSERT_EQ(inByteOrder(made_.log, false), made_.log);
    const qint64 rows = 2 * (made_.transactions - 1);
    ASSERT_EQ(rowsSqliteSees(path("sqlite-little.db"), made_.main, made_.log), rows);
    ASSERT_EQ(rowsSqliteSees(path("sqlite-big.db"), made_.main, big), rows);

    End end = End::None;
    bool bigEndian = false;
    const std::vector<Frame> frames = readFrames(path("big.db-wal"), big, end, &bigEndian);
    EXPECT_EQ(end, End::EndOfFile);
    EXPECT_TRUE(bigEndian);
    expectSameFrames(frames, framesOfLayout(made_, big));

    // The order is taken from the magic: either log under the other's
    // magic fails at its header.
    QByteArray littleUnderBigMagic = made_.log;
    putWord(littleUnderBigMagic, 0, 0x377f0683u);
    QByteArray bigUnderLittleMagic = big;
    putWord(bigUnderLittleMagic, 0, 0x377f0682u);
    for (const QByteArray& mislabelled : {littleUnderBigMagic, bigUnderLittleMagic}) {
        EXPECT_TRUE(readFrames(path("mislabelled.db-wal"), mislabelled, end).empty());
        EXPECT_EQ(end, End::BadHeaderChecksum);
    }
}

TEST_F(WalFormat, StopsAtTheFirstFrameThatIsNotValidInEitherByteOrder)
{
    const int frames = made_.frames();
    const int middle = frames / 2;
    // Damages applied to a log; `valid` frames stay readable before the
    // reader stops with `end`.
    const struct {
        const char* name;
        std::function<QByteArray(const QByteArray&)> damage;
        int valid;
        End end;
    } cases[] = {
        {"an empty file", [](const QByteArray&) { return QByteArray(); }, 0, End::EndOfFile},
        {"a file shorter than a header", [](const QByteArray& log) { return log.left(20); }, 0, End::ShortHeader},
        {"the header alone", [](const QByteArray& log) { return log.left(32); }, 0, End::EndOfFile},
        {"another magic",
         [](QByteArray log) {
             log[3] = char(0x84);
             return log;
         },
         0, End::BadMagic},
        {"another format version",
         [](QByteArray log) {
             log[7] = char(log[7] ^ 1);
             return log;
         },
         0, End::BadFormatVersion},
        {"a page size that is no power of two",
         [](QByteArray log) {
             log[10] = char(log[10] | 1);
             return log;
         },
         0, End::BadPageSize},
        {"a flipped bit in the checkpoint sequence",
         [](QByteArray log) {
             log[12] = char(log[12] ^ 0x10);
             return log;
         },
         0, End::BadHeaderChecksum},
        {"a flipped byte in a page in the middle",
         [&](QByteArray log) {
             const int at = made_.frameAt(middle) + 24 + made_.pageSize / 2;
             log[at] = char(log[at] ^ 0xff);
             return log;
         },
         middle, End::BadFrameChecksum},
        {"a flipped bit in a frame's page number",
         [&](QByteArray log) {
             const int at = made_.frameAt(middle) + 3;
             log[at] = char(log[at] ^ 0x40);
             return log;
         },
         middle, End::BadFrameChecksum},
        {"a frame's stored checksum changed",
         [&](QByteArray log) {
             const int at = made_.frameAt(middle) + 23;
             log[at] = char(log[at] + 1);
             return log;
         },
         middle, End::BadFrameChecksum},
        {"a frame of an earlier use of the file (another salt)",
         [&](QByteArray log) {
             const int at = made_.frameAt(middle) + 8;
             log[at] = char(log[at] ^ 0x01);
             return log;
         },
         middle, End::OldSalt},
        {"a torn last frame",
         [&](const QByteArray& log) { return log.left(made_.frameAt(frames - 1) + 24 + 100); }, frames - 1,
         End::TornFrame},
        {"a torn frame header",
         [&](const QByteArray& log) { return log.left(made_.frameAt(frames - 1) + 10); }, frames - 1,
         End::TornFrame},
        {"a first frame torn", [&](const QByteArray& log) { return log.left(32 + 1); }, 0, End::TornFrame},
    };
    for (const bool bigEndianWords : {false, true}) {
        const QByteArray whole = inByteOrder(made_.log, bigEndianWords);
        const std::vector<Frame> layout = framesOfLayout(made_, whole);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (bigEndianWords ? " (big-endian)" : " (little-endian)"));
            const QByteArray damaged = c.damage(whole);
            End end = End::None;
            const std::vector<Frame> frames = readFrames(path("damaged.db-wal"), damaged, end);
            EXPECT_EQ(end, c.end);
            expectSameFrames(frames, std::vector<Frame>(layout.begin(), layout.begin() + c.valid));
        }
    }
}

TEST_F(WalFormat, AMissingLogHasNoFramesAndAnUnreadableOneFails)
{
    WalReader missing;
    ASSERT_TRUE(missing.open(path("nothing-here.db-wal")));
    store::disk::WalFrameInfo frame;
    EXPECT_FALSE(missing.next(frame));
    EXPECT_EQ(missing.end(), End::EndOfFile);

    // A folder at the log's name: open() succeeds on it, reading fails.
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("folder.db-wal")));
    WalReader folder;
    EXPECT_FALSE(folder.open(path("folder.db-wal")));
    EXPECT_EQ(folder.end(), End::ReadFailed);
    EXPECT_FALSE(folder.error().isEmpty());
}

// ------------------------------------------------------------ a store's log, big-endian

QSharedPointer<Note> titled(const QString& title)
{
    auto note = fixedTestNote(1);
    note->title = title;
    return note;
}

QStringList titlesIn(NoteDB& db)
{
    QStringList titles;
    for (const auto& note : db.allNote(1))
        titles << note->title;
    return titles;
}

// The main file and log of a store session that was killed after adding
// `titles`, the last of them only in the log.
std::pair<QByteArray, QByteArray> killedStore(const QString& path, const QStringList& titles)
{
    {
        ScopedEnv env("QUILLBENCH_DB", path);
        NoteDB db;
        EXPECT_GT(db.addNote(titled(titles.front())), 0);
    }
    ScopedEnv env("QUILLBENCH_DB", path);
    NoteDB db;
    for (int i = 1; i < titles.size(); ++i)
        EXPECT_GT(db.addNote(titled(titles[i])), 0);
    return {fileBytes(path), fileBytes(path + QStringLiteral("-wal"))};
}

TEST_F(WalFormat, AStoreReadsItsOwnStatesFromABigEndianLogAndPairsByThem)
{
    const auto [main, log] = killedStore(path("own/notes.db"), {"one", "two", "three"});
    const auto [otherMain, otherLog] = killedStore(path("other/notes.db"), {"four", "five"});
    const QByteArray big = inByteOrder(log, true);

    // The summary of the big-endian log is the one of the log SQLite wrote.
    store::WalSummary little, bigSummary;
    QString error;
    writeFile(path("little.db-wal"), log);
    writeFile(path("big.db-wal"), big);
    ASSERT_TRUE(store::readWal(path("little.db-wal"), little, error)) << error.toStdString();
    ASSERT_TRUE(store::readWal(path("big.db-wal"), bigSummary, error)) << error.toStdString();
    ASSERT_TRUE(little.committed);
    ASSERT_FALSE(little.states.empty());
    EXPECT_TRUE(bigSummary.committed);
    EXPECT_EQ(bigSummary.statePage, little.statePage);
    EXPECT_EQ(bigSummary.stateImages, little.stateImages);

    // Beside its own file it is replayed; beside another store's it is
    // refused, as a log of either order would be.
    const QString store = path("store/notes.db");
    writeFile(store, main);
    writeFile(store + QStringLiteral("-wal"), big);
    {
        ScopedEnv env("QUILLBENCH_DB", store);
        NoteDB db;
        EXPECT_EQ(titlesIn(db), (QStringList{"one", "two", "three"}));
    }
    QFile::remove(store + QStringLiteral("-wal"));
    QFile::remove(store + QStringLiteral("-shm"));
    writeFile(store, otherMain);
    writeFile(store + QStringLiteral("-wal"), big);
    WarningCapture warnings;
    {
        ScopedEnv env("QUILLBENCH_DB", store);
        NoteDB db;
        EXPECT_TRUE(titlesIn(db).isEmpty());
    }
    EXPECT_EQ(fileBytes(store), otherMain);
    EXPECT_EQ(fileBytes(store + QStringLiteral("-wal")), big);
    ASSERT_FALSE(warnings.lines().isEmpty());
    EXPECT_TRUE(warnings.lines().front().contains(QStringLiteral("was not written for this file")))
        << warnings.lines().front().toStdString();
}

}  // namespace
