/*
 * Splits a query into terms by scanning its UTF-8 text into tokens, grouping runs of unseparated
 * tokens, then dropping repeated terms in first-appearance order.
 */
#include "store/fts/query.h"

#include <QByteArray>

#include <set>

namespace store {

namespace {

// Collects the terms of a query.
class QueryTerms : public FtsTokenSink {
public:
    bool token(const FtsToken& token) override
    {
        // A term starts at the first token or at one preceded by a separator, so "foo bar" gives
        // two terms.
        if (terms_.empty() || token.separated)
            terms_.emplace_back();
        terms_.back().tokens.emplace_back(token.text, static_cast<std::size_t>(token.size));
        terms_.back().kinds.push_back(token.kind);
        return true;
    }

    std::vector<FtsTerm> distinct() const
    {
        std::vector<FtsTerm> result;
        std::set<std::vector<std::string>> seen;
        for (const FtsTerm& term : terms_) {
            if (seen.insert(term.tokens).second)  // the tokens decide their kinds
                result.push_back(term);
        }
        return result;
    }

private:
    std::vector<FtsTerm> terms_;
};

}  // namespace

std::vector<FtsTerm> ftsQueryTerms(const QString& query)
{
    const QByteArray utf8 = query.toUtf8();
    QueryTerms terms;
    // The sink never stops the scan, so the scanner's result is ignored.
    scanFtsText(utf8.constData(), static_cast<std::size_t>(utf8.size()), terms);
    return terms.distinct();
}

}  // namespace store
