/*
 * Gives callers the one store the environment names, made at the first request for that name and
 * cached only weakly.
 */
#include "store/process_store.h"

#include "store/postgres_module.h"
#include "store/sqlite/process_options.h"
#include "store/store_location.h"

#include <map>

namespace store {

std::shared_ptr<Database> processStore()
{
    static std::map<QString, std::weak_ptr<Database>> stores;
    const StoreLocation location = StoreLocation::fromEnvironment();
    // An expired or missing entry locks to null, so the store is made again.
    std::shared_ptr<Database> store = stores[location.name()].lock();
    if (!store) {
        if (location.isConnectionString())
            store = connectPostgres(location.name());
        else
            store = std::make_shared<StoreFile>(location.name(), processStoreOptions());
        stores[location.name()] = store;
    }
    return store;
}

}  // namespace store
