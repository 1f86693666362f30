// The index against a plain scan on real text: a few thousand fortune
// entries (Chinese, English, the two in one text, and a few long texts of
// many) are indexed, and for a few hundred queries drawn from them with a
// fixed seed the identifiers found must be exactly those that
// reference/fts_reference.h finds by scanning every text.

#include "store/fts_db_base.h"
#include "store/sqlite/fts5_index_tokens.h"
#include "support/engine_store.h"
#include "reference/fortune_corpus.h"
#include "reference/fts_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

struct Query {
    QString kind;
    QString text;
    bool all;
};

class Sampler {
public:
    Sampler(const std::vector<fts_reference::Runs>& texts, unsigned seed) : texts_(texts), random_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    // `length` CJK characters that stand together in some text.
    QString cjkRun(int length)
    {
        for (;;) {
            const auto& runs = texts_[below(static_cast<int>(texts_.size()))].list;
            if (runs.isEmpty())
                continue;
            const auto& run = runs[below(runs.size())];
            const int start = below(run.size());
            if (start + length > run.size())
                continue;
            QString term;
            for (int i = start; i < start + length && run[i].cjk; ++i)
                term += run[i].text;
            if (term.size() >= length)  // a supplementary character counts twice; fine
                return term;
        }
    }

    // The CJK characters on either side of a separator in some text, as
    // one term: found only where they also stand together.
    QString acrossSeparator()
    {
        for (;;) {
            const auto& runs = texts_[below(static_cast<int>(texts_.size()))].list;
            if (runs.size() < 2)
                continue;
            const int i = below(runs.size() - 1);
            const auto& left = runs[i].back();
            const auto& right = runs[i + 1].front();
            if (left.cjk && right.cjk)
                return left.text + right.text;
        }
    }

    QString word(int minLength)
    {
        for (;;) {
            const auto& runs = texts_[below(static_cast<int>(texts_.size()))].list;
            if (runs.isEmpty())
                continue;
            const auto& run = runs[below(runs.size())];
            const auto& token = run[below(run.size())];
            if (!token.cjk && token.text.size() >= minLength)
                return token.text;
        }
    }

    // The way an operator might type it: as is, in capitals, or full-width.
    QString typed(const QString& term)
    {
        switch (below(3)) {
        case 1:
            return term.toUpper();
        case 2: {
            QString wide;
            for (const QChar c : term)
                wide += (c.unicode() > 0x20 && c.unicode() < 0x7F) ? QChar(c.unicode() + 0xFEE0) : c;
            return wide;
        }
        default:
            return term;
        }
    }

private:
    const std::vector<fts_reference::Runs>& texts_;
    std::mt19937 random_;
};

class FtsOracle : public ::testing::TestWithParam<Engine> {};

