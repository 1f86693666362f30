#pragma once

// The SQLSTATEs the PostgreSQL engine acts on, named as in the server's
// errcodes.txt (ERRCODE_SERIALIZATION_FAILURE is serializationFailure).
// Code compares these names, never the five characters.

#include <cstring>

namespace store {
namespace pg {
namespace sqlstate {

// Class 08: connection exception (every code of the class).
constexpr char connectionExceptionClass[] = "08";
// Class 23: integrity constraint violation.
constexpr char uniqueViolation[] = "23505";
// Class 25: invalid transaction state.
constexpr char inFailedSqlTransaction[] = "25P02";
// Class 3F: invalid schema name.
constexpr char invalidSchemaName[] = "3F000";
// Class 40: transaction rollback.
constexpr char serializationFailure[] = "40001";
constexpr char deadlockDetected[] = "40P01";
// Class 42: syntax error or access rule violation.
constexpr char undefinedTable[] = "42P01";
// Class 57: operator intervention.
constexpr char adminShutdown[] = "57P01";
constexpr char crashShutdown[] = "57P02";
constexpr char cannotConnectNow[] = "57P03";

// Whether `state` (a result's SQLSTATE, or null when it has none) is `code`.
inline bool is(const char* state, const char* code)
{
    return state && std::strcmp(state, code) == 0;
}

// Whether `state` is of the class `code` names (its first two characters).
inline bool inClass(const char* state, const char* classCode)
{
    return state && std::strncmp(state, classCode, 2) == 0;
}

}  // namespace sqlstate
}  // namespace pg
}  // namespace store
