#pragma once

// The full-text tokenizer of the store file: how texts and queries are cut
// into tokens for the FTS5 index. Registered on every connection to the
// store file under the name "quillbench", before the schema that uses it is
// created or read.

#include "store/fts/index_version.h"

struct sqlite3;

namespace store {

// The version of the FTS5 index's layout: the tokens written for a text's
// tokens (fts5_index_tokens.h) and the phrases that find a term among them
// (fts5_match.h). Change it whenever the tokens written for any text
// change while the matching rules stay (store/fts/index_version.h); a
// store file whose index another layout built is rebuilt at open.
// 1: boundary tokens, runs of three and four CJK characters, the marker of
// a long text, as the index was when the version of the rules covered it
// too.
constexpr int fts5TokenizerVersion = 1;
static_assert(fts5TokenizerVersion > 0 && fts5TokenizerVersion < ftsLayoutsPerRules, "see ftsRecordedVersion");

// The rules and the layout this program builds a store file's index by.
constexpr FtsIndexVersion fts5IndexVersion{ftsRulesVersion, fts5TokenizerVersion};

// Registers the tokenizer on `db`; false when FTS5 is not available.
bool registerFtsTokenizer(sqlite3* db);

}  // namespace store
