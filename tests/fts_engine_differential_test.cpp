// Both engines against each other and against a plain scan: random texts
// made of pieces that sit on the edges of the matching rules (Hebrew
// letters with their apostrophe and gershayim before digits, words with
// apostrophes and points, CJK characters and symbols, combining marks,
// full-width letters, separators of several kinds, or none), some replaced
// by other texts, and random queries (pieces, or slices of a text) searched
// on a SQLite store and on a PostgreSQL store. For every query the two
// engines must give the same identifiers, and those must be the ones that
// reference/fts_reference.h finds by scanning the texts.
//
// The seed is new on every run (QUILLBENCH_FTS_SEED sets it) and is printed
// with any failure, so that a failing draw can be run again.

#include "store/fts_db_base.h"
#include "support/engine_store.h"
#include "reference/fts_reference.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QString>

#include <random>
#include <set>
#include <vector>

namespace {

const char* const pieces[] = {
    "א", "ב", "ג", "א'", "ב'", "ג'", "צה\"ל", "'", "\"", "1", "2", "10", "3.14", "ab", "abc", "Ab", "don't",
    "O'Neil", "Qt5", "ＡＢ", "é", "e\u0301", "\u0301", "明", "月", "光", "明月", "开发", "ー", "❤", "©", "😀",
    "-", ".", ",", "，", "。", "+", "_",
};
const char* const separators[] = {"", "", "", " ", "  ", "\n", "-", ", ", "'"};

class Draw {
public:
    explicit Draw(unsigned seed) : random_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    template <typename T, std::size_t N>
    QString any(T (&list)[N])
    {
        return QString::fromUtf8(list[below(static_cast<int>(N))]);
    }

    // One to `most` pieces, each after a separator (often none).
    QString text(int most)
    {
        QString text;
        const int count = 1 + below(most);
        for (int i = 0; i < count; ++i)
            text += (i > 0 ? any(separators) : QString()) + any(pieces);
        return text;
    }

