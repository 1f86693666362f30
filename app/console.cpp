#include "app/console.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTextCodec>

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <limits>
#include <utility>

namespace console {

namespace {

// Set by readNumber() when its read found no number because input had ended.
bool endOfInput = false;

bool namesGbkCodeset(const char* locale)
{
    // A locale reads language_territory.codeset@modifier; only the codeset
    // matters here.
    const QByteArray name(locale);
    const int dot = name.indexOf('.');
    if (dot < 0)
        return false;
    QByteArray codeset = name.mid(dot + 1);
    const int at = codeset.indexOf('@');
    if (at >= 0)
        codeset.truncate(at);
    codeset = codeset.toLower().replace("-", "").replace("_", "");
    return codeset == "gbk" || codeset == "gb2312" || codeset == "gb18030";
}

// GB18030 writes every GBK character with GBK's own bytes and can still
// represent the characters that GBK lacks instead of dropping them.
QTextCodec* gbkCodec()
{
    static QTextCodec* const codec = QTextCodec::codecForName("GB18030");
    return codec;
}

// Debug messages wait here, in the console's encoding, until the next
// write to standard output, the next read, a full buffer, a warning or the
// end of the process: a listing of many records is then a few writes, not
// one a line, and what the operator sees keeps its order. A warning (a
// failure, or the progress of a long wait) is shown at once.
std::string pendingDebug;
constexpr std::size_t pendingDebugLimit = 64 * 1024;

}  // namespace

void flushDebug()
{
    if (pendingDebug.empty())
        return;
    std::cerr.write(pendingDebug.data(), static_cast<std::streamsize>(pendingDebug.size()));
    std::cerr.flush();
    pendingDebug.clear();
}

namespace {

void writeBytes(const std::string& bytes)
{
    flushDebug();
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void writeDebugMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    pendingDebug += encode(qFormatLogMessage(type, context, message));
    pendingDebug += '\n';
    if (pendingDebug.size() >= pendingDebugLimit || type != QtDebugMsg)
        flushDebug();
    if (type == QtFatalMsg)
        std::abort();
}

// The signals that end the program by default and may be sent to it while
// the key wait holds the terminal in key-at-a-time mode. (Typed at the
// terminal, the interrupt and quit characters arrive as bytes instead; see
// signalTypedAs().)
const int endingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// The terminal's settings from before the key wait, for the signal handler.
termios settingsBeforeKeyWait{};

// Puts the terminal back as it was, then lets the signal take its default
// course: the handler is set back to the default and the signal raised
// again, and since it stays blocked until the handler returns, the process
// ends (or dumps core) exactly as if it had never been caught.
void restoreTerminalAndRaise(int signal)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &settingsBeforeKeyWait);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    raise(signal);
}

// Key-at-a-time mode on the terminal on standard input for the lifetime of
// the object: no echo, no Enter, and the interrupt and quit characters
// arrive as bytes. A signal among endingSignals restores the terminal
// before it ends the program; a signal the program ignores stays ignored.
class KeyAtATime {
public:
    KeyAtATime()
    {
        if (tcgetattr(STDIN_FILENO, &settingsBeforeKeyWait) != 0)
            return;
        struct sigaction restoring {};
        restoring.sa_handler = restoreTerminalAndRaise;
        sigemptyset(&restoring.sa_mask);
        for (int signal : endingSignals)
            sigaddset(&restoring.sa_mask, signal);
        for (std::size_t i = 0; i < std::size(endingSignals); ++i) {
            sigaction(endingSignals[i], nullptr, &previous_[i]);
            if (previous_[i].sa_handler == SIG_DFL)
                sigaction(endingSignals[i], &restoring, nullptr);
        }
        handlersSet_ = true;
        termios raw = settingsBeforeKeyWait;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }

    ~KeyAtATime()
    {
        if (active_)
            tcsetattr(STDIN_FILENO, TCSANOW, &settingsBeforeKeyWait);
        if (handlersSet_) {
            for (std::size_t i = 0; i < std::size(endingSignals); ++i)
                sigaction(endingSignals[i], &previous_[i], nullptr);
        }
    }

    KeyAtATime(const KeyAtATime&) = delete;
    KeyAtATime& operator=(const KeyAtATime&) = delete;

    bool active() const { return active_; }

private:
    struct sigaction previous_[std::size(endingSignals)] {};
    bool handlersSet_ = false;
    bool active_ = false;
};

// The signal that `key` would have sent under the terminal's own settings
// (its interrupt or quit character, Ctrl-C or Ctrl-\ by default); 0 for any
// other key.
int signalTypedAs(char key)
{
    const termios& before = settingsBeforeKeyWait;
    if (!(before.c_lflag & ISIG))
        return 0;
    for (const auto& [character, signal] : {std::pair{VINTR, SIGINT}, std::pair{VQUIT, SIGQUIT}}) {
        const cc_t typed = before.c_cc[character];
        if (typed != _POSIX_VDISABLE && key == static_cast<char>(typed))
            return signal;
    }
    return 0;
}

