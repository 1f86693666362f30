// The entry points of the PostgreSQL engine module (store/postgres_module.h).

#include "store/postgres_module.h"

#include "store/postgres/pg_database.h"

extern "C" __attribute__((visibility("default"))) const char* quillbench_postgres_version()
{
    return QUILLBENCH_VERSION;
}

extern "C" __attribute__((visibility("default"))) store::Database* quillbench_postgres_connect(
    const QString& connectionString)
{
    return new store::PgDatabase(connectionString);
}
