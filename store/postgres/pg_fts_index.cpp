#include "store/postgres/pg_fts_index.h"

#include "store/fts/term_check.h"
#include "store/fts/tokenizer.h"
#include "store/postgres/pg_database.h"

namespace store {

const char* PgFtsIndex::schema()
{
    return "CREATE TABLE fts_texts (id integer PRIMARY KEY, body bytea NOT NULL)";
}

bool PgFtsIndex::rebuildIfNeeded(PgDatabase& database)
{
    PgStatement* record = database.prepareStatement("UPDATE store_state SET tokenizerVersion = ?1 WHERE id = 1");
    return record && record->bind(1, ftsTokenizerVersion).run();
}

bool PgFtsIndex::replace(int id, const QString& text)
{
    PgStatement* upsert = database_.prepareStatement(
        "INSERT INTO fts_texts (id, body) VALUES (?1, ?2) ON CONFLICT (id) DO UPDATE SET body = EXCLUDED.body");
    return upsert && upsert->bind(1, id).bind(2, text).run();
}

bool PgFtsIndex::search(const std::vector<FtsTerm>& terms, bool all, QSet<int>& ids)
{
    PgStatement* texts = database_.prepareStatement("SELECT id, body FROM fts_texts");
    if (!texts)
        return false;
    QSet<int> found;
    while (texts->next()) {
        const QByteArray body = texts->bytesAt(1);
        int matched = 0;
        for (const FtsTerm& term : terms) {
            if (ftsTextHasTerm(body.constData(), static_cast<std::size_t>(body.size()), term))
                ++matched;
            else if (all)
                break;
        }
        if (all ? matched == static_cast<int>(terms.size()) : matched > 0)
            found.insert(texts->intAt(0));
    }
    if (texts->failed())
        return false;
    ids.swap(found);
    return true;
}

}  // namespace store
