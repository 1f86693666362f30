#pragma once

// The PostgreSQL engine (store/postgres/) is a module of its own,
// libquillbench_postgres.so, the only part of quillbench that links libpq
// (and, through it, Kerberos, LDAP, GnuTLS, ...). It is loaded when a
// PostgreSQL store is first named, never otherwise, so that a session on a
// store file does not pay for loading it.
//
// Where: the folder of the library that holds this code (the build folder,
// or the package's private folder <libdir>/<multiarch>/quillbench beside
// bin/), found with dladdr, so the executable, the tests and the
// benchmarks all find the module of their own build.

#include "store/database.h"

#include <QString>

#include <memory>

namespace store {

// A connection (not yet made) to the PostgreSQL database that
// `connectionString` names, from the engine module, loaded at the first
// call. When the module is missing or cannot be loaded, a store whose every
// open() fails with one line on standard error ("the PostgreSQL engine is
// not installed: ..." or "... cannot be loaded: ...", also for a module of
// another version), and nothing else is touched.
std::shared_ptr<Database> connectPostgres(const QString& connectionString);

// The path of the engine module that connectPostgres() loads.
QString postgresModulePath();

}  // namespace store

// The module's entry points, looked up by these names. The version of
// quillbench it was built with: the core loads only a module of its own
// version (the classes they share must be the same).
extern "C" const char* quillbench_postgres_version();
// A new PgDatabase for `connectionString`, owned by the caller. The module
// is never unloaded.
extern "C" store::Database* quillbench_postgres_connect(const QString& connectionString);
