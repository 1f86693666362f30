#pragma once

// The store that the services of one process share: NoteDB and the
// full-text index use one connection to it.
//
// Which store: the one store/store_location.h names. A PostgreSQL store is
// made by the PostgreSQL engine, loaded then (store/postgres_module.h); a
// store file with the options of store/sqlite/process_options.h.

#include "store/database.h"

#include <memory>

namespace store {

// The store the environment names, shared by every service of the process
// that asks for it while one of them holds it: made (not opened) at the
// first call for its name. For one thread.
std::shared_ptr<Database> processStore();

}  // namespace store
