// Checking a text for a term (store/fts/term_check.h) against the plain
// restatement of the matching rules in reference/fts_reference.h. Long terms
// through the index are in fts_search_test.cpp.

#include "store/fts/query.h"
#include "store/fts/term_check.h"
#include "reference/fts_reference.h"

#include <QByteArray>
#include <QStringList>
#include <QVector>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

bool hasTerm(const QString& text, const store::FtsTerm& term)
{
    const QByteArray utf8 = text.toUtf8();
    return store::ftsTextHasTerm(utf8.constData(), static_cast<std::size_t>(utf8.size()), term);
}

TEST(FtsTermCheck, AgreesWithTheReferenceRules)
{
    // A small alphabet, so that terms are often found: words and their
    // full-width and upper-case forms, CJK characters, separators (U+FFFD
    // among them), an accent and an ignored soft hyphen.
    const QVector<char32_t> pool = {'a', 'b', 'A', 0xFF41, ' ', ',', 0x3001, 0xFFFD, 0x0301, 0x00AD,
                                    0x660E, 0x6708, 0x5149, 0x30FC};
    std::mt19937 random(20240718);
    std::uniform_int_distribution<int> pick(0, pool.size() - 1);
    std::uniform_int_distribution<int> textLength(0, 16);
    std::uniform_int_distribution<int> queryLength(1, 5);
    auto randomText = [&](int length) {
        std::u32string text;
        for (; length > 0; --length)
            text += pool[pick(random)];
        return QString::fromUcs4(text.data(), static_cast<int>(text.size()));
    };
    int found = 0;
    int missed = 0;
    for (int n = 0; n < 20000; ++n) {
        const QString text = randomText(textLength(random));
        // Half of the queries are a piece of the text itself.
        QString query = randomText(queryLength(random));
        if (n % 2 == 0 && !text.isEmpty()) {
            const int start = static_cast<int>(random() % static_cast<unsigned>(text.size()));
            query = text.mid(start, queryLength(random));
        }
        const std::vector<store::FtsTerm> terms = store::ftsQueryTerms(query);
        QStringList needles = fts_reference::cut(query).terms;
        needles.removeDuplicates();
        ASSERT_EQ(terms.size(), static_cast<std::size_t>(needles.size())) << query.toStdString();
        const QString runs = fts_reference::cut(text).text;
        for (std::size_t i = 0; i < terms.size(); ++i) {
            const bool expected = runs.contains(needles[static_cast<int>(i)]);
            ASSERT_EQ(hasTerm(text, terms[i]), expected)
                << "text: " << text.toStdString() << "\nquery: " << query.toStdString() << "\nterm " << i;
            ++(expected ? found : missed);
        }
    }
    // Both answers were given often.
    EXPECT_GT(found, 2000);
    EXPECT_GT(missed, 2000);
}

}  // namespace
