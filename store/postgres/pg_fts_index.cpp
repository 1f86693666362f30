#include "store/postgres/pg_fts_index.h"

#include "store/fts/scanner.h"
#include "store/fts/term_check.h"
#include "store/postgres/pg_database.h"
#include "store/postgres/pg_sqlstate.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

// Why the index has this shape (bench/pg_bench, see README): GIN keeps a
// posting in about four bytes here (414 MB for some 105 million at a
// million texts), where a B-tree of (key, text) pairs needs some twenty by
// its tuple layout, so a B-tree over every key would be larger than the
// texts. Numbers instead of the keys themselves keep the arrays, which GIN
// needs in the heap, small; they live in a table of their own beside the
// bodies, so that a search that hits a hundred thousand texts reads narrow
// rows (still some 470 bytes, mostly the array: at a million texts the
// table outgrows the default shared_buffers, and a search's time becomes
// the reading of one row per hit). A search returns one row, the array of
// the identifiers, rather than a row per text.

namespace store {

namespace {

// Candidates whose texts are read in one statement.
constexpr std::size_t textsPerCheck = 2000;
// Texts read in one statement while rebuilding.
constexpr int textsPerRebuildStep = 1000;
// At most this many keys narrow a term that is checked anyway.
constexpr std::size_t maxKeysPerTerm = 32;
// Bytes of a text's keys, with a byte of length each, at most.
constexpr std::size_t maxKeyBytes = std::size_t(1) << 30;
// Numbers of replaced or removed texts' keys that one write decides, once
// at least FTS_GARBAGE_ENOUGH's 1,000 wait: a step costs some tens of
// milliseconds however few it decides.
constexpr int garbagePerCollection = 5000;
#define FTS_GARBAGE_ENOUGH                                                                                         \
    "(SELECT count(*) FROM dropped) + (SELECT count(*) FROM (SELECT FROM fts_garbage LIMIT 1000) AS g) >= 1000"

QByteArray wordKey(const char* token, int size)
{
    QByteArray key(1, 'w');
    key.append(token, std::min(size, PgFtsIndex::maxWordKeyBytes));
    return key;
}

// A unit's key, or a pair's: 'c' and the units' bytes, cut like a word's
// key (a unit with thousands of combining marks would outgrow the B-tree's
// row); a cut key finds candidates that the text check then decides.
QByteArray cjkKey(const std::string& first, const std::string* second = nullptr)
{
    QByteArray key(1, 'c');
    key.append(first.data(), static_cast<int>(first.size()));
    if (second)
        key.append(second->data(), static_cast<int>(second->size()));
    key.truncate(1 + PgFtsIndex::maxWordKeyBytes);
    return key;
}

// Whether the key of these units was cut.
bool cjkKeyCut(const std::string& first, const std::string* second = nullptr)
{
    return first.size() + (second ? second->size() : 0) > static_cast<std::size_t>(PgFtsIndex::maxWordKeyBytes);
}

// The distinct keys of a text as one run of bytes, each after a byte of
// its length (a key is at most 1 + maxWordKeyBytes bytes), found again
// through an open hash table of their offsets: a long text's millions of
// keys without an allocation each.
class KeySet {
public:
    // False, adding nothing, once the run would pass 1 GB, the most that the
    // server takes as one value.
    bool add(char kind, const std::string_view& first, const std::string_view& second = {})
    {
        const std::size_t size = std::min<std::size_t>(1 + first.size() + second.size(),
                                                       1 + static_cast<std::size_t>(PgFtsIndex::maxWordKeyBytes));
        const std::size_t start = bytes_.size();
        if (start + 1 + size > maxKeyBytes)
            return false;
        bytes_ += static_cast<char>(static_cast<unsigned char>(size));
        bytes_ += kind;
        const std::size_t fromFirst = std::min(first.size(), size - 1);
        bytes_.append(first.data(), fromFirst);
        bytes_.append(second.data(), size - 1 - fromFirst);
        place(start);
        return true;
    }

    // The place of `key` (its kind and its bytes, a key as add() makes it)
    // in the order the keys were added, into `index`; added now if new.
    // False, adding nothing, once the run would pass 1 GB.
    bool find(std::string_view key, std::size_t& index)
    {
        const std::size_t start = bytes_.size();
        if (key.empty() || key.size() > 1 + static_cast<std::size_t>(PgFtsIndex::maxWordKeyBytes)
            || start + 1 + key.size() > maxKeyBytes)
            return false;
        bytes_ += static_cast<char>(static_cast<unsigned char>(key.size()));
        bytes_.append(key.data(), key.size());
        index = place(start);
        return true;
    }

    std::size_t size() const { return starts_.size(); }
    std::string_view operator[](std::size_t i) const { return at(starts_[i]); }

