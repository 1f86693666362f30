#pragma once

// Reading a write-ahead log (the "-wal" file beside a store file) without
// SQLite, to decide whether SQLite may replay it onto the main file.
//
// SQLite replays whatever valid log lies beside a database when it opens
// it, and cannot tell whether the log was written for that file: a log
// left by a killed session, beside a main file that was since replaced or
// restored from a copy, would be copied into the wrong file. The store
// makes the pairing tellable: every write transaction advances the
// generation in the one row of the store_state table, so each transaction
// in a log carries an image of that row's page, and the log must continue
// the generation that the main file holds (see StoreFile::openConnection).

#include <QString>
#include <QtGlobal>

namespace store {

// What the committed part of a log holds. Frames after the last commit
// frame, and frames that fail their checksum or belong to an earlier use
// of the file, are never replayed by SQLite and are ignored here as well.
struct WalSummary {
    // At least one whole committed transaction: SQLite would replay it.
    bool committed = false;

    // The newest image of page 1 (the database header) among them.
    bool hasPage1 = false;
    qint64 page1ApplicationId = 0;
    qint64 page1Version = 0;

    quint32 pageSize = 0;

    // The images of the store_state row among them (found by their shape:
    // see readStateRow), oldest first, and the page that holds it.
    int stateImages = 0;
    quint32 statePage = 0;
    // False when two images are on different pages, name different stores
    // or go back in generation.
    bool stateReadable = true;
    qint64 storeId = 0;
    qint64 firstGeneration = 0;
    qint64 lastGeneration = 0;
};

// Reads the log at `path`. A missing or empty log is a summary with nothing
// committed. False, with `error` set, when the file cannot be read.
bool readWal(const QString& path, WalSummary& summary, QString& error);

// Reads the store_state row (storeId, generation) from a table leaf page of
// `pageSize` bytes: a leaf holding one row, of rowid 1, whose record is a
// NULL id and three integers. False when the page holds no such row.
bool readStateRow(const unsigned char* page, quint32 pageSize, qint64& storeId, qint64& generation);

}  // namespace store
