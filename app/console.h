#pragma once

// The console: everything the harness and its commands read from the
// operator and write back. Texts are written in the console's encoding, GBK
// or UTF-8 (see encoding()), to standard output; the debug stream (qDebug())
// goes to standard error in the same encoding once installDebugStream() ran.

#include <QString>

#include <string>

namespace console {

enum class Encoding { Utf8, Gbk };

// The console's encoding, decided from the environment alone: GBK when the
// first of LC_ALL, LC_CTYPE, LANG that is set and non-empty names the GBK,
// GB2312 or GB18030 codeset (any case), UTF-8 otherwise. Decided once.
Encoding encoding();
Encoding encodingFor(const char* lcAll, const char* lcCtype, const char* lang);

// Text to and from the console's encoding. Bytes that are not valid in the
// encoding decode to U+FFFD; the rest of the text is kept.
std::string encode(const QString& text);
QString decode(const std::string& bytes);

// Routes qDebug() and the other Qt messages to standard error, in the
// console's encoding, with Qt's message format (by default the message
// alone), and keeps debug messages enabled in every build.
void installDebugStream();

// Debug messages wait in memory until the next write to standard output,
// the next read, 64 KB of them or the end of the process; this writes out
// the ones waiting now.
void flushDebug();

// Sends `text` as one debug message, the same message as qDebug() << text
// (in double quotes, Qt's escapes), the common plain-ASCII case faster.
void debugQuoted(const QString& text);

// Writes `text` (a prompt, or a result that has no line end) and flushes.
void write(const QString& text);
// Writes `text`, then `number` in decimal when given, then a line end, and
// flushes.
void writeLine(const QString& text = QString());
void writeLine(const QString& text, qint64 number);

// Writes `text` and a line end to standard error and flushes (for the few
// lines that are not debug messages).
void writeErrorLine(const QString& text);

// Clears the screen when standard output is a terminal; writes nothing
// otherwise.
void clearScreen();

// Prints the press-a-key prompt. On a terminal, waits for one key (no echo,
// no Enter needed), then ends the line; otherwise ends the line at once and
// reads nothing, leaving scripted input to the commands. The terminal's
// interrupt and quit characters are not keys: they end the program with
// SIGINT and SIGQUIT. Whatever ends the program during the wait (those, or
// SIGINT, SIGQUIT, SIGTERM or SIGHUP from outside) first puts the terminal
// back as it was; the program then dies of the signal as if it had no
// handler.
void waitForKey();

// Reads one whole number: leading blanks and line ends are skipped, then an
// optional sign and digits; what follows stays unread. Returns -1 unless a
// number that fits in 32 bits was read. After a read that yielded no number
// the rest of that line is dropped, so that the next read works.
int readNumber();

// How long, in all, the reads of standard input have waited (nanoseconds).
qint64 inputWaitNanoseconds();

// True when the last readNumber() found no number because standard input
// had ended.
bool inputEnded();

// Reads one character and drops it (the line end left after a number); a
// CR followed by LF is one line end and both are dropped.
void skipCharacter();
// Reads the rest of the current line, without its line end, decoded from
// the console's encoding. Empty once input has ended.
QString readLine();

}  // namespace console
