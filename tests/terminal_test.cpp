// The harness on a real (pseudo-)terminal: the screen is cleared before the
// menu, the pause takes one key without Enter and without echo, and a signal
// that ends the program at the pause leaves the terminal as it found it.

#include "support/quillbench_process.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Reads from the terminal until `marker` has appeared (returns all read so
// far) or ten seconds have passed (returns what was read, marker missing).
std::string readUntil(int fd, const std::string& marker)
{
    std::string seen;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (seen.find(marker) == std::string::npos && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        seen.append(buffer, static_cast<size_t>(got));
    }
    return seen;
}

// Waits until the program has put the terminal into key-at-a-time mode.
bool waitForRawMode(int fd)
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        termios t{};
        if (tcgetattr(fd, &t) == 0 && !(t.c_lflag & ICANON))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void typeText(int fd, const std::string& text)
{
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Starts the program on a new pseudo-terminal whose controlling side is
// `terminal`; returns the child's process id (-1 when forkpty failed). A
// signal whose default action dumps core writes no core file.
pid_t startOnTerminal(const ScratchStore& store, int& terminal)
{
    const std::string db = store.path().toStdString();
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        setenv("QUILLBENCH_DB", db.c_str(), 1);
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG", "QT_MESSAGE_PATTERN"})
            unsetenv(name);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        execl(QUILLBENCH_BINARY, "quillbench", static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

// Waits for the child to end and returns its wait status; kills it and
// returns nothing after ten seconds.
std::optional<int> waitForEnd(pid_t child, int terminal)
{
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (waitpid(child, &status, WNOHANG) == child)
            return status;
        // Keep draining the terminal so that the program never blocks on it.
        pollfd p{terminal, POLLIN, 0};
        char buffer[4096];
        if (poll(&p, 1, 50) > 0 && read(terminal, buffer, sizeof buffer) <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return std::nullopt;
}

const std::string menuPrompt = "你需要的操作: ";
const std::string pausePrompt = "请按任意键继续. . .";

TEST(Terminal, ClearsTheScreenAndTakesOneKeyAtThePause)
{
    ScratchStore store;
    int terminal = -1;
    const pid_t child = startOnTerminal(store, terminal);
    ASSERT_GE(child, 0);

    const std::string clear = "\x1b[H\x1b[2J";
    const std::string& prompt = menuPrompt;
    const std::string first = readUntil(terminal, prompt);
    ASSERT_NE(first.find(prompt), std::string::npos) << first;
    EXPECT_EQ(first.rfind(clear, 0), 0u) << "the screen is cleared before the menu";

    typeText(terminal, "28\r");
    const std::string& pause = pausePrompt;
    const std::string notFound = readUntil(terminal, pause);
    ASSERT_NE(notFound.find("你输入的命令没有找到" + pause), std::string::npos) << notFound;
    ASSERT_TRUE(waitForRawMode(terminal));

    // One key, no Enter: the menu comes back, and the key was neither echoed
    // nor left behind for the next read.
    typeText(terminal, "x");
    const std::string again = readUntil(terminal, prompt);
    ASSERT_NE(again.find(prompt), std::string::npos) << again;
    EXPECT_EQ(again.rfind("\r\n" + clear, 0), 0u) << again;
    EXPECT_EQ(again.find('x'), std::string::npos);

    termios t{};
    ASSERT_EQ(tcgetattr(terminal, &t), 0);
    EXPECT_TRUE(t.c_lflag & ICANON) << "the terminal's settings are restored";
    EXPECT_TRUE(t.c_lflag & ECHO);

    typeText(terminal, "0\r");
    const std::optional<int> status = waitForEnd(child, terminal);
    ASSERT_TRUE(status) << "the program did not end after 0";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 255);
    close(terminal);
}

// A signal that ends the program while the pause holds the terminal in
// key-at-a-time mode: sent from outside (kill) or typed as the terminal's
// interrupt or quit character, which the pause reads as bytes.
struct SignalAtPause {
    const char* name;
    int signal;
    const char* typed;  // nullptr: sent with kill()
};

const SignalAtPause signalsAtPause[] = {
    {"SIGTERM", SIGTERM, nullptr},
    {"SIGHUP", SIGHUP, nullptr},
    {"SIGQUIT", SIGQUIT, nullptr},
    {"SIGINT", SIGINT, nullptr},
    {"Ctrl-C", SIGINT, "\x03"},
    {"Ctrl-\\", SIGQUIT, "\x1c"},
};

bool sameSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag
           && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(Terminal, ASignalAtThePauseRestoresTheTerminalAndEndsTheProgramAsIfUnhandled)
{
    for (const SignalAtPause& c : signalsAtPause) {
        SCOPED_TRACE(c.name);
        ScratchStore store;
        int terminal = -1;
        const pid_t child = startOnTerminal(store, terminal);
        ASSERT_GE(child, 0);

        const std::string first = readUntil(terminal, menuPrompt);
        ASSERT_NE(first.find(menuPrompt), std::string::npos) << first;
        termios before{};
        ASSERT_EQ(tcgetattr(terminal, &before), 0);
        ASSERT_TRUE(before.c_lflag & ICANON);

        typeText(terminal, "28\r");
        const std::string paused = readUntil(terminal, pausePrompt);
        ASSERT_NE(paused.find(pausePrompt), std::string::npos) << paused;
        ASSERT_TRUE(waitForRawMode(terminal));

        if (c.typed) {
            typeText(terminal, c.typed);
        } else {
            ASSERT_EQ(kill(child, c.signal), 0);
        }
        const std::optional<int> status = waitForEnd(child, terminal);
        ASSERT_TRUE(status) << "the program did not end";
        EXPECT_TRUE(WIFSIGNALED(*status)) << "wait status " << *status;
        if (WIFSIGNALED(*status)) {
            EXPECT_EQ(WTERMSIG(*status), c.signal) << strsignal(WTERMSIG(*status));
        }

        termios after{};
        ASSERT_EQ(tcgetattr(terminal, &after), 0);
        EXPECT_TRUE(sameSettings(after, before))
            << std::hex << "lflag before " << before.c_lflag << ", after " << after.c_lflag;
        close(terminal);
    }
}

}  // namespace