    // A slice of `text`, by UTF-16 units (a slice may cut a character in
    // two; the query is then what an operator pasting it would send).
    QString slice(const QString& text)
    {
        const int start = below(text.size());
        return text.mid(start, 1 + below(text.size() - start));
    }

private:
    std::mt19937 random_;
};

unsigned seedOfRun()
{
    const QByteArray given = qgetenv("QUILLBENCH_FTS_SEED");
    if (!given.isEmpty())
        return given.toUInt();
    return std::random_device()();
}

TEST(FtsEngineDifferential, SqliteAndPostgresAgreeWithAPlainScanOnRandomPairs)
{
    const FreshStore sqlite(Engine::Sqlite);
    const FreshStore postgres(Engine::Postgres);
    if (!postgres.unavailable().isEmpty())
        PG_UNAVAILABLE(postgres.unavailable());
    ASSERT_TRUE(sqlite.unavailable().isEmpty()) << sqlite.unavailable().toStdString();
    FtsDbBase onSqlite(sqlite.connect());
    FtsDbBase onPostgres(postgres.connect());

    const unsigned seed = seedOfRun();
    SCOPED_TRACE("QUILLBENCH_FTS_SEED=" + std::to_string(seed));
    Draw draw(seed);

    // 300 texts, then a third of them replaced by other texts, so that
    // both engines also answer for what a replace leaves behind.
    std::vector<QString> texts;
    for (int id = 0; id < 300; ++id)
        texts.push_back(draw.text(8));
    for (int id = 0; id < static_cast<int>(texts.size()); ++id) {
        ASSERT_TRUE(onSqlite.add(id, texts[id]));
        ASSERT_TRUE(onPostgres.add(id, texts[id]));
    }
    for (int id = 0; id < static_cast<int>(texts.size()); id += 3) {
        texts[id] = draw.text(8);
        ASSERT_TRUE(onSqlite.add(id, texts[id]));
        ASSERT_TRUE(onPostgres.add(id, texts[id]));
    }
    std::vector<fts_reference::Runs> reference;
    for (const QString& text : texts)
        reference.push_back(fts_reference::cut(text));

    int pairs = 0;
    int withHits = 0;
    for (int q = 0; q < 600; ++q) {
        QString query;
        switch (draw.below(3)) {
        case 0:
            query = draw.text(3);
            break;
        case 1:
            query = draw.slice(texts[draw.below(static_cast<int>(texts.size()))]);
            break;
        default:
            query = draw.slice(texts[draw.below(static_cast<int>(texts.size()))]) + QLatin1Char(' ') + draw.text(2);
            break;
        }
        const bool all = draw.below(2) == 0;
        const std::string shown = "\"" + query.toStdString() + "\" all=" + (all ? "true" : "false");

        QSet<int> fromSqlite;
        QSet<int> fromPostgres;
        const int sqliteResult = onSqlite.Search(query, fromSqlite, all);
        const int postgresResult = onPostgres.Search(query, fromPostgres, all);
        const QStringList terms = fts_reference::cut(query).terms;
        ASSERT_EQ(sqliteResult, terms.isEmpty() ? 0 : 1) << shown;
        ASSERT_EQ(postgresResult, sqliteResult) << shown;
        if (terms.isEmpty())
            continue;

        std::set<int> expected;
        for (std::size_t id = 0; id < reference.size(); ++id) {
            if (fts_reference::matches(reference[id].text, terms, all))
                expected.insert(static_cast<int>(id));
        }
        const std::set<int> sqliteIds(fromSqlite.begin(), fromSqlite.end());
        const std::set<int> postgresIds(fromPostgres.begin(), fromPostgres.end());
        EXPECT_EQ(sqliteIds, postgresIds) << shown;
        EXPECT_EQ(sqliteIds, expected) << "SQLite, " << shown;
        EXPECT_EQ(postgresIds, expected) << "PostgreSQL, " << shown;
        ++pairs;
        if (!expected.empty())
            ++withHits;
    }
    // The draw must give mostly queries with terms, many of which find
    // something, or the comparison says little.
    EXPECT_GT(pairs, 500);
    EXPECT_GT(withHits, pairs / 2);
}

// The pairs the engines once disagreed on, by the rule that terms' runs
// follow each other with no separator between them: two words that UAX #29
// leaves unseparated (a Hebrew letter's apostrophe before a digit) are
// found only where the text has them so.
TEST(FtsEngineDifferential, HebrewApostropheBeforeADigitOnPostgresAndSqlite)
{
    struct Case {
        const char* text;
        const char* query;
        bool found;
    };
    const Case cases[] = {
        {"א' 1", "א'1", false},
        {"ב' 2 ג'", "ב'2", false},
        {"א'1", "א'1", true},
        {"א'10", "א'1", true},
        {"x א'1", "א' 1", true},
        {"א' 1", "א' 1", true},
        {"א'-1", "א'1", false},
    };
    const FreshStore sqlite(Engine::Sqlite);
    const FreshStore postgres(Engine::Postgres);
    if (!postgres.unavailable().isEmpty())
        PG_UNAVAILABLE(postgres.unavailable());
    FtsDbBase onSqlite(sqlite.connect());
    FtsDbBase onPostgres(postgres.connect());
    int id = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(onSqlite.add(id, QString::fromUtf8(c.text)));
        ASSERT_TRUE(onPostgres.add(id, QString::fromUtf8(c.text)));
        ++id;
    }
    id = 0;
    for (const Case& c : cases) {
        const QString query = QString::fromUtf8(c.query);
        // The scan decides as well, by a route of its own.
        const bool scanned =
            fts_reference::matches(fts_reference::cut(QString::fromUtf8(c.text)).text, fts_reference::cut(query).terms, true);
        EXPECT_EQ(scanned, c.found) << c.text << " / " << c.query;
        for (FtsDbBase* index : {&onSqlite, &onPostgres}) {
            QSet<int> ids;
            ASSERT_EQ(index->Search(query, ids, true), 1);
            EXPECT_EQ(ids.contains(id), c.found)
                << (index == &onSqlite ? "SQLite: " : "PostgreSQL: ") << c.text << " / " << c.query;
        }
        ++id;
    }
}

}  // namespace
