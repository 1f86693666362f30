#pragma once

// The versions a full-text index is built by, and the number a store
// records for them.
//
// Two things decide what an index holds for a text:
//  - the matching rules, the same on both engines: how texts and queries
//    are cut into tokens (scanner.h), the terms of a query (query.h) and
//    the check of a text for a term (term_check.h), which together say
//    which texts a query finds: ftsRulesVersion, here;
//  - how the engine lays its index out: the FTS5 tokenizer's tokens in a
//    store file (store/sqlite/fts5_tokenizer.h) or the keys on PostgreSQL
//    (store/postgres/pg_fts_index.h), each with a version of its own.
// A store records both as one number beside its index (the tokenizerVersion
// of its state row, see ftsRecordedVersion) and rebuilds the index from its
// stored texts when either differs from this program's.

namespace store {

// The version of the matching rules. Change it whenever the tokens of any
// text or query change, or which texts a query finds. Up to 5 it was the
// one version of the FTS5 tokenizer, which held both the rules and the
// index's layout: 2, an index built by version 1 may hold entries of
// replaced texts; 3, full case folding and NFKC_Casefold by ICU ("ß" is
// "ss"), long runs of non-starters cut; 4, words by UAX #29 ("don't" is
// one word), CJK by Script_Extensions, symbols and emoji sequences
// searchable, Unicode 15 classes from ICU; 5, the Bopomofo tone marks
// ˇ ˉ ˊ ˋ are CJK, no longer letters of a Latin word.
constexpr int ftsRulesVersion = 5;

// The rules and an engine's layout an index was built by.
struct FtsIndexVersion {
    int rules;
    int layout;  // 1 and up; 0 (with rules 0): not known, the index is rebuilt

    constexpr bool operator==(const FtsIndexVersion& other) const
    {
        return rules == other.rules && layout == other.layout;
    }
    constexpr bool operator!=(const FtsIndexVersion& other) const { return !(*this == other); }
};

// Layouts per rules version in the recorded number.
constexpr int ftsLayoutsPerRules = 1000;

// The number a store records for `version`: rules * 1000 + layout.
constexpr long long ftsRecordedVersion(FtsIndexVersion version)
{
    return static_cast<long long>(version.rules) * ftsLayoutsPerRules + version.layout;
}

// What a recorded number says. A number below 1000 was recorded before the
// layouts had versions of their own, when one number covered the rules and
// the layout: 5 (the last of them) is rules 5 with layout 1 of either
// engine, the layouts of that time, so a store made then is not rebuilt;
// any other such number (an older tokenizer; 0, written by a migration
// that asks for a rebuild) names no layout, and its index is rebuilt.
constexpr FtsIndexVersion ftsIndexVersionOf(long long recorded)
{
    if (recorded < ftsLayoutsPerRules)
        return recorded == 5 ? FtsIndexVersion{5, 1} : FtsIndexVersion{0, 0};
    const long long rules = recorded / ftsLayoutsPerRules;
    // A number beyond what any program of ours records names no version.
    if (rules > 0x7FFFFFFF)
        return FtsIndexVersion{0, 0};
    return FtsIndexVersion{static_cast<int>(rules), static_cast<int>(recorded % ftsLayoutsPerRules)};
}

}  // namespace store
