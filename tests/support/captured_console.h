#pragma once

// Runs console code in process: standard input from a fixed text, standard
// output and the debug stream (standard error) collected as bytes, exactly
// as the program writes them.

#include <QByteArray>

#include <iostream>
#include <sstream>
#include <string>

class CapturedConsole {
public:
    explicit CapturedConsole(const std::string& input = std::string());
    ~CapturedConsole();
    CapturedConsole(const CapturedConsole&) = delete;
    CapturedConsole& operator=(const CapturedConsole&) = delete;

    QByteArray out() const;
    QByteArray err() const;

private:
    std::stringbuf in_;
    std::stringbuf out_;
    std::stringbuf err_;
    std::streambuf* savedIn_;
    std::streambuf* savedOut_;
    std::streambuf* savedErr_;
};
