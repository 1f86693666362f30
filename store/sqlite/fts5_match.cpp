#include "store/sqlite/fts5_match.h"

#include "store/sqlite/fts5_index_tokens.h"

#include <algorithm>

namespace store {

std::vector<std::string> ftsPhrase(const FtsTerm& term)
{
    const std::vector<std::string>& t = term.tokens;
    const std::vector<FtsTokenKind>& k = term.kinds;
    const std::size_t n = t.size();
    if (n <= 1)
        return t;
    std::vector<std::string> phrase;
    for (std::size_t i = 0;; ++i) {
        std::size_t width = 0;  // CJK characters from i on, up to ftsMaxGram
        while (width < ftsMaxGram && i + width < n && k[i + width] == FtsTokenKind::Cjk)
            ++width;
        std::size_t reach = i;
        if (width >= 3) {
            std::string gram;
            for (std::size_t j = i; j < i + width; ++j)
                gram += t[j];
            phrase.push_back(gram);
            reach = i + width - 1;
        } else {
            phrase.push_back(t[i]);
        }
        if (reach == n - 1)
            return phrase;
    }
}

bool ftsPhraseIsExact(const FtsTerm& term)
{
    const std::vector<std::string> phrase = ftsPhrase(term);
    if (phrase.size() > ftsMaxPhraseTokens || term.tokens.size() > ftsMaxPhraseTokens)
        return false;  // (a long text is searched by the term's own tokens)
    // Two words with nothing between them (after a Hebrew letter's
    // apostrophe, see index_tokens.h) are at consecutive positions also in a
    // text that has a separator between them: only the text tells.
    for (std::size_t i = 1; i < term.kinds.size(); ++i) {
        if (term.kinds[i - 1] == FtsTokenKind::Word && term.kinds[i] == FtsTokenKind::Word)
            return false;
    }
    for (const std::string& token : phrase) {
        if (token.size() >= ftsMaxTokenBytes)
            return false;
    }
    return true;
}

namespace {

// `phrase` as a quoted FTS5 phrase of at most ftsMaxPhraseTokens tokens,
// with '*' after it when `prefix` and it is whole.
void writePhrase(std::string& out, const std::vector<std::string>& phrase, bool prefix)
{
    const std::size_t count = std::min(phrase.size(), ftsMaxPhraseTokens);
    out += '"';
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            out += ' ';
        // A word may hold a double quote (a Hebrew abbreviation such as
        // צה"ל); inside an FTS5 string it is written twice.
        for (const char c : phrase[i]) {
            out += c;
            if (c == '"')
                out += '"';
        }
    }
    out += '"';
    if (prefix && count == phrase.size())
        out += '*';
}

}  // namespace

std::string ftsLongTextsExpression()
{
    return std::string("\"") + ftsUnigramsOnly + '"';
}

std::string ftsMatchExpression(const std::vector<FtsTerm>& terms, bool all, bool longTexts)
{
    std::string result;
    for (const FtsTerm& term : terms) {
        if (!result.empty())
            result += all ? " AND " : " OR ";
        const std::vector<std::string> phrase = ftsPhrase(term);
        if (phrase == term.tokens || !longTexts) {
            writePhrase(result, phrase, term.prefix());
            continue;
        }
        // Runs of CJK characters: texts with runs in the index, or long
        // texts (the few that hold the marker) by the characters themselves.
        result += "(";
        writePhrase(result, phrase, term.prefix());
        result += " OR (\"";
        result += ftsUnigramsOnly;
        result += "\" AND ";
        writePhrase(result, term.tokens, term.prefix());
        result += "))";
    }
    return result;
}

}  // namespace store
