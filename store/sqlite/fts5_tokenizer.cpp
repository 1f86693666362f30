#include "store/sqlite/fts5_tokenizer.h"

#include "store/fts/scanner.h"
#include "store/sqlite/fts5_index_tokens.h"

#include <sqlite3.h>

#include <new>
#include <string>

// Texts (document mode) are cut by scanFtsText and stored as
// fts5_index_tokens.h describes: each token, a boundary token wherever a
// separator stands next to CJK text, and beside each CJK character the runs
// of three and four that start there (FTS5_TOKEN_COLOCATED, at the character's position), or in a
// long text the token ftsUnigramsOnly instead of the runs. Queries
// (query mode) are the expressions that ftsMatchExpression writes: each
// quoted phrase holds index tokens separated by single blanks, taken as is.
//
// Why this shape: of the shapes measured, it gives the smallest index that
// finds Chinese terms about as fast as SQLite's trigram tokenizer; the
// measurements are at the top of bench/fts_bench.cpp.

namespace store {

namespace {

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

// The tokenizer keeps no state; one static object stands for every instance.
struct Tokenizer {};
Tokenizer theTokenizer;

int createTokenizer(void*, const char**, int nArg, Fts5Tokenizer** out)
{
    if (nArg != 0)
        return SQLITE_ERROR;  // the tokenizer takes no options
    *out = reinterpret_cast<Fts5Tokenizer*>(&theTokenizer);
    return SQLITE_OK;
}

void deleteTokenizer(Fts5Tokenizer*) {}

// Holds back each token until the ones after it that its runs need are
// known, then hands it to FTS5 with the boundary before it and its runs.
class DocumentSink : public FtsTokenSink {
public:
    // `grams`: whether to write the runs of three and four CJK characters;
    // without them the text holds ftsUnigramsOnly.
    DocumentSink(void* context, TokenCallback callback, bool grams)
        : context_(context), callback_(callback), grams_(grams)
    {
    }

    bool token(const FtsToken& token) override
    {
        if (count_ == window && !emitFirst())
            return false;
        Pending& slot = at(count_);
        slot.text.assign(token.text, static_cast<std::size_t>(token.size));
        slot.kind = token.kind;
        slot.separated = token.separated;
        slot.begin = token.begin;
        slot.end = token.end;
        ++count_;
        return true;
    }

    // Hands over the tokens still held back; the result code of FTS5.
    int finish()
    {
        while (rc_ == SQLITE_OK && count_ > 0)
            emitFirst();
        return rc_;
    }

private:
    static constexpr int window = static_cast<int>(ftsMaxGram);

    struct Pending {
        std::string text;
        FtsTokenKind kind;
        bool separated;
        int begin;
        int end;
    };

    Pending& at(int i) { return pending_[(first_ + i) % window]; }

    bool emit(int flags, const char* text, std::size_t size, int begin, int end)
    {
        rc_ = callback_(context_, flags, text, static_cast<int>(size), begin, end);
        return rc_ == SQLITE_OK;
    }
    bool emit(int flags, const std::string& text, int begin, int end)
    {
        return emit(flags, text.data(), text.size(), begin, end);
    }

    bool emitFirst()
    {
        const Pending& a = at(0);
        bool ok = true;
        if (a.separated && (a.kind == FtsTokenKind::Cjk || previousCjk_))
            ok = emit(0, ftsBoundary, sizeof ftsBoundary - 1, a.begin, a.begin);
        previousCjk_ = a.kind == FtsTokenKind::Cjk;
        ok = ok && emit(0, a.text, a.begin, a.end);
        if (!grams_) {
            if (ok && !markerWritten_)
                ok = emit(FTS5_TOKEN_COLOCATED, ftsUnigramsOnly, sizeof ftsUnigramsOnly - 1, a.begin, a.begin);
            markerWritten_ = true;
        }
        // The runs of three and four CJK characters that start here.
        std::string gram;
        if (a.kind == FtsTokenKind::Cjk)
            gram = a.text;
        for (int i = 1; ok && grams_ && i < count_ && a.kind == FtsTokenKind::Cjk; ++i) {
            const Pending& next = at(i);
            if (next.separated || next.kind != FtsTokenKind::Cjk)
                break;
            gram += next.text;
            if (i >= 2)
                ok = emit(FTS5_TOKEN_COLOCATED, gram, a.begin, next.end);
        }
        first_ = (first_ + 1) % window;
        --count_;
        return ok;
    }

    void* context_;
    TokenCallback callback_;
    Pending pending_[window];
    int first_ = 0;
    int count_ = 0;
    int rc_ = SQLITE_OK;
    bool previousCjk_ = false;
    bool grams_;
    bool markerWritten_ = false;
};

int tokenizeQuery(void* context, const char* text, int size, TokenCallback callback)
{
    int start = 0;
    for (int i = 0; i <= size; ++i) {
        if (i == size || text[i] == ' ') {
            if (i > start) {
                const int rc = callback(context, 0, text + start, i - start, start, i);
                if (rc != SQLITE_OK)
                    return rc;
            }
            start = i + 1;
        }
    }
    return SQLITE_OK;
}

// Called from SQLite's C code, which an exception must never cross: running
// out of memory becomes SQLITE_NOMEM, any other exception SQLITE_ERROR, and
// the statement that asked for the tokens fails.
int tokenize(Fts5Tokenizer*, void* context, int flags, const char* text, int size, TokenCallback callback)
{
    try {
        if (size <= 0)
            return SQLITE_OK;
        if (flags & FTS5_TOKENIZE_QUERY)
            return tokenizeQuery(context, text, size, callback);
        DocumentSink sink(context, callback, static_cast<std::size_t>(size) <= ftsGramTextLimit);
        scanFtsText(text, static_cast<std::size_t>(size), sink);
        return sink.finish();
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    } catch (...) {
        return SQLITE_ERROR;
    }
}

fts5_api* fts5Api(sqlite3* db)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return api;
}

}  // namespace

bool registerFtsTokenizer(sqlite3* db)
{
    fts5_api* api = fts5Api(db);
    if (!api || api->iVersion < 2)
        return false;
    fts5_tokenizer methods{createTokenizer, deleteTokenizer, tokenize};
    return api->xCreateTokenizer(api, "quillbench", nullptr, &methods, nullptr) == SQLITE_OK;
}

}  // namespace store
