// Planning a search (store/fts/query.h): the terms of a query, the phrase of
// index tokens for each term, and the MATCH expression. The expression is
// held to what it may contain rather than to its exact text: only quoted
// phrases of the terms' index tokens, joined by AND or OR, with '*' only
// after a prefix term; nothing of the query's own syntax.

#include "store/fts/query.h"
#include "store/sqlite/fts5_index_tokens.h"
#include "store/sqlite/fts5_match.h"
#include "reference/fts_reference.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using store::FtsTerm;

// A term written as its tokens separated by blanks, with '*' after a
// prefix term: "qt5 开 发", "开 发 qt*".
std::string show(const FtsTerm& term)
{
    std::string out;
    for (const std::string& token : term.tokens)
        out += (out.empty() ? "" : " ") + token;
    return term.prefix() ? out + '*' : out;
}

std::vector<std::string> show(const std::vector<FtsTerm>& terms)
{
    std::vector<std::string> out;
    for (const FtsTerm& term : terms)
        out.push_back(show(term));
    return out;
}

struct TermsCase {
    const char* name;
    const char* query;
    std::vector<std::string> terms;  // as show() writes them
};

class FtsQueryTerms : public ::testing::TestWithParam<TermsCase> {};

TEST_P(FtsQueryTerms, KeepOnlyTheNormalisedTokens)
{
    EXPECT_EQ(show(store::ftsQueryTerms(QString::fromUtf8(GetParam().query))), GetParam().terms);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtsQueryTerms,
    ::testing::Values(
        TermsCase{"Empty", "", {}},
        TermsCase{"PunctuationOnly", " ,.!? *^-:(){}\"' ，。", {}},
        TermsCase{"WordIsPrefix", "thi", {"thi*"}},
        TermsCase{"CjkIsNoPrefix", "明月", {"明 月"}},
        TermsCase{"MixedEndingInCjk", "Qt5开发", {"qt5 开 发"}},
        TermsCase{"MixedEndingInWord", "开发Qt", {"开 发 qt*"}},
        TermsCase{"SeveralTerms", "aa 明月", {"aa*", "明 月"}},
        TermsCase{"RepeatedTermOnce", "aa AA ａａ", {"aa*"}},
        TermsCase{"ReplacementCharSeparates", "明\uFFFD月", {"明", "月"}},
        TermsCase{"OperatorsAreWords", "NOT a AND b OR NEAR", {"not*", "a*", "and*", "b*", "or*", "near*"}},
        TermsCase{"NearGroupIsWords", "NEAR(this aa)", {"near*", "this*", "aa*"}},
        TermsCase{"QuotesDropped", "\"x\" 'y' body z", {"x*", "y*", "body*", "z*"}},
        TermsCase{"SqlDropped", "'; DROP TABLE fts_index; --", {"drop*", "table*", "fts_index*"}},
        // Word boundaries of UAX #29: punctuation between letters or digits.
        TermsCase{"Apostrophe", "don't O’Neil", {"don't*", "o’neil*"}},
        TermsCase{"DecimalPoint", "3.14 1,000.5", {"3.14*", "1,000.5*"}},
        TermsCase{"ColonBetweenLetters", "body:z", {"body:z*"}},
        TermsCase{"PunctuationAtTheEnds", "'quoted' end. 3.", {"quoted*", "end*", "3*"}},
        TermsCase{"HebrewGershayim", "צה\"ל", {"צה\"ל*"}},
        TermsCase{"HyphenSeparates", "e-mail", {"e*", "mail*"}},
        TermsCase{"SymbolIsNoPrefix", "I❤NY", {"i ❤ ny*"}}),
    [](const ::testing::TestParamInfo<TermsCase>& info) { return std::string(info.param.name); });

struct PhraseCase {
    const char* name;
    const char* term;
    std::vector<std::string> phrase;
};

class FtsPhrase : public ::testing::TestWithParam<PhraseCase> {};

