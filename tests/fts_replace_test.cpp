// Texts written again and again under one identifier, as command 27 does:
// after every write FTS5's integrity-check of the index must pass, the
// marker terms of every replaced text must find nothing, and those of the
// current text must find it. Short, long (to 200,001 words), empty,
// identical, CJK-heavy and mixed texts, and words beyond FTS5's token size.

#include "store/fts_db_base.h"
#include "support/engine_store.h"
#include "support/fts_index_check.h"

#include <QByteArray>
#include <QFile>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Body text drawn with a fixed seed. Words are "w" and digits, CJK
// characters come from U+4E00 to U+4EFF, so no body holds a marker (see
// markerWord and markerCjk).
class TextMaker {
public:
    explicit TextMaker(unsigned seed) : random_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    QString word() { return QStringLiteral("w%1").arg(below(50000)); }
    QChar cjk() { return QChar(static_cast<char16_t>(0x4E00 + below(0x100))); }

    QString words(int count)
    {
        QString text;
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                text += QLatin1Char(' ');
            text += word();
        }
        return text;
    }

    // The same few words over and over: every term stands at very many
    // positions, in the old text and the new one alike.
    QString repeatedWords(int count)
    {
        static const QString vocabulary[] = {QStringLiteral("the"), QStringLiteral("wind"), QStringLiteral("月"),
                                             QStringLiteral("明月光"), QStringLiteral("qt5开发")};
        QString text;
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                text += QLatin1Char(' ');
            text += vocabulary[below(5)];
        }
        return text;
    }

    // Runs of 1 to 12 CJK characters, between Chinese punctuation, blanks,
    // or nothing (then the runs join).
    QString cjkRuns(int characters)
    {
        static const QString separators[] = {QStringLiteral("，"), QStringLiteral("。"), QStringLiteral(" "),
                                             QString(), QStringLiteral("、")};
        QString text;
        while (text.size() < characters) {
            for (int n = 1 + below(12); n > 0; --n)
                text += cjk();
            text += separators[below(5)];
        }
        return text;
    }

    // Words, CJK, kana, hangul, full-width letters, accents written both
    // ways, ligatures, format characters and marks, with and without
    // separators between them.
    QString mixed(int pieces)
    {
        static const QString kinds[] = {
            QStringLiteral("カタカナ"), QStringLiteral("ひらがな"), QStringLiteral("한국어"), QStringLiteral("ＷＩＤＥ５"),
            QStringLiteral("cafe\u0301"), QStringLiteral("café"), QStringLiteral("\uFB01nd"), QStringLiteral("soft\u00ADware"),
            QStringLiteral("明\u0301"), QStringLiteral("ｶﾞｷﾞ"), QStringLiteral("\u3300"), QStringLiteral("①②"),
            QStringLiteral("\U00020000\U00020001"), QStringLiteral("\uFFFD"), QStringLiteral("ー々")};
        static const QString separators[] = {QStringLiteral(" "), QString(), QStringLiteral("-"),
                                             QStringLiteral("，"), QStringLiteral("\n")};
        QString text;
        for (int i = 0; i < pieces; ++i) {
            switch (below(3)) {
            case 0:
                text += word();
                break;
            case 1:
                text += cjk();
                text += cjk();
                break;
            default:
                text += kinds[below(15)];
                break;
            }
            text += separators[below(5)];
        }
        return text;
    }

    // Words longer than the 32768 bytes FTS5 keeps of a token, some equal
    // in those bytes and different after them.
    QString longWords(int count)
    {
        const QString stem(40000, QLatin1Char('x'));
        QString text;
        for (int i = 0; i < count; ++i)
            text += stem + QString::number(below(1000)) + QStringLiteral(" ") + cjk() + QStringLiteral(" ");
        return text;
    }

private:
    std::mt19937 random_;
};

// Terms that only text number `n` of a case holds: a word of fixed length
// (so that no marker is a prefix of another) and a run of three CJK
// characters from a block no body draws from.
QString markerWord(int n)
{
    QString word = QStringLiteral("qz");
    for (int i = 0; i < 3; ++i, n /= 26)
        word += QChar(static_cast<char16_t>('a' + n % 26));
    return word;
}

QString markerCjk(int n)
{
    const QChar run[] = {QChar(static_cast<char16_t>(0x9F00 + n % 64)), QChar(static_cast<char16_t>(0x9F40 + n / 64)),
                         QChar(static_cast<char16_t>(0x9F80))};
    return QString(run, 3);
}

QString marked(const QString& body, int n)
{
    return body + QLatin1Char(' ') + markerWord(n) + QLatin1Char(' ') + markerCjk(n);
}

struct ReplaceCase {
    const char* name;
    // The texts written under id 1, in order; an empty text has no marker.
    std::function<std::vector<QString>(TextMaker&)> texts;
};

