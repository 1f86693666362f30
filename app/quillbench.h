#pragma once

// The harness: a numbered menu of test commands for the note database.
// Each command is a member that takes no argument and returns nothing; the
// constructor binds commands 0 to 27 into the command table, and run() shows
// the menu, reads a number and runs the command under it, forever. Only
// command 0 (or the end of standard input at the menu) ends the process.
//
// The commands live in commands/, one file per record kind. The include
// direction is one way: commands/ includes this header and app/console.h
// to define the members below, and nothing in app/ includes commands/.

#include <QMap>

#include <functional>

class quillbench {
public:
    // With `timing`, each command is followed by its time on standard
    // error ("Time: 1.234 ms"), less the time it waited for input.
    explicit quillbench(bool timing = false);

    // Never returns.
    [[noreturn]] void run();

    // Clears the console, prints the menu and the prompt, reads a command
    // number and returns it; -1 when no number could be read.
    int showMenu();

    // 0: ends the process at once with status -1.
    [[noreturn]] void testQuit();

    // User parameters (commands/user_param_commands.cpp).
    void testAllUserParam();
    void testAddUserParam();
    void testModifyUserParam();
    void testDeleteUserParam();

    // Attachments (commands/attachment_commands.cpp).
    void testAllNoteAttachment();
    void testAddNoteAttachment();
    void testModifyNoteAttachment();
    void testDeleteNoteAttachment();

    // Contents (commands/content_commands.cpp).
    void testAllNoteContent();
    void testAddNoteContent();
    void testModifyNoteContent();
    void testDeleteNoteContent();

    // Notebooks (commands/notebook_commands.cpp).
    void testAllNoteBook();
    void testAddNoteBook();
    void testModifyNoteBook();
    void testDeleteNoteBook();

    // Notes (commands/note_commands.cpp).
    void testAllNote();
    void testAddNote();
    void testModifyNote();
    void testDeleteNote();
    void testMoveNote();
    void testCopyNote();

    // Users (commands/user_commands.cpp).
    void testAllUser();
    void testAddUser();
    void testModifyUser();
    void testDeleteUser();

    // Full-text search (commands/full_text_search_command.cpp).
    void testFullTextSearch();

    QMap<int, std::function<void()>> commands;
};