TEST_P(FtsPhrase, HoldsTheIndexTokensOfTheTerm)
{
    const std::vector<FtsTerm> terms = store::ftsQueryTerms(QString::fromUtf8(GetParam().term));
    ASSERT_EQ(terms.size(), 1u);
    EXPECT_EQ(store::ftsPhrase(terms.front()), GetParam().phrase);
    EXPECT_TRUE(store::ftsPhraseIsExact(terms.front()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtsPhrase,
    ::testing::Values(
        PhraseCase{"Word", "thi", {"thi"}},
        PhraseCase{"OneCjkCharacter", "月", {"月"}},
        PhraseCase{"TwoCjkArePhrase", "明月", {"明", "月"}},
        PhraseCase{"ThreeCjkAreOneRun", "明月光", {"明月光"}},
        PhraseCase{"FourCjkAreOneRun", "床前明月", {"床前明月"}},
        PhraseCase{"LongerCjkOverlap", "床前明月光", {"床前明月", "前明月光"}},
        PhraseCase{"SevenCjkOverlap", "床前明月光疑是", {"床前明月", "前明月光", "明月光疑", "月光疑是"}},
        PhraseCase{"MixedEndingInCjk", "Qt5开发", {"qt5", "开", "发"}},
        PhraseCase{"MixedEndingInWord", "开发Qt", {"开", "发", "qt"}},
        PhraseCase{"RunBeforeWord", "明月光qt", {"明月光", "月", "光", "qt"}},
        PhraseCase{"WordBeforeRun", "qt明月光", {"qt", "明月光"}},
        PhraseCase{"WordBeforePair", "qt明月", {"qt", "明", "月"}}),
    [](const ::testing::TestParamInfo<PhraseCase>& info) { return std::string(info.param.name); });

TEST(FtsPhrase, TooLongForTheIndexIsNotExact)
{
    // 45 distinct characters: a phrase of 42 runs, beyond ftsMaxPhraseTokens.
    const QString cjk = QStringLiteral("春眠不觉晓处闻啼鸟夜来风雨声花落知多少白日依山尽黄河入海流欲穷千里目更上一层楼独在异乡为客");
    const QString longWord(static_cast<int>(store::ftsMaxTokenBytes), QLatin1Char('x'));
    for (const QString& term : {cjk, cjk + QStringLiteral("abc"), longWord}) {
        const std::vector<FtsTerm> terms = store::ftsQueryTerms(term);
        ASSERT_EQ(terms.size(), 1u);
        EXPECT_FALSE(store::ftsPhraseIsExact(terms.front())) << term.left(8).toStdString();
    }
    const std::vector<FtsTerm> shorter = store::ftsQueryTerms(longWord.mid(1));
    ASSERT_EQ(shorter.size(), 1u);
    EXPECT_TRUE(store::ftsPhraseIsExact(shorter.front()));
}

// A MATCH expression read back by the only grammar it may have:
//   term (" AND " term | " OR " term)*
//   term = phrase | "(" phrase " OR (" phrase " AND " phrase "))"
//   phrase = '"' tokens separated by single blanks '"' ['*']
// where a double quote inside a phrase is written twice.
struct Phrase {
    std::vector<std::string> tokens;
    bool star = false;
};

struct Term {
    Phrase phrase;
    bool alternative = false;  // the second form, with:
    Phrase marker;
    Phrase plain;
};

struct Expression {
    std::vector<Term> terms;
    std::vector<std::string> joiners;
};

bool take(const std::string& text, std::size_t& i, const std::string& expected)
{
    if (text.compare(i, expected.size(), expected) != 0)
        return false;
    i += expected.size();
    return true;
}

bool parsePhrase(const std::string& text, std::size_t& i, Phrase& phrase, std::string& error)
{
    if (!take(text, i, "\"")) {
        error = "no opening quote at byte " + std::to_string(i);
        return false;
    }
    std::string content;
    for (;;) {
        if (i >= text.size()) {
            error = "phrase not closed";
            return false;
        }
        if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
                content += '"';
                i += 2;
                continue;
            }
            ++i;
            break;
        }
        content += text[i++];
    }
    std::size_t start = 0;
    for (std::size_t blank; (blank = content.find(' ', start)) != std::string::npos; start = blank + 1)
        phrase.tokens.push_back(content.substr(start, blank - start));
    phrase.tokens.push_back(content.substr(start));
    phrase.star = take(text, i, "*");
    return true;
}

