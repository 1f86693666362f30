#pragma once

// How this process opens store files: the options that processStore()
// (store/process_store.h) gives every StoreFile it makes, and that tests
// and benchmarks give theirs.

#include "store/sqlite/store_file.h"

namespace store {

// The note store's schema, the full-text tokenizer registered on every
// connection, a busy timeout of 5 s. Tests may shorten the timeout.
StoreOptions& processStoreOptions();

}  // namespace store
