#pragma once

// How each record kind is stored: its table, the column that names its
// owner and the index on it, and its columns in order, each tied to one
// member of the record, whose C++ type gives the column's kind. This is
// the one description of a record's table: NoteDB's SQL and the code that
// binds and reads records follow from it, in SQL that both engines take,
// and so does each engine's CREATE TABLE for a store made new
// (store/sqlite/schema.cpp, store/postgres/pg_schema.cpp). A new member is
// one line here and a migration step of each engine that adds its column,
// written out as it stands, since a step once released never changes.
//
// Every table also has `id` (the record's id, first, the primary key, never
// handed out twice) and `rowVersion` (last, see records.h; 1 for a new
// row), which are not listed as columns.

#include "store/records.h"
#include "store/database.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace store {

// What a column holds. Integers and texts are never NULL; a time is NULL
// for a null QDateTime. Each engine names its own type for each.
enum class ColumnType { Integer, Text, Time };

struct ColumnShape {
    const char* name;
    ColumnType type;
};

// A record table as the schema sees it, without the record's type.
struct TableShape {
    const char* table;
    const char* owner;       // the column naming the owner, or null
    const char* ownerIndex;  // the index on (owner, id), or null
    std::vector<ColumnShape> columns;
};

// Every record table, in the order a new store creates them.
const std::vector<const TableShape*>& recordTableShapes();

// How an engine writes the columns of a record table: the definition
// after each column's name.
struct ColumnSql {
    const char* id;
    const char* integer;
    const char* text;
    const char* time;
    const char* rowVersion;
};

// CREATE TABLE for a record table, and CREATE INDEX for its owner's index,
// in an engine's words.
std::string createTableSql(const TableShape& shape, const ColumnSql& words);

template <typename Record>
struct Column {
    const char* name;
    ColumnType type;
    void (*bind)(Statement& statement, int index, const Record& record);
    void (*read)(const Statement& statement, int column, Record& record);
};

template <typename Record>
class RecordTable {
public:
    RecordTable(const char* table, const char* owner, const char* ownerIndex,
                std::initializer_list<Column<Record>> columns);

    const char* table() const { return shape_.table; }
    bool hasOwner() const { return shape_.owner != nullptr; }
    const TableShape& shape() const { return shape_; }
    const std::vector<Column<Record>>& columns() const { return columns_; }

    // The records of one owner (?1), or every record when the table has no
    // owner column, in id order: id, the columns, rowVersion.
    const char* selectSql() const { return select_.c_str(); }
    // Inserts the columns, bound at ?1..?n by bind(); returns the new row's
    // id and rowVersion.
    const char* insertSql() const { return insert_.c_str(); }
    // Updates the columns (?1..?n) of the row whose id is ?n+1 and, unless
    // ?n+2 is 0, whose rowVersion is ?n+2; advances the row version and
    // returns the new one.
    const char* updateSql() const { return update_.c_str(); }
    int idParameter() const { return static_cast<int>(columns_.size()) + 1; }
    // Copies every row whose owner is ?2 to the owner ?1, in id order.
    const char* copyByOwnerSql() const { return copyByOwner_.c_str(); }

    void bind(Statement& statement, const Record& record) const;
    void read(const Statement& statement, Record& record) const;

private:
    TableShape shape_;
    std::vector<Column<Record>> columns_;
    std::string select_, insert_, update_, copyByOwner_;
};

const RecordTable<NoteUserParam>& userParamTable();
const RecordTable<NoteUser>& userTable();
const RecordTable<NoteAttachment>& attachmentTable();
const RecordTable<NoteContent>& contentTable();
const RecordTable<NoteBook>& noteBookTable();
const RecordTable<Note>& noteTable();

}  // namespace store
