#include "store/database.h"

namespace store {

Transaction::Transaction(Database& database, Kind kind) : database_(database), kind_(kind)
{
    begun_ = database_.beginTransaction(kind == Write ? Database::Kind::Write : Database::Kind::Read);
}

Transaction::~Transaction()
{
    if (begun_ && !done_)
        database_.rollbackTransaction();
}

bool Transaction::commit()
{
    if (!begun_ || done_)
        return false;
    done_ = true;
    return database_.commitTransaction(kind_ == Write ? Database::Kind::Write : Database::Kind::Read);
}

}  // namespace store
