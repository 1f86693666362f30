#pragma once

// FtsDbBase: a full-text index of texts kept under integer identifiers, in
// the store beside the notes (one store to back up): FTS5 in the store file,
// or indexes of our own on a PostgreSQL server.
//
// Matching works on terms: a query is split into terms at white space and
// punctuation, words being cut where Unicode's word boundaries (UAX #29)
// put them ("don't", "O'Neil" and "3.14" are one word each; hyphens
// separate). Text and query are compared after Unicode compatibility
// normalisation and full case folding (NFKC_Casefold), so case does not
// matter ("straße" finds "STRASSE"), full-width letters and digits match
// their plain forms and invisible characters inside a word are dropped.
// Character classes are Unicode 15's (store/fts/scanner.h has the details).
//  - A term of Chinese, Japanese or Korean characters (by their Script and
//    Script_Extensions) and symbols (emoji, ©, ♥; an emoji sequence such as
//    a flag or a family is one symbol) matches a text that contains it as a
//    contiguous run, whatever its length. A combining mark stays with the
//    character before it.
//  - A term of letters and digits matches a text with a word that begins
//    with it ("thi" finds "this"; "his" does not). Math and currency
//    symbols separate ("C++" is the term "c").
//  - A term that mixes the two ("Qt5开发") is split into its runs, which must
//    follow each other in the text.
// The query is never interpreted as FTS5 or SQL syntax.

#include <QSet>
#include <QString>

#include <memory>

namespace store { class Database; }

// Threads: used from one thread at a time, with every service sharing its
// store.
class FtsDbBase {
public:
    // On the store the process shares (store/process_store.h), or on `database`.
    FtsDbBase();
    explicit FtsDbBase(std::shared_ptr<store::Database> database);
    virtual ~FtsDbBase();
    FtsDbBase(const FtsDbBase&) = delete;
    FtsDbBase& operator=(const FtsDbBase&) = delete;

    // Afterwards the index holds exactly `text` under `id`, replacing any
    // earlier text. True on success; a true result survives a crash.
    bool add(int id, const QString& text);

    // Afterwards the index holds no text under `id`. True on success (also
    // when it held none); a true result survives a crash.
    bool remove(int id);

    // Replaces the contents of `ids` with the identifiers of the matching
    // texts: those matching every term when `all` is true, any term when it
    // is false. `ids` is emptied whatever the result.
    // Returns 1 when the search ran (the set may stay empty), 0 when the
    // query holds no term, -1 when the index cannot be used (reported as one
    // line on standard error).
    int Search(const QString& query, QSet<int>& ids, bool all);

private:
    store::Database* database();

    std::shared_ptr<store::Database> database_;
};
