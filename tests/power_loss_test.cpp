// Power loss, simulated below SQLite (see support/crash_vfs.h): the power
// fails at every write, truncate, sync and delete that a scripted sequence
// of store operations makes, with the unsynced data lost or torn. The store
// is then reopened, and a connection of its own reads every table:
// everything acknowledged must be there, the operation cut off must be there
// wholly or not at all, the file and the full-text index must be sound, and
// the store must take the next write.
//
// Killing the process, as the process tests do, keeps the page cache, so
// those tests would pass even if the store never synced; these would not.
//
// Torn writes depend on a seed, so each crash point is torn over several
// seeds (QUILLBENCH_POWER_LOSS_SEEDS of them, 3 unless set; a longer sweep
// sets more). The script runs on a new store (its first start, the state
// row's generation growing from one to two bytes) and on a store whose
// generation is 120, which the script takes past 128, where the row grows
// again: SQLite moves the row inside its page, and a checkpoint cut off
// there tears the page.

#include "store/note_db.h"
#include "store/note_fts_db.h"
#include "support/crash_vfs.h"
#include "support/store_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

#include <sqlite3.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- the script

// Identifiers handed out while the script runs, for the steps after.
struct Ids {
    int user1 = 0, user2 = 0;
    int param1 = 0, param2 = 0, param3 = 0;
    int book2 = 0, book3 = 0;
    int note1 = 0, note2 = 0, copy = 0;
    int content1 = 0, content2 = 0, content3 = 0;
    int attachment1 = 0, attachment2 = 0, attachment3 = 0;
};

struct Step {
    const char* name;
    // One operation through the service; true when it was acknowledged.
    std::function<bool(NoteDB&, FtsDbBase&, Ids&)> run;
};

QDateTime at(int second)
{
    return QDateTime::fromMSecsSinceEpoch(1700000000000LL + second * 1000LL + 7);
}

QSharedPointer<NoteUser> user(int number, const QString& phone)
{
    auto u = QSharedPointer<NoteUser>::create();
    u->number1 = number;
    u->phoneNumber = phone;
    u->number2 = number * 2;
    u->passId = QStringLiteral("pass-%1").arg(number);
    u->totalSpace = 1LL << 40;
    u->freeSpace = (1LL << 40) - number;
    u->usedSpace = number;
    return u;
}

QSharedPointer<NoteUserParam> param(int userId, const QString& key, const QString& value)
{
    auto p = QSharedPointer<NoteUserParam>::create();
    p->userId = userId;
    p->createTime = at(1);
    p->modifyTime = at(2);
    p->number1 = 11;
    p->key = key;
    p->number2 = 12;
    p->value = value;
    return p;
}

QSharedPointer<NoteBook> book(int parentId, const QString& name)
{
    auto b = QSharedPointer<NoteBook>::create();
    b->parentId = parentId;
    b->number = 3;
    b->digest1 = QStringLiteral("d1-") + name;
    b->digest2 = QStringLiteral("d2-") + name;
    b->name = name;
    return b;
}

QSharedPointer<Note> note(int noteBookId, const QString& title)
{
    auto n = fixedTestNote(noteBookId);
    n->title = title;
    n->createTime = at(10);
    n->modifyTime = at(11);
    n->thirdTime = QDateTime();
    return n;
}

QSharedPointer<NoteContent> content(int noteId, const QString& data)
{
    auto c = QSharedPointer<NoteContent>::create();
    c->noteId = noteId;
    c->data = data;
    return c;
}

QSharedPointer<NoteAttachment> attachment(int noteId, const QString& fileName)
{
    auto a = QSharedPointer<NoteAttachment>::create();
    a->noteId = noteId;
    a->digest = QStringLiteral("digest-") + fileName;
    a->path = QStringLiteral("/attachments/") + fileName;
    a->fileName = fileName;
    return a;
}

// A text of tens of kilobytes: many distinct words, and Chinese runs, so
// that its index entries span many pages.
QString longText()
{
    static const char* const syllables[] = {"ka", "lo", "mi", "zen", "tur", "pa", "qu",
                                            "ris", "vo", "del", "xan", "bo", "fe"};
    QStringList words;
    for (int i = 0; i < 6000; ++i) {
        words << QString::fromLatin1(syllables[(i * 7) % 13]) + QString::fromLatin1(syllables[(i * 11) % 13])
                     + QString::number(i % 97);
        if (i % 50 == 0)
            words << QStringLiteral("断电之后数据仍在%1").arg(i);
    }
    return words.join(QLatin1Char(' '));
}

