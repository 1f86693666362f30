// fts_add_and_die <id> <text>: puts the text into the full-text index of the
// store file named by QUILLBENCH_DB, prints "added" or "failed", and then
// kills itself at once, without closing anything, as a crash would.

#include "store/note_fts_db.h"
#include "store/singleton.h"

#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: fts_add_and_die <id> <text>\n");
        return 2;
    }
    const bool added = Singleton<NoteFtsDB>::instance()->add(std::atoi(argv[1]), QString::fromUtf8(argv[2]));
    std::printf("%s\n", added ? "added" : "failed");
    std::fflush(stdout);
    std::raise(SIGKILL);
    return 1;
}
