// What a user installs: `cmake --install` puts the program, its two
// libraries (the core and the PostgreSQL engine) and its manual page under
// a prefix, and the installed program runs on a store file and on a
// PostgreSQL store; the manual page formats without a warning and states
// what --help states; `cpack -G DEB` makes a package holding the same,
// with dependencies read from the binary and the libraries, which works
// once unpacked.

#include "support/postgres_server.h"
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

// Where the private libraries lie under a prefix: lib/<multiarch>/quillbench.
const QString libraryFolder = QStringLiteral(QUILLBENCH_LIBDIR);

const QByteArray added = "插入数据成功，lastNoteBookId = 1id = 1\n";

// `cmake --install` of the build into `prefix`; false (test failed) when it
// did not succeed.
bool installInto(const QString& prefix)
{
    const Outcome install = runTool(QStringLiteral(QUILLBENCH_CMAKE), {QStringLiteral("--install"),
                                                                      QStringLiteral(QUILLBENCH_BUILD_DIR),
                                                                      QStringLiteral("--prefix"), prefix});
    EXPECT_EQ(install.exitCode, 0) << install.out.toStdString() << install.err.toStdString();
    return install.exitCode == 0;
}

// The program under `root` (an installed or unpacked tree) adds a note on
// a store file and on a fresh PostgreSQL database, each seen by its own
// client.
void expectAddsOnBothEngines(const QString& program)
{
    ScratchStore file;
    const ProcessResult onFile = runProgram(program, {}, "18\n", file.path());
    EXPECT_EQ(onFile.out, transcript({added}));
    EXPECT_EQ(onFile.exitCode, 255);
    EXPECT_TRUE(QFileInfo(file.path()).isFile());

    QString whyNot;
    const pgtest::Server* server = pgtest::sharedServer(&whyNot);
    if (!server)
        PG_UNAVAILABLE(whyNot);
    pgtest::ScratchDatabase database(*server);
    const ProcessResult onServer = runProgram(program, {}, "18\n", database.uri());
    EXPECT_EQ(onServer.out, transcript({added}));
    EXPECT_EQ(onServer.exitCode, 255);
    pgtest::Connection raw(database.uri());
    EXPECT_EQ(raw.text(QStringLiteral("SELECT string_agg(id::text, ',') FROM quillbench.notes")), QStringLiteral("1"));
}

TEST(Install, InstallsTheProgramItsLibrariesAndManualPageAndRunsOnAFileAndOnPostgres)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    ASSERT_TRUE(installInto(prefix.path()));

    const QString program = prefix.filePath(QStringLiteral("bin/quillbench"));
    EXPECT_TRUE(QFileInfo(program).isExecutable());
    EXPECT_TRUE(QFileInfo(prefix.filePath(QStringLiteral("share/man/man1/quillbench.1"))).isFile());
    for (const char* library : {"libquillbench_core.so", "libquillbench_postgres.so"})
        EXPECT_TRUE(QFileInfo(prefix.filePath(libraryFolder + QLatin1Char('/') + QLatin1String(library))).isFile())
            << library;

    ScratchStore store;
    const ProcessResult version = runProgram(program, {QStringLiteral("--version")}, {}, store.path());
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QByteArray("quillbench " QUILLBENCH_VERSION "\n"));
    EXPECT_EQ(version.err, QByteArray());
    expectAddsOnBothEngines(program);
}

