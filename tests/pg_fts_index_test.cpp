// The full-text index on PostgreSQL (store/postgres/pg_fts_index.h), on the
// tests' shared server (tests/support/postgres_server.h): each test has a
// fresh database of its own there.
//
// What the index itself decides, beyond the matching rules that the
// engine-neutral full-text tests hold both engines to: which terms it
// answers from its keys alone and which it checks against their text, word
// keys cut at their length limit, prefix ranges of the dictionary,
// replacing (old keys gone, an unchanged text not rewritten), rebuilding
// after a tokenizer change, and queries and texts of extreme sizes.

#include "store/database.h"
#include "store/fts_db_base.h"
#include "store/postgres/pg_database.h"
#include "store/postgres/pg_fts_index.h"
#include "support/postgres_server.h"
#include "support/store_fixture.h"

#include <QSet>
#include <QString>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Ids = std::set<int>;

// A plain connection for looking at the tables behind the index's back.
class Sql {
public:
    explicit Sql(const QString& uri) : conn_(PQconnectdb(uri.toUtf8().constData())) {}
    ~Sql() { PQfinish(conn_); }
    Sql(const Sql&) = delete;
    Sql& operator=(const Sql&) = delete;

    bool ok() const { return PQstatus(conn_) == CONNECTION_OK; }
    std::string error() const { return PQerrorMessage(conn_); }

    // The first column of the first row as text; empty when there is none.
    // The statement must succeed.
    std::string value(const std::string& sql)
    {
        PGresult* result = PQexec(conn_, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        EXPECT_TRUE(status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) << sql << ": " << error();
        std::string text = status == PGRES_TUPLES_OK && PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
        PQclear(result);
        return text;
    }

    // Every row's first two columns as text. The statement must succeed.
    std::vector<std::pair<std::string, std::string>> rows(const std::string& sql)
    {
        PGresult* result = PQexec(conn_, sql.c_str());
        EXPECT_EQ(PQresultStatus(result), PGRES_TUPLES_OK) << sql << ": " << error();
        std::vector<std::pair<std::string, std::string>> found;
        for (int row = 0; PQresultStatus(result) == PGRES_TUPLES_OK && row < PQntuples(result); ++row)
            found.emplace_back(PQgetvalue(result, row, 0), PQgetvalue(result, row, 1));
        PQclear(result);
        return found;
    }

private:
    PGconn* conn_;
};

class PostgresFtsIndex : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString whyNot;
        const pgtest::Server* server = pgtest::sharedServer(&whyNot);
        if (!server)
            PG_UNAVAILABLE(whyNot);
        database_ = std::make_unique<pgtest::ScratchDatabase>(*server);
        uri_ = database_->uri();
        reopen();
        sql_ = std::make_unique<Sql>(uri_);
        ASSERT_TRUE(sql_->ok()) << sql_->error();
    }

    void TearDown() override
    {
        index_.reset();
        sql_.reset();
        database_.reset();
    }

    // A new connection and index object, as a new process would have.
    void reopen()
    {
        index_.reset();
        index_ = std::make_unique<FtsDbBase>(std::make_shared<store::PgDatabase>(uri_));
    }

    void add(int id, const QString& text) { ASSERT_TRUE(index_->add(id, text)) << id; }

    Ids search(const QString& query, bool all = true)
    {
        QSet<int> ids;
        EXPECT_EQ(index_->Search(query, ids, all), 1) << query.toStdString();
        return Ids(ids.begin(), ids.end());
    }

    // Adds `text` as `id` on a connection of its own while another
    // transaction has added the key of the word "zzz" and not committed;
    // that commits once the add waits for it. Whether the add succeeded.
    bool addWhileAnotherWriterAddsZzz(int id, const QString& text)
    {
        Sql other(uri_);
        EXPECT_TRUE(other.ok()) << other.error();
        other.value("BEGIN");
        other.value("INSERT INTO quillbench.fts_terms (key) VALUES ('\\x777a7a7a')");  // 'w' "zzz"
        bool added = false;
        std::thread writer([this, id, &text, &added] {
            FtsDbBase index(std::make_shared<store::PgDatabase>(uri_));
            added = index.add(id, text);
        });
        const std::string waiting = "SELECT count(*) FROM pg_locks WHERE NOT granted AND locktype = 'transactionid'";
        for (int i = 0; i < 4000 && sql_->value(waiting) == "0"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        other.value("COMMIT");
        writer.join();
        return added;
    }

    // One step of collecting, in a write transaction of its own.
    bool collectStep()
    {
        store::PgDatabase db(uri_);
        return store::inTransaction(db, store::Transaction::Write, [](store::Database& database) {
            return store::PgFtsIndex::collect(static_cast<store::PgDatabase&>(database));
        });
    }

    // Steps until no number of a replaced or removed text's key waits to
    // be decided (each step decides a bounded part).
    void collectAll()
    {
        for (int i = 0; i < 200 && sql_->value("SELECT count(*) FROM quillbench.fts_garbage") != "0"; ++i)
            ASSERT_TRUE(collectStep());
        ASSERT_EQ(sql_->value("SELECT count(*) FROM quillbench.fts_garbage"), "0");
    }

    // The dictionary's keys (hex, in order).
    std::string dictionary() { return sql_->value(dictionaryKeys); }

    // The dictionary that a rebuild from the stored texts makes.
    std::string rebuiltDictionary()
    {
        sql_->value("UPDATE quillbench.store_state SET tokenizerVersion = tokenizerVersion - 1");
        reopen();
        search(QStringLiteral("anything"));  // the first operation rebuilds
        return dictionary();
    }

    static constexpr const char* dictionaryKeys =
        "SELECT count(*) || ':' || coalesce(string_agg(encode(key, 'hex'), ',' ORDER BY key), '')"
        " FROM quillbench.fts_terms";

    std::unique_ptr<pgtest::ScratchDatabase> database_;
    QString uri_;
    std::unique_ptr<Sql> sql_;
    std::unique_ptr<FtsDbBase> index_;
};

