// What the first text a process cuts into tokens costs, against the same
// text cut again: the difference is what the scanner sets up on first use
// (its character classes; ICU's normaliser and property data). Each run is
// a child process of its own (fork, so nothing of an earlier run is set up
// yet), which cuts the text twice and reports both times. Printed per
// text: the median and best of the runs, in milliseconds.
//
//   build/bench/fts_first_scan_bench [runs]   (default 21)

#include "store/fts/scanner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class CountingSink : public store::FtsTokenSink {
public:
    bool token(const store::FtsToken&) override
    {
        ++tokens;
        return true;
    }
    long tokens = 0;
};

double scanMs(const std::string& text)
{
    CountingSink sink;
    const auto start = std::chrono::steady_clock::now();
    store::scanFtsText(text.data(), text.size(), sink);
    const auto end = std::chrono::steady_clock::now();
    if (sink.tokens == 0)
        std::abort();  // every text below holds tokens
    return std::chrono::duration<double, std::milli>(end - start).count();
}

struct Times {
    double first;
    double again;
};

// One fresh process: the text cut twice.
bool runChild(const std::string& text, Times& times)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return false;
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        close(pipeFds[0]);
        Times t{};
        t.first = scanMs(text);
        t.again = scanMs(text);
        const ssize_t written = write(pipeFds[1], &t, sizeof t);
        _exit(written == static_cast<ssize_t>(sizeof t) ? 0 : 1);
    }
    close(pipeFds[1]);
    const ssize_t got = read(pipeFds[0], &times, sizeof times);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got == static_cast<ssize_t>(sizeof times) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 21;
    if (runs < 1) {
        std::fprintf(stderr, "usage: fts_first_scan_bench [runs]\n");
        return 2;
    }
    struct Text {
        const char* name;
        std::string utf8;
    };
    const Text texts[] = {
        {"ASCII words", "lorem ipsum dolor sit amet"},
        {"Chinese (plane 0)", "床前明月光，疑是地上霜。"},
        {"planes 0 to 3", "Qt5开发 don't \xF0\x9F\x98\x80 \xF0\xA0\x80\x80\xF0\xB0\x80\x80 ❤"},
    };
    std::printf("%d fresh processes per text; ms to cut the text the first time and again\n", runs);
    std::printf("%-20s | %12s %12s | %12s %12s\n", "text", "first median", "first best", "again median",
                "again best");
    for (const Text& text : texts) {
        std::vector<double> first;
        std::vector<double> again;
        for (int i = 0; i < runs; ++i) {
            Times times{};
            if (!runChild(text.utf8, times)) {
                std::fprintf(stderr, "fts_first_scan_bench: a run failed\n");
                return 1;
            }
            first.push_back(times.first);
            again.push_back(times.again);
        }
        std::printf("%-20s | %12.3f %12.3f | %12.3f %12.3f\n", text.name, median(first),
                    *std::min_element(first.begin(), first.end()), median(again),
                    *std::min_element(again.begin(), again.end()));
    }
    return 0;
}