// False, with the reason in `error`, when `text` is anything else.
bool parse(const std::string& text, Expression& out, std::string& error)
{
    std::size_t i = 0;
    for (;;) {
        Term term;
        if (take(text, i, "(")) {
            term.alternative = true;
            if (!parsePhrase(text, i, term.phrase, error))
                return false;
            if (!take(text, i, " OR (")) {
                error = "no \" OR (\" at byte " + std::to_string(i);
                return false;
            }
            if (!parsePhrase(text, i, term.marker, error))
                return false;
            if (!take(text, i, " AND ")) {
                error = "no \" AND \" at byte " + std::to_string(i);
                return false;
            }
            if (!parsePhrase(text, i, term.plain, error))
                return false;
            if (!take(text, i, "))")) {
                error = "no \"))\" at byte " + std::to_string(i);
                return false;
            }
        } else if (!parsePhrase(text, i, term.phrase, error)) {
            return false;
        }
        out.terms.push_back(term);
        if (i == text.size())
            return true;
        bool joined = false;
        for (const std::string joiner : {" AND ", " OR "}) {
            if (take(text, i, joiner)) {
                out.joiners.push_back(joiner);
                joined = true;
                break;
            }
        }
        if (!joined) {
            error = "after a term: " + text.substr(i, 16);
            return false;
        }
    }
}

// Holds the expression for `query` to the grammar above and to its terms:
// one term per term, in order, its phrase of exactly the term's index tokens
// (cut at ftsMaxPhraseTokens), and where those hold runs of CJK characters
// and the index holds long texts, the alternative of the long-text marker
// and the term's own tokens; '*'
// exactly when the term ends in a word and the phrase is whole; joined by
// AND for `all` and OR otherwise. A token's
// ASCII bytes are lower-case letters, digits and '_', and inside a word the
// few punctuation marks that UAX #29 lets stand between its letters or
// digits (' " . , : ;), so no other character of the query's syntax reaches
// the expression; a double quote comes through only written twice (the
// parser above reads it so), and the boundary token never does.
void expectExpressionOfTerms(const QString& query, bool all, bool longTexts = true)
{
    const std::vector<FtsTerm> terms = store::ftsQueryTerms(query);
    const std::string text = store::ftsMatchExpression(terms, all, longTexts);
    SCOPED_TRACE("query: " + query.toStdString() + "\nexpression: " + text.substr(0, 200));
    if (terms.empty()) {
        EXPECT_EQ(text, "");
        return;
    }
    Expression expression;
    std::string error;
    ASSERT_TRUE(parse(text, expression, error)) << error;
    ASSERT_EQ(expression.terms.size(), terms.size());
    for (const std::string& joiner : expression.joiners)
        EXPECT_EQ(joiner, all ? " AND " : " OR ");
    auto expectPhrase = [&](const Phrase& actual, std::vector<std::string> tokens, const FtsTerm& term, std::size_t i) {
        const bool whole = tokens.size() <= store::ftsMaxPhraseTokens;
        tokens.resize(std::min(tokens.size(), store::ftsMaxPhraseTokens));
        EXPECT_EQ(actual.tokens, tokens) << "term " << i;
        EXPECT_EQ(actual.star, term.prefix() && whole) << "term " << i;
        for (const std::string& token : actual.tokens) {
            EXPECT_FALSE(token.empty()) << "term " << i;
            EXPECT_NE(token, store::ftsBoundary) << "term " << i;
            EXPECT_NE(token, store::ftsUnigramsOnly) << "term " << i;
            for (std::size_t k = 0; k < token.size(); ++k) {
                const char c = token[k];
                const bool ascii = static_cast<unsigned char>(c) < 0x80;
                const bool inside = k > 0 && k + 1 < token.size();
                EXPECT_TRUE(!ascii || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'
                            || (inside && std::strchr("'\".,:;", c) != nullptr))
                    << "term " << i << " holds '" << c << "' at " << k;
            }
        }
    };
    for (std::size_t i = 0; i < terms.size(); ++i) {
        const Term& term = expression.terms[i];
        const std::vector<std::string> phrase = store::ftsPhrase(terms[i]);
        expectPhrase(term.phrase, phrase, terms[i], i);
        // A phrase of runs comes with the term's own tokens, for long texts.
        EXPECT_EQ(term.alternative, longTexts && phrase != terms[i].tokens) << "term " << i;
        if (term.alternative) {
            EXPECT_EQ(term.marker.tokens, std::vector<std::string>{store::ftsUnigramsOnly}) << "term " << i;
            EXPECT_FALSE(term.marker.star) << "term " << i;
            expectPhrase(term.plain, terms[i].tokens, terms[i], i);
        }
    }
}