    // The keys as byte arrays, sorted.
    std::vector<QByteArray> sorted() const
    {
        std::vector<QByteArray> keys;
        keys.reserve(starts_.size());
        for (const std::uint32_t start : starts_) {
            const std::string_view key = at(start);
            keys.emplace_back(key.data(), static_cast<int>(key.size()));
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    }

private:
    // Enters the key that begins at `start`, the end of the run, unless
    // it is there already (then the run is cut back); its place.
    std::size_t place(std::size_t start)
    {
        if (2 * (starts_.size() + 1) > slots_.size())
            grow();
        const std::string_view key = at(static_cast<std::uint32_t>(start));
        for (std::size_t slot = std::hash<std::string_view>()(key) & (slots_.size() - 1);;
             slot = (slot + 1) & (slots_.size() - 1)) {
            if (slots_[slot] == 0) {
                slots_[slot] = static_cast<std::uint32_t>(starts_.size() + 1);
                starts_.push_back(static_cast<std::uint32_t>(start));
                return starts_.size() - 1;
            }
            if (at(starts_[slots_[slot] - 1]) == key) {
                bytes_.resize(start);  // seen before
                return slots_[slot] - 1;
            }
        }
    }

    std::string_view at(std::uint32_t start) const
    {
        return {bytes_.data() + start + 1, static_cast<unsigned char>(bytes_[start])};
    }

    void grow()
    {
        std::vector<std::uint32_t> slots(std::max<std::size_t>(64, slots_.size() * 2), 0);
        for (std::size_t i = 0; i < starts_.size(); ++i) {
            std::size_t slot = std::hash<std::string_view>()(at(starts_[i])) & (slots.size() - 1);
            while (slots[slot] != 0)
                slot = (slot + 1) & (slots.size() - 1);
            slots[slot] = static_cast<std::uint32_t>(i + 1);
        }
        slots_.swap(slots);
    }

    std::string bytes_;
    std::vector<std::uint32_t> starts_;  // of each key's length byte, in the order added
    std::vector<std::uint32_t> slots_;   // 0 or 1 + an index into starts_; a power of two
};

class KeySink final : public FtsTokenSink {
public:
    bool token(const FtsToken& token) override
    {
        const std::string_view text(token.text, static_cast<std::size_t>(token.size));
        if (token.kind == FtsTokenKind::Word) {
            previousCjk_ = false;
            return keys.add('w', text);
        }
        if (!keys.add('c', text) || (previousCjk_ && !token.separated && !keys.add('c', previous_, text)))
            return false;
        previous_.assign(text.data(), text.size());
        previousCjk_ = true;
        return true;
    }

