#pragma once

// The full-text index on PostgreSQL, kept by the server's own index
// machinery and fed by our tokenizer (store/fts/scanner.h) on the client:
//
//  fts_texts (id, body bytea)      each text under its identifier, for
//                                  checking candidates and for rebuilding;
//  fts_terms (key bytea, id,       the dictionary: each index key once, with
//    holder)                       a number; B-tree on key (INCLUDE id), so a
//                                  word prefix is a range scan of it, and on
//                                  id; holder: a text that held the key when
//                                  last looked at (a hint, perhaps stale);
//  fts_keys (id, keys integer[])   per text the numbers of its keys, sorted,
//                                  with a GIN index on keys;
//  fts_garbage (id)                numbers that a replaced or removed text
//                                  held, perhaps held by no text now.
//
// A text's keys: each word ('w' and its first maxWordKeyBytes bytes), each
// CJK character ('c' and the character) and each pair of CJK characters
// with no separator between them ('c' and the two), these also cut after
// maxWordKeyBytes bytes (a character with thousands of combining marks).
// A term of one word, of one CJK character or of two, whose key was not
// cut, is found exactly by the index: a word prefix
// is the overlap (&&) with the numbers of the keys in its range, a
// character or a pair is one key (@>). Any other term (three CJK characters
// or more, words and CJK mixed, a unit longer than a key) is narrowed by
// the keys it needs (its pairs, its words) and the candidates are checked
// against their text with ftsTextHasTerm. Only numbers and the normalised
// tokens reach the server, as bound values; the query is never SQL.
//
// A text of many keys (manyKeys, a long text) adds the keys the dictionary
// lacks by a plain INSERT under a savepoint, and is written by the usual
// statement only when another writer added one of them meanwhile (see
// store()).
//
// Keys of replaced and removed texts are collected by the writes that come
// after: a write that finds a thousand numbers or more waiting decides up to
// a few thousand of them (held by a text still, or deleted from the
// dictionary) when no other writer is running at that moment. Replacing a text by the same
// text changes no row.

#include "store/fts/index_version.h"
#include "store/full_text_index.h"

#include <QByteArray>

#include <utility>
#include <vector>

namespace store {

class PgDatabase;

class PgFtsIndex final : public FullTextIndex {
public:
    explicit PgFtsIndex(PgDatabase& database) : database_(database) {}

    // The tables of the index, created with the store's schema; then what
    // the store's schema version 3 adds for collecting unused keys.
    static const char* schema();
    static const char* collectingSchema();
    // Inside the migration's transaction: builds the index again from the
    // stored texts, and records indexVersion, when the version the store
    // records is not indexVersion. False (reported) on failure.
    static bool rebuildIfNeeded(PgDatabase& database);

    bool replace(int id, const QString& text) override;
    bool remove(int id) override;
    // Each text's keys against its row of key numbers, and no row without
    // a text.
    bool verify(const ProblemSink& problem, const ProgressSink& progress) override;
    bool rebuild(qint64& texts) override;
    bool search(const std::vector<FtsTerm>& terms, bool all, QSet<int>& ids) override;

    // Inside a write transaction: one step of collecting the dictionary's
    // unused keys, unless another writer runs (then nothing, and no
    // failure). Each write of the index makes one when enough garbage waits.
    static bool collect(PgDatabase& database);

    // The index keys of a text (UTF-8), sorted and each once.
    static std::vector<QByteArray> keysOf(const char* text, std::size_t size);

    // A text of at least this many keys adds the keys new to the
    // dictionary by a plain INSERT under a savepoint instead of the one
    // statement for every text (see store()); the tests lower it.
    static std::size_t manyKeys;

    // Bytes of a word kept in its key; a longer word is keyed by its start.
    static constexpr int maxWordKeyBytes = 200;

    // The version of the keys' layout: which keys a text gets and how a
    // term is found by them (above). Change it whenever the keys of any
    // text change while the matching rules stay (store/fts/index_version.h);
    // a store whose index another layout built is rebuilt at open. 1: word
    // keys cut at maxWordKeyBytes, keys of single CJK characters and of
    // pairs, as the index was when the version of the rules covered it too.
    static constexpr int keyLayoutVersion = 1;
    static_assert(keyLayoutVersion > 0 && keyLayoutVersion < ftsLayoutsPerRules, "see ftsRecordedVersion");
    // The rules and the layout this program builds the index by.
    static constexpr FtsIndexVersion indexVersion{ftsRulesVersion, keyLayoutVersion};

private:
    // Builds the dictionary and the keys again from the stored texts (the
    // keys numbered on the client, the rows sent by COPY), then their
    // indexes over the rows; `count` is how many texts.
    static bool rebuildAll(PgDatabase& database, qint64& count);
    static bool store(PgDatabase& database, int id, const QByteArray& body);
    // The texts of `candidates` that hold `term`, into `ids`.
    bool check(const std::vector<int>& candidates, const FtsTerm& term, QSet<int>& ids);

    PgDatabase& database_;
};

}  // namespace store
