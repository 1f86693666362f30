#pragma once

// What the record commands share: listing a record list on the debug stream,
// finding the record a modify command works on, and stamping a text member
// with the time before handing the record back to the service.

#include "app/console.h"
#include "store/note_db.h"
#include "store/singleton.h"

#include <QDateTime>
#include <QDebug>
#include <QSharedPointer>
#include <QVector>

namespace commands {

// Seconds since 1970-01-01T00:00:00 UTC of `moment`, as an unsigned 32-bit
// count in plain decimal digits.
inline QString timestampDigits(const QDateTime& moment)
{
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    const uint seconds = moment.toTime_t();
QT_WARNING_POP
    return QString::number(static_cast<qint64>(seconds), 10);
}

// Writes each record of `records` as one debug message, skipping null
// elements, then `totalText` and the number of records written.
template <typename Record>
void listRecords(const QVector<QSharedPointer<Record>>& records, const char* totalText)
{
    int count = 0;
    for (const QSharedPointer<Record>& record : records) {
        if (!record)
            continue;
        console::debugQuoted(record->toString());
        ++count;
    }
    qDebug() << totalText << count;
}

// The record a modify command works on: the first element of the list, or
// null when the list is empty or its first element holds no record.
template <typename Record>
QSharedPointer<Record> firstRecord(const QVector<QSharedPointer<Record>>& records)
{
    return records.isEmpty() ? QSharedPointer<Record>() : records.first();
}

// Appends the timestamp digits of `moment` to the `text` member of `record`
// and hands the record to the service's `modify`. On success writes one debug
// message: "id = ", the id, `oldLabel`, the old text, `newLabel`, the new
// text (both read after the call); on failure the failure line.
template <typename Record>
void stampAndModify(const QSharedPointer<Record>& record, QString Record::*text, const QDateTime& moment,
                    bool (NoteDB::*modify)(QSharedPointer<Record>), const char* oldLabel, const char* newLabel)
{
    const QString oldText = (*record).*text;
    (*record).*text = oldText + timestampDigits(moment);
    if ((Singleton<NoteDB>::instance()->*modify)(record))
        qDebug() << "id = " << record->id << oldLabel << oldText << newLabel << (*record).*text;
    else
        console::writeLine(QStringLiteral("数据修改失败。"));
}

}  // namespace commands
