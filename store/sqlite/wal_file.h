#pragma once

// Reading a write-ahead log (the "-wal" file beside a store file) without
// SQLite, to decide whether SQLite may replay it onto the main file.
//
// SQLite replays whatever valid log lies beside a database when it opens
// it, and cannot tell whether the log was written for that file: a log
// left by a killed session, beside a main file that was since replaced or
// restored from a copy, would be copied into the wrong file. The store
// makes the pairing tellable: every write transaction rewrites the one row
// of the store_state table with a new random nonce and the nonce it
// replaces (and advances the generation), so each transaction of ours in a
// log carries an image of that row's page, and the images form a chain
// from the state the log began on.
//
// The pairing rule (logPairsWith), in one place. A log is replayed onto a
// main file when:
//  - it holds no committed transaction (SQLite replays nothing), or
//  - none of its committed transactions carries a state image: all of them
//    were written by other SQLite clients (a sqlite3 shell), and nothing
//    tells such a log apart; it is replayed, as SQLite would, or
//  - its state images form one chain (each names the nonce of the one
//    before as its previous nonce, on one page, of one store), and the main
//    file's row on that page is of the same store and is the state before
//    one of the log's transactions of ours or after its last: its nonce is
//    the first image's previous nonce or the nonce of an image (a
//    checkpoint copies a prefix of the log). Transactions of other clients
//    between ours change no state row and are replayed with them, or
//  - the main file's page holds no readable state row but shares a whole
//    512-byte sector with an image of that page in the log: a checkpoint
//    cut off by a power cut wrote part of the page; SQLite reads that page
//    from the log and rewrites it at the next checkpoint, so the log is
//    trusted for it, or
//  - store files written before rows carried nonces (schema version 2):
//    log and main file without nonces, of one store, and the main file's
//    generation from the one before the log's first to its last.
// Everything else is refused: a row of another store, a nonce that is not
// in the chain (a copy that went on being written on its own, an earlier
// backup, another history with the same generation numbers), a broken
// chain or images on several pages, a main page that is neither a state
// row nor partly written from the log, and rows with and without nonces
// mixed.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

namespace store {

// One state of the store as its store_state row holds it.
struct StoreState {
    qint64 storeId = 0;
    qint64 generation = 0;
    // A row of schema version 3 or later carries nonces; one of version 2
    // does not.
    bool chained = false;
    qint64 nonce = 0;
    qint64 previousNonce = 0;
};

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

    // The states of the store_state row among them (found by their shape:
    // see readStateRow), oldest first, one per state (a transaction may
    // write the page more than once), with the page images that held them,
    // and the page that holds it.
    std::vector<StoreState> states;
    std::vector<QByteArray> stateImages;
    quint32 statePage = 0;
    // False when two images are on different pages, name different stores,
    // break the chain (see above) or go back in generation.
    bool stateReadable = true;
};

// Reads the log at `path`. A missing or empty log is a summary with nothing
// committed. False, with `error` set, when the file cannot be read.
bool readWal(const QString& path, WalSummary& summary, QString& error);

// Reads the store_state row from a table leaf page of `pageSize` bytes: a
// leaf holding one row, of rowid 1, whose record is a NULL id and three
// integers (storeId, generation, tokenizerVersion) or five (and nonce,
// previousNonce). False when the page holds no such row.
bool readStateRow(const unsigned char* page, quint32 pageSize, StoreState& state);

// The pairing rule above: whether the log summarised by `wal` may be
// replayed onto a main file whose page wal.statePage holds `mainPage`
// (wal.pageSize bytes; null when the main file is too short to hold it).
bool logPairsWith(const WalSummary& wal, const unsigned char* mainPage);

}  // namespace store
