/*
 * Describes each record type's table as a list of columns, each tied to one member through COLUMN,
 * and builds from that list the SQL for select, insert, update and copy-by-owner. The order of the
 * columns fixes both the parameter numbers (the first column is ?1) and the positions in a result
 * row (id at 0, then the columns, rowVersion last), so bind, read and the SQL strings depend on
 * the same list. The TableShape built alongside feeds createTableSql, which writes CREATE TABLE
 * and the owner index in the words each engine supplies.
 */
#include "store/record_tables.h"

#include <type_traits>

namespace store {

namespace {

// Binding and reading one member, by its type.
void bindValue(Statement& s, int index, int value) { s.bind(index, value); }
void bindValue(Statement& s, int index, qint64 value) { s.bind(index, value); }
void bindValue(Statement& s, int index, bool value) { s.bind(index, value); }
void bindValue(Statement& s, int index, const QString& value) { s.bind(index, value); }
void bindValue(Statement& s, int index, const QDateTime& value) { s.bind(index, value); }
// A QAtomicInt is bound from a relaxed load and read back with a relaxed store.
void bindValue(Statement& s, int index, const QAtomicInt& value) { s.bind(index, value.loadRelaxed()); }

void readValue(const Statement& s, int column, int& value) { value = s.intAt(column); }
void readValue(const Statement& s, int column, qint64& value) { value = s.int64At(column); }
void readValue(const Statement& s, int column, bool& value) { value = s.boolAt(column); }
void readValue(const Statement& s, int column, QString& value) { value = s.textAt(column); }
void readValue(const Statement& s, int column, QDateTime& value) { value = s.timeAt(column); }
void readValue(const Statement& s, int column, QAtomicInt& value) { value.storeRelaxed(s.intAt(column)); }

// The kind of column that holds a member of each type.
template <typename Type>
constexpr ColumnType columnTypeOf()
{
    // QString maps to Text and QDateTime to Time; integral types, bool among them, and QAtomicInt
    // map to Integer. Any other member type fails to compile at the static_assert.
    if constexpr (std::is_same_v<Type, QString>)
        return ColumnType::Text;
    else if constexpr (std::is_same_v<Type, QDateTime>)
        return ColumnType::Time;
    else {
        static_assert(std::is_integral_v<Type> || std::is_same_v<Type, QAtomicInt>, "a member of a known kind");
        return ColumnType::Integer;
    }
}

// Splits a pointer-to-member type into its record and member types, so column<&R::member> needs no
// other template arguments.
template <typename>
struct MemberOf;
template <typename Record, typename Type>
struct MemberOf<Type Record::*> {
    using RecordType = Record;
    using MemberType = Type;
};

// The column `name` stored in `member`.
template <auto member>
Column<typename MemberOf<decltype(member)>::RecordType> column(const char* name)
{
    using Record = typename MemberOf<decltype(member)>::RecordType;
    // The member pointer is a template argument, so the bind and read lambdas capture nothing.
    return {name, columnTypeOf<typename MemberOf<decltype(member)>::MemberType>(),
            [](Statement& s, int index, const Record& r) { bindValue(s, index, r.*member); },
            [](const Statement& s, int at, Record& r) { readValue(s, at, r.*member); }};
}

// The column of the same name as the member of R.
#define COLUMN(member) column<&R::member>(#member)

// parameter(3) is "?3", the numbered placeholder used in all the statements.
std::string parameter(std::size_t n)
{
    return "?" + std::to_string(n);
}

}  // namespace

template <typename Record>
RecordTable<Record>::RecordTable(const char* table, const char* owner, const char* ownerIndex,
                                 std::initializer_list<Column<Record>> columns)
    : shape_{table, owner, ownerIndex, {}}, columns_(columns)
{
    for (const Column<Record>& column : columns_)
        shape_.columns.push_back({column.name, column.type});
    const std::string name = table;
    // With an owner, the select takes the owner's id as ?1; a table without an owner selects all
    // of its rows.
    const std::string where = owner ? std::string(" WHERE ") + owner + " = ?1" : std::string();
    std::string list;
    std::string values;
    std::string assignments;
    std::string copied;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const std::string column = columns_[i].name;
        const char* separator = i == 0 ? "" : ", ";
        list += separator + column;
        values += separator + parameter(i + 1);
        assignments += separator + column + " = " + parameter(i + 1);
        // In the copy, the owner column becomes ?1 while every other column is copied from the row
        // itself. id and rowVersion are not listed, so they are left to the table.
        copied += separator + (owner && column == owner ? std::string("?1") : column);
    }
    const std::size_t n = columns_.size();
    // For contents this gives "SELECT id, noteId, data, rowVersion FROM contents WHERE noteId = ?1
    // ORDER BY id".
    select_ = "SELECT id, " + list + ", rowVersion FROM " + name + where + " ORDER BY id";
    insert_ = "INSERT INTO " + name + " (" + list + ") VALUES (" + values + ") RETURNING id, rowVersion";
    // The columns take ?1..?n, the id ?n+1 and the expected rowVersion ?n+2, where 0 skips the
    // check. With contents (n = 2) that is id ?3 and version ?4. No returned row means no row
    // matched.
    update_ = "UPDATE " + name + " SET " + assignments + ", rowVersion = rowVersion + 1 WHERE id = "
              + parameter(n + 1) + " AND (" + parameter(n + 2) + " = 0 OR rowVersion = " + parameter(n + 2)
              + ") RETURNING rowVersion";
    // The copy chooses its source rows by owner ?2 and writes them under owner ?1.
    if (owner)
        copyByOwner_ = "INSERT INTO " + name + " (" + list + ") SELECT " + copied + " FROM " + name + " WHERE "
                       + owner + " = ?2 ORDER BY id";
}

