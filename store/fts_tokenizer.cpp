#include "store/fts_tokenizer.h"

#include "store/fts_text.h"

#include <sqlite3.h>

#include <new>

// Texts (document mode) are cut by scanFtsText. Queries (query mode) are the
// expressions that ftsMatchExpression writes: each quoted phrase holds the
// already normalised tokens separated by single blanks, and is taken as is.
//
// A CJK term matches a contiguous run only, so "光疑" must not find
// "光，疑". Token positions alone would bridge the comma; so wherever a
// separator stands between two tokens of which at least one is CJK, the
// document gets a boundary token first, one that no query can produce. A
// phrase then never spans punctuation or white space next to CJK text.
// (Between two words a separator always stands, and no phrase holds two
// adjacent words, so those need no boundary.)

namespace store {

const char ftsIndexSchema[] =
    "CREATE VIRTUAL TABLE fts_index USING fts5(body, tokenize='quillbench', columnsize=0)";

namespace {

constexpr char boundaryToken[] = "|";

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

class DocumentSink : public FtsTokenSink {
public:
    DocumentSink(void* context, TokenCallback callback) : context_(context), callback_(callback) {}

    bool token(const FtsToken& token) override
    {
        const bool cjk = token.kind == FtsTokenKind::Cjk;
        if (token.separated && (cjk || previousCjk_)) {
            rc_ = callback_(context_, 0, boundaryToken, 1, token.begin, token.begin);
            if (rc_ != SQLITE_OK)
                return false;
        }
        previousCjk_ = cjk;
        rc_ = callback_(context_, 0, token.text, token.size, token.begin, token.end);
        return rc_ == SQLITE_OK;
    }

    int rc() const { return rc_; }

private:
    void* context_;
    TokenCallback callback_;
    bool previousCjk_ = false;
    int rc_ = SQLITE_OK;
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

int tokenize(Fts5Tokenizer*, void* context, int flags, const char* text, int size, TokenCallback callback)
{
    if (size <= 0)
        return SQLITE_OK;
    if (flags & FTS5_TOKENIZE_QUERY)
        return tokenizeQuery(context, text, size, callback);
    try {
        DocumentSink sink(context, callback);
        scanFtsText(text, static_cast<std::size_t>(size), sink);
        return sink.rc();
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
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
