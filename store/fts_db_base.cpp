#include "store/fts_db_base.h"

#include "store/database.h"
#include "store/full_text_index.h"
#include "store/fts/query.h"
#include "store/process_store.h"

// Each add is one write transaction, so a text is either wholly indexed or
// not at all; each search reads one state of the index. How the index is
// kept is the store's engine's business (store/full_text_index.h).

using store::Database;
using store::Transaction;

FtsDbBase::FtsDbBase() = default;

FtsDbBase::FtsDbBase(std::shared_ptr<Database> database) : database_(std::move(database)) {}

FtsDbBase::~FtsDbBase() = default;

Database* FtsDbBase::database()
{
    if (!database_)
        database_ = store::processStore();
    return database_->open() ? database_.get() : nullptr;
}

bool FtsDbBase::add(int id, const QString& text)
{
    Database* store = database();
    return store && store::inTransaction(*store, Transaction::Write, [&](Database& db) {
               return db.fullText().replace(id, text);
           });
}

bool FtsDbBase::remove(int id)
{
    Database* store = database();
    return store && store::inTransaction(*store, Transaction::Write, [&](Database& db) {
               return db.fullText().remove(id);
           });
}

int FtsDbBase::Search(const QString& query, QSet<int>& ids, bool all)
{
    ids.clear();
    const std::vector<store::FtsTerm> terms = store::ftsQueryTerms(query);
    if (terms.empty())
        return 0;
    Database* store = database();
    if (!store)
        return -1;
    QSet<int> found;
    const bool ok = store::inTransaction(*store, Transaction::Read, [&](Database& db) {
        found.clear();
        return db.fullText().search(terms, all, found);
    });
    if (!ok)
        return -1;
    ids.swap(found);
    return 1;
}