template <typename Record>
void RecordTable<Record>::bind(Statement& statement, const Record& record) const
{
    // Parameters are numbered from 1 in column order, matching insert_ and update_; for update_
    // the caller also binds the id and the version at n+1 and n+2.
    for (std::size_t i = 0; i < columns_.size(); ++i)
        columns_[i].bind(statement, static_cast<int>(i) + 1, record);
}

template <typename Record>
void RecordTable<Record>::read(const Statement& statement, Record& record) const
{
    // Expects a row laid out as select_ returns it: id, then each column, then rowVersion at n+1.
    record.id = statement.intAt(0);
    for (std::size_t i = 0; i < columns_.size(); ++i)
        columns_[i].read(statement, static_cast<int>(i) + 1, record);
    record.rowVersion = statement.int64At(static_cast<int>(columns_.size()) + 1);
}

// The member templates are defined only in this file, so each record type is instantiated here.
template class RecordTable<NoteUserParam>;
template class RecordTable<NoteUser>;
template class RecordTable<NoteAttachment>;
template class RecordTable<NoteContent>;
template class RecordTable<NoteBook>;
template class RecordTable<Note>;

const RecordTable<NoteUserParam>& userParamTable()
{
    using R = NoteUserParam;
    static const RecordTable<R> table("user_params", "userId", "user_params_by_user",
                                      {COLUMN(userId), COLUMN(createTime),
                                       COLUMN(modifyTime), COLUMN(number1),
                                       COLUMN(key), COLUMN(number2),
                                       COLUMN(value)});
    return table;
}

const RecordTable<NoteUser>& userTable()
{
    using R = NoteUser;
    // users has no owner, so it gets no WHERE clause, no copy statement and no index.
    static const RecordTable<R> table("users", nullptr, nullptr,
                                      {COLUMN(number1), COLUMN(phoneNumber),
                                       COLUMN(number2), COLUMN(passId),
                                       COLUMN(totalSpace), COLUMN(freeSpace),
                                       COLUMN(usedSpace)});
    return table;
}

const RecordTable<NoteAttachment>& attachmentTable()
{
    using R = NoteAttachment;
    static const RecordTable<R> table("attachments", "noteId", "attachments_by_note",
                                      {COLUMN(noteId), COLUMN(digest),
                                       COLUMN(path), COLUMN(fileName)});
    return table;
}

const RecordTable<NoteContent>& contentTable()
{
    using R = NoteContent;
    static const RecordTable<R> table("contents", "noteId", "contents_by_note",
                                      {COLUMN(noteId), COLUMN(data)});
    return table;
}

const RecordTable<NoteBook>& noteBookTable()
{
    using R = NoteBook;
    static const RecordTable<R> table("notebooks", "parentId", "notebooks_by_parent",
                                      {COLUMN(parentId), COLUMN(number),
                                       COLUMN(state), COLUMN(digest1),
                                       COLUMN(digest2), COLUMN(name)});
    return table;
}

const RecordTable<Note>& noteTable()
{
    using R = Note;
    static const RecordTable<R> table(
        "notes", "noteBookId", "notes_by_notebook",
        {COLUMN(noteBookId), COLUMN(lastNoteBookId),
         COLUMN(digest1), COLUMN(title), COLUMN(createTime),
         COLUMN(modifyTime), COLUMN(thirdTime),
         COLUMN(storageId), COLUMN(flag), COLUMN(number1),
         COLUMN(extraText), COLUMN(uploadUrl), COLUMN(typeCode),
         COLUMN(state), COLUMN(number2), COLUMN(digest2),
         COLUMN(platform)});
    return table;
}

// For contents this yields the columns id, noteId, data and rowVersion, each followed by the
// engine's type word, and then "CREATE INDEX contents_by_note ON contents (noteId, id);".
std::string createTableSql(const TableShape& shape, const ColumnSql& words)
{
    std::string sql = std::string("CREATE TABLE ") + shape.table + " (\n    id " + words.id;
    for (const ColumnShape& column : shape.columns) {
        // Any column type other than Integer or Text is written as time.
        const char* type = column.type == ColumnType::Integer ? words.integer
                           : column.type == ColumnType::Text  ? words.text
                                                              : words.time;
        sql += std::string(",\n    ") + column.name + " " + type;
    }
    sql += std::string(",\n    rowVersion ") + words.rowVersion + "\n);\n";
    // The (owner, id) index matches the select's filter on the owner and its ORDER BY id.
    if (shape.ownerIndex)
        sql += std::string("CREATE INDEX ") + shape.ownerIndex + " ON " + shape.table + " (" + shape.owner + ", id);\n";
    return sql;
}

const std::vector<const TableShape*>& recordTableShapes()
{
    static const std::vector<const TableShape*> shapes{
        &userTable().shape(), &userParamTable().shape(), &noteBookTable().shape(),
        &noteTable().shape(), &attachmentTable().shape(), &contentTable().shape()};
    return shapes;
}

}  // namespace store
