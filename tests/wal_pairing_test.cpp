// The pairing rule of store/sqlite/wal_file.h, case by case: which state
// page of a main file a log's chain of state images may be replayed onto.
// The pages are made by SQLite itself (a table of the state row's shape in
// a file of its own), not by the reader under test.

#include "store/sqlite/wal_file.h"
#include "support/store_fixture.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int pageSize = 4096;

struct Row {
    qint64 storeId, generation, nonce, previousNonce;
};

// The page SQLite writes for a store_state table holding `row`.
QByteArray statePage(const QTemporaryDir& dir, const Row& row)
{
    static int made = 0;
    const QString path = dir.filePath(QStringLiteral("page%1.db").arg(++made));
    {
        RawDb raw(path);
        raw.exec("PRAGMA page_size = 4096; PRAGMA journal_mode = DELETE;"
                 "CREATE TABLE store_state (id INTEGER PRIMARY KEY CHECK (id = 1), storeId INTEGER NOT NULL,"
                 " generation INTEGER NOT NULL, tokenizerVersion INTEGER NOT NULL, nonce INTEGER NOT NULL,"
                 " previousNonce INTEGER NOT NULL)");
        const std::string insert = "INSERT INTO store_state VALUES (1, " + std::to_string(row.storeId) + ", "
                                   + std::to_string(row.generation) + ", 5, " + std::to_string(row.nonce) + ", "
                                   + std::to_string(row.previousNonce) + ")";
        raw.exec(insert.c_str());
    }
    return fileBytes(path).mid(pageSize, pageSize);  // page 2: the table's only page
}

// `base` with the 512-byte sectors listed in `from` taken from `other`.
QByteArray mixed(QByteArray base, const QByteArray& other, std::initializer_list<int> from)
{
    for (const int sector : from)
        base.replace(sector * 512, 512, other.mid(sector * 512, 512));
    return base;
}

TEST(PairingRule, AcceptsTheStatesOfOneHistoryAndRefusesEveryOther)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const qint64 store = 7001;
    // A history: s0 is in the main file, the log holds s1 to s3; s2 is the
    // row's growth from generation 127 to 128, which moves it in its page.
    const Row s0{store, 126, 1111111111111111111, 999};
    const Row s1{store, 127, 2222222222222222222, s0.nonce};
    const Row s2{store, 128, 3333333333333333333, s1.nonce};
    const Row s3{store, 129, 4444444444444444444, s2.nonce};
    const QByteArray p0 = statePage(dir, s0), p1 = statePage(dir, s1), p2 = statePage(dir, s2), p3 = statePage(dir, s3);

    store::WalSummary log;
    log.committed = true;
    log.pageSize = pageSize;
    log.statePage = 2;
    for (const auto& [row, page] : {std::make_pair(s1, p1), std::make_pair(s2, p2), std::make_pair(s3, p3)}) {
        store::StoreState state;
        ASSERT_TRUE(store::readStateRow(reinterpret_cast<const unsigned char*>(page.constData()), pageSize, state));
        ASSERT_EQ(state.nonce, row.nonce);
        log.states.push_back(state);
        log.stateImages.push_back(page);
    }
    ASSERT_NE(p1.mid(0, 512), p2.mid(0, 512)) << "the row did not move: no tear to show";

    store::WalSummary broken = log;
    broken.states[2].previousNonce = 42;
    broken.stateReadable = false;
    store::WalSummary othersOnly = log;
    othersOnly.states.clear();
    othersOnly.stateImages.clear();

    const QByteArray blank(pageSize, '\0');
    const struct {
        const char* name;
        const store::WalSummary& wal;
        QByteArray main;  // empty: the main file is too short to hold the page
        bool pairs;
    } cases[] = {
        {"the state before the log's first transaction", log, p0, true},
        {"a checkpoint copied part of the log", log, p1, true},
        {"a checkpoint copied part of the log, across the row's growth", log, p2, true},
        {"a checkpoint copied all of it", log, p3, true},
        {"a cut-off checkpoint wrote the page header, not the row", log, mixed(p1, p2, {0}), true},
        {"a cut-off checkpoint wrote the row, not the page header", log, mixed(p1, p2, {7}), true},
        {"a log of other clients' transactions only", othersOnly, p0, true},
        {"a copy that went its own way: a generation of the log, another nonce", log,
         statePage(dir, {store, 128, 5555555555555555555, s1.nonce}), false},
        {"an earlier state than the log's first", log, statePage(dir, {store, 125, 777, 888}), false},
        {"another store", log, statePage(dir, {store + 1, 127, s1.nonce, s0.nonce}), false},
        {"a broken chain", broken, p0, false},
        {"a blank page", log, blank, false},
        {"a page of another row moved by half", log, mixed(blank, statePage(dir, {store, 128, 6, 7}), {0}), false},
        {"a main file too short", log, QByteArray(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* main = c.main.isEmpty() ? nullptr : reinterpret_cast<const unsigned char*>(c.main.constData());
        EXPECT_EQ(store::logPairsWith(c.wal, main), c.pairs);
    }
}

}  // namespace
