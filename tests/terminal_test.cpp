// The harness on a real (pseudo-)terminal: the screen is cleared before the
// menu, and the pause takes one key without Enter and without echo.

#include "support/quillbench_process.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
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

TEST(Terminal, ClearsTheScreenAndTakesOneKeyAtThePause)
{
    ScratchStore store;
    const std::string db = store.path().toStdString();
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("QUILLBENCH_DB", db.c_str(), 1);
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG", "QT_MESSAGE_PATTERN"})
            unsetenv(name);
        execl(QUILLBENCH_BINARY, "quillbench", static_cast<char*>(nullptr));
        _exit(127);
    }

    const std::string clear = "\x1b[H\x1b[2J";
    const std::string prompt = "你需要的操作: ";
    const std::string first = readUntil(terminal, prompt);
    ASSERT_NE(first.find(prompt), std::string::npos) << first;
    EXPECT_EQ(first.rfind(clear, 0), 0u) << "the screen is cleared before the menu";

    typeText(terminal, "28\r");
    const std::string pause = "请按任意键继续. . .";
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
    int status = 0;
    pid_t ended = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        // Keep draining the terminal so that the program never blocks on it.
        pollfd p{terminal, POLLIN, 0};
        char buffer[4096];
        if (poll(&p, 1, 50) > 0 && read(terminal, buffer, sizeof buffer) <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the program did not end after 0";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    close(terminal);
}

}  // namespace
