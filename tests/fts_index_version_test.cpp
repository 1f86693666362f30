// A store whose index the previous tokenizer built: opening it rebuilds the
// index with today's rules, so words, symbols and emoji are found as they
// are in a new store.

#include "store/sqlite/fts5_tokenizer.h"
#include "store/fts_db_base.h"
#include "store/sqlite/schema.h"
#include "support/fts_index_check.h"
#include "support/store_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <memory>
#include <string>

namespace {

using Ids = QSet<int>;

// The previous rules as far as this text goes: ASCII letters and digits
// make words, lower-cased; everything else separates, the apostrophe and
// every symbol included.
int previousTokenize(Fts5Tokenizer*, void* context, int, const char* text, int size,
                     int (*token)(void*, int, const char*, int, int, int))
{
    std::string word;
    int start = 0;
    for (int i = 0; i <= size; ++i) {
        const unsigned char c = i < size ? static_cast<unsigned char>(text[i]) : ' ';
        if (c < 0x80 && std::isalnum(c)) {
            if (word.empty())
                start = i;
            word += static_cast<char>(std::tolower(c));
            continue;
        }
        if (!word.empty()) {
            if (const int rc = token(context, 0, word.data(), static_cast<int>(word.size()), start, i))
                return rc;
            word.clear();
        }
    }
    return SQLITE_OK;
}

void registerPreviousTokenizer(sqlite3* db)
{
    registerStandInTokenizer(db, previousTokenize);
}

class FtsTokenizerVersion : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path() const { return dir_.filePath(QStringLiteral("notes.db")); }

    // A store of today with text 1 indexed by the previous rules, and
    // `builtBy` recorded as the version that built the index.
    void storeBuiltBy(int builtBy)
    {
        {
            const ScopedEnv env("QUILLBENCH_DB", path());
            FtsDbBase today;
            ASSERT_TRUE(today.add(2, QStringLiteral("unrelated words")));
        }
        RawDb raw(path());
        registerPreviousTokenizer(raw.handle());
        raw.exec("INSERT OR REPLACE INTO fts_index (rowid, body) VALUES (1, 'I don''t ❤ it, v3.14')");
        raw.exec(QByteArray("UPDATE store_state SET tokenizerVersion = ").append(QByteArray::number(builtBy)).constData());
    }

    Ids search(const char* query)
    {
        const ScopedEnv env("QUILLBENCH_DB", path());
        FtsDbBase index;
        QSet<int> ids;
        EXPECT_EQ(index.Search(QString::fromUtf8(query), ids, true), 1) << query;
        return ids;
    }

    QTemporaryDir dir_;
};

TEST_F(FtsTokenizerVersion, AnIndexOfThePreviousRulesIsRebuiltWithTodays)
{
    ASSERT_EQ(store::ftsTokenizerVersion, 5);
    storeBuiltBy(3);
    EXPECT_EQ(search("don't"), Ids{1});
    EXPECT_EQ(search("t"), Ids{});  // a word of the previous rules only
    EXPECT_EQ(search("❤"), Ids{1});
    EXPECT_EQ(search("v3.14"), Ids{1});
    EXPECT_EQ(search("14"), Ids{});
    RawDb raw(path());
    EXPECT_EQ(raw.integer("SELECT tokenizerVersion FROM store_state"), store::ftsTokenizerVersion);
    raw.exec("INSERT INTO fts_index (fts_index, rank) VALUES ('integrity-check', 1)");
}

// The same store claiming today's version is not rebuilt, and the previous
// rules' tokens show: the test above would see a missing rebuild.
TEST_F(FtsTokenizerVersion, WithoutTheRebuildThePreviousTokensRemain)
{
    storeBuiltBy(store::ftsTokenizerVersion);
    EXPECT_EQ(search("t"), Ids{1});
    EXPECT_EQ(search("❤"), Ids{});
}

}  // namespace

// A store written before a replaced text got a rowid of its own (schema
// version 3, no ftsWrites setting), whose index is damaged as that way of
// writing could leave it: the first open rebuilds the index and records
// the setting; later opens leave the index alone.
TEST_F(FtsTokenizerVersion, AnIndexWrittenBeforeTheRowidRuleIsRebuiltOnce)
{
    {
        const ScopedEnv env("QUILLBENCH_DB", path());
        FtsDbBase today;
        ASSERT_TRUE(today.add(1, QStringLiteral("alpha words")));
        ASSERT_TRUE(today.add(2, QStringLiteral("beta")));
    }
    const auto damage = [this] {
        RawDb raw(path());
        registerStandInTokenizer(raw.handle(), [](Fts5Tokenizer*, void*, int, const char*, int,
                                                  int (*)(void*, int, const char*, int, int, int)) { return SQLITE_OK; });
        raw.exec("INSERT INTO fts_index (fts_index) VALUES ('rebuild')");
    };
    {
        RawDb raw(path());
        raw.exec("DROP TABLE fts_rowids; DROP TABLE store_settings; PRAGMA user_version = 3");
    }
    damage();
    ASSERT_FALSE(ftsIndexIntact(path()));

    EXPECT_EQ(search("alpha"), Ids{1});
    {
        RawDb raw(path());
        EXPECT_EQ(raw.integer("PRAGMA user_version"), store::schema::latestVersion());
        EXPECT_EQ(raw.integer("SELECT value FROM store_settings WHERE name = 'ftsWrites'"), 1);
    }
    EXPECT_TRUE(ftsIndexIntact(path()));

    damage();
    EXPECT_EQ(search("alpha"), Ids{});
    EXPECT_FALSE(ftsIndexIntact(path()));
}