// Stores a record and keeps its new identifier: acknowledged when the
// identifier is positive.
bool added(int id, int& into)
{
    into = id;
    return id > 0;
}

std::vector<Step> script()
{
    return {
        {"addUser 1", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             return added(db.addUser(user(1, "13800000001")), ids.user1);
         }},
        {"addUserParam 1 of user 1", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             return added(db.addUserParam(param(ids.user1, "theme", "dark")), ids.param1);
         }},
        {"addUserParam 2 of user 1", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             return added(db.addUserParam(param(ids.user1, "font", "serif")), ids.param2);
         }},
        {"addUserParam 3 of no user", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             return added(db.addUserParam(param(0, "lang", "zh")), ids.param3);
         }},
        {"addUser 2", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             return added(db.addUser(user(2, "13800000002")), ids.user2);
         }},
        {"addNoteBook 2", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             return added(db.addNoteBook(book(1, "Work")), ids.book2);
         }},
        {"addNote 1", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             return added(db.addNote(note(ids.book2, "first")), ids.note1);
         }},
        {"addNoteContent 1 of note 1", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             return added(db.addNoteContent(content(ids.note1, "hello")), ids.content1);
         }},
        {"addNoteContent 2 of note 1", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             return added(
                 db.addNoteContent(content(ids.note1, QString(6000, QLatin1Char('x')))), ids.content2);
         }},
        {"addNoteAttachment 1 of note 1", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             return added(db.addNoteAttachment(attachment(ids.note1, "a.png")),
                                          ids.attachment1);
         }},
        {"addNoteAttachment 2 of note 1", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             return added(db.addNoteAttachment(attachment(ids.note1, "b.pdf")),
                                          ids.attachment2);
         }},
        {"index note 1", [](NoteDB&, FtsDbBase& fts, Ids& ids) {
             return fts.add(ids.note1, QStringLiteral("first note about power loss"));
         }},
        {"addNote 2", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             return added(db.addNote(note(1, "second")), ids.note2);
         }},
        {"addNoteContent 3 of note 2", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             return added(db.addNoteContent(content(ids.note2, "second body")), ids.content3);
         }},
        {"addNoteAttachment 3 of note 2", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             return added(db.addNoteAttachment(attachment(ids.note2, "c.txt")),
                                          ids.attachment3);
         }},
        {"copyNote 1 to the root", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             return added(db.copyNote(ids.note1, 1), ids.copy);
         }},
        {"index the copy", [](NoteDB&, FtsDbBase& fts, Ids& ids) {
             return fts.add(ids.copy, QStringLiteral("copy of the first note 副本"));
         }},
        {"modifyNote 1", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             auto n = note(ids.book2, "first, renamed");
             n->id = ids.note1;
             n->lastNoteBookId = ids.book2;
             n->flag = true;
             return db.modifyNote(n);
         }},
        {"modifyUser 2", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             auto u = user(22, "13900000002");
             u->id = ids.user2;
             return db.modifyUser(u);
         }},
        {"modifyUserParam 3", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             auto p = param(0, "lang", "en");
             p->id = ids.param3;
             return db.modifyUserParam(p);
         }},
        {"modifyNoteBook 2", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             auto b = book(1, "Work, renamed");
             b->id = ids.book2;
             return db.modifyNoteBook(b);
         }},
        {"modifyNoteContent 3", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             auto c = content(ids.note2, "second body, edited");
             c->id = ids.content3;
             return db.modifyNoteContent(c);
         }},
        {"modifyNoteAttachment 3", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             auto a = attachment(ids.note2, "c2.txt");
             a->id = ids.attachment3;
             return db.modifyNoteAttachment(a);
         }},
        {"moveNote 2 to notebook 2", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             return db.moveNote(ids.note2, ids.book2);
         }},
        {"index note 1 anew, long", [](NoteDB&, FtsDbBase& fts, Ids& ids) {
             return fts.add(ids.note1, longText());
         }},
        {"index note 1 anew, short", [](NoteDB&, FtsDbBase& fts, Ids& ids) {
             return fts.add(ids.note1, QStringLiteral("first note, short again 短"));
         }},
        {"addNoteBook 3", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             return added(db.addNoteBook(book(ids.book2, "Empty")), ids.book3);
         }},
        {"deleteNoteBook 3", [](NoteDB& db, FtsDbBase&, Ids& ids) { return db.deleteNoteBook(ids.book3); }},
        {"deleteNote 1 with its contents and attachments",
         [](NoteDB& db, FtsDbBase&, Ids& ids) { return db.deleteNote({ids.note1}); }},
        {"deleteUser 1 with its parameters", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             return db.deleteUser(ids.user1);
         }},
        {"deleteNoteContent 3", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             return db.deleteNoteContent(ids.content3);
         }},
        {"deleteNoteAttachment 3", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             return db.deleteNoteAttachment(ids.attachment3);
         }},
        {"deleteUserParam 3", [](NoteDB& db, FtsDbBase&, Ids& ids) {
             return db.deleteUserParam(ids.param3);
         }},
        {"index note 2", [](NoteDB&, FtsDbBase& fts, Ids& ids) {
             return fts.add(ids.note2, QStringLiteral("second note 第二条"));
         }},
    };
}

