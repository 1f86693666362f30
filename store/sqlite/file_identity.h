#pragma once

// What a store file says it is, and whether it is ours: read from its own
// bytes before SQLite opens it (StoreFile::judgeFiles, with the log's
// pairing rule of store/sqlite/wal_file.h), then through SQLite
// (StoreFile::readOwnIdentity). The member functions of StoreFile that
// decide it are defined in file_identity.cpp.

#include <QString>
#include <QtGlobal>

struct sqlite3;

namespace store {

struct Schema;

// What decides whether a file is ours, read in one snapshot.
struct FileIdentity {
    qint64 applicationId = 0;
    qint64 version = 0;
    qint64 entries = 0;
};

// Reads the identity in one statement, so that all of it comes from one
// state of the file. False when the read failed; the connection's error
// tells why.
bool readIdentity(sqlite3* db, int timeoutMs, FileIdentity& identity);

}  // namespace store
