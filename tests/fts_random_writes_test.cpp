// Random sequences of writes to a few texts, each write in a transaction
// (and a connection) of its own: a text replaced by one of 10 bytes to
// 2 MB (sizes drawn log-uniformly), the fixed second text of command 27
// written under identifier 2 after it, a text deleted. Words come from
// several vocabularies: Latin words with numbers, Chinese runs without
// blanks, and both mixed. After every write the index must be intact
// (FTS5's integrity-check of a store file, the index checked against its
// texts on PostgreSQL), and every search must give exactly the texts that
// a plain scan of the texts last written finds.
//
// The fixed seeds below run every time; each once left FTS5 with a corrupt
// index. QUILLBENCH_FTS_SWEEP=<n> runs n more sequences, from the seed
// QUILLBENCH_FTS_SWEEP_SEED (default: drawn at random and printed), with
// FTS5 pages of QUILLBENCH_FTS_SWEEP_PGSZ bytes if set, and only command
// 27's writes if QUILLBENCH_FTS_SWEEP_COMMAND27=1; without it one sequence
// of a random seed runs. A failure names its seed.

#include "store/database.h"
#include "store/fts_db_base.h"
#include "support/engine_store.h"
#include "support/fts_index_check.h"

#include <QSet>
#include <QString>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char fixedText[] = " aa bb cc this ff";
constexpr int stepsPerSequence = 16;

bool isWordByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// One CJK character of the URO's first 3,000 (three UTF-8 bytes, unchanged
// by normalisation).
void appendCjk(std::string& text, unsigned n)
{
    const unsigned cp = 0x4E00 + n % 3000;
    text += static_cast<char>(0xE0 | (cp >> 12));
    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (cp & 0x3F));
}

bool isCjkLead(unsigned char c)
{
    return c >= 0xE4 && c <= 0xE9;
}

class Sequence {
public:
    // `command27`: each pair of writes is what command 27 writes, a text of
    // Latin words under identifier 1, then the fixed text under 2.
    Sequence(unsigned seed, bool command27) : random_(seed), command27_(command27) {}

    bool command27() const { return command27_; }

    unsigned below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }

    // Text number k: its marker "mk<k>z", then words of one vocabulary up
    // to about `size` bytes.
    std::string text(int k)
    {
        const double size = std::exp(std::uniform_real_distribution<double>(std::log(10.0), std::log(2e6))(random_));
        std::string text = "mk" + std::to_string(k) + "z ";
        const unsigned vocabulary = command27_ ? 0 : below(3);
        while (text.size() < size) {
            switch (vocabulary) {
            case 0:  // Latin words with numbers
                word(text);
                text += ' ';
                break;
            case 1:  // Chinese runs without blanks, between Chinese punctuation
                for (unsigned n = 1 + below(2000); n > 0 && text.size() < size; --n)
                    appendCjk(text, below(3000));
                text += below(2) ? "，" : "。";
                break;
            default:  // both, always with a separator between
                if (below(2)) {
                    word(text);
                } else {
                    for (unsigned n = 1 + below(8); n > 0; --n)
                        appendCjk(text, below(3000));
                }
                text += below(2) ? " " : "，";
                break;
            }
        }
        return text;
    }

    // A term from `text` at a random place: a word's prefix of two bytes
    // or more, or one to four CJK characters of a run.
    std::string termFrom(const std::string& text)
    {
        std::size_t at = below(static_cast<unsigned>(text.size()));
        while (at < text.size() && !isWordByte(text[at]) && !isCjkLead(static_cast<unsigned char>(text[at])))
            ++at;
        if (at == text.size())
            return "mk";
        if (isWordByte(text[at])) {
            while (at > 0 && isWordByte(text[at - 1]))
                --at;
            std::size_t end = at;
            while (end < text.size() && isWordByte(text[end]))
                ++end;
            const std::size_t length = end - at < 2 ? end - at : 2 + below(static_cast<unsigned>(end - at - 1));
            return text.substr(at, length);
        }
        std::size_t end = at;
        for (unsigned n = 1 + below(4); n > 0 && end < text.size() && isCjkLead(static_cast<unsigned char>(text[end]));
             --n)
            end += 3;
        return text.substr(at, end - at);
    }

