#include "support/golden.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

QByteArray goldenFile(const QString& name)
{
    QFile file(QStringLiteral(QUILLBENCH_SOURCE_DIR "/tests/golden/") + name);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read golden file " << qPrintable(file.fileName());
        return QByteArray();
    }
    return file.readAll();
}

RunWindow::RunWindow()
    : startMs_(QDateTime::currentMSecsSinceEpoch())
    , endMs_(startMs_)
{
}

void RunWindow::close()
{
    endMs_ = QDateTime::currentMSecsSinceEpoch();
}

QByteArray RunWindow::mask(const QByteArray& text) const
{
    // Stored times may be cut to whole milliseconds or seconds: a second of
    // slack either side.
    const qint64 from = startMs_ - 1000;
    const qint64 to = endMs_ + 1000;
    static const QRegularExpression moment(
        QStringLiteral("(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z|\\d{10}(?![0-9]))"));
    const QString in = QString::fromUtf8(text);
    QString out;
    int copied = 0;
    for (auto it = moment.globalMatch(in); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString found = m.captured(1);
        qint64 ms = 0;
        QString replacement;
        if (found.size() == 10) {
            ms = found.toLongLong() * 1000;
            replacement = QStringLiteral("@SECONDS@");
        } else {
            const QDateTime time = QDateTime::fromString(found, Qt::ISODateWithMs);
            if (!time.isValid())
                continue;
            ms = time.toMSecsSinceEpoch();
            replacement = QStringLiteral("@NOW@");
        }
        if (ms < from || ms > to)
            continue;
        out += in.mid(copied, m.capturedStart(1) - copied) + replacement;
        copied = m.capturedEnd(1);
    }
    out += in.mid(copied);
    return out.toUtf8();
}
