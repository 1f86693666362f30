#pragma once

// Runs the built quillbench program the way an operator's script would:
// standard input from a byte string, a controlled environment, and standard
// output, debug output (standard error) and exit status collected.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QProcess;

struct ProcessResult {
    QByteArray out;
    QByteArray err;
    int exitCode = -1;
    bool finished = false;  // false: it had to be killed after the timeout
};

// A fresh temporary folder for a store file that no other test sees.
class ScratchStore {
public:
    ScratchStore();
    QString path() const { return dir_.filePath(QStringLiteral("notes.db")); }
    QString dir() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// Environment variables to set for one run; a null value removes the
// variable. The locale variables, QT_MESSAGE_PATTERN and QT_LOGGING_RULES
// are removed unless given here, so runs are the same on every machine.
using Environment = QMap<QString, QString>;

ProcessResult runQuillbench(const QByteArray& input, const QString& dbPath, const Environment& extra = {},
                            int timeoutMs = 60000);

// The same for `program` (a built or installed quillbench) given the
// command-line `arguments`.
ProcessResult runProgram(const QString& program, const QStringList& arguments, const QByteArray& input,
                         const QString& dbPath, const Environment& extra = {}, int timeoutMs = 60000);

// Starts the built quillbench in the same controlled environment and
// leaves it running, for a test that feeds it one command at a time; null
// (the test failed) when it did not start.
std::unique_ptr<QProcess> startQuillbench(const QString& dbPath, const Environment& extra = {});

// The menu as the program prints it, in UTF-8, with the prompt: the
// golden file tests/golden/menu.txt.
QByteArray menuText();

// A whole pass of the loop for a command: menu, prompt, the line end after
// the typed number. Commands' output follows.
QByteArray menuPass();

// What ends every pass: the press-a-key prompt and its line end.
QByteArray pauseText();

// How the debug stream shows a text item: in double quotes, with Qt's
// escapes, as one message with its line end.
QByteArray debugLine(const QString& text);

// The standard output of a run that ran the commands whose own outputs are
// given, in order, and then quit: each command's output stands between a
// menu pass and the pause.
QByteArray transcript(const QList<QByteArray>& commandOutputs);

#include <ostream>

// Test failures show byte strings as text.
inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << "\n«" << bytes.toStdString() << "»";
}
