#include "store/sqlite/fts5_index.h"

#include "store/fts/term_check.h"
#include "store/sqlite/fts5_match.h"
#include "store/sqlite/store_file.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace store {

namespace {

// Terms per MATCH statement. FTS5 builds an expression of n terms in time
// that grows with n squared, so a query of very many terms is cut into
// statements of this many.
constexpr std::size_t termsPerStatement = 100;

// The rowid of the text after `rowid` under `id`: rowid number n + 1 of
// the identifier (see fts5_index.h).
bool nextRowid(int id, qint64 rowid, qint64& next)
{
    const qint64 n = rowid == id ? 0 : rowid >> 32;
    if (n < 0 || n + 1 > 0x7FFFFFFF)
        return false;
    next = ((n + 1) << 32) | static_cast<qint64>(static_cast<quint32>(id));
    return true;
}

}  // namespace

int Fts5Index::idOf(qint64 rowid)
{
    return static_cast<int>(static_cast<quint32>(rowid));
}

bool Fts5Index::lastRowid(int id, qint64& rowid, bool& recorded)
{
    Statement* last = file_.prepare("SELECT ftsRowid FROM fts_rowids WHERE id = ?1");
    if (!last)
        return false;
    last->bind(1, id);
    rowid = id;
    recorded = false;
    while (last->next()) {
        rowid = last->int64At(0);
        recorded = true;
    }
    return !last->failed();
}

bool Fts5Index::removeRow(int id, qint64& rowid, bool& used)
{
    Statement* remove = file_.prepare("DELETE FROM fts_index WHERE rowid = ?1");
    if (!lastRowid(id, rowid, used) || !remove || !remove->bind(1, rowid).run())
        return false;
    const bool removed = remove->changes() > 0;
    if (removed && !used) {
        // The identifier's own rowid was in use: recorded, never given again.
        Statement* record = file_.prepare("INSERT INTO fts_rowids (id, ftsRowid) VALUES (?1, ?2)");
        if (!record || !record->bind(1, id).bind(2, rowid).run())
            return false;
        used = true;
    }
    return true;
}

bool Fts5Index::replace(int id, const QString& text)
{
    qint64 rowid = id;
    bool used = false;
    if (!removeRow(id, rowid, used))
        return false;
    if (used) {
        qint64 next = 0;
        if (!nextRowid(id, rowid, next)) {
            file_.report(
                QStringLiteral("cannot write text %1 to the full-text index: its rowids are used up").arg(id));
            return false;
        }
        Statement* record = file_.prepare("UPDATE fts_rowids SET ftsRowid = ?2 WHERE id = ?1");
        if (!record || !record->bind(1, id).bind(2, next).run())
            return false;
        rowid = next;
    }
    Statement* insert = file_.prepare("INSERT INTO fts_index (rowid, body) VALUES (?1, ?2)");
    return insert && insert->bind(1, rowid).bind(2, text).run();
}

bool Fts5Index::remove(int id)
{
    qint64 rowid = id;
    bool used = false;
    return removeRow(id, rowid, used);
}

