#pragma once

// The command line. Without arguments quillbench runs the menu; --timing
// runs it with each command's time on standard error; --check (with
// --repair) checks (and mends) the store instead (app/store_check.h). It
// answers --help (-h) and --version (-v) and refuses everything else, and
// none of that opens or creates the store.

#include <QStringList>

#include <optional>

namespace command_line {

// Exit statuses besides the 255 of command 0 and of the end of input.
constexpr int answeredStatus = 0;  // --help or --version was answered
constexpr int usageStatus = 2;     // an argument was refused

// What the program is to do when answer() leaves it to run.
struct Mode {
    bool timing = false;  // --timing
    bool check = false;   // --check
    bool repair = false;  // --repair, only with --check
};

// Answers the command line `arguments` (the program's name first, as
// QCoreApplication::arguments() gives them). Returns nothing when there is
// nothing to answer and the menu should run. Otherwise prints the usage
// (--help) or the name and version (--version) to standard output, or one
// line naming the refused argument to standard error, and returns the exit
// status for the program to end with. Errors win over --help, and --help
// over --version. `mode` receives the options that run the program.
std::optional<int> answer(const QStringList& arguments, Mode& mode);

}  // namespace command_line
