#pragma once

// The workload of the full-text benchmarks (fts_bench, pg_bench): documents
// of one to three fortune entries (Chinese or English, chosen with a fixed
// seed), queries per class drawn from the entries with a fixed seed, and
// the true set of each query by the plain restatement of the matching
// rules in reference/.

#include "store/fts_db_base.h"
#include "reference/fortune_corpus.h"
#include "reference/fts_reference.h"

#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace fts_workload {

constexpr int queriesPerClass = 21;

struct Entry {
    QString text;
    std::string utf8;
    bool chinese;
    fts_reference::Runs runs;
};

struct Query {
    QStringList terms;  // as typed
    bool all = true;
};

struct QueryClass {
    const char* name;
    std::vector<Query> queries;
};

using Document = std::array<int, 3>;  // entry indexes; -1 for none

inline std::string documentText(const std::vector<Entry>& entries, const Document& document)
{
    std::string text;
    for (const int index : document) {
        if (index < 0)
            break;
        if (!text.empty())
            text += '\n';
        text += entries[static_cast<std::size_t>(index)].utf8;
    }
    return text;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

inline int characters(const QString& term)
{
    return static_cast<int>(term.toUcs4().size());
}

// Draws the queries of every class from the entries.
class Draw {
public:
    Draw(const std::vector<Entry>& entries, unsigned seed) : entries_(entries), random_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    const Entry& entry(bool chinese)
    {
        for (;;) {
            const Entry& e = entries_[static_cast<std::size_t>(below(static_cast<int>(entries_.size())))];
            if (e.chinese == chinese && !e.runs.list.isEmpty())
                return e;
        }
    }

    QString cjk(const Entry& e, int length)
    {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const auto& run = e.runs.list[below(e.runs.list.size())];
            const int start = below(run.size());
            if (start + length > run.size())
                continue;
            QString term;
            bool allCjk = true;
            for (int i = start; i < start + length; ++i) {
                allCjk = allCjk && run[i].cjk;
                term += run[i].text;
            }
            if (allCjk)
                return term;
        }
        return QString();
    }

    QString word(const Entry& e, int minLength)
    {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const auto& run = e.runs.list[below(e.runs.list.size())];
            const auto& token = run[below(run.size())];
            if (!token.cjk && characters(token.text) >= minLength && token.text.at(0).isLetter())
                return token.text;
        }
        return QString();
    }

    QString cjk(int length)
    {
        for (;;) {
            const QString term = cjk(entry(true), length);
            if (!term.isEmpty())
                return term;
        }
    }

    QString word(int minLength)
    {
        for (;;) {
            const QString term = word(entry(false), minLength);
            if (!term.isEmpty())
                return term;
        }
    }

    // Two terms that stand in one entry.
    Query pair()
    {
        for (;;) {
            const bool chinese = below(2) == 0;
            const Entry& e = entry(chinese);
            const QString first = chinese ? cjk(e, 2) : word(e, 3);
            const QString second = chinese ? cjk(e, 2) : word(e, 3);
            if (!first.isEmpty() && !second.isEmpty() && first != second)
                return Query{{first, second}, true};
        }
    }

private:
    const std::vector<Entry>& entries_;
    std::mt19937 random_;
};

inline std::vector<QueryClass> drawQueries(const std::vector<Entry>& entries)
{
    Draw draw(entries, 2);
    std::vector<QueryClass> classes = {{"Chinese, 1 char", {}}, {"Chinese, 2 chars", {}},
                                       {"Chinese, 3-4 chars", {}}, {"English word", {}},
                                       {"English prefix", {}}, {"Two terms (all)", {}}};
    for (int i = 0; i < queriesPerClass; ++i) {
        classes[0].queries.push_back({{draw.cjk(1)}, true});
        classes[1].queries.push_back({{draw.cjk(2)}, true});
        classes[2].queries.push_back({{draw.cjk(3 + draw.below(2))}, true});
        classes[3].queries.push_back({{draw.word(3)}, true});
        const QString word = draw.word(6);
        classes[4].queries.push_back({{word.left(3 + draw.below(characters(word) - 3))}, true});
        classes[5].queries.push_back(draw.pair());
    }
    return classes;
}

