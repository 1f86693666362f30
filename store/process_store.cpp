#include "store/process_store.h"

#include "store/postgres/pg_database.h"
#include "store/sqlite/fts5_tokenizer.h"
#include "store/sqlite/schema.h"

#include <map>

namespace store {

StoreOptions& processStoreOptions()
{
    static StoreOptions options{&noteStoreSchema(),
                                5000,
                                {[](sqlite3* db) {
                                    return registerFtsTokenizer(db)
                                               ? QString()
                                               : QStringLiteral("full-text search (FTS5) is not available");
                                }}};
    return options;
}

std::shared_ptr<Database> processStore()
{
    static std::map<QString, std::weak_ptr<Database>> stores;
    const QString path = StoreFile::defaultPath();
    std::shared_ptr<Database> store = stores[path].lock();
    if (!store) {
        if (isPostgresUri(path))
            store = std::make_shared<PgDatabase>(path);
        else
            store = std::make_shared<StoreFile>(path, processStoreOptions());
        stores[path] = store;
    }
    return store;
}

}  // namespace store