class FtsReplace : public ::testing::TestWithParam<std::tuple<Engine, ReplaceCase>> {
protected:
    void SetUp() override
    {
        store_ = std::make_unique<FreshStore>(std::get<0>(GetParam()));
        if (!store_->unavailable().isEmpty())
            PG_UNAVAILABLE(store_->unavailable());
        env_ = std::make_unique<ScopedEnv>("QUILLBENCH_DB", store_->name());
    }

    void TearDown() override
    {
        env_.reset();
        store_.reset();
    }

    bool finds(FtsDbBase& index, const QString& query, int id)
    {
        QSet<int> ids;
        EXPECT_EQ(index.Search(query, ids, true), 1) << query.toStdString();
        return ids.contains(id);
    }

    std::unique_ptr<FreshStore> store_;
    std::unique_ptr<ScopedEnv> env_;
};

TEST_P(FtsReplace, IndexStaysConsistentAndForgetsReplacedTexts)
{
    TextMaker maker(2024);
    const std::vector<QString> texts = std::get<1>(GetParam()).texts(maker);
    const QString fixedText = QStringLiteral(" aa bb cc this ff");
    std::vector<int> markerOf;  // the marker each text carries, -1 for none
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE("text " + std::to_string(i) + " of " + std::to_string(texts.size()) + ", "
                     + std::to_string(texts[i].size()) + " UTF-16 units");
        // A new index object per write, as a new run of the program has.
        FtsDbBase index;
        ASSERT_TRUE(index.add(1, texts[i]));
        ASSERT_TRUE(index.add(2, fixedText));
        ASSERT_TRUE(ftsIndexIntact(*store_));

        // Each text carries its own marker unless it repeats the one before.
        const bool repeat = i > 0 && texts[i] == texts[i - 1];
        markerOf.push_back(texts[i].isEmpty() ? -1 : repeat ? markerOf.back() : static_cast<int>(i));
        for (std::size_t j = 0; j <= i; ++j) {
            const int m = markerOf[j];
            if (m < 0)
                continue;
            const bool current = m == markerOf[i];
            EXPECT_EQ(finds(index, markerWord(m), 1), current) << markerWord(m).toStdString();
            EXPECT_EQ(finds(index, markerCjk(m), 1), current) << markerCjk(m).toStdString();
        }
        EXPECT_TRUE(finds(index, QStringLiteral("this"), 2));
    }
}

std::vector<QString> markedTexts(const std::vector<QString>& bodies)
{
    std::vector<QString> texts;
    for (std::size_t i = 0; i < bodies.size(); ++i)
        texts.push_back(bodies[i].isNull() ? QString() : marked(bodies[i], static_cast<int>(i)));
    return texts;
}

INSTANTIATE_TEST_SUITE_P(
    Writes, FtsReplace,
    ::testing::Combine(bothEngines(), ::testing::Values(
        ReplaceCase{"FirstAdd", [](TextMaker& m) { return markedTexts({m.words(11)}); }},
        ReplaceCase{"ByShorterText", [](TextMaker& m) { return markedTexts({m.words(20001), m.words(11)}); }},
        ReplaceCase{"ByLongerText", [](TextMaker& m) { return markedTexts({m.words(11), m.words(20001)}); }},
        ReplaceCase{"ByEmptyTextAndBack",
                    [](TextMaker& m) { return markedTexts({m.words(11), QString(), m.words(11)}); }},
        ReplaceCase{"ByIdenticalText",
                    [](TextMaker& m) {
                        const QString text = marked(m.mixed(50), 0);
                        return std::vector<QString>{text, text};
                    }},
        ReplaceCase{"HundredThousandWordsAndMore",
                    [](TextMaker& m) { return markedTexts({m.words(100000), m.words(200001), m.words(100000)}); }},
        ReplaceCase{"RepeatedWords",
                    [](TextMaker& m) {
                        return markedTexts({m.repeatedWords(200001), m.repeatedWords(11), m.repeatedWords(100000)});
                    }},
        ReplaceCase{"CjkHeavy",
                    [](TextMaker& m) { return markedTexts({m.cjkRuns(300000), m.cjkRuns(30), m.cjkRuns(100000)}); }},
        ReplaceCase{"Mixed", [](TextMaker& m) { return markedTexts({m.mixed(100000), m.mixed(20), m.mixed(50000)}); }},
        ReplaceCase{"WordsBeyondTheTokenSize",
                    [](TextMaker& m) { return markedTexts({m.longWords(3), m.words(11), m.longWords(2)}); }},
        // As reported: twelve runs of texts of 11, 20,001 and 200,001 words.
        ReplaceCase{"TwelveRunsOfElevenTo200001Words",
                    [](TextMaker& m) {
                        std::vector<QString> bodies;
                        for (int run = 0; run < 12; ++run)
                            bodies.push_back(m.words(run % 3 == 0 ? 11 : run % 3 == 1 ? 20001 : 200001));
                        return markedTexts(bodies);
                    }})),
    EngineCaseName());

}  // namespace
