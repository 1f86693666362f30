/*
 * Turns the program's arguments into either an exit status or a Mode. answer() gives them to a
 * QCommandLineParser that knows five options, then checks in order: parse errors, stray positional
 * words, option pairs that do not go together, --help, and --version. The first check that applies
 * prints its line and returns a status. refuse() writes the one-line complaint to standard error
 * and returns usageStatus, and typedOption() recovers the spelling the operator used so that the
 * complaint can quote it. Only when nothing applies are the three mode flags copied out for the
 * caller.
 */
#include "app/command_line.h"

#include "app/console.h"

#include <QCommandLineParser>

namespace command_line {

namespace {

// What --help prints. Kept in step with the manual page
// (doc/quillbench.1.in) and the README.
const char* const usageText = R"(Usage: quillbench [--timing]
       quillbench --check [--repair]
       quillbench [-h | --help | -v | --version]

quillbench exercises a note database by hand: a numbered menu of test
commands lists, adds, modifies and deletes its records and searches its
full-text index.

Type a command number and Enter, and any key after the command's output;
command 0 or the end of standard input ends the program, and a script can
feed the menu (no key is awaited then):
    printf '18\n17\n1\n0\n' | quillbench

Options:
  --timing             After each command, print the time it took on standard
                       error ("Time: 1.234 ms"), time spent waiting for input
                       left out.
  --check              Check the store without changing it: SQLite's
                       integrity_check, the full-text index against the stored
                       texts, the schema and the state row (on PostgreSQL: the
                       index against the texts; opening checks the schema and
                       who owns it). One line per problem on standard output,
                       then a summary; progress on standard error when it takes
                       longer than a second.
  --repair             With --check: then rebuild the full-text index from the
                       stored texts in one transaction (a crash keeps the old
                       one), say so, and check again.
  -h, --help           Show this help and exit.
  -v, --version        Show the name and version and exit.

Environment:
  QUILLBENCH_DB        The store file, when set and non-empty; a
                       postgresql:// or postgres:// URI (any letter case) or
                       libpq's key=value form names a PostgreSQL database
                       instead, whose schema quillbench holds the store.
                       Passwords come from ~/.pgpass or PGPASSWORD and are
                       never printed.
  PGOPTIONS            For a PostgreSQL store: -c lock_timeout=...,
                       -c statement_timeout=..., -c quillbench.commit_timeout=...
                       bound the waits (defaults 5s, 5min, 30s).
  XDG_DATA_HOME        Otherwise the store is quillbench/notes.db in this
                       folder; a relative XDG_DATA_HOME is ignored.
  LC_ALL, LC_CTYPE, LANG
                       The first that is set and non-empty decides the console
                       encoding: a GBK, GB2312 or GB18030 codeset means GBK,
                       anything else UTF-8.
  QT_MESSAGE_PATTERN   Qt's format of the debug stream's lines on standard
                       error (default: the message alone).

Files:
  ~/.local/share/quillbench/notes.db
                       The store when neither QUILLBENCH_DB nor an absolute
                       XDG_DATA_HOME is set; without HOME there is none, and a
                       command that needs the store says so in one line and
                       fails. The store is one SQLite file, opened at the first
                       command that needs it; missing folders are created.

Exit status:
  255  command 0, or the end of standard input at the menu
  0    --help or --version; --check: the store is sound
  1    --check: problems were found (after --repair: some remain)
  2    an unknown option or an argument; --check: the store could not be
       checked
)";

// The option `name` as the operator typed it: the first argument before
// "--" that spells it, with one or two dashes and with or without a value.
QString typedOption(const QStringList& arguments, const QString& name)
{
    // Index 0 is the program's name, and mid(1) skips it; the search stops at "--", after which
    // nothing is an option.
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QLatin1String("--"))
            break;
        // Only the part before any '=' is compared. For example, "--colour=red" gives "--colour",
        // which loses its dashes and matches the name "colour", so the whole "--colour=red" is
        // returned.
        QString spelled = argument.section(QLatin1Char('='), 0, 0);
        // One or two leading dashes are stripped, so "-timing" and "--timing" both match; a word
        // without a dash is a positional argument and is passed over.
        if (spelled.startsWith(QLatin1String("--")))
            spelled.remove(0, 2);
        else if (spelled.startsWith(QLatin1Char('-')))
            spelled.remove(0, 1);
        else
            continue;
        if (spelled == name)
            return argument;
    }
    // When no argument before "--" spells the name, the long form "--name" is returned.
    return QLatin1String("--") + name;
}