// The true set of a query: the documents that the plain restatement of the
// rules finds. A term never spans two entries (a line end stands between
// them), so it is enough to know which entries hold each term.
inline QSet<int> trueSet(const std::vector<Entry>& entries, const std::vector<Document>& documents, const Query& query)
{
    const QStringList needles = fts_reference::cut(query.terms.join(QLatin1Char(' '))).terms;
    std::vector<std::vector<char>> holds(static_cast<std::size_t>(needles.size()),
                                         std::vector<char>(entries.size(), 0));
    for (int t = 0; t < needles.size(); ++t) {
        for (std::size_t e = 0; e < entries.size(); ++e)
            holds[static_cast<std::size_t>(t)][e] = entries[e].runs.text.contains(needles[t]) ? 1 : 0;
    }
    QSet<int> result;
    for (std::size_t d = 0; d < documents.size(); ++d) {
        bool matched = query.all;
        for (std::size_t t = 0; t < holds.size(); ++t) {
            bool inDocument = false;
            for (const int e : documents[d]) {
                if (e >= 0 && holds[t][static_cast<std::size_t>(e)])
                    inDocument = true;
            }
            if (query.all && !inDocument)
                matched = false;
            if (!query.all && inDocument)
                matched = true;
        }
        if (matched && !holds.empty())
            result.insert(static_cast<int>(d));
    }
    return result;
}

struct Tally {
    std::vector<double> seconds;
    long long hits = 0;
    int exact = 0;

    void add(double s, const QSet<int>& found, const QSet<int>& truth)
    {
        seconds.push_back(s);
        hits += found.size();
        exact += found == truth ? 1 : 0;
    }
};

// Seconds that `search` takes with warm caches: the best of three runs, or
// of one when a run takes over 50 ms (a scan, whose time is its reading).
template <typename Search>
double timed(Search search)
{
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        search();
        const double seconds = timer.nsecsElapsed() / 1e9;
        best = run == 0 ? seconds : std::min(best, seconds);
        if (seconds > 0.05)
            break;
    }
    return best;
}

// One query class by our index and two other methods, each a callable that
// fills the set of a query: per method the times and hits, and the true
// hits. A query on which ours misses the true set is printed, and clears
// `allExact`.
struct ClassRun {
    Tally ours, first, second;
    long long truth = 0;
};

template <typename First, typename Second>
ClassRun runClass(const std::vector<Entry>& entries, const std::vector<Document>& documents,
                  const QueryClass& queryClass, FtsDbBase& ours, First first, Second second, bool& allExact)
{
    ClassRun run;
    for (const Query& query : queryClass.queries) {
        const QSet<int> expected = trueSet(entries, documents, query);
        run.truth += expected.size();

        QSet<int> ids;
        int result = 0;
        run.ours.add(timed([&] {
                         ids.clear();
                         result = ours.Search(query.terms.join(QLatin1Char(' ')), ids, query.all);
                     }),
                     ids, expected);
        if (result != 1 || ids != expected) {
            allExact = false;
            std::printf("  ours differs on \"%s\": %d found, %d true\n",
                        qPrintable(query.terms.join(QLatin1Char(' '))), ids.size(), expected.size());
        }
        run.first.add(timed([&] {
                          ids.clear();
                          first(query, ids);
                      }),
                      ids, expected);
        run.second.add(timed([&] {
                           ids.clear();
                           second(query, ids);
                       }),
                       ids, expected);
    }
    return run;
}

// Every entry of the corpus; empty (reported) when the fortune files are
// missing.
inline std::vector<Entry> loadEntries(const char* program)
{
    std::vector<Entry> entries;
    for (const bool chinese : {true, false}) {
        const QStringList texts = chinese ? fortune_corpus::chineseEntries() : fortune_corpus::englishEntries();
        for (const QString& text : texts)
            entries.push_back({text, text.toUtf8().toStdString(), chinese, fts_reference::cut(text)});
    }
    const auto chineseCount = std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.chinese; });
    if (chineseCount == 0 || chineseCount == static_cast<long>(entries.size())) {
        std::fprintf(stderr, "%s: fortune files not found under %s (Debian packages fortunes, fortunes-zh)\n",
                     program, qPrintable(fortune_corpus::folder()));
        return {};
    }
    std::printf("corpus: %ld Chinese and %ld English entries; %d queries per class\n", chineseCount,
                static_cast<long>(entries.size()) - chineseCount, queriesPerClass);
    return entries;
}

// `count` documents of one to three entries, Chinese or English with even
// odds; `bytes` is their text's size.
inline std::vector<Document> makeDocuments(const std::vector<Entry>& entries, int count, double& bytes)
{
    std::vector<int> chinese;
    std::vector<int> english;
    for (std::size_t i = 0; i < entries.size(); ++i)
        (entries[i].chinese ? chinese : english).push_back(static_cast<int>(i));
    std::mt19937 random(1);
    auto below = [&random](std::size_t n) {
        return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
    };
    std::vector<Document> documents(static_cast<std::size_t>(count));
    bytes = 0;
    for (Document& document : documents) {
        document.fill(-1);
        const std::size_t parts = 1 + below(3);
        for (std::size_t p = 0; p < parts; ++p) {
            const std::vector<int>& pool = below(2) == 0 ? chinese : english;
            document[p] = pool[below(pool.size())];
            bytes += static_cast<double>(entries[static_cast<std::size_t>(document[p])].utf8.size() + 1);
        }
    }
    return documents;
}

}  // namespace fts_workload