    KeySet keys;

private:
    std::string previous_;
    bool previousCjk_ = false;
};

// The keys of text `id` into `sink`; false (reported) when they are more
// than the server takes as one value.
bool scanKeys(PgDatabase& database, int id, const QByteArray& body, KeySink& sink)
{
    if (scanFtsText(body.constData(), static_cast<std::size_t>(body.size()), sink))
        return true;
    database.report(QStringLiteral("cannot write: text %1 is too long for the full-text index").arg(id));
    return false;
}

// The smallest key above every key that begins with `prefix`.
QByteArray rangeEnd(QByteArray prefix)
{
    while (!prefix.isEmpty() && static_cast<unsigned char>(prefix.back()) == 0xff)
        prefix.chop(1);
    if (!prefix.isEmpty())
        prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

// How the index finds one term: the texts holding every key of `required`
// and, when `prefix` is set, one of the keys that begin with `prefix`.
// `exact` when those texts are exactly the texts holding the term.
struct Plan {
    std::vector<QByteArray> required;
    QByteArray prefix;
    bool exact = false;
};

Plan planOf(const FtsTerm& term)
{
    Plan plan;
    const std::vector<std::string>& tokens = term.tokens;
    const std::size_t n = tokens.size();
    auto isCjk = [&term, n](std::size_t i) { return i < n && term.kinds[i] == FtsTokenKind::Cjk; };
    if (n == 1 && !isCjk(0)) {
        plan.prefix = wordKey(tokens[0].data(), static_cast<int>(tokens[0].size()));
        plan.exact = tokens[0].size() <= static_cast<std::size_t>(PgFtsIndex::maxWordKeyBytes);
        return plan;
    }
    if (n == 1 || (n == 2 && isCjk(0) && isCjk(1))) {
        plan.required.push_back(cjkKey(tokens[0], n == 2 ? &tokens[1] : nullptr));
        plan.exact = !cjkKeyCut(tokens[0], n == 2 ? &tokens[1] : nullptr);
        return plan;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!isCjk(i)) {
            QByteArray key = wordKey(tokens[i].data(), static_cast<int>(tokens[i].size()));
            if (term.prefix() && i + 1 == n)
                plan.prefix = key;
            else
                plan.required.push_back(key);
        } else if (isCjk(i + 1)) {
            plan.required.push_back(cjkKey(tokens[i], &tokens[i + 1]));
        } else if (i == 0 || !isCjk(i - 1)) {
            plan.required.push_back(cjkKey(tokens[i]));
        }
    }
    if (plan.required.size() > maxKeysPerTerm) {
        // Fewer keys find more candidates, never fewer: spread the ones kept
        // over the term.
        std::vector<QByteArray> kept;
        for (std::size_t i = 0; i < maxKeysPerTerm; ++i)
            kept.push_back(plan.required[i * (plan.required.size() - 1) / (maxKeysPerTerm - 1)]);
        plan.required.swap(kept);
    }
    return plan;
}

void sortUnique(std::vector<QByteArray>& keys)
{
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

// The statements that find texts by their keys; each gives one row, the
// array of the identifiers. The dictionary is read inside the statement
// (one round trip): ?1 the keys a text must all hold (?2 of them: a key
// that no text holds leaves the count short and the array NULL, which
// matches nothing), ?3 and ?4 the range of keys of which it must hold one.
//
// The subquery also raises work_mem for the rest of the transaction: the
// server evaluates it before it makes the bitmap of the GIN scan, which
// then stays exact for a hundred thousand texts instead of becoming lossy
// (a lossy page is read whole and its rows checked again).
#define FTS_REQUIRED                                                                                               \
    "(SELECT CASE WHEN count(*) = ?2 AND set_config('work_mem', '64MB', true) <> '' THEN array_agg(id) END"         \
    " FROM fts_terms WHERE key = ANY(?1))"
#define FTS_RANGE                                                                                                  \
    "(SELECT CASE WHEN set_config('work_mem', '64MB', true) <> '' THEN array_agg(id) END"                           \
    " FROM fts_terms WHERE key >= ?3 AND key < ?4)"
const char holdingAll[] = "SELECT array_agg(id) FROM fts_keys WHERE keys @> " FTS_REQUIRED;
const char holdingOneOf[] = "SELECT array_agg(id) FROM fts_keys WHERE keys && " FTS_RANGE;
const char holdingBoth[] =
    "SELECT array_agg(id) FROM fts_keys WHERE keys @> " FTS_REQUIRED " AND keys && " FTS_RANGE;
// Any of the keys ?1 or of the ranges from ?2 up to ?3.
const char holdingAny[] =
    "SELECT array_agg(id) FROM fts_keys WHERE keys && (SELECT CASE WHEN set_config('work_mem', '64MB', true) <> ''"
    " THEN array_agg(id) END FROM (SELECT id FROM fts_terms WHERE key = ANY(?1) UNION ALL"
    " SELECT t.id FROM unnest(?2::bytea[], ?3::bytea[]) AS r(low, high)"
    " JOIN fts_terms t ON t.key >= r.low AND t.key < r.high) AS k)";
#undef FTS_REQUIRED
#undef FTS_RANGE

// Of the statements `wrap` makes of holdingAll, holdingOneOf and
// holdingBoth, the one for `required` and `prefix`, prepared with them bound.
template <typename Wrap>
PgStatement* selectHolding(PgDatabase& database, std::vector<QByteArray> required, const QByteArray& prefix, Wrap wrap)
{
    sortUnique(required);
    const std::string sql = wrap(required.empty() ? holdingOneOf : prefix.isEmpty() ? holdingAll : holdingBoth);
    PgStatement* select = database.prepareStatement(sql.c_str());
    if (!select)
        return nullptr;
    if (!required.empty())
        select->bindBytesArray(1, required).bind(2, static_cast<qint64>(required.size()));
    if (!prefix.isEmpty())
        select->bindBytes(3, prefix).bindBytes(4, rangeEnd(prefix));
    return select;
}

// The texts that hold every key of `required` and, when `prefix` is not
// empty, a key that begins with it.
bool textsWith(PgDatabase& database, std::vector<QByteArray> required, const QByteArray& prefix,
               std::vector<int>& ids)
{
    PgStatement* select =
        selectHolding(database, std::move(required), prefix, [](const char* holding) { return std::string(holding); });
    if (!select || !select->next())
        return false;
    ids = select->intArrayAt(0);
    select->next();
    return !select->failed();
}

// The texts that hold every key of `required` and, when `prefix` is not
// empty, a key that begins with it, read with their bodies in the same
// statement: into `rows` when they are at most `most`, otherwise `rows`
// stays empty and `more` is set.
bool bodiesOfTextsWith(PgDatabase& database, std::vector<QByteArray> required, const QByteArray& prefix,
                       std::size_t most, std::vector<std::pair<int, QByteArray>>& rows, bool& more)
{
    // (The cast makes the subquery one value, the array, not a set.)
    PgStatement* select = selectHolding(database, std::move(required), prefix, [most](const char* holding) {
        return std::string("SELECT id, body FROM fts_texts WHERE id = ANY((") + holding + ")::integer[]) LIMIT "
               + std::to_string(most + 1);
    });
    if (!select)
        return false;
    rows.clear();
    while (select->next())
        rows.emplace_back(select->intAt(0), select->bytesAt(1));
    if (select->failed())
        return false;
    more = rows.size() > most;
    if (more)
        rows.clear();
    return true;
}

// The texts that hold one of `keys` or a key that begins with one of
// `prefixes`.
bool textsWithAny(PgDatabase& database, std::vector<QByteArray> keys, std::vector<QByteArray> prefixes,
                  std::vector<int>& ids)
{
    sortUnique(keys);
    sortUnique(prefixes);
    std::vector<QByteArray> ends;
    for (const QByteArray& prefix : prefixes)
        ends.push_back(rangeEnd(prefix));
    PgStatement* select = database.prepareStatement(holdingAny);
    if (!select)
        return false;
    select->bindBytesArray(1, keys).bindBytesArray(2, prefixes).bindBytesArray(3, ends);
    if (!select->next())
        return false;
    ids = select->intArrayAt(0);
    select->next();
    return !select->failed();
}

const char gin[] = "CREATE INDEX fts_keys_keys ON fts_keys USING gin (keys)";

}  // namespace

const char* PgFtsIndex::collectingSchema()
{
    return "ALTER TABLE fts_terms ADD COLUMN holder integer;"
           "CREATE INDEX fts_terms_by_id ON fts_terms (id);"
           "CREATE TABLE fts_garbage (id integer NOT NULL);";
}

const char* PgFtsIndex::schema()
{
    static const std::string sql = std::string("CREATE TABLE fts_texts (id integer PRIMARY KEY, body bytea NOT NULL);"
                                               "CREATE TABLE fts_terms (key bytea NOT NULL,"
                                               "    id integer GENERATED ALWAYS AS IDENTITY,"
                                               "    PRIMARY KEY (key) INCLUDE (id));"
                                               "CREATE TABLE fts_keys (id integer PRIMARY KEY, keys integer[] NOT NULL);") +
                                   gin;
    return sql.c_str();
}

std::size_t PgFtsIndex::manyKeys = 10000;

std::vector<QByteArray> PgFtsIndex::keysOf(const char* text, std::size_t size)
{
    KeySink sink;
    scanFtsText(text, size, sink);
    return sink.keys.sorted();
}

bool PgFtsIndex::store(PgDatabase& database, int id, const QByteArray& body)
{
    // One statement as a rule. It adds the keys new to the dictionary, in
    // key order (two writers adding the same new keys meet on the first of
    // them, never in a cycle), takes the numbers of the others, stores the
    // text and the text's numbers, and gives the count of numbers it found.
    // A key that another writer added after the statement's snapshot began
    // is neither added (it conflicts) nor seen: then the count falls short,
    // the numbers are not written, and a second statement, whose snapshot
    // begins after the first (read committed), sees every key and writes
    // them. A row that would not change is left alone, which keeps
    // rewriting the same text from leaving dead rows behind. Other writers'
    // notes, and other texts' words, never wait.
    //
    // The numbers the text held before and holds no more go to fts_garbage
    // (its row of numbers is locked first, so that a writer replacing the
    // same text at the same time hands over the numbers it wrote). The
    // second column tells whether enough garbage waits to collect a step.
    KeySink sink;
    if (!scanKeys(database, id, body, sink))
        return false;
    const KeySet& keys = sink.keys;
    const auto key = [&keys](std::size_t i) { return keys[i]; };
    // Both shapes of the statement look each key up in the dictionary
    // first; from the text's numbers (`found`) they write the text, its row
    // of numbers and the numbers it dropped. They differ in how the keys
    // the dictionary lacks are added (`added`).
    static const std::string looked =
        "WITH old AS (SELECT keys FROM fts_keys WHERE id = ?1 FOR NO KEY UPDATE),"
        " looked AS (SELECT k, (SELECT t.id FROM fts_terms t WHERE t.key = k) AS id FROM unnest(?2::bytea[]) AS k),";
    static const std::string rest =
        " found AS (SELECT id FROM added UNION ALL SELECT id FROM looked WHERE id IS NOT NULL),"
        " text AS (INSERT INTO fts_texts (id, body) VALUES (?1, ?3)"
        "   ON CONFLICT (id) DO UPDATE SET body = EXCLUDED.body WHERE fts_texts.body <> EXCLUDED.body),"
        " numbers AS (INSERT INTO fts_keys (id, keys)"
        "   SELECT ?1, coalesce(array_agg(id ORDER BY id), '{}') FROM found"
        "   HAVING count(*) = ?4 AND (SELECT count(*) FROM old) >= 0"  // the old row locked before
        "   ON CONFLICT (id) DO UPDATE SET keys = EXCLUDED.keys WHERE fts_keys.keys <> EXCLUDED.keys),"
        " dropped AS (INSERT INTO fts_garbage (id)"
        "   SELECT n FROM old, unnest(old.keys) AS n EXCEPT SELECT id FROM found RETURNING 1)"
        " SELECT (SELECT count(*) FROM found),"
        "  " FTS_GARBAGE_ENOUGH;
    // Runs one shape: the count of numbers found, and whether to collect.
    qint64 found = 0;
    bool garbage = false;
    bool written = false;
    const auto write = [&](const std::string& sql) {
        PgStatement* statement = database.prepareStatement(sql.c_str(), PgDatabase::Access::Write);
        if (!statement)
            return false;
        statement->bindBytesArray(2, keys.size(), key).bindBytes(3, body).bind(1, id).bind(
            4, static_cast<qint64>(keys.size()));
        if (!statement->next())
            return false;
        found = statement->int64At(0);
        garbage = statement->boolAt(1);
        statement->next();
        written = !statement->failed();
        return written;
    };
    if (keys.size() >= manyKeys) {
        // Many keys (a long text): the keys the dictionary lacks are added
        // by a plain INSERT, about half the server's work of ON CONFLICT's
        // insertion, which checks the index before each row and marks it.
        // That INSERT fails only when another writer added one of the same
        // keys after this statement's snapshot began: then it is undone to
        // its savepoint and the text written as any other.
        static const std::string many =
            looked
            + " added AS (INSERT INTO fts_terms (key, holder) SELECT k, ?1 FROM looked WHERE id IS NULL ORDER BY k"
              "   RETURNING id),"
            + rest;
        if (!database.execute("SAVEPOINT fts_many_keys"))
            return false;
        database.tolerate(pg::sqlstate::uniqueViolation);
        const bool ran = write(many);
        database.tolerate(nullptr);
        if (ran) {
            if (!database.execute("RELEASE SAVEPOINT fts_many_keys"))
                return false;
        } else if (!database.toleratedMet() || !database.execute("ROLLBACK TO SAVEPOINT fts_many_keys")) {
            return false;
        }
    }
    static const std::string one =
        looked
        + " added AS (INSERT INTO fts_terms (key, holder) SELECT k, ?1 FROM looked WHERE id IS NULL ORDER BY k"
          "   ON CONFLICT (key) DO NOTHING RETURNING id),"
        + rest;
    if (!written && !write(one))
        return false;
    if (found != static_cast<qint64>(keys.size())) {
        PgStatement* numbers = database.prepareStatement(
            "INSERT INTO fts_keys (id, keys)"
            " SELECT ?1, coalesce(array_agg(id ORDER BY id), '{}') FROM fts_terms WHERE key = ANY(?2)"
            " ON CONFLICT (id) DO UPDATE SET keys = EXCLUDED.keys WHERE fts_keys.keys <> EXCLUDED.keys",
            PgDatabase::Access::Write);
        if (!numbers || !numbers->bindBytesArray(2, keys.size(), key).bind(1, id).run())
            return false;
    }
    return !garbage || collect(database);
}

bool PgFtsIndex::collect(PgDatabase& database)
{
    // A number may leave the dictionary only when no committed text holds
    // it and no writer still running has read it. Every writer of the index
    // holds ROW EXCLUSIVE on fts_keys until its commit, taken before its
    // statement's snapshot; SHARE ROW EXCLUSIVE excludes them all (but not
    // this transaction's own writes, which it sees). The lock is only tried:
    // while another writer runs, nothing is collected and nobody waits; the
    // next write tries again.
    //
    // Whatever it takes from fts_garbage it decides. A number whose holder
    // (a text that held it when last looked at) still holds it stays; that
    // costs a look at one row. Each of the others is asked of the GIN index,
    // which gives one text holding it, the new holder, or none: then the
    // number is deleted. The index's list of pending entries, which every
    // scan of the index reads whole, is merged into the index first (by an
    // owner of the index; a writer of another role leaves it to the next
    // vacuum). A holder row of more than a few kilobytes is not unpacked:
    // asked of the index instead.
    static const std::string sql =
        "DO $$DECLARE scans text := current_setting('enable_seqscan'); BEGIN"
        " LOCK TABLE fts_keys IN SHARE ROW EXCLUSIVE MODE NOWAIT;"
        " BEGIN PERFORM gin_clean_pending_list(to_regclass('quillbench.fts_keys_keys'));"
        " EXCEPTION WHEN insufficient_privilege THEN NULL; END;"
        // The planner would rather read fts_keys whole than ask its GIN
        // index for a key.
        " PERFORM set_config('enable_seqscan', 'off', true);"
        " WITH batch AS (DELETE FROM fts_garbage WHERE ctid = ANY(ARRAY("
        "   SELECT ctid FROM fts_garbage LIMIT " + std::to_string(garbagePerCollection) + ")) RETURNING id),"
        "  unsure AS (SELECT t.id FROM fts_terms t WHERE t.id IN (SELECT id FROM batch) AND NOT EXISTS ("
        "   SELECT FROM fts_keys h WHERE h.id = t.holder AND pg_column_size(h.keys) <= 8192"
        "   AND h.keys @> ARRAY[t.id])),"
        "  found AS (SELECT u.id, (SELECT k.id FROM fts_keys k WHERE k.keys @> ARRAY[u.id] LIMIT 1) AS holder"
        "   FROM unsure u),"
        "  moved AS (UPDATE fts_terms t SET holder = f.holder FROM found f WHERE t.id = f.id AND f.holder IS NOT NULL)"
        " DELETE FROM fts_terms t USING found f WHERE t.id = f.id AND f.holder IS NULL;"
        " PERFORM set_config('enable_seqscan', scans, true);"
        " EXCEPTION WHEN lock_not_available THEN NULL;"
        " END$$";
    return database.execute(sql.c_str());
}

bool PgFtsIndex::rebuildAll(PgDatabase& database, qint64& count)
{
    count = 0;
    // The dictionary starts empty, so the numbers are given here, on the
    // client, as the texts are read: each key is numbered when it is first
    // met, and that text is its holder. Each step's texts go to fts_keys
    // with their numbers in one COPY; the dictionary, which is all the
    // client holds from step to step (the distinct keys, not the texts),
    // goes to fts_terms in one COPY at the end. The indexes are made after
    // the rows: built at once, they are faster to make and smaller than
    // ones grown row by row.
    if (!database.execute("TRUNCATE fts_keys, fts_terms, fts_garbage RESTART IDENTITY;"
                          " DROP INDEX quillbench.fts_keys_keys, quillbench.fts_terms_by_id;"
                          " ALTER TABLE fts_terms DROP CONSTRAINT fts_terms_pkey"))
        return false;
    KeySet dictionary;
    std::vector<int> holders;  // of each key of the dictionary, in its order
    qint64 after = std::numeric_limits<qint64>::min();  // identifiers may be negative
    for (;;) {
        PgStatement* texts =
            database.prepareStatement("SELECT id, body FROM fts_texts WHERE id > ?1 ORDER BY id LIMIT ?2");
        if (!texts)
            return false;
        texts->bind(1, after).bind(2, textsPerRebuildStep);
        std::vector<std::pair<int, QByteArray>> batch;
        while (texts->next())
            batch.emplace_back(texts->intAt(0), texts->bytesAt(1));
        if (texts->failed())
            return false;
        if (batch.empty())
            break;
        const bool copied = database.copyIn("COPY fts_keys (id, keys) FROM STDIN (FORMAT binary)", [&](PgCopy& copy) {
            std::vector<int> numbers;
            for (const auto& [id, body] : batch) {
                KeySink sink;
                if (!scanKeys(database, id, body, sink))
                    return false;
                numbers.clear();
                numbers.reserve(sink.keys.size());
                for (std::size_t i = 0; i < sink.keys.size(); ++i) {
                    std::size_t number = 0;
                    if (!dictionary.find(sink.keys[i], number)) {
                        database.report(QStringLiteral("cannot write: the keys of the texts are too many for the "
                                                       "full-text index's dictionary (more than 1 GB)"));
                        return false;
                    }
                    if (number == holders.size())
                        holders.push_back(id);
                    numbers.push_back(static_cast<int>(number + 1));
                }
                std::sort(numbers.begin(), numbers.end());
                copy.row(2).int4(id).int4Array(numbers);
                if (!copy.ok())
                    break;  // the connection broke: reported when the COPY ends
            }
            return true;
        });
        if (!copied)
            return false;
        count += static_cast<qint64>(batch.size());
        after = batch.back().first;
    }
    const bool terms = database.copyIn("COPY fts_terms (key, id, holder) FROM STDIN (FORMAT binary)", [&](PgCopy& copy) {
        for (std::size_t i = 0; i < dictionary.size() && copy.ok(); ++i)
            copy.row(3).bytes(dictionary[i]).int4(static_cast<int>(i + 1)).int4(holders[i]);
        return true;
    });
    // The numbers given here are the identity's: it goes on after them.
    const std::string indexes = "ALTER TABLE fts_terms ADD CONSTRAINT fts_terms_pkey PRIMARY KEY (key) INCLUDE (id);"
                                " CREATE INDEX fts_terms_by_id ON fts_terms (id);"
                                " ALTER TABLE fts_terms ALTER COLUMN id RESTART WITH "
                                + std::to_string(dictionary.size() + 1) + "; " + gin;
    return terms && database.execute(indexes.c_str());
}

bool PgFtsIndex::rebuildIfNeeded(PgDatabase& database)
{
    PgStatement* version = database.prepareStatement("SELECT tokenizerVersion FROM store_state WHERE id = 1");
    if (!version || !version->next())
        return false;
    const qint64 built = version->int64At(0);
    version->next();
    if (ftsIndexVersionOf(built) == indexVersion)
        return true;
    qint64 texts = 0;
    if (!rebuildAll(database, texts))
        return false;
    PgStatement* record = database.prepareStatement("UPDATE store_state SET tokenizerVersion = ?1 WHERE id = 1",
                                                        PgDatabase::Access::Write);
    return record && record->bind(1, ftsRecordedVersion(indexVersion)).run();
}

bool PgFtsIndex::rebuild(qint64& texts)
{
    return rebuildAll(database_, texts);
}

bool PgFtsIndex::verify(const ProblemSink& problem, const ProgressSink& progress)
{
    PgStatement* count = database_.prepareStatement("SELECT count(*) FROM fts_texts");
    if (!count || !count->next())
        return false;
    const qint64 total = count->int64At(0);
    count->next();
    progress(0, total);

    // Each text's keys, as its text gives them, against its row of numbers.
    qint64 done = 0;
    qint64 after = std::numeric_limits<qint64>::min();
    for (;;) {
        PgStatement* texts = database_.prepareStatement(
            "SELECT t.id, t.body, k.keys, k.id IS NULL FROM fts_texts t LEFT JOIN fts_keys k ON k.id = t.id"
            " WHERE t.id > ?1 ORDER BY t.id LIMIT ?2");
        if (!texts)
            return false;
        texts->bind(1, after).bind(2, textsPerRebuildStep);
        struct Row {
            int id;
            QByteArray body;
            std::vector<int> numbers;
            bool missing;
        };
        std::vector<Row> batch;
        while (texts->next())
            batch.push_back({texts->intAt(0), texts->bytesAt(1), texts->intArrayAt(2), texts->boolAt(3)});
        if (texts->failed())
            return false;
        if (batch.empty())
            break;
        for (const Row& row : batch) {
            if (row.missing) {
                problem(QStringLiteral("full-text index: no entry for text %1").arg(row.id));
                continue;
            }
            const std::vector<QByteArray> keys = keysOf(row.body.constData(), static_cast<std::size_t>(row.body.size()));
            PgStatement* numbers = database_.prepareStatement(
                "SELECT coalesce(array_agg(id ORDER BY id), '{}'), count(*) FROM fts_terms WHERE key = ANY(?1)");
            if (!numbers)
                return false;
            numbers->bindBytesArray(1, keys);
            if (!numbers->next())
                return false;
            const bool same = numbers->int64At(1) == static_cast<qint64>(keys.size())
                              && numbers->intArrayAt(0) == row.numbers;
            numbers->next();
            if (numbers->failed())
                return false;
            if (!same)
                problem(QStringLiteral("full-text index: does not match text %1").arg(row.id));
        }
        done += static_cast<qint64>(batch.size());
        progress(done, total);
        after = batch.back().id;
    }

    PgStatement* orphans = database_.prepareStatement(
        "SELECT count(*) FROM fts_keys k WHERE NOT EXISTS (SELECT 1 FROM fts_texts t WHERE t.id = k.id)");
    if (!orphans || !orphans->next())
        return false;
    const qint64 found = orphans->int64At(0);
    orphans->next();
    if (found > 0)
        problem(QStringLiteral("full-text index: entries without a text: %1").arg(found));
    return !orphans->failed();
}

bool PgFtsIndex::replace(int id, const QString& text)
{
    return store(database_, id, text.toUtf8());
}

bool PgFtsIndex::remove(int id)
{
    PgStatement* remove = database_.prepareStatement(
        "WITH text AS (DELETE FROM fts_texts WHERE id = ?1),"
        " gone AS (DELETE FROM fts_keys WHERE id = ?1 RETURNING keys),"
        " dropped AS (INSERT INTO fts_garbage (id) SELECT unnest(keys) FROM gone RETURNING 1)"
        " SELECT " FTS_GARBAGE_ENOUGH,
        PgDatabase::Access::Write);
    if (!remove || !remove->bind(1, id).next())
        return false;
    const bool garbage = remove->boolAt(0);
    remove->next();
    if (remove->failed())
        return false;
    return !garbage || collect(database_);
}

bool PgFtsIndex::check(const std::vector<int>& candidates, const FtsTerm& term, QSet<int>& ids)
{
    for (std::size_t i = 0; i < candidates.size(); i += textsPerCheck) {
        PgStatement* texts = database_.prepareStatement("SELECT id, body FROM fts_texts WHERE id = ANY(?1)");
        if (!texts)
            return false;
        const std::size_t end = std::min(candidates.size(), i + textsPerCheck);
        texts->bindIntArray(1, std::vector<int>(candidates.begin() + static_cast<std::ptrdiff_t>(i),
                                                candidates.begin() + static_cast<std::ptrdiff_t>(end)));
        while (texts->next()) {
            const QByteArray body = texts->bytesAt(1);
            if (ftsTextHasTerm(body.constData(), static_cast<std::size_t>(body.size()), term))
                ids.insert(texts->intAt(0));
        }
        if (texts->failed())
            return false;
    }
    return true;
}

bool PgFtsIndex::search(const std::vector<FtsTerm>& terms, bool all, QSet<int>& ids)
{
    std::vector<Plan> plans;
    plans.reserve(terms.size());
    for (const FtsTerm& term : terms)
        plans.push_back(planOf(term));

    if (!all) {
        // The exact terms together are one overlap; each other term's
        // candidates not found already are checked.
        std::vector<QByteArray> keys;
        std::vector<QByteArray> prefixes;
        for (const Plan& plan : plans) {
            if (!plan.exact)
                continue;
            keys.insert(keys.end(), plan.required.begin(), plan.required.end());
            if (!plan.prefix.isEmpty())
                prefixes.push_back(plan.prefix);
        }
        std::vector<int> hits;
        if ((!keys.empty() || !prefixes.empty()) && !textsWithAny(database_, keys, prefixes, hits))
            return false;
        QSet<int> found(hits.begin(), hits.end());
        for (std::size_t t = 0; t < terms.size(); ++t) {
            if (plans[t].exact)
                continue;
            std::vector<int> candidates;
            if (!textsWith(database_, plans[t].required, plans[t].prefix, candidates))
                return false;
            candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                            [&found](int id) { return found.contains(id); }),
                             candidates.end());
            if (!check(candidates, terms[t], found))
                return false;
        }
        ids.swap(found);
        return true;
    }

