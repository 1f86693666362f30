#pragma once

// How each record kind is stored: its table, the column that names its
// owner, and its columns, each tied to one member of the record. NoteDB's
// SQL and the code that binds and reads records follow from these
// descriptions, in SQL that both engines take, so a new member is one line
// here (and a migration step of each engine's schema that adds its column:
// store/sqlite/schema.cpp, store/postgres/pg_schema.cpp).
//
// Every table also has `id` (the record's id, INTEGER PRIMARY KEY) and
// `rowVersion` (see records.h), which are not listed as columns.

#include "store/records.h"
#include "store/database.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace store {

template <typename Record>
struct Column {
    const char* name;
    void (*bind)(Statement& statement, int index, const Record& record);
    void (*read)(const Statement& statement, int column, Record& record);
};

template <typename Record>
class RecordTable {
public:
    RecordTable(const char* table, const char* owner, std::initializer_list<Column<Record>> columns);

    const char* table() const { return table_; }
    bool hasOwner() const { return owner_ != nullptr; }
    const std::vector<Column<Record>>& columns() const { return columns_; }

    // The records of one owner (?1), or every record when the table has no
    // owner column, in id order: id, the columns, rowVersion.
    const char* selectSql() const { return select_.c_str(); }
    // How many rows selectSql() gives.
    const char* countSql() const { return count_.c_str(); }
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
    const char* table_;
    const char* owner_;
    std::vector<Column<Record>> columns_;
    std::string select_, count_, insert_, update_, copyByOwner_;
};

const RecordTable<NoteUserParam>& userParamTable();
const RecordTable<NoteUser>& userTable();
const RecordTable<NoteAttachment>& attachmentTable();
const RecordTable<NoteContent>& contentTable();
const RecordTable<NoteBook>& noteBookTable();
const RecordTable<Note>& noteTable();

}  // namespace store
