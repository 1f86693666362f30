#include "store/postgres/pg_relations.h"

#include "store/record_tables.h"

#include <iterator>
#include <set>

namespace store {
namespace pg {

namespace {

// The store's state and generation (store/postgres/pg_schema.cpp) and the
// full-text index's tables (store/postgres/pg_fts_index.cpp).
const char* const otherRelations[] = {"store_state", "store_generation", "fts_texts", "fts_terms", "fts_keys",
                                     "fts_garbage"};

std::set<std::string> relations()
{
    std::set<std::string> names(std::begin(otherRelations), std::end(otherRelations));
    for (const TableShape* shape : recordTableShapes())
        names.insert(shape->table);
    return names;
}

}  // namespace

bool isOurRelation(const std::string& name)
{
    static const std::set<std::string> names = relations();
    return names.count(name) > 0;
}

}  // namespace pg
}  // namespace store
