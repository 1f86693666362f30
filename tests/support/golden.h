#pragma once

// Expected output kept in files under tests/golden/, compared byte for byte
// with what the real program printed. Moments that a run takes from the
// clock cannot be written down in advance: they are masked before the
// comparison, and only when they fall inside the run's own time span.

#include <QByteArray>
#include <QString>

// The bytes of tests/golden/<name>; an empty array (and a test failure)
// when the file cannot be read.
QByteArray goldenFile(const QString& name);

// The span of wall-clock time in which a test's runs happened.
class RunWindow {
public:
    RunWindow();
    // Ends the span; call it after the last run.
    void close();

    // `text` with every moment of the span masked: an ISO 8601 UTC time
    // with milliseconds ("2026-01-02T03:04:05.678Z") becomes "@NOW@", and
    // the last ten digits of a run of digits, when they count the span's
    // seconds since 1970 (a text stamped with the time), become "@SECONDS@".
    // Anything outside the span stays as it is.
    QByteArray mask(const QByteArray& text) const;

private:
    qint64 startMs_;
    qint64 endMs_;
};
