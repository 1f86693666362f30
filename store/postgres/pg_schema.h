#pragma once

// The note store's schema on PostgreSQL: everything of ours lives in the
// schema `quillbench`, whose store_state row (id 1) marks it as ours
// (applicationId, the mark of store/store_identity.h), holds its schema
// version, a random storeId and the version of the rules and the key
// layout that built the full-text index (PgFtsIndex::indexVersion, recorded
// as store/fts/index_version.h says). The sequence store_generation is the generation that
// every write transaction advances (the row's generation column is what it
// started from).
//
// A database without the schema gets it, created whole in one transaction;
// an older one is migrated forward the same way. Several processes may
// start at once: the one that creates or migrates holds an advisory lock
// and the others wait for it, then find the work done. A `quillbench`
// schema that is not ours, or is newer than this program, is refused with
// one line and left untouched; so is a role that may not create the schema
// (the line names the missing right). Tables outside the schema are never
// read or touched.
//
// Trust: the schema and everything in it (relations, functions, operators,
// types, the functions of triggers on its tables) must be owned by the
// connecting role or by a role it is a member of; anything else is refused
// with one line naming the object and its owner, before any of it can run
// (the session resolves names in pg_catalog alone, and every name of ours
// carries the schema).

namespace store {

class PgDatabase;

namespace pg {

// The newest schema version this program knows.
int latestVersion();

// Step v (0-based) of the migration, as it was released: brings a store of
// version v to v + 1 inside the caller's transaction (a new store is made
// at the latest version at once, without them); false when a statement
// failed (reported) or there is no such step.
bool migrationStep(PgDatabase& database, int fromVersion);

// Brings the connection's database to a usable store: true when it is
// ready, false (reported) when it is refused or a statement failed. A
// database without the schema gets a new store only when `mayCreate`
// (a session that used a store finds it gone, and says so, instead).
bool prepareSchema(PgDatabase& database, bool mayCreate);

}  // namespace pg
}  // namespace store