private:
    void word(std::string& text)
    {
        text += static_cast<char>('a' + below(5));
        text += std::to_string(below(100000));
    }

    std::mt19937 random_;
    bool command27_;
};

// The plain scan: whether `text` holds `term` by the matching rules, for
// the terms termFrom gives. A word prefix matches where it starts a word;
// CJK characters match where they stand in a row.
bool scanFinds(const std::string& text, const std::string& term)
{
    const bool word = isWordByte(term[0]);
    for (std::size_t at = text.find(term); at != std::string::npos; at = text.find(term, at + 1)) {
        if (!word || at == 0 || !isWordByte(text[at - 1]))
            return true;
    }
    return false;
}

std::string describe(const QSet<int>& ids)
{
    std::ostringstream out;
    out << "{";
    for (int id : ids)
        out << " " << id;
    out << " }";
    return out.str();
}

// Runs one sequence on `store`; an empty result when every check passed,
// otherwise what failed first, with the seed and the step. With
// `ftsPageSize`, a store file's FTS5 index is set to pages of that many
// bytes first (FTS5's own setting, kept in the index): small pages make
// more segments and more merges of the same writes.
struct Tally {
    long replacements = 0;  // writes of a text under an identifier that may hold one
    long deletes = 0;
};

std::string runSequence(const FreshStore& store, unsigned seed, int ftsPageSize = 0, bool command27 = false,
                        Tally* tally = nullptr)
{
    Tally unused;
    Tally& counts = tally ? *tally : unused;
    if (ftsPageSize > 0 && store.engine() == Engine::Sqlite) {
        QSet<int> none;
        if (FtsDbBase(store.connect()).Search(QStringLiteral("x"), none, true) != 1)
            return "the store could not be made";
        RawDb(store.name()).exec(("INSERT INTO fts_index (fts_index, rank) VALUES ('pgsz', "
                                  + std::to_string(ftsPageSize) + ")").c_str());
    }
    Sequence sequence(seed, command27);
    std::map<int, std::string> current;  // id -> text, as the model has it
    std::map<int, int> markerOf;         // id -> k of its text (absent: none)
    std::vector<std::string> written;    // texts written, for terms
    std::ostringstream log;              // the steps so far
    for (int step = 0; step < stepsPerSequence; ++step) {
        // The store is opened anew for every write, as by a new process.
        FtsDbBase index(store.connect());
        const unsigned kind = !command27 ? sequence.below(10) : step % 2 == 0 ? 0 : 6;
        int id = 1;
        bool ok = false;
        if (kind < 6) {
            static const int ids[] = {1, 1, 2, 3};
            id = command27 ? 1 : ids[sequence.below(4)];
            const int k = static_cast<int>(written.size());
            const std::string text = sequence.text(k);
            written.push_back(text);
            ok = index.add(id, QString::fromStdString(text));
            current[id] = text;
            markerOf[id] = k;
            log << " replace " << id << " by " << text.size() << " B;";
            ++counts.replacements;
        } else if (kind < 9) {
            id = 2;
            ok = index.add(id, QString::fromLatin1(fixedText));
            current[id] = fixedText;
            markerOf.erase(id);
            log << " fixed text 2;";
            ++counts.replacements;
        } else {
            id = 1 + static_cast<int>(sequence.below(3));
            ok = index.remove(id);
            current.erase(id);
            markerOf.erase(id);
            log << " delete " << id << ";";
            ++counts.deletes;
        }
        std::ostringstream where;
        where << (command27 ? "command 27's writes, " : "") << "seed " << seed << (ftsPageSize > 0 ? ", FTS5 pages of " + std::to_string(ftsPageSize) + " B" : "")
              << ", step " << step << " of:" << log.str() << " ";
        if (!ok)
            return where.str() + "the write failed";
        const ::testing::AssertionResult intact = ftsIndexIntact(store);
        if (!intact)
            return where.str() + intact.message();

        // Every marker written finds the text that still holds it.
        std::vector<std::pair<std::string, QSet<int>>> checks;
        for (int k = 0; k < static_cast<int>(written.size()); ++k) {
            QSet<int> expected;
            for (const auto& [holder, marker] : markerOf) {
                if (marker == k)
                    expected.insert(holder);
            }
            checks.emplace_back("mk" + std::to_string(k) + "z", expected);
        }
        // Terms from any text written, against a scan of the texts.
        for (int n = 0; n < 6 && !written.empty(); ++n) {
            const std::string term = sequence.termFrom(written[sequence.below(static_cast<unsigned>(written.size()))]);
            QSet<int> expected;
            for (const auto& [holder, text] : current) {
                if (scanFinds(text, term))
                    expected.insert(holder);
            }
            checks.emplace_back(term, expected);
        }
        for (const auto& [term, expected] : checks) {
            QSet<int> found;
            const int result = index.Search(QString::fromStdString(term), found, true);
            if (result != 1 || found != expected)
                return where.str() + "search for \"" + term + "\" gave " + std::to_string(result) + " "
                       + describe(found) + ", the texts hold it in " + describe(expected);
        }
    }
    return std::string();
}

