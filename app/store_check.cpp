/*
 * Checks the note store without changing it and, when asked, rebuilds its full-text index and
 * checks again. run() opens the process-wide store; checkOnce() then makes one pass inside a read
 * transaction. For a SQLite file, checkFile() runs SQLite's integrity check and inspects the
 * version, the tables and the state row; for every store, the index verifies itself against the
 * stored texts. Each problem is one line on standard output, counted by the Problem callback.
 * Progress throttles the status lines on standard error, which are fed both by stages and by
 * SQLite's progress handler.
 */
#include "app/store_check.h"

#include "app/console.h"
#include "store/database.h"
#include "store/full_text_index.h"
#include "store/fts/index_version.h"
#include "store/process_store.h"
#include "store/sqlite/fts5_tokenizer.h"
#include "store/sqlite/process_options.h"
#include "store/record_tables.h"
#include "store/sqlite/schema.h"
#include "store/sqlite/store_file.h"
#include "store/store_identity.h"
#include "store/store_location.h"

#include <QElapsedTimer>

#include <sqlite3.h>

#include <functional>
#include <vector>

namespace store_check {

namespace {

using store::Database;
using store::Statement;
using store::Transaction;
using Problem = std::function<void(const QString&)>;

// Lines on standard error about what the check is doing, once it has taken
// more than a second, at most one a second.
class Progress {
public:
    // The one-second quiet period counts from here, so it covers opening the store as well.
    Progress() { clock_.start(); }

    void stage(const QString& what)
    {
        stage_ = what;
        show(stage_ + QStringLiteral("..."), true);
    }

    void texts(qint64 done, qint64 total)
    {
        show(QStringLiteral("%1: %2 of %3 texts").arg(stage_).arg(done).arg(total), false);
    }

    // Within a long statement: how long the check has run.
    void tick() { show(QStringLiteral("%1 (%2 s)").arg(stage_).arg(clock_.elapsed() / 1000), false); }

private:
    // A new stage prints once a second has passed since the start; texts and ticks also need a
    // second since the last line shown. With a stage at 1.2 s, a tick at 1.5 s is dropped, while a
    // tick at 2.3 s prints.
    void show(const QString& line, bool newStage)
    {
        const qint64 now = clock_.elapsed();
        if (now < 1000 || (!newStage && now - shown_ < 1000))
            return;
        shown_ = now;
        console::writeErrorLine(QStringLiteral("quillbench: ") + line);
    }

