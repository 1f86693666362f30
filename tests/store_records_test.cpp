// Record classes: defaults and their one-line rendering.

#include "store/records.h"

#include "support/store_fixture.h"

#include <QSharedPointer>

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <cstring>
#include <vector>
#include <new>

namespace {

// Builds a default record in memory filled with a pattern first, so that a
// member without an initialiser shows the pattern instead of a lucky zero.
template <typename Record, typename Check>
void checkDefaultOverPattern(unsigned char pattern, Check check)
{
    alignas(Record) unsigned char buffer[sizeof(Record)];
    std::memset(buffer, pattern, sizeof buffer);
    Record* record = new (buffer) Record;
    check(*record);
    record->~Record();
}

TEST(StoreRecords, DefaultsAreZeroEmptyNullAndFalse)
{
    for (const unsigned char pattern : {0x00, 0xA5, 0xFF}) {
        SCOPED_TRACE(pattern);
        checkDefaultOverPattern<Note>(pattern, [](const Note& note) {
            EXPECT_EQ(note.id, 0);
            EXPECT_EQ(note.noteBookId, 0);
            EXPECT_EQ(note.lastNoteBookId, 0);
            EXPECT_EQ(note.number1, 0);
            EXPECT_EQ(note.number2, 0);
            EXPECT_EQ(note.rowVersion, 0);
            EXPECT_EQ(note.state.loadRelaxed(), 0);
            EXPECT_FALSE(note.flag);
            for (const QString* text : {&note.digest1, &note.title, &note.storageId, &note.extraText,
                                        &note.uploadUrl, &note.typeCode, &note.digest2, &note.platform})
                EXPECT_TRUE(text->isEmpty());
            EXPECT_TRUE(note.createTime.isNull());
            EXPECT_TRUE(note.modifyTime.isNull());
            EXPECT_TRUE(note.thirdTime.isNull());
        });
        checkDefaultOverPattern<NoteBook>(pattern, [](const NoteBook& book) {
            EXPECT_EQ(book.id, 0);
            EXPECT_EQ(book.parentId, 0);
            EXPECT_EQ(book.number, 0);
            EXPECT_EQ(book.rowVersion, 0);
            EXPECT_EQ(book.state.loadRelaxed(), 0);
            EXPECT_TRUE(book.digest1.isEmpty() && book.digest2.isEmpty() && book.name.isEmpty());
        });
        checkDefaultOverPattern<NoteUser>(pattern, [](const NoteUser& user) {
            EXPECT_EQ(user.id, 0);
            EXPECT_EQ(user.number1, 0);
            EXPECT_EQ(user.number2, 0);
            EXPECT_EQ(user.totalSpace, 0);
            EXPECT_EQ(user.freeSpace, 0);
            EXPECT_EQ(user.usedSpace, 0);
            EXPECT_EQ(user.rowVersion, 0);
            EXPECT_TRUE(user.phoneNumber.isEmpty() && user.passId.isEmpty());
        });
        checkDefaultOverPattern<NoteUserParam>(pattern, [](const NoteUserParam& param) {
            EXPECT_EQ(param.id, 0);
            EXPECT_EQ(param.userId, 0);
            EXPECT_EQ(param.number1, 0);
            EXPECT_EQ(param.number2, 0);
            EXPECT_EQ(param.rowVersion, 0);
            EXPECT_TRUE(param.createTime.isNull() && param.modifyTime.isNull());
            EXPECT_TRUE(param.key.isEmpty() && param.value.isEmpty());
        });
        checkDefaultOverPattern<NoteAttachment>(pattern, [](const NoteAttachment& attachment) {
            EXPECT_EQ(attachment.id, 0);
            EXPECT_EQ(attachment.noteId, 0);
            EXPECT_EQ(attachment.rowVersion, 0);
            EXPECT_TRUE(attachment.digest.isEmpty() && attachment.path.isEmpty() && attachment.fileName.isEmpty());
        });
        checkDefaultOverPattern<NoteContent>(pattern, [](const NoteContent& content) {
            EXPECT_EQ(content.id, 0);
            EXPECT_EQ(content.noteId, 0);
            EXPECT_EQ(content.rowVersion, 0);
            EXPECT_TRUE(content.data.isEmpty());
        });
    }
}

TEST(StoreRecords, DefaultRecordsRenderOnOneLine)
{
    NoteUser user;
    const QString texts[] = {
        NoteUserParam().toString(), user.toString(),        NoteAttachment().toString(),
        NoteContent().toString(),   NoteBook().toString(), Note().toString(),
    };
    const char* kinds[] = {"NoteUserParam(", "NoteUser(", "NoteAttachment(",
                           "NoteContent(",   "NoteBook(", "Note("};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(kinds[i]);
        EXPECT_TRUE(texts[i].startsWith(QLatin1String(kinds[i])));
        EXPECT_TRUE(texts[i].endsWith(QLatin1Char(')')));
        EXPECT_TRUE(texts[i].contains(QLatin1String("id=0")));
        EXPECT_FALSE(texts[i].contains(QLatin1Char('\n')));
    }
    EXPECT_TRUE(Note().toString().contains(QLatin1String("createTime=null")));
    EXPECT_TRUE(Note().toString().contains(QLatin1String("title=\"\"")));
}