// ---------------------------------------------------------------- reading back

// Every row of the store's tables, each row as one line of typed values, by
// table; read through a plain connection.
using Snapshot = std::map<std::string, std::vector<std::string>>;

const char* const snapshotQueries[][2] = {
    {"users", "SELECT * FROM users ORDER BY id"},
    {"user_params", "SELECT * FROM user_params ORDER BY id"},
    {"notebooks", "SELECT * FROM notebooks ORDER BY id"},
    {"notes", "SELECT * FROM notes ORDER BY id"},
    {"attachments", "SELECT * FROM attachments ORDER BY id"},
    {"contents", "SELECT * FROM contents ORDER BY id"},
    {"fts_index", "SELECT rowid, body FROM fts_index ORDER BY rowid"},
    {"sqlite_sequence", "SELECT name, seq FROM sqlite_sequence ORDER BY name"},
};

Snapshot snapshot(const QString& path)
{
    RawDb raw(path);
    Snapshot result;
    for (const auto& query : snapshotQueries) {
        std::vector<std::string>& rows = result[query[0]];
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(raw.handle(), query[1], -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << query[1] << ": " << sqlite3_errmsg(raw.handle());
            continue;
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                switch (sqlite3_column_type(stmt, i)) {
                case SQLITE_NULL:
                    row += "null";
                    break;
                case SQLITE_INTEGER:
                    row += std::to_string(sqlite3_column_int64(stmt, i));
                    break;
                default: {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                    row += "'" + std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, i))) + "'";
                }
                }
                row += " | ";
            }
            rows.push_back(std::move(row));
        }
        if (rc != SQLITE_DONE)
            ADD_FAILURE() << query[1] << ": " << sqlite3_errmsg(raw.handle());
        sqlite3_finalize(stmt);
    }
    return result;
}

std::string shortened(const std::string& text)
{
    return text.size() <= 160 ? text : text.substr(0, 160) + "...";
}

// Where `got` differs from `want`: per table, the first row that differs.
std::string differences(const Snapshot& got, const Snapshot& want)
{
    std::string out;
    for (const auto& [table, wanted] : want) {
        const auto found = got.find(table);
        const std::vector<std::string> empty;
        const std::vector<std::string>& rows = found == got.end() ? empty : found->second;
        if (rows == wanted)
            continue;
        size_t i = 0;
        while (i < rows.size() && i < wanted.size() && rows[i] == wanted[i])
            ++i;
        out += "  " + table + " row " + std::to_string(i) + ": has "
               + (i < rows.size() ? shortened(rows[i]) : "nothing") + ", expected "
               + (i < wanted.size() ? shortened(wanted[i]) : "nothing") + "\n";
    }
    return out;
}

// ---------------------------------------------------------------- the test

// The service's connections checkpoint after this many pages of log, not
// SQLite's 1000, so that the script also crosses checkpoints (the main file
// is written, the log starts over) and closing checkpoints what is left.
// SQLite sets its default after running the auto extensions, so the setting
// is made once the service has opened its connection.
constexpr int checkpointPages = 16;

std::uint64_t connectionsOpened = 0;
sqlite3* latestConnection = nullptr;

int countConnection(sqlite3* db, char**, const sqlite3_api_routines*)
{
    ++connectionsOpened;
    latestConnection = db;
    return SQLITE_OK;
}

