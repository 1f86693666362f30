#include "store/fts/term_check.h"

#include "store/fts/scanner.h"

#include <cstring>
#include <string>

namespace store {

namespace {

// A text's tokens as one string: each token after a \1, a \2 wherever a
// separator stands between two tokens, and a closing \1. Tokens hold
// neither byte, so a term written the same way (see termNeedle) occurs in
// the string exactly where the text holds the term.
class RunString : public FtsTokenSink {
public:
    bool token(const FtsToken& token) override
    {
        if (token.separated)
            runs += "\1\2";
        runs += '\1';
        runs.append(token.text, static_cast<std::size_t>(token.size));
        return true;
    }

    std::string runs;
};

std::string termNeedle(const FtsTerm& term)
{
    std::string needle;
    for (const std::string& token : term.tokens) {
        needle += '\1';
        needle += token;
    }
    if (!term.prefix())
        needle += '\1';
    return needle;
}

}  // namespace

bool ftsTextHasTerm(const char* text, std::size_t size, const FtsTerm& term)
{
    if (term.tokens.empty())
        return false;
    RunString writer;
    scanFtsText(text, size, writer);
    writer.runs += '\1';
    const std::string needle = termNeedle(term);
    // glibc's memmem is linear (two-way search), also for repetitive text.
    return memmem(writer.runs.data(), writer.runs.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace store
