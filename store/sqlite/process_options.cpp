/*
 * Builds the process's store options once, on first call, as a static that callers may change
 * through the returned reference.
 */
#include "store/sqlite/process_options.h"

#include "store/sqlite/fts5_tokenizer.h"
#include "store/sqlite/schema.h"

namespace store {

StoreOptions& processStoreOptions()
{
    static StoreOptions options{&noteStoreSchema(),
                                5000,
                                {[](sqlite3* db) {
                                    // Run for each connection: an empty string on success,
                                    // otherwise the message that FTS5 is missing.
                                    return registerFtsTokenizer(db)
                                               ? QString()
                                               : QStringLiteral("full-text search (FTS5) is not available");
                                }}};
    return options;
}

}  // namespace store