const QString longWord = QString(250, QLatin1Char('x')) + QStringLiteral("tail");  // beyond a word key

TEST_F(PostgresFtsIndex, TermsAnsweredByKeysAndByChecksFindExactlyTheirTexts)
{
    const std::map<int, QString> texts = {
        {1, QStringLiteral("床前明月光，疑是地上霜。")},
        {2, QStringLiteral("明，月 明天")},
        {3, QStringLiteral("comp computer COMPUTING")},
        {4, QStringLiteral("comq compz com")},
        {5, QStringLiteral("Qt5开发指南")},
        {6, QStringLiteral("qt5 开发 开发qt")},
        {7, longWord},
        {8, QString(250, QLatin1Char('x')) + QStringLiteral("other")},
        {9, QStringLiteral("光明月光照")},
    };
    for (const auto& [id, text] : texts)
        add(id, text);

    struct Case {
        const char* query;
        bool all;
        Ids expected;
    };
    const QString shared = QString(250, QLatin1Char('x'));
    const std::vector<Case> cases = {
        // by the keys alone: a word prefix, one CJK character, a pair
        {"comp", true, {3, 4}},
        {"compu", true, {3}},
        {"com", true, {3, 4}},
        {"comq", true, {4}},
        {"月", true, {1, 2, 9}},
        {"明月", true, {1, 9}},
        {"月明", true, {}},
        // checked against the text: three CJK characters and more, mixed
        {"明月光", true, {1, 9}},
        {"明月光照", true, {9}},
        {"光明月光照", true, {9}},
        {"床前明月光疑", true, {}},
        {"Qt5开发", true, {5}},
        {"开发qt", true, {6}},
        {"开发q", true, {6}},
        {"qt5开", true, {5}},
        // several terms, every one or any of them, answered both ways
        {"comp 明月", false, {1, 3, 4, 9}},
        {"comp 明月", true, {}},
        {"明月光 月", true, {1, 9}},
        {"明月光 qt5开", false, {1, 5, 9}},
        {"开发 qt", true, {5, 6}},
        {"nothing 月", false, {1, 2, 9}},
        {"nothing 月", true, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(search(QString::fromUtf8(c.query), c.all), c.expected) << c.query << (c.all ? " (all)" : " (any)");

    // Words longer than a key: found by their start, then checked.
    EXPECT_EQ(search(shared), (Ids{7, 8}));
    EXPECT_EQ(search(shared + QStringLiteral("t")), (Ids{7}));
    EXPECT_EQ(search(longWord), (Ids{7}));
    EXPECT_EQ(search(longWord + QStringLiteral("s")), (Ids{}));
    EXPECT_EQ(search(shared + QStringLiteral("other 明月"), false), (Ids{1, 8, 9}));
}

TEST_F(PostgresFtsIndex, ReplacingLeavesNoKeyOfTheOldTextAndAnUnchangedTextUntouched)
{
    add(1, QStringLiteral("alpha 明月"));
    add(2, QStringLiteral("alpha"));
    add(1, QStringLiteral("beta 风雪"));
    EXPECT_EQ(search(QStringLiteral("alpha")), (Ids{2}));
    EXPECT_EQ(search(QStringLiteral("明月")), (Ids{}));
    EXPECT_EQ(search(QStringLiteral("月")), (Ids{}));
    EXPECT_EQ(search(QStringLiteral("风雪")), (Ids{1}));
    // The stored keys of text 1 are exactly those of its new text.
    const std::vector<QByteArray> keys = store::PgFtsIndex::keysOf("beta 风雪", std::strlen("beta 风雪"));
    EXPECT_EQ(sql_->value("SELECT count(*) FROM quillbench.fts_keys k, quillbench.fts_terms t "
                          "WHERE k.id = 1 AND t.id = ANY(k.keys)"),
              std::to_string(keys.size()));
    EXPECT_EQ(sql_->value("SELECT count(*) FROM quillbench.fts_keys k, quillbench.fts_terms t "
                          "WHERE k.id = 1 AND t.id = ANY(k.keys) AND t.key = '\\x77616c706861'"),  // 'walpha'
              "0");

    // The same text again writes no new row version.
    const std::string keysVersion = sql_->value("SELECT xmin FROM quillbench.fts_keys WHERE id = 1");
    const std::string textVersion = sql_->value("SELECT xmin FROM quillbench.fts_texts WHERE id = 1");
    for (int i = 0; i < 20; ++i)
        add(1, QStringLiteral("beta 风雪"));
    EXPECT_EQ(sql_->value("SELECT xmin FROM quillbench.fts_keys WHERE id = 1"), keysVersion);
    EXPECT_EQ(sql_->value("SELECT xmin FROM quillbench.fts_texts WHERE id = 1"), textVersion);

    // Replaced back and forth many times: one row each, the last text wins.
    for (int i = 0; i < 200; ++i)
        add(3, i % 2 ? QStringLiteral("gamma 春眠") : QStringLiteral("delta 不觉晓"));
    EXPECT_EQ(search(QStringLiteral("gamma")), (Ids{3}));
    EXPECT_EQ(search(QStringLiteral("delta 晓"), false), (Ids{}));
    EXPECT_EQ(sql_->value("SELECT count(*) FROM quillbench.fts_keys WHERE id = 3"), "1");
    EXPECT_EQ(sql_->value("SELECT count(*) FROM quillbench.fts_texts WHERE id = 3"), "1");
}

// A rebuild numbers the dictionary afresh on the client and writes the keys
// of many texts at once; each text must come out with exactly the keys that
// adding it alone gave it (compared as the keys' bytes, since the numbers
// differ), the dictionary must be the keys that some text holds, each with a
// holder that holds it, and the indexes and the numbering must be as before.
TEST_F(PostgresFtsIndex, ARebuildGivesEveryTextTheKeysItsOwnAddGave)
{
    const QString lines[] = {QStringLiteral("床前明月光，疑是地上霜。"), QStringLiteral("Qt5开发 don't 3.14"),
                             QStringLiteral("א'1 א' 1 ❤ é"), QStringLiteral("alpha beta gamma")};
    std::map<int, QString> texts;
    for (int id = 1; id <= 2500; ++id)  // more than one step of texts
        texts[id] = lines[id % 4] + QStringLiteral(" n%1 第%1").arg(id);
    texts[3000] = QString();             // no key at all
    texts[3001] = QStringLiteral("... ,");
    for (int id = 3002; id < 3005; ++id)  // megabytes of text in one step
        texts[id] = QStringLiteral("lorem ipsum 明月 ").repeated(90000) + QString::number(id);
    texts[3005] = texts[3006] = QStringLiteral("identical twins 双胞胎");
    texts[3007] = longWord + QStringLiteral(" ") + QString(250, QLatin1Char('x'));  // word keys cut
    texts[3008] = QStringLiteral("月") + QString(150, QChar(0x0301)) + QStringLiteral("光");  // a CJK key cut
    texts[-5] = QStringLiteral("negative id");
    for (const auto& [id, text] : texts)
        add(id, text);
    add(2, QStringLiteral("replaced: its old keys wait as garbage"));
    texts[2] = QStringLiteral("replaced: its old keys wait as garbage");
    ASSERT_NE(sql_->value("SELECT count(*) FROM quillbench.fts_garbage"), "0");

    const std::string keysByText =
        "SELECT string_agg(id || ':' || coalesce(keys, ''), ' ' ORDER BY id) FROM ("
        " SELECT k.id, (SELECT string_agg(encode(t.key, 'hex'), ',' ORDER BY t.key)"
        "  FROM unnest(k.keys) AS n JOIN quillbench.fts_terms t ON t.id = n) AS keys"
        " FROM quillbench.fts_keys k) AS x";
    const std::string heldKeys =
        "SELECT count(*) || ':' || string_agg(encode(key, 'hex'), ',' ORDER BY key) FROM ("
        " SELECT DISTINCT t.key FROM quillbench.fts_keys k, unnest(k.keys) AS n"
        " JOIN quillbench.fts_terms t ON t.id = n) AS held";
    const std::string indexes =
        "SELECT string_agg(indexdef, '; ' ORDER BY indexname) FROM pg_indexes WHERE schemaname = 'quillbench'";
    const std::string added = sql_->value(keysByText);
    const std::string held = sql_->value(heldKeys);
    const std::string indexesBefore = sql_->value(indexes);
    ASSERT_EQ(sql_->value("SELECT count(*) FROM quillbench.fts_keys"), std::to_string(texts.size()));
    ASSERT_NE(added.find("3000: "), std::string::npos);  // the empty text has its row, without keys
    ASSERT_NE(indexesBefore.find("fts_keys_keys"), std::string::npos);

    sql_->value("UPDATE quillbench.store_state SET tokenizerVersion = tokenizerVersion - 1");
    reopen();
    EXPECT_EQ(search(QStringLiteral("n2499")), (Ids{2499}));  // the first operation rebuilds
    EXPECT_EQ(sql_->value(keysByText), added);
    EXPECT_EQ(dictionary(), held);  // the replaced text's old keys are gone
    EXPECT_EQ(sql_->value("SELECT count(*) FROM quillbench.fts_garbage"), "0");
    EXPECT_EQ(sql_->value("SELECT count(*) FROM quillbench.fts_terms t WHERE t.holder IS NULL OR NOT EXISTS ("
                          " SELECT FROM quillbench.fts_keys k WHERE k.id = t.holder AND t.id = ANY(k.keys))"),
              "0");
    EXPECT_EQ(sql_->value(indexes), indexesBefore);
    EXPECT_EQ(search(QStringLiteral("ipsum 明月")), (Ids{3002, 3003, 3004}));
    EXPECT_EQ(search(QStringLiteral("identical 双胞胎")), (Ids{3005, 3006}));
    EXPECT_EQ(search(longWord), (Ids{3007}));
    EXPECT_EQ(search(QStringLiteral("negative")), (Ids{-5}));

    // The numbering goes on after the rebuilt dictionary: new keys get new
    // numbers, and old and new keys find their texts.
    add(4000, QStringLiteral("brandnew alpha 新词"));
    EXPECT_EQ(sql_->value("SELECT count(*) = count(DISTINCT id) FROM quillbench.fts_terms"), "t");
    EXPECT_EQ(search(QStringLiteral("brandnew")), (Ids{4000}));
    EXPECT_EQ(search(QStringLiteral("新词 alpha")), (Ids{4000}));
    EXPECT_EQ(search(QStringLiteral("alpha")).size(), 626u);  // the 625 texts of the fourth line, and it
}

// A rebuild the server refuses half-way (a key of a text, or of the
// dictionary, that a check the operator put on the table refuses) is
// reported in one line and changes nothing: the index, its dictionary and
// the version it records are as before, and it is rebuilt once the cause
// is gone.
TEST_F(PostgresFtsIndex, ARebuildRefusedHalfWayChangesNothing)
{
    for (int id = 1; id <= 1500; ++id)  // more than one step of texts
        add(id, QStringLiteral("word%1 common 明月").arg(id % 700));
    const std::string everything =
        "SELECT (SELECT string_agg(id || ':' || keys::text, ' ' ORDER BY id) FROM quillbench.fts_keys)"
        " || (" + std::string(dictionaryKeys) + ")"
        " || (SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes WHERE schemaname = 'quillbench')"
        " || (SELECT tokenizerVersion FROM quillbench.store_state)";
    const struct {
        const char* name;
        const char* check;
    } cases[] = {
        {"a text of the second step", "ALTER TABLE quillbench.fts_keys ADD CONSTRAINT refused CHECK (id <> 1200) NOT VALID"},
        {"a key of the dictionary",
         "ALTER TABLE quillbench.fts_terms ADD CONSTRAINT refused CHECK (key <> '\\x77776f7264363939') NOT VALID"},  // 'wword699'
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql_->value(c.check);
        sql_->value("UPDATE quillbench.store_state SET tokenizerVersion = tokenizerVersion - 1");
        const std::string before = sql_->value(everything);
        reopen();
        {
            WarningCapture warnings;
            QSet<int> ids;
            EXPECT_EQ(index_->Search(QStringLiteral("common"), ids, true), -1);
            const QStringList lines = warnings.lines();
            ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(lines[0].contains(QStringLiteral("violates check constraint \"refused\"")))
                << lines[0].toStdString();
        }
        EXPECT_EQ(sql_->value(everything), before);
        sql_->value("ALTER TABLE quillbench.fts_keys DROP CONSTRAINT IF EXISTS refused;"
                    "ALTER TABLE quillbench.fts_terms DROP CONSTRAINT IF EXISTS refused");
        reopen();
        EXPECT_EQ(search(QStringLiteral("word699 明月")), (Ids{699, 1399}));
        EXPECT_EQ(search(QStringLiteral("common")).size(), 1500u);
    }
}

// An add's one statement neither adds nor sees a new key that another
// writer commits while the add waits for it; the add must then still give
// its text that key.
TEST_F(PostgresFtsIndex, AKeyAnotherWriterAddsMeanwhileIsStillTheText)
{
    add(1, QStringLiteral("yyy"));  // the store's tables made
    ASSERT_TRUE(addWhileAnotherWriterAddsZzz(7, QStringLiteral("zzz yyy")));
    EXPECT_EQ(search(QStringLiteral("zzz")), (Ids{7}));
    EXPECT_EQ(search(QStringLiteral("yyy zzz"), true), (Ids{7}));
    EXPECT_EQ(search(QStringLiteral("yyy")), (Ids{1, 7}));
    EXPECT_EQ(sql_->value("SELECT count(*) FROM quillbench.fts_terms WHERE key = '\\x777a7a7a'"), "1");
}

// The texts at or above PgFtsIndex::manyKeys keys take a path of their own;
// the tests lower the bound to send small texts down it.
class ManyKeys {
public:
    explicit ManyKeys(std::size_t bound) : saved_(store::PgFtsIndex::manyKeys) { store::PgFtsIndex::manyKeys = bound; }
    ~ManyKeys() { store::PgFtsIndex::manyKeys = saved_; }
    ManyKeys(const ManyKeys&) = delete;
    ManyKeys& operator=(const ManyKeys&) = delete;

private:
    std::size_t saved_;
};

// Each text's keys as their bytes, and the keys of the numbers waiting to
// be collected: what two stores written alike must agree on, whatever
// numbers their dictionaries gave.
const char indexRowsByKey[] =
    "SELECT (SELECT string_agg(id || ':' || coalesce(keys, ''), ' ' ORDER BY id) FROM ("
    "  SELECT k.id, (SELECT string_agg(encode(t.key, 'hex'), ',' ORDER BY t.key)"
    "   FROM unnest(k.keys) AS n JOIN quillbench.fts_terms t ON t.id = n) AS keys"
    "  FROM quillbench.fts_keys k) AS x)"
    " || ' garbage ' || coalesce((SELECT string_agg(encode(t.key, 'hex'), ',' ORDER BY t.key)"
    "  FROM quillbench.fts_garbage g JOIN quillbench.fts_terms t ON t.id = g.id), '')";

// The same writes, once with every text on the path for many keys and
// once with none, leave the same rows (as keys) and find the same texts.
TEST_F(PostgresFtsIndex, ATextOfManyKeysGetsTheSameRowsAsOnTheOnePath)
{
    QString chinese;  // some 20,000 keys: characters and pairs
    std::mt19937 random(7);
    for (int i = 0; i < 12000; ++i)
        chinese += QChar(0x4E00 + static_cast<int>(random() % 3000));
    const std::vector<std::pair<int, QString>> writes = {
        {1, QStringLiteral("alpha 明月 shared")},
        {2, chinese + QStringLiteral(" alpha tail2")},         // many keys, one known
        {3, QStringLiteral("床前明月光 beta")},
        {2, chinese.left(6000) + QStringLiteral(" gamma")},   // replaced: keys dropped, some kept
        {4, QString()},                                         // no key
        {5, chinese.mid(3000) + QStringLiteral(" shared")},    // mostly known keys
        {3, QStringLiteral("床前明月光 beta")},                 // unchanged
    };
    const std::vector<std::pair<QString, Ids>> queries = {
        {QStringLiteral("alpha"), {1}},
        {QStringLiteral("gamma"), {2}},
        {QStringLiteral("shared"), {1, 5}},
        {QStringLiteral("tail2"), {}},
        {chinese.mid(7000, 5), {5}},
        {chinese.mid(100, 8) + QStringLiteral(" gamma"), {2}},
        {QStringLiteral("明月光"), {3}},
    };
    pgtest::ScratchDatabase otherDatabase(*pgtest::sharedServer(nullptr));
    std::string rows[2];
    const QString uris[2] = {uri_, otherDatabase.uri()};
    for (int pass = 0; pass < 2; ++pass) {
        ManyKeys bound(pass == 0 ? std::numeric_limits<std::size_t>::max() : 1);
        FtsDbBase index(std::make_shared<store::PgDatabase>(uris[pass]));
        for (const auto& [id, text] : writes)
            ASSERT_TRUE(index.add(id, text)) << pass << " " << id;
        for (const auto& [query, expected] : queries) {
            QSet<int> ids;
            ASSERT_EQ(index.Search(query, ids, true), 1) << query.toStdString();
            EXPECT_EQ(Ids(ids.begin(), ids.end()), expected) << pass << " " << query.toStdString();
        }
        Sql sql(uris[pass]);
        rows[pass] = sql.value(indexRowsByKey);
        // Each text holds exactly the keys the scanner gives it.
        const QByteArray text2 = (chinese.left(6000) + QStringLiteral(" gamma")).toUtf8();
        EXPECT_EQ(sql.value("SELECT cardinality(keys) FROM quillbench.fts_keys WHERE id = 2"),
                  std::to_string(store::PgFtsIndex::keysOf(text2.constData(), text2.size()).size()));
    }
    EXPECT_GT(rows[0].size(), 100000u);
    EXPECT_EQ(rows[0], rows[1]);
}

// A key that another writer commits while the many-keys path waits for it
// makes that path's INSERT fail; the text is then written the usual way,
// and nothing is reported.
TEST_F(PostgresFtsIndex, AManyKeysTextMeetingAKeyAnotherWriterAddsIsStillWritten)
{
    ManyKeys bound(1);
    add(1, QStringLiteral("yyy"));
    WarningCapture warnings;
    const bool added = addWhileAnotherWriterAddsZzz(7, QStringLiteral("zzz yyy xxx"));
    EXPECT_EQ(warnings.lines(), QStringList()) << warnings.lines().join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(added);
    EXPECT_EQ(search(QStringLiteral("zzz")), (Ids{7}));
    EXPECT_EQ(search(QStringLiteral("xxx yyy zzz"), true), (Ids{7}));
    EXPECT_EQ(sql_->value("SELECT count(*) FROM quillbench.fts_terms WHERE key = '\\x777a7a7a'"), "1");
    EXPECT_EQ(sql_->value("SELECT cardinality(keys) FROM quillbench.fts_keys WHERE id = 7"), "3");
}

// A many-keys write that fails half-way (here: the text's row held by
// another transaction past the lock timeout) leaves nothing of it and says
// why in one line.
TEST_F(PostgresFtsIndex, AManyKeysWriteThatFailsLeavesNothing)
{
    ManyKeys bound(1);
    add(7, QStringLiteral("before"));
    const std::string dictionaryBefore = dictionary();
    Sql other(uri_);
    ASSERT_TRUE(other.ok()) << other.error();
    other.value("BEGIN");
    other.value("SELECT 1 FROM quillbench.fts_keys WHERE id = 7 FOR UPDATE");
    {
        WarningCapture warnings;
        FtsDbBase index(std::make_shared<store::PgDatabase>(uri_ + QStringLiteral("&options=-c%20lock_timeout%3D200")));
        EXPECT_FALSE(index.add(7, QStringLiteral("after 明月")));
        ASSERT_EQ(warnings.lines().size(), 1) << warnings.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(warnings.lines().front().contains(QStringLiteral("cannot write: canceling statement due to lock timeout")))
            << warnings.lines().front().toStdString();
    }
    other.value("ROLLBACK");
    EXPECT_EQ(dictionary(), dictionaryBefore);
    EXPECT_EQ(search(QStringLiteral("before")), (Ids{7}));
    EXPECT_EQ(search(QStringLiteral("after"), false), (Ids{}));
    add(7, QStringLiteral("after 明月"));
    EXPECT_EQ(search(QStringLiteral("after 明月")), (Ids{7}));
}

TEST_F(PostgresFtsIndex, QueriesOfThousandsOfTermsAndTextsOfMegabytes)
{
    // Text 1 holds 3000 words w0 ... w2999, text 2 every tenth of them.
    QString many;
    QString tenth;
    QString query;
    for (int i = 0; i < 3000; ++i) {
        const QString word = QStringLiteral("w%1z ").arg(i);
        many += word;
        if (i % 10 == 0)
            tenth += word;
        query += word;
    }
    add(1, many);
    add(2, tenth);
    EXPECT_EQ(search(query, true), (Ids{1}));
    EXPECT_EQ(search(query, false), (Ids{1, 2}));
    EXPECT_EQ(search(query + QStringLiteral(" 明月光"), false), (Ids{1, 2}));
    EXPECT_EQ(search(query + QStringLiteral(" 明月光"), true), (Ids{}));

    // More candidates to check than one statement reads.
    for (int id = 10; id < 2110; ++id)
        add(id, QStringLiteral("第%1首 明月光 w%1z").arg(id));
    Ids expected;
    for (int id = 10; id < 2110; ++id)
        expected.insert(id);
    EXPECT_EQ(search(QStringLiteral("明月光")), expected);
    expected.insert({1, 2});  // w1z, and w10z in text 2
    EXPECT_EQ(search(QStringLiteral("明月光 w1"), false), expected);

    // Ten megabytes of Chinese and English lines, a marker at the very end.
    QString big;
    const QString line = QStringLiteral("床前明月光，疑是地上霜。举头望明月，低头思故乡。The quick brown fox.\n");
    while (big.toUtf8().size() < 10 * 1024 * 1024)
        big += line.repeated(1000);
    big += QStringLiteral("终了endmarker");
    add(3, big);
    EXPECT_EQ(search(QStringLiteral("endmark 终了")), (Ids{3}));
    EXPECT_EQ(search(QStringLiteral("低头思故乡")), (Ids{3}));
    EXPECT_EQ(search(QStringLiteral("终了endmarker")), (Ids{3}));
    add(3, QStringLiteral("short"));
    EXPECT_EQ(search(QStringLiteral("endmarker"), false), (Ids{}));
    EXPECT_EQ(search(QStringLiteral("short")), (Ids{3}));
}

// Keys of replaced and removed texts leave the dictionary: afterwards it
// holds exactly the keys that a rebuild from the stored texts makes, also
// after a text with more keys than one write decides.
TEST_F(PostgresFtsIndex, KeysNoTextHoldsLeaveTheDictionary)
{
    QString big;  // some 12,000 CJK pairs and characters of its own
    for (char16_t c = 0x4e00; c < 0x4e00 + 6000; ++c)
        big += QChar(c);
    struct Step {
        int id;
        QString text;       // empty: removed
        const char* query;  // then, with every garbage decided, found in
        Ids expected;
    };
    const Step steps[] = {
        {1, QStringLiteral("alpha 明月 unique1"), "明月", {1}},
        {2, QStringLiteral("alpha beta 风雪"), "alpha", {1, 2}},
        {1, QStringLiteral("gamma 明天"), "明", {1}},      // unique1 and 明月 go, 明 stays
        {3, big, "丁", {3}},                               // U+4E01, in it
        {8, QStringLiteral("丁 delta"), "丁", {3, 8}},
        {9, QStringLiteral("delta"), "delta", {8, 9}},
        {8, QString(), "丁 delta", {3, 9}},                 // held by texts other than their first
        {3, QStringLiteral("短 short"), "丁", {}},          // more than one write decides
        {2, QString(), "beta", {}},                         // beta and 风雪 go
        {4, QStringLiteral("gamma"), "gamma", {1, 4}},
        {4, QString(), "gamma", {1}},                       // gamma stays: text 1 holds it
        {5, QString(), "delta", {9}},                       // no such text
    };
    for (const Step& step : steps) {
        if (step.text.isEmpty())
            ASSERT_TRUE(index_->remove(step.id)) << step.id;
        else
            add(step.id, step.text);
        collectAll();
        EXPECT_EQ(search(QString::fromUtf8(step.query), false), step.expected) << step.query;
    }
    collectAll();
    const std::string collected = dictionary();
    EXPECT_EQ(collected, rebuiltDictionary());
    EXPECT_LT(collected.size(), 200u) << collected;
}

// A writer that has read a key's number and not yet committed: the key may
// have no committed text at that moment, and must stay.
TEST_F(PostgresFtsIndex, AKeyAWriterStillRunningHasReadIsNotCollected)
{
    add(1, QStringLiteral("zzz"));
    Sql other(uri_);
    ASSERT_TRUE(other.ok()) << other.error();
    other.value("BEGIN");
    other.value("INSERT INTO quillbench.fts_texts VALUES (7, 'zzz')");
    other.value("INSERT INTO quillbench.fts_keys SELECT 7, ARRAY[id] FROM quillbench.fts_terms"
                " WHERE key = '\\x777a7a7a'");  // 'w' "zzz"
    ASSERT_TRUE(index_->remove(1));              // its only committed text goes
    ASSERT_TRUE(collectStep());                  // finds a writer running: decides nothing
    EXPECT_EQ(sql_->value("SELECT count(*) FROM quillbench.fts_garbage"), "1");
    other.value("COMMIT");
    EXPECT_EQ(search(QStringLiteral("zzz")), (Ids{7}));
    collectAll();
    EXPECT_EQ(search(QStringLiteral("zzz")), (Ids{7}));
    EXPECT_EQ(dictionary(), rebuiltDictionary());
}

// Writers in parallel replace and remove texts of a small vocabulary, and
// rare words of their own, while a reader searches for a text nobody
// changes. Every search afterwards gives what a scan of the stored texts
// gives, and the dictionary is that of a rebuild.
TEST_F(PostgresFtsIndex, WritersInParallelCollectNoKeyATextStillHolds)
{
    const std::vector<std::string> words = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
    const std::vector<std::string> cjk = {"明", "月", "光", "风", "雪", "夜"};
    add(500, QStringLiteral("alpha 明月 stable"));

    std::atomic<int> failures{0};
    std::atomic<int> misses{0};
    std::atomic<bool> writing{true};
    auto writer = [&](unsigned seed) {
        FtsDbBase index(std::make_shared<store::PgDatabase>(uri_));
        std::mt19937 random(seed);
        for (int op = 0; op < 150; ++op) {
            const int id = static_cast<int>(random() % 30);
            if (random() % 5 == 0) {
                failures += index.remove(id) ? 0 : 1;
                continue;
            }
            std::string text;
            const int tokens = 1 + static_cast<int>(random() % 8);
            for (int t = 0; t < tokens; ++t) {
                const unsigned kind = random() % 3;
                if (kind == 0)
                    text += words[random() % words.size()];
                else if (kind == 1)
                    text += cjk[random() % cjk.size()] + cjk[random() % cjk.size()];
                else
                    text += "r" + std::to_string(seed) + "x" + std::to_string(random() % 1000);
                text += ' ';
            }
            failures += index.add(id, QString::fromStdString(text)) ? 0 : 1;
        }
    };
    std::thread reader([&] {
        FtsDbBase index(std::make_shared<store::PgDatabase>(uri_));
        while (writing) {
            QSet<int> ids;
            if (index.Search(QStringLiteral("alpha 明月"), ids, true) != 1 || !ids.contains(500))
                ++misses;
        }
    });
    std::vector<std::thread> writers;
    for (unsigned seed = 1; seed <= 3; ++seed)
        writers.emplace_back(writer, seed);
    for (std::thread& thread : writers)
        thread.join();
    writing = false;
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(misses.load(), 0);

    // Truth by a scan of the stored texts: a word is a whole token, a CJK
    // character or pair a run of bytes inside one.
    const auto stored = sql_->rows("SELECT id, convert_from(body, 'UTF8') FROM quillbench.fts_texts");
    std::vector<std::string> queries = words;
    for (const std::string& first : cjk) {
        queries.push_back(first);
        for (const std::string& second : cjk)
            queries.push_back(first + second);
    }
    queries.push_back("stable");
    for (const std::string& query : queries) {
        const bool word = query[0] >= 'a' && query[0] <= 'z';
        Ids expected;
        for (const auto& [id, body] : stored) {
            const std::string padded = " " + body + " ";
            if (word ? padded.find(" " + query + " ") != std::string::npos : body.find(query) != std::string::npos)
                expected.insert(std::stoi(id));
        }
        EXPECT_EQ(search(QString::fromStdString(query)), expected) << query;
    }
    collectAll();
    EXPECT_EQ(search(QStringLiteral("alpha 明月")).count(500), 1u);
    EXPECT_EQ(dictionary(), rebuiltDictionary());
}

}  // namespace