TEST(FtsMatchExpression, HoldsOnlyQuotedPhrasesOfTheTerms)
{
    const QString poem = QStringLiteral("春眠不觉晓处闻啼鸟夜来风雨声花落知多少白日依山尽黄河入海流欲穷千里目更上一层楼独在异乡为客");
    const QStringList queries = {
        QString(),
        QStringLiteral(" ,.!? *^-:(){}\"' ，。"),
        QStringLiteral("thi"),
        QStringLiteral("aa 明月 明月光 床前明月光 Qt5开发 开发Qt 明月光qt"),
        QStringLiteral("NOT a AND b OR NEAR(c d, 5) e*"),
        QStringLiteral("\"x\" \"\" 'y' body:z {body}:w -v ^u +t"),
        QStringLiteral("'; DROP TABLE fts_index; --"),
        QStringLiteral("＂ｘ＂ ＊ ｜ |"),
        QStringLiteral("צה\"ל \"\" OR \"x\"y\" don't 3.14 a:b\" c"),
        poem,
        poem + QStringLiteral("abc ") + poem.left(33) + QStringLiteral(" tail"),
        QString(static_cast<int>(store::ftsMaxTokenBytes), QLatin1Char('x')),
    };
    for (const QString& query : queries) {
        for (const bool longTexts : {true, false}) {
            expectExpressionOfTerms(query, true, longTexts);
            expectExpressionOfTerms(query, false, longTexts);
        }
    }
}

TEST(FtsMatchExpression, RandomQueriesGiveTheReferenceTermsAndNoSyntax)
{
    // Fragments of FTS5 syntax, words, CJK characters and characters that
    // normalisation changes, thrown together.
    const QStringList pool = {
        QStringLiteral("AND"), QStringLiteral("OR"), QStringLiteral("NOT"), QStringLiteral("NEAR"),
        QStringLiteral("\""), QStringLiteral("\"\""), QStringLiteral("*"), QStringLiteral("^"),
        QStringLiteral(":"), QStringLiteral("("), QStringLiteral(")"), QStringLiteral("{"),
        QStringLiteral("}"), QStringLiteral("-"), QStringLiteral("+"), QStringLiteral(","),
        QStringLiteral("'"), QStringLiteral(";"), QStringLiteral("|"), QStringLiteral("\\"),
        QStringLiteral(" "), QStringLiteral("\t"), QStringLiteral("body:"), QStringLiteral("Qt"),
        QStringLiteral("a"), QStringLiteral("Ｂ"), QStringLiteral("＂"), QStringLiteral("＊"),
        QStringLiteral("明"), QStringLiteral("月"), QStringLiteral("光"), QStringLiteral("床"),
        QStringLiteral("前"), QStringLiteral("ｶﾞ"), QStringLiteral("\uFFFD"), QStringLiteral("\u0301"),
        QStringLiteral("\u00AD"), QStringLiteral("\uFB01")};
    std::mt19937 random(20240717);
    std::uniform_int_distribution<int> pick(0, pool.size() - 1);
    std::uniform_int_distribution<int> length(0, 14);
    for (int n = 0; n < 3000; ++n) {
        QString query;
        for (int k = length(random); k > 0; --k)
            query += pool[pick(random)];
        const bool all = random() % 2 == 0;
        expectExpressionOfTerms(query, all);

        // The terms are those of the plain restatement of the rules, each
        // once, written as its needles are.
        QStringList expected = fts_reference::cut(query).terms;
        expected.removeDuplicates();
        QStringList actual;
        for (const FtsTerm& term : store::ftsQueryTerms(query)) {
            QString needle;
            for (const std::string& token : term.tokens)
                needle += QChar(1) + QString::fromStdString(token);
            actual << (term.prefix() ? needle : needle + QChar(1));
        }
        ASSERT_EQ(actual, expected) << query.toStdString();
        if (HasFailure())
            break;
    }
}

}  // namespace
