// Store files that the operator's account may not use: the program says so
// in one line naming the file, every command reports its failure, and the
// file is left as it was. Root reads and writes whatever the modes say, so
// when the suite runs as root the program is run as the user nobody.

#include "support/quillbench_process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr uid_t nobody = 65534;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs quillbench on `input` with the store at `dbPath`, as the current
// user, or as nobody when that is root.
ProcessResult runAsOrdinaryUser(const QByteArray& input, const QString& dbPath)
{
    QTemporaryDir io;
    const QByteArray in = QFile::encodeName(io.filePath(QStringLiteral("in")));
    const QByteArray out = QFile::encodeName(io.filePath(QStringLiteral("out")));
    const QByteArray err = QFile::encodeName(io.filePath(QStringLiteral("err")));
    const QByteArray db = QFile::encodeName(dbPath);
    QFile inFile(QString::fromLocal8Bit(in));
    if (!inFile.open(QIODevice::WriteOnly) || inFile.write(input) != input.size())
        return {};
    inFile.close();

    // Everything the child needs is prepared before fork(): after it, the
    // child only opens, duplicates, drops privileges and executes.
    std::vector<std::string> environment = {"QUILLBENCH_DB=" + db.toStdString()};
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry(*variable);
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "QUILLBENCH_DB" && name != "LC_ALL" && name != "LC_CTYPE" && name != "LANG" &&
            name != "QT_MESSAGE_PATTERN" && name != "QT_LOGGING_RULES")
            environment.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* const argv[] = {const_cast<char*>("quillbench"), nullptr};

    const pid_t child = fork();
    if (child == 0) {
        const int inFd = open(in.constData(), O_RDONLY);
        const int outFd = open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = open(err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (inFd < 0 || outFd < 0 || errFd < 0 || dup2(inFd, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0)
            _exit(126);
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
            _exit(126);
        execve(QUILLBENCH_BINARY, argv, envp.data());
        _exit(127);
    }

    ProcessResult result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    result.finished = ended == child;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readAll(QString::fromLocal8Bit(out));
    result.err = readAll(QString::fromLocal8Bit(err));
    return result;
}

class Permissions : public ::testing::Test {
protected:
    Permissions()
    {
        // Everyone may pass through the folder; the modes under test are
        // those of the store file and of its own folder.
        chmod(QFile::encodeName(dir.path()).constData(), 0755);
    }

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    static void expectOnlyProblemsAbout(const QByteArray& err, const QString& dbPath, const QByteArray& reason,
                                        const QList<QByteArray>& ownLines)
    {
        const QByteArray problem = "quillbench: " + QFile::encodeName(dbPath) + ": ";
        QList<QByteArray> lines = err.split('\n');
        ASSERT_EQ(lines.takeLast(), QByteArray());
        int problems = 0;
        for (const QByteArray& line : lines) {
            if (line.startsWith(problem)) {
                ++problems;
                EXPECT_TRUE(line.contains(reason)) << line.toStdString();
            } else {
                EXPECT_TRUE(ownLines.contains(line)) << line.toStdString();
            }
        }
        EXPECT_GT(problems, 0);
    }

    QTemporaryDir dir;
};

TEST_F(Permissions, AnUnreadableStoreFileIsReportedAndKept)
{
    const QString db = path("notes.db");
    ProcessResult r = runQuillbench("18\n0\n", db);
    ASSERT_EQ(r.out, transcript({"插入数据成功，lastNoteBookId = 1id = 1\n"}));
    ASSERT_EQ(chmod(QFile::encodeName(db).constData(), 0), 0);
    const QByteArray before = readAll(db);

    r = runAsOrdinaryUser("17\n1\n18\n0\n", db);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, transcript({"请输入笔记本ID: ", "插入数据失败, ret = -1\n"}));
    expectOnlyProblemsAbout(r.err, db, "Permission denied", {"total recoard:  0"});

    chmod(QFile::encodeName(db).constData(), 0600);
    EXPECT_EQ(readAll(db), before);
}

TEST_F(Permissions, AFolderWithoutWriteAccessGetsNoStoreFile)
{
    const QString folder = path("store");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0555), 0);
    const QString db = folder + QStringLiteral("/notes.db");

    const ProcessResult r = runAsOrdinaryUser("14\n0\n", db);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, transcript({"插入数据失败, ret = -1\n"}));
    expectOnlyProblemsAbout(r.err, db,
                            "cannot create the store file in folder " + QFile::encodeName(folder)
                                + ": Permission denied",
                            {});
    EXPECT_FALSE(QFile::exists(db));
    chmod(QFile::encodeName(folder).constData(), 0755);
}

}  // namespace