    // Every term: the keys that all terms require and the first prefix in
    // one statement, each further prefix in one of its own, then the terms
    // that need a check, each on what is left.
    std::vector<QByteArray> required;
    std::vector<QByteArray> prefixes;
    for (const Plan& plan : plans) {
        required.insert(required.end(), plan.required.begin(), plan.required.end());
        if (!plan.prefix.isEmpty())
            prefixes.push_back(plan.prefix);
    }
    sortUnique(prefixes);
    std::size_t checked = 0;
    for (const Plan& plan : plans)
        checked += plan.exact ? 0 : 1;
    if (checked == 1 && prefixes.size() <= 1) {
        // One term to check (three or four CJK characters, a mixed term):
        // the candidates come with their texts, one statement in all,
        // unless they are more than one check reads at once.
        const FtsTerm& term = terms[static_cast<std::size_t>(
            std::find_if(plans.begin(), plans.end(), [](const Plan& plan) { return !plan.exact; }) - plans.begin())];
        std::vector<std::pair<int, QByteArray>> rows;
        bool more = false;
        if (!bodiesOfTextsWith(database_, required, prefixes.empty() ? QByteArray() : prefixes.front(), textsPerCheck,
                               rows, more))
            return false;
        if (!more) {
            QSet<int> found;
            for (const auto& [id, body] : rows) {
                if (ftsTextHasTerm(body.constData(), static_cast<std::size_t>(body.size()), term))
                    found.insert(id);
            }
            ids.swap(found);
            return true;
        }
    }
    std::vector<int> hits;
    if (!textsWith(database_, required, prefixes.empty() ? QByteArray() : prefixes.front(), hits))
        return false;
    std::sort(hits.begin(), hits.end());
    for (std::size_t p = 1; p < prefixes.size() && !hits.empty(); ++p) {
        std::vector<int> more;
        if (!textsWith(database_, {}, prefixes[p], more))
            return false;
        std::sort(more.begin(), more.end());
        std::vector<int> both;
        std::set_intersection(hits.begin(), hits.end(), more.begin(), more.end(), std::back_inserter(both));
        hits.swap(both);
    }
    for (std::size_t t = 0; t < terms.size() && !hits.empty(); ++t) {
        if (plans[t].exact)
            continue;
        QSet<int> holding;
        if (!check(hits, terms[t], holding))
            return false;
        hits.erase(std::remove_if(hits.begin(), hits.end(), [&holding](int id) { return !holding.contains(id); }),
                   hits.end());
    }
    ids = QSet<int>(hits.begin(), hits.end());
    return true;
}

}  // namespace store