    QElapsedTimer clock_;
    qint64 shown_ = -1000;
    QString stage_;
};

// The first column of a one-row query as a number; false when it failed
// (reported).
bool number(Database& db, const char* sql, qint64& value)
{
    Statement* query = db.prepare(sql);
    if (!query || !query->next())
        return false;
    value = query->int64At(0);
    // The second next() runs the statement past its only row, so failed() covers the whole query.
    query->next();
    return !query->failed();
}

// The store file's own checks: SQLite's, the schema's and the state row's.
bool checkFile(Database& db, const Problem& problem)
{
    // integrity_check yields the single row "ok" when the file is sound, and otherwise one row per
    // fault; each row other than "ok" becomes one problem.
    Statement* integrity = db.prepare("PRAGMA integrity_check");
    if (!integrity)
        return false;
    while (integrity->next()) {
        const QString line = integrity->textAt(0);
        if (line != QLatin1String("ok"))
            problem(QStringLiteral("store file: %1").arg(line));
    }
    if (integrity->failed())
        return false;

    qint64 version = 0;
    qint64 applicationId = 0;
    if (!number(db, "PRAGMA user_version", version) || !number(db, "PRAGMA application_id", applicationId))
        return false;
    // Both must match this build's values; an older or foreign file is reported but not changed.
    if (version != store::schema::latestVersion() || applicationId != store::applicationId)
        problem(QStringLiteral("schema: version %1 of application %2, where this quillbench keeps version %3 of %4")
                    .arg(version)
                    .arg(applicationId)
                    .arg(store::schema::latestVersion())
                    .arg(store::applicationId));
    // The record tables as described (store/record_tables.h), and the
    // file's own tables.
    std::vector<const char*> tables;
    for (const store::TableShape* shape : store::recordTableShapes())
        tables.push_back(shape->table);
    tables.insert(tables.end(), {"store_state", "fts_index", "fts_rowids", "store_settings"});
    for (const char* table : tables) {
        // One query per table name, bound with ?1; the table counts as present only when exactly
        // one match is found.
        Statement* found = db.prepare("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?1");
        if (!found || !found->bind(1, QString::fromLatin1(table)).next())
            return false;
        const bool present = found->int64At(0) == 1;
        found->next();
        if (!present)
            problem(QStringLiteral("schema: the table %1 is missing").arg(QLatin1String(table)));
    }

    qint64 rows = 0;
    qint64 malformed = 0;
    // The state row must be the only row, with id 1, a generation of at least 1 and a storeId.
    if (!number(db, "SELECT count(*) FROM store_state", rows)
        || !number(db, "SELECT count(*) FROM store_state WHERE id <> 1 OR generation < 1 OR storeId IS NULL",
                   malformed))
        return false;
    if (rows != 1)
        problem(QStringLiteral("state: the table store_state holds %1 rows, not one").arg(rows));
    if (malformed > 0)
        problem(QStringLiteral("state: the state row is not well formed"));
    // The tokenizer version is the max() over the state table; a missing ftsWrites setting reads
    // as 0 through coalesce.
    qint64 tokenizer = 0;
    qint64 writes = 0;
    if (!number(db, "SELECT max(tokenizerVersion) FROM store_state", tokenizer)
        || !number(db, "SELECT coalesce(max(value), 0) FROM store_settings WHERE name = 'ftsWrites'", writes))
        return false;
    if (!store::schema::indexIsCurrent(tokenizer, writes))
        problem(QStringLiteral("state: the full-text index was built by index version %1 and written by rule %2, "
                               "where this quillbench builds %3 and writes %4")
                    .arg(tokenizer)
                    .arg(writes)
                    .arg(store::ftsRecordedVersion(store::fts5IndexVersion))
                    .arg(store::schema::ftsWritesVersion));
    // true means the checks ran, whatever they found; the findings are counted through `problem`.
    return true;
}

// One pass over the store; false when it could not be made.
// SQLite calls this every so many steps of a statement, its own inner
// statements included (FTS5's check reads every text through them).
int onSqliteProgress(void* progress)
{
    // A nonzero return would make SQLite interrupt the statement, so this only reports progress.
    static_cast<Progress*>(progress)->tick();
    return 0;  // go on
}

bool checkOnce(Database& db, bool file, Progress& progress, int& problems)
{
    problems = 0;
    // `problems` is reset at each pass, so after a repair it counts only the second pass.
    const Problem problem = [&](const QString& line) {
        ++problems;
        console::writeLine(line);
    };
    // Read, and never committed: FTS5's check is run as a write.
    Transaction transaction(db, Transaction::Read);
    if (!transaction.begun())
        return false;
    // The raw SQLite handle exists only for a file store; the cast relies on the store being a
    // store::StoreFile whenever `file` is true.
    sqlite3* handle = file ? static_cast<store::StoreFile&>(db).handle() : nullptr;
    // Every 100 virtual-machine steps, SQLite calls onSqliteProgress, which shows a line only when
    // one is due.
    if (handle)
        sqlite3_progress_handler(handle, 100, onSqliteProgress, &progress);
    bool checked = true;
    if (file) {
        progress.stage(QStringLiteral("checking the store file"));
        // A failed file check skips the index check; the pass then returns false, and run() exits
        // with 2.
        checked = checkFile(db, problem);
    }
    if (checked) {
        progress.stage(QStringLiteral("checking the full-text index"));
        checked = db.fullText().verify(problem, [&](qint64 done, qint64 total) { progress.texts(done, total); });
    }
    // Removed before returning, so that statements outside the check, such as the rebuild, do not
    // report through this Progress.
    if (handle)
        sqlite3_progress_handler(handle, 0, nullptr, nullptr);
    return checked;
}

void summary(int problems)
{
    if (problems == 0)
        console::writeLine(QStringLiteral("quillbench: the store is sound"));
    else
        console::writeLine(QStringLiteral("quillbench: %1 %2 found").arg(problems).arg(
            problems == 1 ? QStringLiteral("problem") : QStringLiteral("problems")));
}

}  // namespace

int run(bool repair)
{
    // A connection string names PostgreSQL: then there are no file checks and no SQLite progress
    // handler.
    const bool file = !store::StoreLocation::fromEnvironment().isConnectionString();
    // A repair opens the store as any command does, which first brings an
    // older one up to date.
    store::processStoreOptions().checkOnly = file && !repair;
    const std::shared_ptr<Database> database = store::processStore();
    Progress progress;
    progress.stage(QStringLiteral("opening the store"));
    // A store that cannot be opened could not be checked, so the status is 2.
    if (!database->open())
        return 2;
    int problems = 0;
    if (!checkOnce(*database, file, progress, problems))
        return 2;
    summary(problems);
    // Without --repair, the status is 0 for a sound store and 1 when problems were found.
    if (!repair)
        return problems == 0 ? 0 : 1;

    progress.stage(QStringLiteral("rebuilding the full-text index"));
    qint64 texts = 0;
    // The rebuild runs in one write transaction; when it fails, nothing is committed, and the old
    // index remains.
    if (!store::inTransaction(*database, Transaction::Write,
                              [&](Database& db) { return db.fullText().rebuild(texts); })) {
        console::writeErrorLine(QStringLiteral("quillbench: the full-text index was not rebuilt; it is as it was"));
        return 2;
    }
    console::writeLine(QStringLiteral("quillbench: rebuilt the full-text index from %1 stored %2")
                           .arg(texts)
                           .arg(texts == 1 ? QStringLiteral("text") : QStringLiteral("texts")));
    // The second pass decides the status: 1 when problems remain even after the rebuild.
    if (!checkOnce(*database, file, progress, problems))
        return 2;
    summary(problems);
    return problems == 0 ? 0 : 1;
}

}  // namespace store_check
