// A store made new gets its record tables from their descriptions; one
// made by an earlier release is brought forward by the migration steps as
// they were released. Both must end with the same tables, as each engine's
// own catalogue describes them.

#include "support/engine_store.h"

#include "store/postgres/pg_database.h"
#include "store/postgres/pg_schema.h"
#include "store/sqlite/process_options.h"
#include "store/sqlite/schema.h"
#include "store/sqlite/store_file.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Every table, index and column of a store file, with its type, NOT NULL,
// default and key, from sqlite_schema and the table_info, index_list and
// index_info pragmas. The full-text index's own table is left to FTS5
// (reading its columns needs our tokenizer); its shadow tables are listed.
const char sqliteCatalogue[] = R"sql(
SELECT group_concat(line, char(10)) FROM (
  SELECT m.type || ' ' || m.name || ' on ' || m.tbl_name AS line, m.name AS k1, -1 AS k2 FROM sqlite_schema m
  UNION ALL
  SELECT 'column ' || m.name || '.' || p.name || ' ' || p.type || ' notnull=' || p."notnull" || ' default='
         || ifnull(p.dflt_value, 'none') || ' pk=' || p.pk, m.name, p.cid
    FROM sqlite_schema m, pragma_table_info(m.name) p
    WHERE m.type = 'table' AND m.sql NOT LIKE 'CREATE VIRTUAL%'
  UNION ALL
  SELECT 'key ' || i.name || ' unique=' || i."unique" || ' origin=' || i.origin || ' ('
         || (SELECT group_concat(ifnull(x.name, x.cid), ', ') FROM pragma_index_info(i.name) x) || ')', m.name, 1000
    FROM sqlite_schema m, pragma_index_list(m.name) i
    WHERE m.type = 'table' AND m.sql NOT LIKE 'CREATE VIRTUAL%'
  ORDER BY 2, 3, 1)
)sql";

// Every relation, column, index and constraint of the schema quillbench,
// from information_schema.columns and the server's catalogue.
const char postgresCatalogue[] = R"sql(
SELECT string_agg(line, E'\n' ORDER BY line) FROM (
  SELECT 'relation ' || c.relname || ' kind=' || c.relkind::text AS line
    FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
    WHERE n.nspname = 'quillbench'
  UNION ALL
  SELECT 'column ' || table_name || '.' || lpad(ordinal_position::text, 3, '0') || ' ' || column_name || ' '
         || data_type || ' nullable=' || is_nullable || ' default=' || coalesce(column_default, 'none')
         || ' identity=' || is_identity || coalesce(' ' || identity_generation, '')
    FROM information_schema.columns WHERE table_schema = 'quillbench'
  UNION ALL
  SELECT 'index ' || indexname || ': ' || indexdef FROM pg_catalog.pg_indexes WHERE schemaname = 'quillbench'
  UNION ALL
  SELECT 'constraint ' || conrelid::regclass::text || ' ' || conname || ': ' || pg_get_constraintdef(oid)
    FROM pg_catalog.pg_constraint WHERE connamespace = 'quillbench'::regnamespace
) lines
)sql";

class SchemaTest : public EngineStoreTest {
protected:
    QString catalogue(RawStore& raw)
    {
        return raw.text(QString::fromUtf8(engine() == Engine::Sqlite ? sqliteCatalogue : postgresCatalogue));
    }

    // What the store says its schema version is.
    qint64 version(RawStore& raw)
    {
        return raw.integer(QString::fromLatin1(engine() == Engine::Sqlite
                                                   ? "PRAGMA user_version"
                                                   : "SELECT schemaVersion FROM store_state WHERE id = 1"));
    }
};

TEST_P(SchemaTest, ANewStoreHasTheTablesOfAStoreMigratedFromVersionOne)
{
    const int latest = engine() == Engine::Sqlite ? store::schema::latestVersion() : store::pg::latestVersion();
    std::shared_ptr<store::Database> made = store().connect();
    ASSERT_TRUE(made->open()) << warnings_.lines().join('\n').toStdString();
    QString madeNew;
    QString migrated;
    {
        std::unique_ptr<RawStore> raw = store().raw();
        madeNew = catalogue(*raw);
        EXPECT_EQ(version(*raw), latest);
        EXPECT_EQ(raw->integer("SELECT count(*) FROM notebooks WHERE id = 1 AND parentId = 0"), 1)
            << "the root notebook";
    }

    std::unique_ptr<RawStore> raw;
    if (engine() == Engine::Sqlite) {
        // A file emptied of every table, then made again by the first step
        // alone, as a release that knew version 1 made it.
        const QString path = QFileInfo(store().name()).dir().filePath(QStringLiteral("migrated.db"));
        {
            store::StoreFile old(path, store::processStoreOptions());
            ASSERT_TRUE(old.open()) << warnings_.lines().join('\n').toStdString();
            QStringList tables;
            store::Statement* names = old.prepare(
                "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite%' "
                "AND name NOT LIKE 'fts_index_%'");
            while (names && names->next())
                tables << names->textAt(0);
            ASSERT_TRUE(names && !names->failed());
            for (const QString& table : tables)
                ASSERT_TRUE(old.execute(("DROP TABLE " + table).toUtf8().constData()));
            ASSERT_EQ(RawDb(path).integer("SELECT count(*) FROM sqlite_schema WHERE name <> 'sqlite_sequence'"), 0);
            ASSERT_TRUE(old.execute("DELETE FROM sqlite_sequence"));
            ASSERT_TRUE(store::noteStoreSchema().migrateFrom(old, 0));
            ASSERT_TRUE(old.execute("PRAGMA user_version = 1"));
        }
        ASSERT_EQ(RawDb(path).integer("PRAGMA user_version"), 1);
        store::StoreFile current(path, store::processStoreOptions());
        ASSERT_TRUE(current.open()) << warnings_.lines().join('\n').toStdString();
        RawDb file(path);
        migrated = file.text(sqliteCatalogue);
        EXPECT_EQ(file.integer("PRAGMA user_version"), latest);
    } else {
        // The same database, its schema made again by the first step alone
        // (as a release that knew version 1 made it), then opened afresh.
        store().raw()->exec("DROP SCHEMA quillbench CASCADE");
        auto& old = dynamic_cast<store::PgDatabase&>(*made);
        ASSERT_TRUE(old.execute("BEGIN; CREATE SCHEMA quillbench"));
        ASSERT_TRUE(store::pg::migrationStep(old, 0));
        ASSERT_TRUE(old.execute("UPDATE store_state SET schemaVersion = 1 WHERE id = 1; COMMIT"));
        raw = store().raw();
        ASSERT_EQ(version(*raw), 1);
        ASSERT_TRUE(store().connect()->open()) << warnings_.lines().join('\n').toStdString();
        migrated = catalogue(*raw);
        EXPECT_EQ(version(*raw), latest);
    }
    EXPECT_TRUE(madeNew.contains(QLatin1String("notes")) && madeNew.contains(QLatin1String("rowVersion"),
                                                                              Qt::CaseInsensitive))
        << madeNew.toStdString();
    EXPECT_EQ(madeNew, migrated);
    EXPECT_TRUE(warnings_.lines().isEmpty()) << warnings_.lines().join('\n').toStdString();
}

INSTANTIATE_FOR_BOTH_ENGINES(SchemaTest);

}  // namespace
