// What a user installs: `cmake --install` puts the program and its manual
// page under a prefix and the installed program runs; the manual page
// formats without a warning and states what --help states; `cpack -G DEB`
// makes a package holding both, with dependencies read from the binary.

#include "support/quillbench_process.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct Outcome {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a tool to its end (in at most two minutes).
Outcome runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    Outcome outcome;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(5000);
        outcome.err = "did not finish: " + process.errorString().toUtf8();
        return outcome;
    }
    outcome.out = process.readAllStandardOutput();
    outcome.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit)
        outcome.exitCode = process.exitCode();
    return outcome;
}

const QString manPage = QStringLiteral(QUILLBENCH_BUILD_DIR "/quillbench.1");

TEST(Install, InstallsTheProgramAndItsManualPageUnderThePrefix)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    const Outcome install = runTool(QStringLiteral(QUILLBENCH_CMAKE),
                                    {QStringLiteral("--install"), QStringLiteral(QUILLBENCH_BUILD_DIR),
                                     QStringLiteral("--prefix"), prefix.path()});
    ASSERT_EQ(install.exitCode, 0) << install.out.toStdString() << install.err.toStdString();

    const QString program = prefix.filePath(QStringLiteral("bin/quillbench"));
    EXPECT_TRUE(QFileInfo(program).isExecutable());
    EXPECT_TRUE(QFileInfo(prefix.filePath(QStringLiteral("share/man/man1/quillbench.1"))).isFile());

    ScratchStore store;
    const ProcessResult version = runProgram(program, {QStringLiteral("--version")}, {}, store.path());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QByteArray("quillbench " QUILLBENCH_VERSION "\n"));
    EXPECT_EQ(version.err, QByteArray());
}

TEST(ManualPage, FormatsWithoutWarningsAndStatesWhatHelpStates)
{
    // -ww: every troff warning; CHECKSTYLE: the man macros' own style checks.
    const Outcome lint = runTool(QStringLiteral("groff"), {QStringLiteral("-ww"), QStringLiteral("-z"),
                                                           QStringLiteral("-man"), QStringLiteral("-rCHECKSTYLE=3"),
                                                           manPage});
    EXPECT_EQ(lint.exitCode, 0);
    EXPECT_EQ(lint.err, QByteArray());

    const Outcome page = runTool(QStringLiteral("groff"), {QStringLiteral("-ww"), QStringLiteral("-man"),
                                                           QStringLiteral("-Tascii"), QStringLiteral("-P-cbou"),
                                                           QStringLiteral("-rLL=200n"), manPage});
    ASSERT_EQ(page.exitCode, 0) << page.err.toStdString();
    EXPECT_EQ(page.err, QByteArray());
    EXPECT_TRUE(page.out.contains("quillbench " QUILLBENCH_VERSION)) << "the version in the page's footer";
    for (const char* heading : {"SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES", "EXIT STATUS",
                                "EXAMPLES", "SEE ALSO"})
        EXPECT_TRUE(page.out.contains(QByteArray("\n") + heading + "\n")) << "missing section " << heading;

    const ProcessResult help = runProgram(QStringLiteral(QUILLBENCH_BINARY), {QStringLiteral("--help")}, {}, {});
    ASSERT_EQ(help.exitCode, 0);
    for (const char* fact : {"--help", "--version", "QUILLBENCH_DB", "XDG_DATA_HOME", "LC_ALL", "LC_CTYPE", "LANG",
                             "QT_MESSAGE_PATTERN", "~/.local/share/quillbench/notes.db", "255"}) {
        EXPECT_TRUE(page.out.contains(fact)) << fact;
        EXPECT_TRUE(help.out.contains(fact)) << fact;
    }
    EXPECT_TRUE(page.out.contains("sqlite3(1)"));
}

TEST(DebianPackage, HoldsTheProgramAndTheManualPageAndDependsOnQtAndSqlite)
{
    QTemporaryDir output;
    ASSERT_TRUE(output.isValid());
    const Outcome pack = runTool(QStringLiteral(QUILLBENCH_CPACK),
                                 {QStringLiteral("--config"), QStringLiteral(QUILLBENCH_BUILD_DIR "/CPackConfig.cmake"),
                                  QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), output.path()});
    ASSERT_EQ(pack.exitCode, 0) << pack.out.toStdString() << pack.err.toStdString();
    const QStringList packages = QDir(output.path()).entryList({QStringLiteral("quillbench_*.deb")}, QDir::Files);
    ASSERT_EQ(packages.size(), 1) << pack.out.toStdString();
    const QString deb = output.filePath(packages.first());

    const Outcome fields = runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), deb,
                                                               QStringLiteral("Package"), QStringLiteral("Version"),
                                                               QStringLiteral("Depends"), QStringLiteral("Description")});
    ASSERT_EQ(fields.exitCode, 0) << fields.err.toStdString();
    EXPECT_TRUE(fields.out.contains("Package: quillbench\n")) << fields.out.toStdString();
    EXPECT_TRUE(fields.out.contains("Version: " QUILLBENCH_VERSION "\n")) << fields.out.toStdString();
    // Computed from the binary by dpkg-shlibdeps, with version bounds.
    for (const char* library : {"libqt5core5a (>=", "libsqlite3-0 (>=", "libc6 (>="})
        EXPECT_TRUE(fields.out.contains(library)) << library << " in " << fields.out.toStdString();
    // The description names both engines.
    for (const char* engine : {"SQLite file", "PostgreSQL database"})
        EXPECT_TRUE(fields.out.contains(engine)) << engine << " in " << fields.out.toStdString();

    const Outcome contents = runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), deb});
    ASSERT_EQ(contents.exitCode, 0) << contents.err.toStdString();
    EXPECT_TRUE(contents.out.contains(" ./usr/bin/quillbench\n")) << contents.out.toStdString();
    EXPECT_TRUE(contents.out.contains(" ./usr/share/man/man1/quillbench.1\n")) << contents.out.toStdString();
}

}  // namespace
