#include "store/fts_tokenizer.h"

#include "store/fts_text.h"

#include <sqlite3.h>

#include <new>
#include <string>

// Texts (document mode) are cut by scanFtsText, and each token is stored
// with the links that ftsLink describes, at the token's own position
// (FTS5_TOKEN_COLOCATED). Queries (query mode) are the expressions that
// ftsMatchExpression writes: each quoted phrase holds index tokens separated
// by single blanks, and is taken as is.
//
// Why links: a CJK term matches a contiguous run only, so "光疑" must not
// find "光，疑", and token positions alone would bridge the comma. Links
// never span a separator, so a phrase of links cannot either. They also make
// the common searches cheap: a term of two CJK characters is one token, of
// three one token, longer ones a phrase of three-character tokens as with
// SQLite's trigram tokenizer, while single characters and words are indexed
// once.

namespace store {

const char ftsIndexSchema[] =
    "CREATE VIRTUAL TABLE fts_index USING fts5(body, tokenize='quillbench', columnsize=0)";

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

// Holds back each token until the two after it are known, then hands it
// to FTS5 with its links.
class DocumentSink : public FtsTokenSink {
public:
    DocumentSink(void* context, TokenCallback callback) : context_(context), callback_(callback) {}

    bool token(const FtsToken& token) override
    {
        if (count_ == 3 && !emitFirst())
            return false;
        Pending& slot = pending_[(first_ + count_) % 3];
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
    struct Pending {
        std::string text;
        FtsTokenKind kind;
        bool separated;
        int begin;
        int end;
    };

    bool emit(int flags, const std::string& text, int begin, int end)
    {
        rc_ = callback_(context_, flags, text.data(), static_cast<int>(text.size()), begin, end);
        return rc_ == SQLITE_OK;
    }

    bool emitFirst()
    {
        const Pending& a = pending_[first_];
        bool ok = emit(0, a.text, a.begin, a.end);
        if (ok && count_ >= 2) {
            const Pending& b = pending_[(first_ + 1) % 3];
            const bool adjacent = !b.separated && (a.kind == FtsTokenKind::Cjk || b.kind == FtsTokenKind::Cjk);
            if (adjacent)
                ok = emit(FTS5_TOKEN_COLOCATED, ftsLink(a.text, a.kind, b.text, b.kind), a.begin, b.end);
            if (ok && adjacent && count_ == 3) {
                const Pending& c = pending_[(first_ + 2) % 3];
                if (!c.separated && a.kind == FtsTokenKind::Cjk && b.kind == FtsTokenKind::Cjk
                    && c.kind == FtsTokenKind::Cjk)
                    ok = emit(FTS5_TOKEN_COLOCATED, a.text + b.text + c.text, a.begin, c.end);
            }
        }
        first_ = (first_ + 1) % 3;
        --count_;
        return ok;
    }

    void* context_;
    TokenCallback callback_;
    Pending pending_[3];
    int first_ = 0;
    int count_ = 0;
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
        return sink.finish();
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