struct SeedCase {
    const char* name;
    unsigned seed;
    int ftsPageSize;  // 0: FTS5's own
    bool command27;   // the writes of command 27 only (see Sequence)
};

class FtsRandomWrites : public ::testing::TestWithParam<std::tuple<Engine, SeedCase>> {};

TEST_P(FtsRandomWrites, IndexStaysIntactAndSearchesMatchAScan)
{
    FreshStore store(std::get<0>(GetParam()));
    if (!store.unavailable().isEmpty())
        PG_UNAVAILABLE(store.unavailable());
    const SeedCase& seedCase = std::get<1>(GetParam());
    const std::string failure = runSequence(store, seedCase.seed, seedCase.ftsPageSize, seedCase.command27);
    EXPECT_TRUE(failure.empty()) << failure;
}

INSTANTIATE_TEST_SUITE_P(Seeds, FtsRandomWrites,
                         ::testing::Combine(bothEngines(), ::testing::Values(
                             // Corrupted FTS5's index at step 13 when a replaced text's
                             // new entries shared its rowid with its delete entries.
                             SeedCase{"Seed1220", 1220, 0, false})),
                         EngineCaseName());

// More sequences: QUILLBENCH_FTS_SWEEP of them (one by default), from the
// seed QUILLBENCH_FTS_SWEEP_SEED or a random one. Every failing seed is
// reported.
class FtsRandomSweep : public ::testing::TestWithParam<Engine> {};

TEST_P(FtsRandomSweep, RandomSeeds)
{
    const char* count = std::getenv("QUILLBENCH_FTS_SWEEP");
    const char* first = std::getenv("QUILLBENCH_FTS_SWEEP_SEED");
    const char* pages = std::getenv("QUILLBENCH_FTS_SWEEP_PGSZ");
    const char* pattern = std::getenv("QUILLBENCH_FTS_SWEEP_COMMAND27");
    const bool command27 = pattern && *pattern && std::string(pattern) != "0";
    const int sequences = count && *count ? std::atoi(count) : 1;
    const unsigned start = first && *first ? static_cast<unsigned>(std::strtoul(first, nullptr, 10))
                                           : std::random_device()();
    std::cout << "sweep: " << sequences << " sequences of " << stepsPerSequence << " writes from seed " << start
              << std::endl;
    int failed = 0;
    Tally tally;
    for (int i = 0; i < sequences; ++i) {
        FreshStore store(GetParam());
        if (!store.unavailable().isEmpty())
            PG_UNAVAILABLE(store.unavailable());
        const std::string failure =
            runSequence(store, start + static_cast<unsigned>(i), pages && *pages ? std::atoi(pages) : 0, command27,
                        &tally);
        if (!failure.empty()) {
            ++failed;
            ADD_FAILURE() << failure;
        }
    }
    std::cout << "sweep: " << failed << " of " << sequences << " sequences failed; " << tally.replacements
              << " replacements and " << tally.deletes << " deletes" << std::endl;
}

INSTANTIATE_FOR_BOTH_ENGINES(FtsRandomSweep);

}  // namespace
