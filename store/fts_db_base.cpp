#include "store/fts_db_base.h"

#include "store/fts_text.h"
#include "store/sqlite/store_file.h"

// The index is the FTS5 table fts_index of the store file (created by the
// schema migration, cut into tokens by the "quillbench" tokenizer, see
// store/fts_tokenizer.cpp); a text's identifier is its rowid. Each add is
// one write transaction, so a text is either wholly indexed or not at all.
// A search is one MATCH statement, whose expression ftsMatchExpression
// builds from the normalised tokens of the query only.

using store::Statement;
using store::StoreFile;
using store::Transaction;

FtsDbBase::FtsDbBase() = default;

FtsDbBase::~FtsDbBase() = default;

StoreFile* FtsDbBase::file()
{
    if (!file_)
        file_ = std::make_unique<StoreFile>();
    return file_->open() ? file_.get() : nullptr;
}

bool FtsDbBase::add(int id, const QString& text)
{
    StoreFile* store = file();
    if (!store)
        return false;
    Transaction transaction(*store, Transaction::Write);
    if (!transaction.begun())
        return false;
    Statement* insert = store->prepare("INSERT OR REPLACE INTO fts_index (rowid, body) VALUES (?1, ?2)");
    if (!insert || !insert->bind(1, id).bind(2, text).run())
        return false;
    return transaction.commit();
}

int FtsDbBase::Search(const QString& query, QSet<int>& ids, bool all)
{
    ids.clear();
    const std::string expression = store::ftsMatchExpression(query, all);
    if (expression.empty())
        return 0;
    StoreFile* store = file();
    if (!store)
        return -1;
    Statement* select = store->prepare("SELECT rowid FROM fts_index WHERE fts_index MATCH ?1");
    if (!select)
        return -1;
    select->bind(1, QString::fromStdString(expression));
    QSet<int> found;
    while (select->next())
        found.insert(select->intAt(0));
    if (select->failed())
        return -1;
    ids.swap(found);
    return 1;
}
