#include "store/fts_db_base.h"

#include "store/fts/query.h"
#include "store/fts/term_check.h"
#include "store/process_store.h"
#include "store/sqlite/store_file.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

// The index is the FTS5 table fts_index of the store file (created by the
// schema migration, cut into tokens by the "quillbench" tokenizer, see
// store/fts/tokenizer.cpp); a text's identifier is its rowid. Each add is
// one write transaction, so a text is either wholly indexed or not at all.
// A search is a MATCH statement (a few for very long queries) whose
// expression ftsMatchExpression builds from the normalised tokens of the
// query only.

using store::Statement;
using store::StoreFile;
using store::Transaction;

FtsDbBase::FtsDbBase() = default;

FtsDbBase::FtsDbBase(std::shared_ptr<StoreFile> file) : file_(std::move(file)) {}

FtsDbBase::~FtsDbBase() = default;

StoreFile* FtsDbBase::file()
{
    if (!file_)
        file_ = store::processStore();
    return file_->open() ? file_.get() : nullptr;
}

bool FtsDbBase::add(int id, const QString& text)
{
    StoreFile* store = file();
    if (!store)
        return false;
    Transaction transaction(*store, Transaction::Write);
    if (!transaction.begun())
        return false;
    Statement* insert = store->prepare("INSERT OR REPLACE INTO fts_index (rowid, body) VALUES (?1, ?2)");
    if (!insert || !insert->bind(1, id).bind(2, text).run())
        return false;
    return transaction.commit();
}

namespace {

// Terms per MATCH statement. FTS5 builds an expression of n terms in time
// that grows with n squared, so a query of very many terms is cut into
// statements of this many.
constexpr std::size_t termsPerStatement = 100;

}  // namespace

int FtsDbBase::Search(const QString& query, QSet<int>& ids, bool all)
{
    ids.clear();
    const std::vector<store::FtsTerm> terms = store::ftsQueryTerms(query);
    if (terms.empty())
        return 0;
    StoreFile* store = file();
    if (!store)
        return -1;
    // Short terms go into statements of several; a long one gets a statement
    // of its own, whose candidates are checked against their text.
    std::vector<std::vector<store::FtsTerm>> groups;
    std::vector<store::FtsTerm> shortTerms;
    for (const store::FtsTerm& term : terms) {
        if (!store::ftsPhraseIsExact(term))
            groups.push_back({term});
        else
            shortTerms.push_back(term);
    }
    for (std::size_t i = 0; i < shortTerms.size(); i += termsPerStatement) {
        const std::size_t end = std::min(shortTerms.size(), i + termsPerStatement);
        groups.emplace_back(shortTerms.begin() + static_cast<std::ptrdiff_t>(i),
                            shortTerms.begin() + static_cast<std::ptrdiff_t>(end));
    }

    // A term of CJK runs is also looked for in long texts, where the index
    // holds no runs (store/fts/index_tokens.h), but only if there are any.
    bool runs = false;
    for (const store::FtsTerm& term : terms)
        runs = runs || store::ftsPhrase(term) != term.tokens;

    // Several statements read one state of the index; one alone needs no
    // transaction of its own.
    std::optional<Transaction> transaction;
    if (groups.size() > 1 || runs) {
        transaction.emplace(*store, Transaction::Read);
        if (!transaction->begun())
            return -1;
    }
    bool longTexts = false;
    if (runs) {
        Statement* probe = store->prepare("SELECT 1 FROM fts_index WHERE fts_index MATCH ?1 LIMIT 1");
        if (!probe)
            return -1;
        probe->bind(1, QString::fromStdString(store::ftsLongTextsExpression()));
        while (probe->next())
            longTexts = true;
        if (probe->failed())
            return -1;
    }

    QSet<int> found;
    bool first = true;
    for (const std::vector<store::FtsTerm>& group : groups) {
        const bool check = group.size() == 1 && !store::ftsPhraseIsExact(group.front());
        Statement* select =
            check ? store->prepare("SELECT rowid, body FROM fts_index WHERE fts_index MATCH ?1")
                  : store->prepare("SELECT rowid FROM fts_index WHERE fts_index MATCH ?1");
        if (!select)
            return -1;
        select->bind(1, QString::fromStdString(store::ftsMatchExpression(group, all, longTexts)));
        QSet<int> matched;
        while (select->next()) {
            if (check) {
                const QByteArray body = select->textAt(1).toUtf8();
                if (!store::ftsTextHasTerm(body.constData(), static_cast<std::size_t>(body.size()), group.front()))
                    continue;
            }
            matched.insert(select->intAt(0));
        }
        if (select->failed())
            return -1;
        if (first)
            found.swap(matched);
        else if (all)
            found.intersect(matched);
        else
            found.unite(matched);
        first = false;
        if (all && found.isEmpty())
            break;
    }
    ids.swap(found);
    return 1;
}
