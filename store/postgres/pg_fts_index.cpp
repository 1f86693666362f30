#include "store/postgres/pg_fts_index.h"

#include "store/fts/scanner.h"
#include "store/fts/term_check.h"
#include "store/fts/tokenizer.h"
#include "store/postgres/pg_database.h"

#include <algorithm>
#include <map>
#include <string>

// Why the index has this shape (measured with bench/pg_bench at 1,000,000
// documents, see README): GIN posting lists are compressed to a byte or two
// per entry, where a B-tree of (key, text) pairs costs some twenty, so a
// B-tree over every key would be larger than the texts. Numbers instead of
// the keys themselves keep the arrays, which GIN needs in the heap, small;
// they live in a table of their own beside the bodies, so that a search that
// hits a hundred thousand texts reads narrow rows. A search returns one row,
// the array of the identifiers, rather than a row per text.

namespace store {

namespace {

// Candidates whose texts are read in one statement.
constexpr std::size_t textsPerCheck = 2000;
// Texts read in one statement while rebuilding.
constexpr int textsPerRebuildStep = 1000;
// At most this many keys narrow a term that is checked anyway.
constexpr std::size_t maxKeysPerTerm = 32;

QByteArray wordKey(const char* token, int size)
{
    QByteArray key(1, 'w');
    key.append(token, std::min(size, PgFtsIndex::maxWordKeyBytes));
    return key;
}

QByteArray cjkKey(const std::string& first, const std::string* second = nullptr)
{
    QByteArray key(1, 'c');
    key.append(first.data(), static_cast<int>(first.size()));
    if (second)
        key.append(second->data(), static_cast<int>(second->size()));
    return key;
}

class KeySink final : public FtsTokenSink {
public:
    bool token(const FtsToken& token) override
    {
        if (token.kind == FtsTokenKind::Word) {
            keys.push_back(wordKey(token.text, token.size));
            previousCjk_ = false;
            return true;
        }
        const std::string character(token.text, static_cast<std::size_t>(token.size));
        keys.push_back(cjkKey(character));
        if (previousCjk_ && !token.separated)
            keys.push_back(cjkKey(previous_, &character));
        previous_ = character;
        previousCjk_ = true;
        return true;
    }