// Reads one key from the terminal on standard input: no echo, no Enter.
// The interrupt and quit characters still end the program with their
// signals, once the terminal is restored.
void readOneKey()
{
    int typedSignal = 0;
    {
        const KeyAtATime keyMode;
        if (!keyMode.active())
            return;
        // One key may arrive as several bytes (an arrow key's escape
        // sequence); one read takes them together.
        char key[16];
        ssize_t got;
        do {
            got = ::read(STDIN_FILENO, key, sizeof key);
        } while (got < 0 && errno == EINTR);
        if (got > 0)
            typedSignal = signalTypedAs(key[0]);
    }
    if (typedSignal != 0)
        std::raise(typedSignal);
}

}  // namespace

Encoding encodingFor(const char* lcAll, const char* lcCtype, const char* lang)
{
    for (const char* locale : {lcAll, lcCtype, lang}) {
        if (locale && *locale)
            return namesGbkCodeset(locale) ? Encoding::Gbk : Encoding::Utf8;
    }
    return Encoding::Utf8;
}

Encoding encoding()
{
    static const Encoding decided =
        encodingFor(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
    return decided;
}

std::string encode(const QString& text)
{
    const QByteArray bytes = encoding() == Encoding::Gbk ? gbkCodec()->fromUnicode(text) : text.toUtf8();
    return bytes.toStdString();
}

QString decode(const std::string& bytes)
{
    if (encoding() == Encoding::Gbk)
        return gbkCodec()->toUnicode(bytes.data(), static_cast<int>(bytes.size()));
    return QString::fromStdString(bytes);
}

void installDebugStream()
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
    qInstallMessageHandler(writeDebugMessage);
    // Registered before any service exists, so it runs after their
    // destructors, which may still report.
    static const bool flushAtExit = std::atexit(flushDebug) == 0;
    (void)flushAtExit;
}

void debugQuoted(const QString& text)
{
    const QChar* begin = text.constData();
    const QChar* end = begin + text.size();
    // One pass without branches (the compiler can do it many characters at
    // a time): anything outside printable ASCII, and how many '"' and '\'.
    const auto* units = reinterpret_cast<const ushort*>(begin);
    const int size = text.size();
    unsigned outside = 0;
    int escapes = 0;
    for (int i = 0; i < size; ++i) {
        const ushort u = units[i];
        outside |= unsigned(ushort(u - 0x20) > 0x5e);
        escapes += int(u == '"') + int(u == '\\');
    }
    if (outside) {
        qDebug() << text;
        return;
    }
    // Plain printable ASCII: QDebug's quoted form escapes '"' and '\' only.
    QString quoted;
    quoted.reserve(text.size() + escapes + 2);
    quoted += QLatin1Char('"');
    const QChar* plain = begin;
    for (const QChar* c = begin; escapes > 0 && c != end; ++c) {
        if (*c != QLatin1Char('"') && *c != QLatin1Char('\\'))
            continue;
        quoted.append(plain, int(c - plain));
        quoted += QLatin1Char('\\');
        plain = c;
        --escapes;
    }
    quoted.append(plain, int(end - plain));
    quoted += QLatin1Char('"');
    qDebug().noquote() << quoted;
}

void write(const QString& text)
{
    writeBytes(encode(text));
    std::cout.flush();
}

void writeLine(const QString& text)
{
    writeBytes(encode(text));
    std::cout << std::endl;
}

void writeLine(const QString& text, qint64 number)
{
    writeBytes(encode(text));
    std::cout << number << std::endl;
}

void writeErrorLine(const QString& text)
{
    flushDebug();
    std::string line = encode(text);
    line += '\n';
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cerr.flush();
}

void clearScreen()
{
    if (!isatty(STDOUT_FILENO))
        return;
    // Cursor home, erase the screen, erase the scroll-back.
    flushDebug();
    std::cout << "\x1b[H\x1b[2J\x1b[3J" << std::flush;
}

void waitForKey()
{
    write(QStringLiteral("请按任意键继续. . ."));
    if (isatty(STDIN_FILENO))
        readOneKey();
    writeLine();
}

namespace {

qint64 inputWaited = 0;

// Adds the time from its making to its end to inputWaited.
class InputWait {
public:
    InputWait() { clock_.start(); }
    ~InputWait() { inputWaited += clock_.nsecsElapsed(); }
    InputWait(const InputWait&) = delete;
    InputWait& operator=(const InputWait&) = delete;

private:
    QElapsedTimer clock_;
};

}  // namespace

qint64 inputWaitNanoseconds()
{
    return inputWaited;
}

int readNumber()
{
    flushDebug();
    const InputWait wait;
    endOfInput = false;
    int value = -1;
    if (std::cin >> value)
        return value;
    // Nothing usable was read: a non-digit came first, the number did not
    // fit in 32 bits, or input ended. Recover the stream so that the next
    // read works, and drop the rest of the offending line.
    endOfInput = std::cin.eof();
    std::cin.clear();
    if (!endOfInput)
        std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    return -1;
}

bool inputEnded()
{
    return endOfInput;
}

void skipCharacter()
{
    flushDebug();
    const InputWait wait;
    const auto character = std::cin.get();
    if (character == std::char_traits<char>::eof())
        std::cin.clear();
    else if (character == '\r' && std::cin.peek() == '\n')
        std::cin.get();  // CR LF: one line end
}

QString readLine()
{
    flushDebug();
    const InputWait wait;
    std::string line;
    if (!std::getline(std::cin, line))
        std::cin.clear();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return decode(line);
}

}  // namespace console