// How many tear seeds a torn run uses (see the top of this file).
int tearSeeds()
{
    bool ok = false;
    const int seeds = qEnvironmentVariableIntValue("QUILLBENCH_POWER_LOSS_SEEDS", &ok);
    return ok && seeds > 0 ? seeds : 3;
}

// The generation of the store the second run of the script starts on.
constexpr qint64 laterGeneration = 120;

// At most this many crash points per kind of loss; more are spread evenly.
constexpr std::uint64_t maxCrashPoints = 1500;
// A run stops after this many crash points at which the store failed.
constexpr size_t maxFailedPoints = 10;

class PowerLossTest : public StoreTest {
protected:
    PowerLossTest()
    {
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(countConnection));
    }

    ~PowerLossTest() override
    {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(countConnection));
    }

    // Runs one step; a connection the service opened in it checkpoints
    // early from then on.
    bool run(const Step& step, NoteDB& db, FtsDbBase& fts, Ids& ids)
    {
        const std::uint64_t before = connectionsOpened;
        const bool ok = step.run(db, fts, ids);
        if (connectionsOpened != before && ok && !vfs_.crashed())
            sqlite3_wal_autocheckpoint(latestConnection, checkpointPages);
        return ok;
    }

    // A run of the script without a crash: the state after each step, and
    // which step each counted call belongs to.
    struct Reference {
        std::vector<Snapshot> states;  // [0]: a new store; [k]: after step k
        std::vector<size_t> stepOfEvent;  // [e - 1] for call e; steps.size(): closing
        std::vector<std::string> events;
        std::uint64_t writes = 0, syncs = 0;
    };

    // The store the script starts on: none (a new one), or a store at
    // `generation`, made here in the folder "start".
    void makeStart(qint64 generation)
    {
        start_.clear();
        if (generation <= 1)
            return;
        start_ = dir_.filePath(QStringLiteral("start/notes.db"));
        {
            ScopedEnv env("QUILLBENCH_DB", start_);
            NoteDB db;
            EXPECT_EQ(db.allNoteBook(0).size(), 1);
        }
        RawDb(start_).exec(QByteArray("UPDATE store_state SET generation = ").append(QByteArray::number(generation)).constData());
        EXPECT_TRUE(vfs_.powerCycle());
    }

    // Puts the start store (if any) at `path`.
    void placeStart(const QString& path)
    {
        if (start_.isEmpty())
            return;
        QDir().mkpath(QFileInfo(path).path());
        for (const char* suffix : {"", "-wal"}) {
            if (QFile::exists(start_ + suffix)) {
                EXPECT_TRUE(QFile::copy(start_ + suffix, path + suffix));
            }
        }
    }

    Reference reference(const std::vector<Step>& steps)
    {
        Reference ref;
        const QString fresh = dir_.filePath(QStringLiteral("fresh/notes.db"));
        placeStart(fresh);
        {
            ScopedEnv env("QUILLBENCH_DB", fresh);
            NoteDB db;
            EXPECT_EQ(db.allNoteBook(0).size(), 1);
        }
        ref.states.push_back(snapshot(fresh));
        EXPECT_TRUE(vfs_.powerCycle());

        const QString path = dir_.filePath(QStringLiteral("reference/notes.db"));
        placeStart(path);
        ScopedEnv env("QUILLBENCH_DB", path);
        vfs_.arm(0, CrashVfs::Loss::Discard, 0);
        {
            NoteDB db;
            NoteFtsDB fts;
            Ids ids;
            for (size_t k = 0; k < steps.size(); ++k) {
                EXPECT_TRUE(run(steps[k], db, fts, ids)) << steps[k].name;
                ref.stepOfEvent.resize(vfs_.events(), k);
                ref.states.push_back(snapshot(path));
                EXPECT_NE(ref.states[k + 1], ref.states[k])
                    << steps[k].name << " changes nothing a crash could lose";
            }
        }
        ref.stepOfEvent.resize(vfs_.events(), steps.size());
        ref.events = vfs_.eventLog();
        ref.writes = vfs_.writes();
        ref.syncs = vfs_.syncs();
        EXPECT_TRUE(vfs_.powerCycle());
        EXPECT_TRUE(warnings_.lines().isEmpty()) << warnings_.lines().join('\n').toStdString();
        return ref;
    }

    // Runs the script with the power failing at call `point` (one past the
    // last call: after closing), then recovers and checks the store.
    // Returns whether the step cut off by the crash was found done.
    bool crashAt(std::uint64_t point, CrashVfs::Loss loss, std::uint32_t round, const std::vector<Step>& steps,
                 const Reference& ref)
    {
        const bool tear = loss == CrashVfs::Loss::Tear;
        const std::uint32_t seed = (static_cast<std::uint32_t>(point) + round * 7919u) * 2654435761u;
        const std::string where =
            point <= ref.events.size() ? "(" + ref.events[point - 1] + ")" : "(after closing)";
        const std::string how =
            tear ? "torn with seed " + std::to_string(seed) : "unsynced data lost";
        SCOPED_TRACE(::testing::Message() << "power fails at call " << point << " of "
                                          << ref.events.size() << " " << where << ", " << how);
        const QString folder =
            dir_.filePath(QStringLiteral("%1-%2").arg(tear ? "torn" : "lost").arg(point));
        const QString path = folder + QStringLiteral("/notes.db");
        placeStart(path);
        ScopedEnv env("QUILLBENCH_DB", path);
        warnings_.clear();

        vfs_.arm(point, loss, seed);
        size_t acknowledged = 0;
        bool cutOff = false;  // a step was running, unacknowledged, when the power failed
        size_t crashedIn = steps.size();
        {
            NoteDB db;
            NoteFtsDB fts;
            Ids ids;
            for (size_t k = 0; k < steps.size(); ++k) {
                const bool ok = run(steps[k], db, fts, ids);
                if (ok)
                    acknowledged = k + 1;
                if (vfs_.crashed()) {
                    crashedIn = k;
                    cutOff = !ok;
                    break;
                }
                if (!ok) {
                    ADD_FAILURE() << steps[k].name << " failed with the power on";
                    return false;
                }
            }
            // Destroying the service now closes its connections after the
            // crash: nothing they do reaches the disk any more.
        }
        if (point <= ref.events.size()) {
            EXPECT_TRUE(vfs_.crashed());
            EXPECT_EQ(vfs_.crashEvent(), ref.events[point - 1]) << "the run left the reference's path";
            EXPECT_EQ(crashedIn, ref.stepOfEvent[point - 1]);
        }
        if (!vfs_.powerCycle()) {
            ADD_FAILURE() << "a file is still open";
            return false;
        }
        warnings_.clear();

        // The store opens as it normally does, then a plain connection reads
        // it: the acknowledged steps, and the cut-off one wholly or not at all.
        bool cutOffDone = false;
        {
            NoteDB db;
            EXPECT_EQ(db.allNoteBook(0).size(), 1) << "the store does not open";
            const Snapshot got = snapshot(path);
            const Snapshot& before = ref.states[acknowledged];
            const bool asBefore = got == before;
            const bool asAfter = cutOff && got == ref.states[acknowledged + 1];
            cutOffDone = asAfter && !asBefore;
            EXPECT_TRUE(asBefore || asAfter)
                << acknowledged << " steps acknowledged"
                << (cutOff ? std::string(", cut off in: ") + steps[acknowledged].name : std::string())
                << "\n" << differences(got, before)
                << (cutOff ? "or, with the cut-off step:\n" + differences(got, ref.states[acknowledged + 1])
                           : std::string());

            RawDb raw(path);
            EXPECT_EQ(raw.text("PRAGMA integrity_check"), QStringLiteral("ok"));
            raw.exec("INSERT INTO fts_index(fts_index, rank) VALUES('integrity-check', 1)");

            // And it takes the next write.
            NoteFtsDB fts;
            const int id = db.addNote(note(1, "after the power came back"));
            EXPECT_GT(id, 0);
            EXPECT_TRUE(fts.add(id, QStringLiteral("after the power came back")));
            const QByteArray check =
                QByteArray("SELECT (SELECT count(*) FROM notes WHERE id = ") + QByteArray::number(id)
                + " AND title = 'after the power came back')"
                  " + (SELECT count(*) FROM fts_index WHERE rowid = " + QByteArray::number(id) + ")";
            EXPECT_EQ(raw.integer(check.constData()), 2);
            EXPECT_TRUE(warnings_.lines().isEmpty()) << warnings_.lines().join('\n').toStdString();
        }
        EXPECT_TRUE(vfs_.powerCycle());
        QDir(folder).removeRecursively();
        return cutOffDone;
    }

    // Every crash point of the script, run on the store that `generation`
    // names (see makeStart), with `rounds` seeds.
    void everyCrashPoint(CrashVfs::Loss loss, qint64 generation, int rounds)
    {
        makeStart(generation);
        const std::vector<Step> steps = script();
        const Reference ref = reference(steps);
        ASSERT_FALSE(HasFailure());
        // Every call, and once more after closing; evenly spread when there
        // are too many.
        const std::uint64_t points = ref.events.size() + 1;
        const std::uint64_t runs = std::min(points, maxCrashPoints);
        std::uint64_t cutOffDone = 0;
        const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
        for (int round = 0; round < rounds; ++round) {
            std::vector<std::uint64_t> failed;
            for (std::uint64_t i = 0; i < runs && failed.size() < maxFailedPoints; ++i) {
                const std::uint64_t point = runs == points ? i + 1 : 1 + i * (points - 1) / (runs - 1);
                const int partsBefore = result.total_part_count();
                cutOffDone += crashAt(point, loss, std::uint32_t(round), steps, ref);
                if (result.total_part_count() != partsBefore)
                    failed.push_back(point);
            }
            if (!failed.empty()) {
                std::string list;
                for (const std::uint64_t point : failed)
                    list += " " + std::to_string(point);
                ADD_FAILURE() << "the store failed at crash points" << list << " of " << points << " (seed round "
                              << round << ")" << (failed.size() == maxFailedPoints ? " (stopped there)" : "");
            }
        }
        std::printf("%llu crash points over %zu steps (%llu writes, %llu syncs), %d seed round(s), from "
                    "generation %lld; the step cut off was found done after %llu of them\n",
                    static_cast<unsigned long long>(runs), steps.size(),
                    static_cast<unsigned long long>(ref.writes),
                    static_cast<unsigned long long>(ref.syncs), rounds, static_cast<long long>(generation),
                    static_cast<unsigned long long>(cutOffDone));
    }

    QString start_;
    CrashVfs vfs_;
};

