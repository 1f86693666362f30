#include "store/records.h"

#include <QStringList>

// toString() renders "Kind(member=value, ...)" on one line: integers in
// decimal, texts in double quotes with '"', '\' and control characters
// escaped (so a text never breaks the line), times in ISO 8601 with
// milliseconds and their UTC offset, or null.

namespace {

QString quoted(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        const ushort u = c.unicode();
        switch (u) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            // C0 and C1 controls, DEL, and the Unicode line and paragraph
            // separators would break or garble the line.
            if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029)
                out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString timeText(const QDateTime& time)
{
    if (!time.isValid())
        return QStringLiteral("null");
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// Collects "name=value" items and joins them behind the kind's name.
class Fields {
public:
    Fields& add(const char* name, qint64 value)
    {
        items_ << QLatin1String(name) + QLatin1Char('=') + QString::number(value);
        return *this;
    }
    Fields& add(const char* name, bool value)
    {
        items_ << QLatin1String(name) + QLatin1Char('=')
                      + QLatin1String(value ? "true" : "false");
        return *this;
    }
    Fields& add(const char* name, const QString& value)
    {
        items_ << QLatin1String(name) + QLatin1Char('=') + quoted(value);
        return *this;
    }
    Fields& add(const char* name, const QDateTime& value)
    {
        items_ << QLatin1String(name) + QLatin1Char('=') + timeText(value);
        return *this;
    }
    QString render(const char* kind) const
    {
        return QLatin1String(kind) + QLatin1Char('(') + items_.join(QLatin1String(", "))
               + QLatin1Char(')');
    }

private:
    QStringList items_;
};

}  // namespace

QString NoteUserParam::toString() const
{
    return Fields()
        .add("id", qint64(id))
        .add("userId", qint64(userId))
        .add("createTime", createTime)
        .add("modifyTime", modifyTime)
        .add("number1", qint64(number1))
        .add("key", key)
        .add("number2", qint64(number2))
        .add("value", value)
        .render("NoteUserParam");
}

QString NoteUser::toString()
{
    return Fields()
        .add("id", qint64(id))
        .add("number1", qint64(number1))
        .add("phoneNumber", phoneNumber)
        .add("number2", qint64(number2))
        .add("passId", passId)
        .add("totalSpace", totalSpace)
        .add("freeSpace", freeSpace)
        .add("usedSpace", usedSpace)
        .render("NoteUser");
}

NoteAttachment::~NoteAttachment() = default;

QString NoteAttachment::toString() const
{
    return Fields()
        .add("id", qint64(id))
        .add("noteId", qint64(noteId))
        .add("digest", digest)
        .add("path", path)
        .add("fileName", fileName)
        .render("NoteAttachment");
}

QString NoteContent::toString() const
{
    return Fields()
        .add("id", qint64(id))
        .add("noteId", qint64(noteId))
        .add("data", data)
        .render("NoteContent");
}

QString NoteBook::toString() const
{
    return Fields()
        .add("id", qint64(id))
        .add("parentId", qint64(parentId))
        .add("number", qint64(number))
        .add("state", qint64(state.loadRelaxed()))
        .add("digest1", digest1)
        .add("digest2", digest2)
        .add("name", name)
        .render("NoteBook");
}

QString Note::toString() const
{
    return Fields()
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
        .render("Note");
}
