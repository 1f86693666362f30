#pragma once

// The store that the services of one process share: NoteDB and the
// full-text index use one connection to it.
//
// Which store: $QUILLBENCH_DB when it is a libpq connection string
// (postgresql://... or postgres://... in any letter case, or key=value
// pairs; see store/postgres/pg_database.h); otherwise the store file at
// StoreFile::defaultPath().

#include "store/database.h"
#include "store/sqlite/store_file.h"

#include <memory>

namespace store {

// The options of the store files that processStore() makes from now on:
// the note store's schema, the full-text tokenizer registered on every
// connection, a busy timeout of 5 s. Tests may shorten the timeout.
StoreOptions& processStoreOptions();

// The store the environment names, shared by every service of the process
// that asks for it while one of them holds it: made (not opened) at the
// first call for its name. For one thread.
std::shared_ptr<Database> processStore();

}  // namespace store
