#include "store/records.h"

#include <cstdio>

// toString() renders "Kind(member=value, ...)" on one line: integers in
// decimal, texts in double quotes with '"', '\' and control characters
// escaped (so a text never breaks the line), times in ISO 8601 with
// milliseconds and their UTC offset, or null.

namespace {

// Whether `u` must be escaped inside a quoted text: '"', '\', C0 and C1
// controls, DEL, and the Unicode line and paragraph separators, which
// would break or garble the line.
bool needsEscape(ushort u)
{
    return u == '"' || u == '\\' || u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029;
}

void appendQuoted(QString& out, const QString& text)
{
    out += QLatin1Char('"');
    const QChar* begin = text.constData();
    const QChar* end = begin + text.size();
    const QChar* plain = begin;  // start of the run not yet copied
    for (const QChar* c = begin; c != end; ++c) {
        const ushort u = c->unicode();
        if (!needsEscape(u))
            continue;
        out.append(plain, int(c - plain));
        plain = c + 1;
        switch (u) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default: {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(u));
            out += QLatin1String(escape);
        }
        }
    }
    out.append(plain, int(end - plain));
    out += QLatin1Char('"');
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(qint64 days, qint64& year, unsigned& month, unsigned& day)
{
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = unsigned(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = qint64(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// ISO 8601 with milliseconds and the UTC offset ("Z" for none), as
// Qt::ISODateWithMs writes a time at its own offset. Times read from the
// store carry a fixed offset and take the quick way; others are left to Qt.
void appendTime(QString& out, const QDateTime& time)
{
    if (!time.isValid()) {
        out += QLatin1String("null");
        return;
    }
    if (time.timeSpec() != Qt::OffsetFromUTC && time.timeSpec() != Qt::UTC) {
        out += time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
        return;
    }
    const int offset = time.offsetFromUtc();
    const qint64 local = time.toMSecsSinceEpoch() + qint64(offset) * 1000;
    const qint64 msPerDay = 86400000;
    const qint64 days = local >= 0 ? local / msPerDay : -((-local + msPerDay - 1) / msPerDay);
    const qint64 ofDay = local - days * msPerDay;
    qint64 year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, year, month, day);
    if (year < 0 || year > 9999 || offset % 60 != 0) {
        out += time.toOffsetFromUtc(offset).toString(Qt::ISODateWithMs);
        return;
    }
    // yyyy-MM-ddTHH:mm:ss.zzz then Z or +HH:mm
    char text[32];
    const auto digits = [&text](int at, int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            text[at + i] = char('0' + value % 10);
    };
    digits(0, int(year), 4);
    text[4] = '-';
    digits(5, int(month), 2);
    text[7] = '-';
    digits(8, int(day), 2);
    text[10] = 'T';
    digits(11, int(ofDay / 3600000), 2);
    text[13] = ':';
    digits(14, int(ofDay / 60000 % 60), 2);
    text[16] = ':';
    digits(17, int(ofDay / 1000 % 60), 2);
    text[19] = '.';
    digits(20, int(ofDay % 1000), 3);
    int n = 23;
    if (offset == 0) {
        text[n++] = 'Z';
    } else {
        const int minutes = offset < 0 ? -offset / 60 : offset / 60;
        text[n++] = offset < 0 ? '-' : '+';
        digits(n, minutes / 60, 2);
        text[n + 2] = ':';
        digits(n + 3, minutes % 60, 2);
        n += 5;
    }
    text[n] = '\0';
    out += QLatin1String(text);
}

// Renders "Kind(name=value, ...)" into one buffer.
class Fields {
public:
    explicit Fields(const char* kind)
    {
        text_.reserve(256);
        text_ += QLatin1String(kind);
        text_ += QLatin1Char('(');
    }
    Fields& add(const char* name, qint64 value)
    {
        char digits[24];
        char* end = digits + sizeof digits;
        char* p = end;
        quint64 magnitude = value < 0 ? 0 - quint64(value) : quint64(value);
        do {
            *--p = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0)
            *--p = '-';
        name_(name) += QLatin1String(p, int(end - p));
        return *this;
    }
    Fields& add(const char* name, bool value)
    {
        name_(name) += QLatin1String(value ? "true" : "false");
        return *this;
    }
    Fields& add(const char* name, const QString& value)
    {
        appendQuoted(name_(name), value);
        return *this;
    }
    Fields& add(const char* name, const QDateTime& value)
    {
        appendTime(name_(name), value);
        return *this;
    }
    QString render()
    {
        text_ += QLatin1Char(')');
        return std::move(text_);
    }

private:
    QString& name_(const char* name)
    {
        if (!first_)
            text_ += QLatin1String(", ");
        first_ = false;
        text_ += QLatin1String(name);
        text_ += QLatin1Char('=');
        return text_;
    }

    QString text_;
    bool first_ = true;
};

}  // namespace

QString NoteUserParam::toString() const
{
    return Fields("NoteUserParam")
        .add("id", qint64(id))
        .add("userId", qint64(userId))
        .add("createTime", createTime)
        .add("modifyTime", modifyTime)
        .add("number1", qint64(number1))
        .add("key", key)
        .add("number2", qint64(number2))
        .add("value", value)
        .render();
}

QString NoteUser::toString()
{
    return Fields("NoteUser")
        .add("id", qint64(id))
        .add("number1", qint64(number1))
        .add("phoneNumber", phoneNumber)
        .add("number2", qint64(number2))
        .add("passId", passId)
        .add("totalSpace", totalSpace)
        .add("freeSpace", freeSpace)
        .add("usedSpace", usedSpace)
        .render();
}

NoteAttachment::~NoteAttachment() = default;

QString NoteAttachment::toString() const
{
    return Fields("NoteAttachment")
        .add("id", qint64(id))
        .add("noteId", qint64(noteId))
        .add("digest", digest)
        .add("path", path)
        .add("fileName", fileName)
        .render();
}

QString NoteContent::toString() const
{
    return Fields("NoteContent")
        .add("id", qint64(id))
        .add("noteId", qint64(noteId))
        .add("data", data)
        .render();
}

QString NoteBook::toString() const
{
    return Fields("NoteBook")
        .add("id", qint64(id))
        .add("parentId", qint64(parentId))
        .add("number", qint64(number))
        .add("state", qint64(state.loadRelaxed()))
        .add("digest1", digest1)
        .add("digest2", digest2)
        .add("name", name)
        .render();
}

QString Note::toString() const
{
    return Fields("Note")
        .add("id", qint64(id))
        .add("noteBookId", qint64(noteBookId))
        .add("lastNoteBookId", qint64(lastNoteBookId))
        .add("title", title)
        .add("digest1", digest1)
        .add("digest2", digest2)
        .add("createTime", createTime)
        .add("modifyTime", modifyTime)
        .add("thirdTime", thirdTime)
        .add("storageId", storageId)
        .add("flag", flag)
        .add("number1", qint64(number1))
        .add("number2", qint64(number2))
        .add("state", qint64(state.loadRelaxed()))
        .add("extraText", extraText)
        .add("uploadUrl", uploadUrl)
        .add("typeCode", typeCode)
        .add("platform", platform)
        .render();
}