int refuse(const QString& problem)
{
    // Every refusal is this single line on standard error, ending with the pointer to --help.
    console::writeErrorLine(QStringLiteral("quillbench: %1; see 'quillbench --help'").arg(problem));
    // Status 2, which the usage text lists for an unknown option or an argument.
    return usageStatus;
}

}  // namespace

std::optional<int> answer(const QStringList& arguments, Mode& mode)
{
    // Only the program's name was given, so there are no options: the menu runs with `mode` left
    // at its defaults.
    if (arguments.size() <= 1)
        return std::nullopt;
    QCommandLineParser parser;
    // Every word after one dash is one option ("-help" is "--help"), so that
    // a refused option can be named as it was typed.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption timing(QStringLiteral("timing"));
    const QCommandLineOption check(QStringLiteral("check"));
    const QCommandLineOption repair(QStringLiteral("repair"));
    // These five are the only options; any other dash word makes parse() fail below.
    parser.addOptions({help, version, timing, check, repair});
    // parse() rather than process(): process() would print Qt's own messages and exit, while here
    // every refusal goes through refuse().
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        // Only the first unknown option is named, even when several were given.
        if (!unknown.isEmpty())
            return refuse(QStringLiteral("unknown option '%1'").arg(typedOption(arguments, unknown.first())));
        // A value given to an option that takes none; Qt's message names the
        // option as typed ("Unexpected value after '--help'.").
        QString problem = parser.errorText();
        // Qt's sentence is reshaped to follow "quillbench: ": the closing period is dropped and
        // the first letter lowered, so "Unexpected value after '--help'." becomes "unexpected
        // value after '--help'".
        if (problem.endsWith(QLatin1Char('.')))
            problem.chop(1);
        if (!problem.isEmpty())
            problem[0] = problem[0].toLower();
        return refuse(problem);
    }
    // Any non-option word, such as "quillbench notes", is refused; words after "--" are positional
    // too, and the first of them is named.
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    // --repair needs --check, and --timing excludes it; both complaints quote the option as typed,
    // for example "-repair".
    if (parser.isSet(repair) && !parser.isSet(check))
        return refuse(QStringLiteral("%1 is an option of --check").arg(typedOption(arguments, QStringLiteral("repair"))));
    if (parser.isSet(timing) && parser.isSet(check))
        return refuse(QStringLiteral("%1 times the menu's commands, not --check")
                          .arg(typedOption(arguments, QStringLiteral("timing"))));
    // Checked only after every refusal, so "--help --bogus" still fails with status 2; when both
    // --help and --version are set, only the usage is printed.
    if (parser.isSet(help)) {
        console::write(QString::fromUtf8(usageText));
        return answeredStatus;
    }
    if (parser.isSet(version)) {
        // QUILLBENCH_VERSION has to be a string literal, since it is joined to the name by literal
        // concatenation.
        console::writeLine(QStringLiteral("quillbench " QUILLBENCH_VERSION));
        return answeredStatus;
    }
    // Reached only when nothing was answered; the caller reads these three flags to choose between
    // the menu and the store check.
    mode.timing = parser.isSet(timing);
    mode.check = parser.isSet(check);
    mode.repair = parser.isSet(repair);
    // Options that run the program, or only "--": nothing to answer.
    return std::nullopt;
}

}  // namespace command_line