TEST(StoreRecords, NoteShowsIdOwnerAndEveryMemberTheCommandsSet)
{
    Note note;
    note.id = 3;
    note.noteBookId = 1;
    note.lastNoteBookId = 7;
    note.title = "addNote";
    note.digest1 = "4945E910D2BFB2AA29A44D451AD4C98B";
    note.storageId = "S";
    note.flag = true;
    note.typeCode = "TEXT";
    note.platform = "pc";
    note.state = QAtomicInt(5);
    note.thirdTime = QDateTime::fromMSecsSinceEpoch(1234, Qt::UTC);
    const QString text = note.toString();
    for (const char* item :
         {"Note(id=3, noteBookId=1, lastNoteBookId=7, title=\"addNote\"",
          "digest1=\"4945E910D2BFB2AA29A44D451AD4C98B\"", "storageId=\"S\"", "flag=true",
          "typeCode=\"TEXT\"", "platform=\"pc\"", "state=5",
          "thirdTime=1970-01-01T00:00:01.234Z"}) {
        EXPECT_TRUE(text.contains(QLatin1String(item))) << item << " in " << text.toStdString();
    }

    NoteUser user;
    user.totalSpace = 1600000;
    user.usedSpace = 160;
    user.freeSpace = user.totalSpace - user.usedSpace;
    user.passId = "0430544";
    EXPECT_TRUE(user.toString().contains(
        QLatin1String("passId=\"0430544\", totalSpace=1600000, freeSpace=1599840, usedSpace=160")));
}

TEST(StoreRecords, TextsAreEscapedSoTheLineStaysWhole)
{
    struct Case {
        QString data;
        const char* shown;  // UTF-8
    } cases[] = {
        {QStringLiteral("C:\\desktop"), R"("C:\\desktop")"},
        {QStringLiteral("say \"hi\""), R"("say \"hi\"")"},
        {QStringLiteral("two\nlines\r\tend"), R"("two\nlines\r\tend")"},
        {QString::fromUtf8("nul\0bell\a", 9), R"("nul\u0000bell\u0007")"},
        {QString::fromUtf8("笔记 😀"), "\"笔记 😀\""},
        {QString(QChar(0x2028)), R"("\u2028")"},
    };
    for (const Case& c : cases) {
        NoteContent content;
        content.data = c.data;
        const QString expected = QStringLiteral("NoteContent(id=0, noteId=0, data=%1)")
                                     .arg(QString::fromUtf8(c.shown));
        EXPECT_EQ(content.toString(), expected);
    }
}

// Times read from the store carry a fixed offset; their text must be what
// Qt's ISO 8601 formatting writes for the same moment at the same offset.
TEST(StoreRecords, TimesAtAFixedOffsetRenderAsQtWritesThem)
{
    QRandomGenerator random(20261212);
    std::vector<QDateTime> times = {
        QDateTime::fromMSecsSinceEpoch(0, Qt::UTC),
        QDateTime::fromMSecsSinceEpoch(-1, Qt::OffsetFromUTC, 3600),
        QDateTime::fromMSecsSinceEpoch(951782400000, Qt::OffsetFromUTC, -5 * 3600),  // 2000-02-29
        QDateTime::fromMSecsSinceEpoch(253402300799999, Qt::OffsetFromUTC, 0),      // 9999-12-31
        QDateTime::fromMSecsSinceEpoch(-62135596800000, Qt::OffsetFromUTC, 0),      // 0001-01-01
        QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::OffsetFromUTC, 14 * 3600),
        QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::OffsetFromUTC, -(9 * 3600 + 30 * 60)),
    };
    for (int i = 0; i < 2000; ++i) {
        const qint64 ms = qint64(random.bounded(8000000000.0)) * 1000 - 2208988800000 + random.bounded(1000);
        const int offset = (random.bounded(113) - 56) * 15 * 60;  // -14:00 to +14:00
        times.push_back(QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offset));
    }
    for (const QDateTime& time : times) {
        NoteUserParam param;
        param.createTime = time;
        const QString expected = time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
        ASSERT_TRUE(param.toString().contains(QStringLiteral("createTime=") + expected + QLatin1Char(',')))
            << param.toString().toStdString() << " for " << expected.toStdString();
    }
}

TEST(StoreRecords, LocalTimesShowTheirOffset)
{
    ScopedEnv zone("TZ", QStringLiteral("Asia/Shanghai"));
    NoteUserParam param;
    param.createTime = QDateTime::fromMSecsSinceEpoch(1700000000123);  // local time
    const QString text = param.toString();
    const QDateTime shown = QDateTime::fromString(
        text.section(QLatin1String("createTime="), 1).section(QLatin1Char(','), 0, 0),
        Qt::ISODateWithMs);
    ASSERT_TRUE(shown.isValid()) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("createTime=2023-11-15T06:13:20.123+08:00")))
        << text.toStdString();
    EXPECT_EQ(shown.toMSecsSinceEpoch(), 1700000000123);
}

}  // namespace