TEST_P(FtsOracle, IndexFindsWhatAPlainScanFinds)
{
    const QStringList chinese = fortune_corpus::chineseEntries();
    const QStringList english = fortune_corpus::englishEntries();
    if (chinese.isEmpty() || english.isEmpty())
        GTEST_SKIP() << "fortune files not found under " << fortune_corpus::folder().toStdString()
                     << " (Debian packages fortunes and fortunes-zh)";

    const FreshStore store(GetParam());
    if (!store.unavailable().isEmpty())
        PG_UNAVAILABLE(store.unavailable());
    const ScopedEnv variable("QUILLBENCH_DB", store.name());
    FtsDbBase index;

    // 1200 Chinese entries, 1200 English ones and 600 texts of one of each.
    std::mt19937 pick(7);
    auto any = [&pick](const QStringList& list) {
        return list[std::uniform_int_distribution<int>(0, list.size() - 1)(pick)];
    };
    std::vector<QString> texts;
    for (int i = 0; i < 1200; ++i)
        texts.push_back(any(chinese));
    for (int i = 0; i < 1200; ++i)
        texts.push_back(any(english));
    for (int i = 0; i < 600; ++i)
        texts.push_back(any(chinese) + QLatin1Char('\n') + any(english));
    // Three texts beyond the limit above which the index holds no runs of
    // CJK characters (index_tokens.h).
    for (int i = 0; i < 3; ++i) {
        QString text;
        while (text.toUtf8().size() <= static_cast<int>(store::ftsGramTextLimit))
            text += any(chinese) + QLatin1Char('\n') + any(english) + QLatin1Char('\n');
        texts.push_back(text);
    }

    std::vector<fts_reference::Runs> reference;
    for (std::size_t id = 0; id < texts.size(); ++id) {
        ASSERT_TRUE(index.add(static_cast<int>(id), texts[id]));
        reference.push_back(fts_reference::cut(texts[id]));
    }

    Sampler sampler(reference, 11);
    std::vector<Query> queries;
    for (int length = 1; length <= 4; ++length) {
        for (int i = 0; i < 50; ++i)
            queries.push_back({QStringLiteral("chinese %1").arg(length), sampler.cjkRun(length), true});
    }
    for (int i = 0; i < 50; ++i)
        queries.push_back({QStringLiteral("english word"), sampler.typed(sampler.word(1)), true});
    for (int i = 0; i < 50; ++i) {
        const QString word = sampler.word(4);
        queries.push_back({QStringLiteral("english prefix"), sampler.typed(word.left(2 + sampler.below(word.size() - 2))), true});
    }
    // Queries that mostly find nothing: two characters drawn apart, and
    // two that stand on either side of punctuation or a line end.
    for (int i = 0; i < 25; ++i)
        queries.push_back({QStringLiteral("chinese pair"), sampler.cjkRun(1) + sampler.cjkRun(1), true});
    for (int i = 0; i < 50; ++i)
        queries.push_back({QStringLiteral("across separator"), sampler.acrossSeparator(), true});
    for (const bool all : {true, false}) {
        for (int i = 0; i < 40; ++i) {
            const QString first = sampler.below(2) ? sampler.cjkRun(2) : sampler.word(3);
            const QString second = sampler.below(2) ? sampler.cjkRun(1 + sampler.below(3)) : sampler.word(2);
            queries.push_back({QStringLiteral("two terms"), first + QLatin1Char(' ') + sampler.typed(second), all});
        }
    }

    int withHits = 0;
    for (const Query& query : queries) {
        const QStringList terms = fts_reference::cut(query.text).terms;
        ASSERT_FALSE(terms.isEmpty()) << query.text.toStdString();
        std::set<int> expected;
        for (std::size_t id = 0; id < reference.size(); ++id) {
            if (fts_reference::matches(reference[id].text, terms, query.all))
                expected.insert(static_cast<int>(id));
        }
        QSet<int> ids;
        ASSERT_EQ(index.Search(query.text, ids, query.all), 1) << query.text.toStdString();
        const std::set<int> found(ids.begin(), ids.end());
        std::vector<int> missing;
        std::vector<int> extra;
        std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(), std::back_inserter(missing));
        std::set_difference(found.begin(), found.end(), expected.begin(), expected.end(), std::back_inserter(extra));
        EXPECT_TRUE(missing.empty() && extra.empty())
            << query.kind.toStdString() << " \"" << query.text.toStdString() << "\" all=" << query.all << ": "
            << expected.size() << " expected, " << found.size() << " found, " << missing.size() << " missing (first "
            << (missing.empty() ? -1 : missing.front()) << "), " << extra.size() << " extra (first "
            << (extra.empty() ? -1 : extra.front()) << ")";
        if (!expected.empty())
            ++withHits;
    }
    // The draw must give mostly queries that find something, or the
    // comparison says little.
    EXPECT_GT(withHits, static_cast<int>(queries.size()) / 2);
}

INSTANTIATE_FOR_BOTH_ENGINES(FtsOracle);

}  // namespace