bool Fts5Index::verify(const ProblemSink& problem, const ProgressSink& progress)
{
    qint64 texts = 0;
    Statement* count = file_.prepare("SELECT count(*) FROM fts_index_content");
    if (!count || !count->next())
        return false;
    texts = count->int64At(0);
    count->next();
    progress(0, texts);

    // Rank 1: every entry of the index is compared with the tokens of the
    // stored texts, not only the index with itself. The statement changes
    // nothing; SQLite runs it as a write, inside the caller's transaction.
    char* message = nullptr;
    const int rc = sqlite3_exec(file_.handle(), "INSERT INTO fts_index (fts_index, rank) VALUES ('integrity-check', 1)",
                                nullptr, nullptr, &message);
    const QString reason = QString::fromUtf8(message ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    if ((rc & 0xFF) == SQLITE_CORRUPT)
        problem(QStringLiteral("full-text index: does not match its texts (FTS5 integrity-check: %1)").arg(reason));
    else if (rc != SQLITE_OK) {
        file_.report(QStringLiteral("cannot check the full-text index: %1").arg(reason));
        return false;
    }

    // One text per identifier, at a rowid that is the identifier's.
    struct Rule {
        const char* sql;
        const char* problem;
    };
    static const Rule rules[] = {
        {"SELECT count(*) FROM (SELECT id & 4294967295 FROM fts_index_content GROUP BY 1 HAVING count(*) > 1)",
         "full-text index: identifiers with more than one text: %1"},
        {"SELECT count(*) FROM fts_index_content WHERE (id < -2147483648 OR id > 2147483647)"
         " AND id NOT IN (SELECT ftsRowid FROM fts_rowids)",
         "full-text index: texts at a rowid that fts_rowids does not record: %1"},
        {"SELECT count(*) FROM fts_rowids WHERE (id & 4294967295) <> (ftsRowid & 4294967295)",
         "full-text index: rows of fts_rowids that give an identifier another's rowid: %1"},
    };
    for (const Rule& rule : rules) {
        Statement* check = file_.prepare(rule.sql);
        if (!check || !check->next())
            return false;
        const qint64 found = check->int64At(0);
        check->next();
        if (found > 0)
            problem(QString::fromLatin1(rule.problem).arg(found));
    }
    progress(texts, texts);
    return true;
}

bool Fts5Index::rebuild(qint64& texts)
{
    // FTS5 drops the whole index and tokenizes every stored text again.
    Statement* count = file_.prepare("SELECT count(*) FROM fts_index_content");
    if (!count || !count->next())
        return false;
    texts = count->int64At(0);
    count->next();
    // The last rowid of each identifier recorded again where it was lost
    // (a record never goes back, so no rowid is given twice).
    return file_.execute("INSERT INTO fts_index (fts_index) VALUES ('rebuild')")
           && file_.execute("INSERT INTO fts_rowids (id, ftsRowid)"
                            " SELECT CASE WHEN (id & 4294967295) < 2147483648 THEN id & 4294967295"
                            "             ELSE (id & 4294967295) - 4294967296 END, max(id)"
                            " FROM fts_index_content"
                            " WHERE id NOT BETWEEN -2147483648 AND 2147483647 GROUP BY 1"
                            " ON CONFLICT (id) DO UPDATE SET ftsRowid = max(ftsRowid, excluded.ftsRowid)");
}

bool Fts5Index::search(const std::vector<FtsTerm>& terms, bool all, QSet<int>& ids)
{
    // Short terms go into statements of several; a long one gets a statement
    // of its own, whose candidates are checked against their text.
    std::vector<std::vector<FtsTerm>> groups;
    std::vector<FtsTerm> shortTerms;
    for (const FtsTerm& term : terms) {
        if (!ftsPhraseIsExact(term))
            groups.push_back({term});
        else
            shortTerms.push_back(term);
    }
    for (std::size_t i = 0; i < shortTerms.size(); i += termsPerStatement) {
        const std::size_t end = std::min(shortTerms.size(), i + termsPerStatement);
        groups.emplace_back(shortTerms.begin() + static_cast<std::ptrdiff_t>(i),
                            shortTerms.begin() + static_cast<std::ptrdiff_t>(end));
    }

    // A term of CJK runs is also looked for in long texts, where the index
    // holds no runs (store/sqlite/fts5_index_tokens.h), but only if there are any.
    bool runs = false;
    for (const FtsTerm& term : terms)
        runs = runs || ftsPhrase(term) != term.tokens;
    bool longTexts = false;
    if (runs) {
        FileStatement* probe = file_.prepare("SELECT 1 FROM fts_index WHERE fts_index MATCH ?1 LIMIT 1");
        if (!probe)
            return false;
        probe->bindUtf8(1, ftsLongTextsExpression());
        while (probe->next())
            longTexts = true;
        if (probe->failed())
            return false;
    }

    QSet<int> found;
    bool first = true;
    for (const std::vector<FtsTerm>& group : groups) {
        const bool check = group.size() == 1 && !ftsPhraseIsExact(group.front());
        FileStatement* select = check ? file_.prepare("SELECT rowid, body FROM fts_index WHERE fts_index MATCH ?1")
                                      : file_.prepare("SELECT rowid FROM fts_index WHERE fts_index MATCH ?1");
        if (!select)
            return false;
        // The expression and the candidates' texts stay UTF-8 throughout.
        select->bindUtf8(1, ftsMatchExpression(group, all, longTexts));
        QSet<int> matched;
        while (select->next()) {
            if (check) {
                const std::string_view body = select->utf8At(1);
                if (!ftsTextHasTerm(body.data(), body.size(), group.front()))
                    continue;
            }
            matched.insert(idOf(select->int64At(0)));
        }
        if (select->failed())
            return false;
        if (first)
            found.swap(matched);
        else if (all)
            found.intersect(matched);
        else
            found.unite(matched);
        first = false;
        if (all && found.isEmpty())
            break;
    }
    ids.swap(found);
    return true;
}

}  // namespace store