TEST_F(PowerLossTest, EveryCrashPointKeepsWhatWasAcknowledgedWhenUnsyncedDataIsLost)
{
    everyCrashPoint(CrashVfs::Loss::Discard, 1, 1);
}

TEST_F(PowerLossTest, EveryCrashPointKeepsWhatWasAcknowledgedWhenUnsyncedWritesAreTorn)
{
    everyCrashPoint(CrashVfs::Loss::Tear, 1, tearSeeds());
}

TEST_F(PowerLossTest, EveryCrashPointPastGeneration128KeepsWhatWasAcknowledgedWhenUnsyncedDataIsLost)
{
    everyCrashPoint(CrashVfs::Loss::Discard, laterGeneration, 1);
}

TEST_F(PowerLossTest, EveryCrashPointPastGeneration128KeepsWhatWasAcknowledgedWhenUnsyncedWritesAreTorn)
{
    everyCrashPoint(CrashVfs::Loss::Tear, laterGeneration, tearSeeds());
}

// The shim itself: what a connection commits survives the power failing
// only when SQLite synced it, which in WAL mode takes synchronous=FULL.
TEST(PowerLossShimTest, OnlySyncedCommitsSurvive)
{
    const struct {
        const char* synchronous;
        bool survives;
    } cases[] = {{"FULL", true}, {"NORMAL", false}, {"OFF", false}};
    QTemporaryDir dir;
    CrashVfs vfs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.synchronous);
        const QString path = dir.filePath(QString::fromLatin1(c.synchronous) + QStringLiteral(".db"));
        {
            RawDb raw(path);
            raw.exec("PRAGMA journal_mode = WAL");
            raw.exec((std::string("PRAGMA synchronous = ") + c.synchronous).c_str());
            raw.exec("CREATE TABLE t (x); INSERT INTO t VALUES (42)");
            EXPECT_EQ(raw.integer("SELECT x FROM t"), 42) << "the connection sees its commit";
            vfs.powerFail();
        }
        ASSERT_TRUE(vfs.powerCycle());
        RawDb raw(path);
        const bool survived = raw.integer("SELECT count(*) FROM sqlite_master WHERE name = 't'") == 1
                              && raw.integer("SELECT count(*) FROM t WHERE x = 42") == 1;
        EXPECT_EQ(survived, c.survives);
    }
}

}  // namespace
