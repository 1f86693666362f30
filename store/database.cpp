/*
 * Converts stored millisecond times to local wall-clock values and ties Database transactions to
 * the lifetime of a Transaction object.
 */
#include "store/database.h"

#include <ctime>

namespace store {

QDateTime localTimeFromMSecs(qint64 ms)
{
    // Floors the division so that times before the epoch land in the right second: -1500 ms gives
    // -2 s, not -1.
    const time_t seconds = static_cast<time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    struct tm local;
    if (!::localtime_r(&seconds, &local))
        return QDateTime::fromMSecsSinceEpoch(ms);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, static_cast<int>(local.tm_gmtoff));
}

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
    // Set first, so that a refused commit, which the database has already rolled back, is not
    // rolled back again by the destructor.
    done_ = true;
    return database_.commitTransaction(kind_ == Write ? Database::Kind::Write : Database::Kind::Read);
}

}  // namespace store
