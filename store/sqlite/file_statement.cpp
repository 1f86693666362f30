#include "store/sqlite/file_statement.h"

#include "store/sqlite/store_file.h"

#include <QByteArray>

#include <sqlite3.h>

#include <cstring>

namespace store {

FileStatement::FileStatement(StoreFile& file, sqlite3_stmt* stmt) : file_(file), stmt_(stmt) {}

FileStatement::~FileStatement()
{
    sqlite3_finalize(stmt_);
}

void FileStatement::reset()
{
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    failed_ = false;
}

namespace {

// How a failed statement is reported: SQLite tells whether it writes.
const char* failureVerb(sqlite3_stmt* stmt)
{
    return sqlite3_stmt_readonly(stmt) ? "cannot read" : "cannot write";
}

}  // namespace

Statement& FileStatement::bind(int index, qint64 value)
{
    if (!failed_ && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
        failed_ = true;
        file_.reportSqliteError("cannot bind a value");
    }
    return *this;
}

Statement& FileStatement::bind(int index, const QString& value)
{
    if (failed_)
        return *this;
    const QByteArray utf8 = value.toUtf8();
    return bindUtf8(index, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

FileStatement& FileStatement::bindUtf8(int index, std::string_view utf8)
{
    if (failed_)
        return *this;
    // Explicit length: an embedded NUL is part of the text. SQLite wants a
    // pointer even for an empty text, or it binds NULL.
    if (sqlite3_bind_text64(stmt_, index, utf8.empty() ? "" : utf8.data(), static_cast<sqlite3_uint64>(utf8.size()),
                            SQLITE_TRANSIENT, SQLITE_UTF8)
        != SQLITE_OK) {
        failed_ = true;
        file_.reportSqliteError("cannot bind a value");
    }
    return *this;
}

Statement& FileStatement::bind(int index, const QDateTime& value)
{
    if (failed_)
        return *this;
    if (!value.isValid()) {
        if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) {
            failed_ = true;
            file_.reportSqliteError("cannot bind a value");
        }
        return *this;
    }
    return bind(index, value.toMSecsSinceEpoch());
}

bool FileStatement::next()
{
    if (failed_)
        return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE) {
        sqlite3_reset(stmt_);
        return false;
    }
    failed_ = true;
    file_.reportSqliteError(failureVerb(stmt_));
    sqlite3_reset(stmt_);
    return false;
}

bool FileStatement::run()
{
    changes_ = 0;
    if (failed_)
        return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
        changes_ = sqlite3_changes64(file_.db_);
        sqlite3_reset(stmt_);
        return true;
    }
    failed_ = true;
    file_.reportSqliteError(failureVerb(stmt_));
    sqlite3_reset(stmt_);
    return false;
}

qint64 FileStatement::int64At(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

QString FileStatement::textAt(int column) const
{
    // Text first, then its length: sqlite3_column_bytes after
    // sqlite3_column_text gives the length of that UTF-8 text.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int bytes = sqlite3_column_bytes(stmt_, column);
    if (!text)
        return QString();
    // A short text equal to the one this column gave last is handed out
    // again as a shared copy: a list of many records that repeat their
    // texts holds each of them once.
    if (column < 0 || column >= maxRememberedColumns || bytes > maxRememberedBytes)
        return QString::fromUtf8(text, bytes);
    if (std::size_t(column) >= lastTexts_.size())
        lastTexts_.resize(std::size_t(column) + 1);
    LastText& last = lastTexts_[std::size_t(column)];
    if (last.bytes.size() != std::size_t(bytes) || std::memcmp(last.bytes.data(), text, std::size_t(bytes)) != 0) {
        last.bytes.assign(text, std::size_t(bytes));
        last.value = QString::fromUtf8(text, bytes);
    }
    return last.value;
}

std::string_view FileStatement::utf8At(int column) const
{
    // Text first, then its length (as in textAt).
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int bytes = sqlite3_column_bytes(stmt_, column);
    if (!text)
        return std::string_view();
    return std::string_view(text, static_cast<std::size_t>(bytes));
}

QDateTime FileStatement::timeAt(int column) const
{
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL)
        return QDateTime();
    return localTimeFromMSecs(sqlite3_column_int64(stmt_, column));
}

}  // namespace store
