// Adds notes to the store named by QUILLBENCH_DB, one operation each, and
// prints every identifier the service acknowledged on its own line as soon
// as addNote has returned it ("fail" for a failed add).
//
//   store_writer <count>   adds <count> notes; 0 adds until killed

#include "store/note_db.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: store_writer <count>\n");
        return 2;
    }
    const long count = std::strtol(argv[1], nullptr, 10);
    NoteDB db;
    for (long i = 0; count == 0 || i < count; ++i) {
        auto note = QSharedPointer<Note>::create();
        note->noteBookId = 1;
        note->title = QStringLiteral("note %1 of writer").arg(i);
        note->createTime = QDateTime::currentDateTime();
        const int id = db.addNote(note);
        if (id > 0)
            std::printf("%d\n", id);
        else
            std::printf("fail\n");
        std::fflush(stdout);
    }
    return 0;
}
