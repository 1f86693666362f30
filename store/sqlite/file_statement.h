#pragma once

#include "store/database.h"

#include <QDateTime>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

namespace store {

class StoreFile;

// One prepared statement of a StoreFile, kept for reuse. Bind indexes are
// 1-based, column indexes 0-based, as in SQLite.
class FileStatement final : public Statement {
public:
    FileStatement(StoreFile& file, sqlite3_stmt* stmt);
    ~FileStatement() override;

    using Statement::bind;
    Statement& bind(int index, qint64 value) override;
    Statement& bind(int index, const QString& value) override;
    Statement& bind(int index, const QDateTime& value) override;
    // Text that is UTF-8 already, bound as it is (copied; an embedded NUL
    // is part of the text), with no QString in between.
    FileStatement& bindUtf8(int index, std::string_view utf8);

    bool next() override;
    bool run() override;
    qint64 changes() const override { return changes_; }

    qint64 int64At(int column) const override;
    // A short text equal to the one its column gave last is handed out
    // again as a shared copy.
    QString textAt(int column) const override;
    // The column's text as SQLite holds it, UTF-8, with no QString in
    // between: valid until the statement steps again or is reset; empty for
    // NULL.
    std::string_view utf8At(int column) const;
    // The local offset is read by localtime_r, far cheaper per value than a
    // Qt::LocalTime value.
    QDateTime timeAt(int column) const override;

private:
    friend class StoreFile;
    void reset();

    StoreFile& file_;
    sqlite3_stmt* stmt_;
    qint64 changes_ = 0;

    // The text each column gave last (see textAt).
    static constexpr int maxRememberedColumns = 64;
    static constexpr int maxRememberedBytes = 1024;
    struct LastText {
        std::string bytes;
        QString value;
    };
    mutable std::vector<LastText> lastTexts_;
};

}  // namespace store
