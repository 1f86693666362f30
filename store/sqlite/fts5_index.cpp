#include "store/sqlite/fts5_index.h"

#include "store/fts/term_check.h"
#include "store/sqlite/store_file.h"

#include <algorithm>
#include <cstddef>

namespace store {

namespace {

// Terms per MATCH statement. FTS5 builds an expression of n terms in time
// that grows with n squared, so a query of very many terms is cut into
// statements of this many.
constexpr std::size_t termsPerStatement = 100;

}  // namespace

bool Fts5Index::replace(int id, const QString& text)
{
    Statement* insert = file_.prepare("INSERT OR REPLACE INTO fts_index (rowid, body) VALUES (?1, ?2)");
    return insert && insert->bind(1, id).bind(2, text).run();
}

bool Fts5Index::search(const std::vector<FtsTerm>& terms, bool all, QSet<int>& ids)
{
    // Short terms go into statements of several; a long one gets a statement
    // of its own, whose candidates are checked against their text.
    std::vector<std::vector<FtsTerm>> groups;
    std::vector<FtsTerm> shortTerms;
    for (const FtsTerm& term : terms) {
        if (!ftsPhraseIsExact(term))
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
    for (const FtsTerm& term : terms)
        runs = runs || ftsPhrase(term) != term.tokens;
    bool longTexts = false;
    if (runs) {
        Statement* probe = file_.prepare("SELECT 1 FROM fts_index WHERE fts_index MATCH ?1 LIMIT 1");
        if (!probe)
            return false;
        probe->bind(1, QString::fromStdString(ftsLongTextsExpression()));
        while (probe->next())
            longTexts = true;
        if (probe->failed())
            return false;
    }

    QSet<int> found;
    bool first = true;
    for (const std::vector<FtsTerm>& group : groups) {
        const bool check = group.size() == 1 && !ftsPhraseIsExact(group.front());
        Statement* select = check ? file_.prepare("SELECT rowid, body FROM fts_index WHERE fts_index MATCH ?1")
                                  : file_.prepare("SELECT rowid FROM fts_index WHERE fts_index MATCH ?1");
        if (!select)
            return false;
        select->bind(1, QString::fromStdString(ftsMatchExpression(group, all, longTexts)));
        QSet<int> matched;
        while (select->next()) {
            if (check) {
                const QByteArray body = select->textAt(1).toUtf8();
                if (!ftsTextHasTerm(body.constData(), static_cast<std::size_t>(body.size()), group.front()))
                    continue;
            }
            matched.insert(select->intAt(0));
        }
        if (select->failed())
            return false;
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
    return true;
}

}  // namespace store
