#pragma once

// The full-text tokenizer: how texts and queries are cut into tokens for the
// FTS5 index. Registered on every connection to the store file under the
// name "quillbench", before the schema that uses it is created or read.

struct sqlite3;

namespace store {

// The version of the tokenizer's rules. A store records the version that
// built its index and rebuilds the index when it differs, so this must
// change whenever the tokens of any text change. 2: an index built by
// version 1 may hold entries of replaced texts. 3: full case folding and
// NFKC_Casefold by ICU ("ß" is "ss"), long runs of non-starters cut. 4: words
// by UAX #29 ("don't" is one word), CJK by Script_Extensions, symbols and
// emoji sequences searchable, Unicode 15 classes from ICU. 5: the Bopomofo
// tone marks ˇ ˉ ˊ ˋ are CJK, no longer letters of a Latin word.
constexpr int ftsTokenizerVersion = 5;

// Registers the tokenizer on `db`; false when FTS5 is not available.
bool registerFtsTokenizer(sqlite3* db);

}  // namespace store
