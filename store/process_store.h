#pragma once

// The store that the services of one process share: NoteDB and the
// full-text index use one connection to the store file.

#include "store/sqlite/store_file.h"

#include <memory>

namespace store {

// The options of the stores that processStore() makes from now on: the
// note store's schema, the full-text tokenizer registered on every
// connection, a busy timeout of 5 s. Tests may shorten the timeout.
StoreOptions& processStoreOptions();

// The store at StoreFile::defaultPath(), shared by every service of the
// process that asks for it while one of them holds it: made (not opened) at
// the first call for its path. For one thread.
std::shared_ptr<StoreFile> processStore();

}  // namespace store
