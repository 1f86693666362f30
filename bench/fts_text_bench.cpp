// The full-text scanner's time (store/fts/scanner.h) on texts of 1, 5 and
// 10 MB of UTF-8: plain ASCII words, Chinese, and inputs that once made the
// normaliser quadratic. Printed as a table of milliseconds and MB/s; the
// time should grow in step with the size in every row.
//
//   build/bench/fts_text_bench [kilobytes...]   (default 1024 5120 10240)

#include "store/fts/scanner.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

class Counter : public store::FtsTokenSink {
public:
    bool token(const store::FtsToken&) override
    {
        ++tokens;
        return true;
    }
    long tokens = 0;
};

// `unit` repeated (after `head`) until the text has `bytes` bytes or more.
QByteArray fill(const QString& head, const QString& unit, int bytes)
{
    const QByteArray u = unit.toUtf8();
    QByteArray text = head.toUtf8();
    text.reserve(bytes + u.size());
    while (text.size() < bytes)
        text += u;
    return text;
}

struct Input {
    const char* name;
    QString head;
    QString unit;
};

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<Input> inputs = {
        {"ASCII words", QString(), QStringLiteral("lorem ipsum dolor sit amet ")},
        {"Chinese", QString(), QStringLiteral("床前明月光，疑是地上霜。")},
        {"a + U+0301 U+0323 ...", QStringLiteral("a"), QStringLiteral("\u0301\u0323")},
        {"a + U+0301 U+0323 CGJ ...", QStringLiteral("a"), QStringLiteral("\u0301\u0323\u034F")},
        {"c + U+0F73 ...", QStringLiteral("c"), QStringLiteral("\u0F73")},
        {"U+FDFA ...", QString(), QStringLiteral("\uFDFA")},
        {"Å + é ...", QStringLiteral("\u00C5"), QStringLiteral("\u00E9")},
        {"ß and İ words", QString(), QStringLiteral("Straße İSTANBUL groß ")},
    };
    std::vector<int> sizes;  // in KB
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {1024, 5120, 10240};

    std::printf("%-28s", "input");
    for (int kb : sizes)
        std::printf(" %8d KB %8s", kb, "MB/s");
    std::printf("\n");
    for (const Input& input : inputs) {
        std::printf("%-28s", input.name);
        for (int kb : sizes) {
            const QByteArray text = fill(input.head, input.unit, kb << 10);
            Counter counter;
            QElapsedTimer timer;
            timer.start();
            store::scanFtsText(text.constData(), static_cast<std::size_t>(text.size()), counter);
            const qint64 ns = timer.nsecsElapsed();
            const double ms = static_cast<double>(ns) / 1e6;
            std::printf(" %8.1f ms %8.1f", ms, static_cast<double>(text.size()) / (1 << 20) / (ms / 1000));
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    return 0;
}
