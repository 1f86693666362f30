// fts_add_limited <max file bytes> <id> <word> <count>: puts <count> copies
// of <word> into the full-text index of the store file named by
// QUILLBENCH_DB, while no file of this process may grow beyond <max file
// bytes> (as on a full disk), and prints "added" or "failed".

#include "store/note_fts_db.h"
#include "store/singleton.h"

#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: fts_add_limited <max file bytes> <id> <word> <count>\n");
        return 2;
    }
    const QString word = QString::fromUtf8(argv[3]) + QLatin1Char(' ');
    const QString text = word.repeated(std::atoi(argv[4]));

    // A write past the limit then fails with EFBIG instead of a signal.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlim_t limit = std::strtoull(argv[1], nullptr, 10);
    const struct rlimit fileSize = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
        std::perror("setrlimit");
        return 2;
    }

    const bool added = Singleton<NoteFtsDB>::instance()->add(std::atoi(argv[2]), text);
    std::printf("%s\n", added ? "added" : "failed");
    return 0;
}
