#pragma once

// The names of the relations (tables and sequences) that the schema
// quillbench holds on PostgreSQL: the record tables, named by their
// description (store/record_tables.h), and the tables that hold no
// records, listed here once. A statement's name of one of them is
// qualified with the schema (see pgStatementText).

#include <string>

namespace store {
namespace pg {

bool isOurRelation(const std::string& name);

}  // namespace pg
}  // namespace store