// The bytes of an engine module built as another version would build it.
QByteArray foreignEngine()
{
    QFile file(QStringLiteral(QUILLBENCH_TOOL_DIR "/libforeign_engine.so"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    return file.readAll();
}

// Without a loadable engine module of this version, a PostgreSQL store
// fails every command with one line, and store files work as before.
TEST(Install, AMissingOrBrokenEngineModuleIsOneLineAndStoreFilesStillWork)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    ASSERT_TRUE(installInto(prefix.path()));
    const QString program = prefix.filePath(QStringLiteral("bin/quillbench"));
    // The real path: QTemporaryDir may stand under a symbolic link.
    const QString module =
        QFileInfo(prefix.filePath(libraryFolder)).canonicalFilePath() + QStringLiteral("/libquillbench_postgres.so");
    ASSERT_TRUE(QFile::remove(module));

    struct Case {
        const char* what;
        QByteArray content;  // of the module's file; null: no file
        QString line;        // the start of the one line on standard error
    } cases[] = {
        {"missing", QByteArray(),
         QStringLiteral("quillbench: the PostgreSQL engine is not installed: %1 is missing\n").arg(module)},
        {"not a library", QByteArray("not a shared object\n"),
         QStringLiteral("quillbench: the PostgreSQL engine cannot be loaded: %1: ").arg(module)},
        {"of another version", foreignEngine(),
         QStringLiteral("quillbench: the PostgreSQL engine cannot be loaded: %1 is of quillbench 0.0.0-other, "
                        "not " QUILLBENCH_VERSION "\n")
             .arg(module)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(module);
        if (!c.content.isNull()) {
            QFile file(module);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(c.content), c.content.size());
        }
        // Nothing listens there: a loaded engine would report a failed
        // connection instead.
        const ProcessResult r = runProgram(program, {}, "18\n18\n",
                                           QStringLiteral("postgresql://nobody@127.0.0.1:1/notes"));
        EXPECT_EQ(r.out, transcript({"插入数据失败, ret = -1\n", "插入数据失败, ret = -1\n"}));
        const QStringList lines = QString::fromUtf8(r.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << r.err.toStdString();
        for (const QString& line : lines) {
            EXPECT_TRUE((line + QLatin1Char('\n')).startsWith(c.line)) << line.toStdString();
            EXPECT_FALSE(line.contains(QLatin1String("127.0.0.1"))) << line.toStdString();
        }
        EXPECT_EQ(r.exitCode, 255);

        ScratchStore file;
        const ProcessResult onFile = runProgram(program, {}, "18\n", file.path());
        EXPECT_EQ(onFile.out, transcript({added}));
        EXPECT_EQ(onFile.err, QByteArray());
    }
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

TEST(DebianPackage, HoldsTheProgramLibrariesAndManualPageWithTheirDependenciesAndRunsOnPostgres)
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
    // Computed by dpkg-shlibdeps from the binary and the libraries, with
    // version bounds: libpq5 only the engine module needs, ICU the core.
    const QByteArray depends = fields.out.mid(fields.out.indexOf("Depends:")).split('\n').first();
    for (const char* library :
         {"libqt5core5a (>=", "libsqlite3-0 (>=", "libc6 (>=", "libpq5 (>=", "libicu72 (>=", "libstdc++6 (>="})
        EXPECT_TRUE(depends.contains(library)) << library << " in " << depends.toStdString();
    // The description names both engines.
    for (const char* engine : {"SQLite file", "PostgreSQL database"})
        EXPECT_TRUE(fields.out.contains(engine)) << engine << " in " << fields.out.toStdString();

    const Outcome contents = runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), deb});
    ASSERT_EQ(contents.exitCode, 0) << contents.err.toStdString();
    for (const QString& file :
         {QStringLiteral("usr/bin/quillbench"), QStringLiteral("usr/share/man/man1/quillbench.1"),
          QStringLiteral("usr/") + libraryFolder + QStringLiteral("/libquillbench_core.so"),
          QStringLiteral("usr/") + libraryFolder + QStringLiteral("/libquillbench_postgres.so")})
        EXPECT_TRUE(contents.out.contains(" ./" + file.toUtf8() + "\n")) << file.toStdString() << " in "
                                                                           << contents.out.toStdString();

    // Unpacked anywhere, the program finds its libraries beside it.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const Outcome unpack = runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("--extract"), deb, root.path()});
    ASSERT_EQ(unpack.exitCode, 0) << unpack.err.toStdString();
    expectAddsOnBothEngines(root.filePath(QStringLiteral("usr/bin/quillbench")));
}

}  // namespace