    std::vector<QByteArray> keys;

private:
    std::string previous_;
    bool previousCjk_ = false;
};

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
        plan.exact = true;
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

// A term's plan with its keys as numbers; `missing` when a key it needs is
// in no text, so that no text holds the term.
struct Resolved {
    std::vector<int> required;
    std::vector<int> prefixIds;
    bool hasPrefix = false;
    bool missing = false;
    bool exact = false;
};

// The numbers of the keys of every plan, in two statements.
bool resolve(PgDatabase& database, const std::vector<Plan>& plans, std::vector<Resolved>& resolved)
{
    std::vector<QByteArray> keys;
    std::vector<QByteArray> starts;
    std::vector<QByteArray> ends;
    for (const Plan& plan : plans) {
        keys.insert(keys.end(), plan.required.begin(), plan.required.end());
        if (!plan.prefix.isEmpty()) {
            starts.push_back(plan.prefix);
            ends.push_back(rangeEnd(plan.prefix));
        }
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

    std::map<QByteArray, int> numbers;
    if (!keys.empty()) {
        PgStatement* lookup = database.prepareStatement("SELECT key, id FROM fts_terms WHERE key = ANY(?1)");
        if (!lookup)
            return false;
        lookup->bindBytesArray(1, keys);
        while (lookup->next())
            numbers.emplace(lookup->bytesAt(0), lookup->intAt(1));
        if (lookup->failed())
            return false;
    }
    std::vector<std::vector<int>> ranges(starts.size());
    if (!starts.empty()) {
        PgStatement* range = database.prepareStatement(
            "SELECT r.n, array_agg(t.id) FROM unnest(?1::bytea[], ?2::bytea[]) WITH ORDINALITY AS r(low, high, n) "
            "JOIN fts_terms t ON t.key >= r.low AND t.key < r.high GROUP BY r.n");
        if (!range)
            return false;
        range->bindBytesArray(1, starts).bindBytesArray(2, ends);
        while (range->next())
            ranges[static_cast<std::size_t>(range->int64At(0) - 1)] = range->intArrayAt(1);
        if (range->failed())
            return false;
    }

    resolved.assign(plans.size(), Resolved());
    std::size_t nextRange = 0;
    for (std::size_t p = 0; p < plans.size(); ++p) {
        Resolved& r = resolved[p];
        r.exact = plans[p].exact;
        for (const QByteArray& key : plans[p].required) {
            const auto found = numbers.find(key);
            if (found == numbers.end())
                r.missing = true;
            else
                r.required.push_back(found->second);
        }
        if (!plans[p].prefix.isEmpty()) {
            r.hasPrefix = true;
            r.prefixIds = std::move(ranges[nextRange++]);
            r.missing = r.missing || r.prefixIds.empty();
        }
    }
    return true;
}

void sortUnique(std::vector<int>& values)
{
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

// The texts whose keys include every number of `required` and, unless
// `overlap` is null, one of `overlap`.
bool textsWith(PgDatabase& database, std::vector<int> required, const std::vector<int>* overlap,
               std::vector<int>& ids)
{
    sortUnique(required);
    PgStatement* select = nullptr;
    if (required.empty() && overlap) {
        select = database.prepareStatement("SELECT array_agg(id) FROM fts_keys WHERE keys && ?1");
        if (select)
            select->bindIntArray(1, *overlap);
    } else if (!overlap) {
        select = database.prepareStatement("SELECT array_agg(id) FROM fts_keys WHERE keys @> ?1");
        if (select)
            select->bindIntArray(1, required);
    } else {
        select = database.prepareStatement("SELECT array_agg(id) FROM fts_keys WHERE keys @> ?1 AND keys && ?2");
        if (select)
            select->bindIntArray(1, required).bindIntArray(2, *overlap);
    }
    if (!select || !select->next())
        return false;
    ids = select->intArrayAt(0);
    select->next();
    return !select->failed();
}

}  // namespace

const char* PgFtsIndex::schema()
{
    return "CREATE TABLE fts_texts (id integer PRIMARY KEY, body bytea NOT NULL);"
           "CREATE TABLE fts_terms (key bytea NOT NULL, id integer GENERATED ALWAYS AS IDENTITY,"
           "    PRIMARY KEY (key) INCLUDE (id));"
           "CREATE TABLE fts_keys (id integer PRIMARY KEY, keys integer[] NOT NULL);"
           "CREATE INDEX fts_keys_keys ON fts_keys USING gin (keys);";
}

std::vector<QByteArray> PgFtsIndex::keysOf(const char* text, std::size_t size)
{
    KeySink sink;
    scanFtsText(text, size, sink);
    std::sort(sink.keys.begin(), sink.keys.end());
    sink.keys.erase(std::unique(sink.keys.begin(), sink.keys.end()), sink.keys.end());
    return std::move(sink.keys);
}

bool PgFtsIndex::store(PgDatabase& database, int id, const QByteArray& body)
{
    // One statement: the text, the keys new to the dictionary (writers take
    // turns, so no other adds one meanwhile; if one did, its unique key
    // fails the statement rather than losing a key), and the text's numbers.
    // The outer SELECT does not see the rows the INSERT adds, so they come
    // from its RETURNING. A row that would not change is left alone, which
    // keeps rewriting the same text from leaving dead rows behind.
    PgStatement* write = database.prepareStatement(
        "WITH text AS (INSERT INTO fts_texts (id, body) VALUES (?1, ?3)"
        "   ON CONFLICT (id) DO UPDATE SET body = EXCLUDED.body WHERE fts_texts.body <> EXCLUDED.body),"
        " added AS (INSERT INTO fts_terms (key)"
        "   SELECT unnest(?2::bytea[]) EXCEPT SELECT key FROM fts_terms WHERE key = ANY(?2) RETURNING id),"
        " numbers AS (SELECT id FROM added UNION ALL SELECT id FROM fts_terms WHERE key = ANY(?2))"
        " INSERT INTO fts_keys (id, keys)"
        " SELECT ?1, coalesce(array_agg(id ORDER BY id), '{}') FROM numbers"
        " ON CONFLICT (id) DO UPDATE SET keys = EXCLUDED.keys WHERE fts_keys.keys <> EXCLUDED.keys");
    return write
           && write->bindBytesArray(2, keysOf(body.constData(), static_cast<std::size_t>(body.size())))
                  .bindBytes(3, body)
                  .bind(1, id)
                  .run();
}

bool PgFtsIndex::rebuildIfNeeded(PgDatabase& database)
{
    PgStatement* version = database.prepareStatement("SELECT tokenizerVersion FROM store_state WHERE id = 1");
    if (!version || !version->next())
        return false;
    const qint64 built = version->int64At(0);
    version->next();
    if (built != ftsTokenizerVersion) {
        if (!database.execute("TRUNCATE fts_keys, fts_terms RESTART IDENTITY"))
            return false;
        qint64 after = -1;
        for (;;) {
            PgStatement* texts = database.prepareStatement(
                "SELECT id, body FROM fts_texts WHERE id > ?1 ORDER BY id LIMIT ?2");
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
            for (const auto& [id, body] : batch) {
                if (!store(database, id, body))
                    return false;
            }
            after = batch.back().first;
        }
    }
    PgStatement* record = database.prepareStatement("UPDATE store_state SET tokenizerVersion = ?1 WHERE id = 1");
    return record && record->bind(1, ftsTokenizerVersion).run();
}

bool PgFtsIndex::replace(int id, const QString& text)
{
    return store(database_, id, text.toUtf8());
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
    std::vector<Resolved> resolved;
    if (!resolve(database_, plans, resolved))
        return false;

    QSet<int> found;
    if (!all) {
        // The exact terms together are one overlap; each other term's
        // candidates not found already are checked.
        std::vector<int> anyOf;
        for (const Resolved& r : resolved) {
            if (r.exact && !r.missing)
                anyOf.insert(anyOf.end(), r.hasPrefix ? r.prefixIds.begin() : r.required.begin(),
                             r.hasPrefix ? r.prefixIds.end() : r.required.end());
        }
        sortUnique(anyOf);
        std::vector<int> hits;
        if (!anyOf.empty() && !textsWith(database_, {}, &anyOf, hits))
            return false;
        found = QSet<int>(hits.begin(), hits.end());
        for (std::size_t t = 0; t < terms.size(); ++t) {
            const Resolved& r = resolved[t];
            if (r.exact || r.missing)
                continue;
            std::vector<int> candidates;
            if (!textsWith(database_, r.required, r.hasPrefix ? &r.prefixIds : nullptr, candidates))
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

    // Every term: the keys every term requires in one containment, each
    // prefix's overlap beside it, then the terms that need a check, each on
    // what is left.
    std::vector<int> required;
    std::vector<const std::vector<int>*> overlaps;
    for (const Resolved& r : resolved) {
        if (r.missing) {
            ids.clear();
            return true;
        }
        required.insert(required.end(), r.required.begin(), r.required.end());
        if (r.hasPrefix)
            overlaps.push_back(&r.prefixIds);
    }
    std::vector<int> hits;
    if (!textsWith(database_, required, overlaps.empty() ? nullptr : overlaps.front(), hits))
        return false;
    std::sort(hits.begin(), hits.end());
    for (std::size_t o = 1; o < overlaps.size() && !hits.empty(); ++o) {
        std::vector<int> more;
        if (!textsWith(database_, {}, overlaps[o], more))
            return false;
        std::sort(more.begin(), more.end());
        std::vector<int> both;
        std::set_intersection(hits.begin(), hits.end(), more.begin(), more.end(), std::back_inserter(both));
        hits.swap(both);
    }
    for (std::size_t t = 0; t < terms.size() && !hits.empty(); ++t) {
        if (resolved[t].exact)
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
