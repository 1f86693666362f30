#pragma once

// Where the store is: what $QUILLBENCH_DB names, or the default store file.
// Both engines, the --check and the tests take the store's name from here.
//
//  - $QUILLBENCH_DB when set and non-empty: a libpq connection string
//    (a postgresql:// or postgres:// URI, the scheme in any letter case, or
//    libpq's keyword=value pairs) names a PostgreSQL database; anything
//    else is the path of a store file.
//  - otherwise the store file quillbench/notes.db under $XDG_DATA_HOME
//    when that is an absolute path (a relative one is ignored, as the XDG
//    rules say), or under $HOME/.local/share when HOME is absolute;
//  - otherwise nothing: no store (a relative HOME would put it wherever the
//    program was started).

#include <QString>

namespace store {

class StoreLocation {
public:
    // The store the environment names now.
    static StoreLocation fromEnvironment();
    // The store `name` names: a connection string or a file's path.
    explicit StoreLocation(QString name);

    // The connection string or the store file's path; empty when the
    // environment names no store.
    const QString& name() const { return name_; }
    // Whether name() names a PostgreSQL database rather than a store file.
    bool isConnectionString() const { return connectionString_; }

private:
    QString name_;
    bool connectionString_ = false;
};

// Whether `text` names a PostgreSQL database rather than a store file: a
// postgresql:// or postgres:// URI (the scheme in any letter case), or
// libpq's keyword=value form ("host=db.example.org dbname=notes"),
// readable or not.
bool isConnectionString(const QString& text);

// The store file when $QUILLBENCH_DB names none: under $XDG_DATA_HOME or
// $HOME as described above; empty without an absolute home.
QString defaultStoreFilePath();

}  // namespace store
