#pragma once

// What marks a store as quillbench's, whichever engine keeps it: the store
// file carries it in PRAGMA application_id, a PostgreSQL store in its
// store_state row (column applicationId). A store with another mark is not
// ours: it is refused and left as it is.

namespace store {

// "QLBN" in ASCII.
constexpr int applicationId = 0x514C424E;

}  // namespace store
