// What the import sheet reads from a file: the encodings, the header guess,
// the automatic mapping and its survival across option edits, the caption
// and the preview.

#include "ImportTestSupport.h"
#include "QtPrinters.h"
#include "WorkspaceFixture.h"
#include "transfer/ImportSheetState.h"

using namespace varn;
using namespace varn::importtest;

namespace {

ColumnInfo column(qint64 position, const QString &name, const QString &typeName, bool generated = false)
{
    ColumnInfo info = varn::testing::sampleColumn(position, name, 0, typeName);
    info.isGenerated = generated;
    return info;
}

class ImportSheetStateTest : public ::testing::Test
{
protected:
    QTemporaryDir folder;
};

TEST(ImportDecoding, DecodesOrRefusesEachEncoding)
{
    const auto utf16 = [](const QString &text, bool little, bool bom) {
        QByteArray bytes;
        if (bom)
            bytes += little ? QByteArray("\xff\xfe", 2) : QByteArray("\xfe\xff", 2);
        for (QChar c : text) {
            const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xff);
            bytes += little ? QByteArray{&low, 1} + QByteArray{&high, 1} : QByteArray{&high, 1} + QByteArray{&low, 1};
        }
        return bytes;
    };
    const QString text = QString::fromUtf8("name,größe\n\xe2\x82\xac,\xf0\x9f\x90\x98\n");
    const struct
    {
        const char *name;
        QByteArray bytes;
        ImportEncoding encoding;
        std::optional<QString> expected;
    } cases[] = {
        {"utf-8", text.toUtf8(), ImportEncoding::utf8, text},
        {"utf-8 byte order mark dropped", "\xef\xbb\xbf" + text.toUtf8(), ImportEncoding::utf8, text},
        {"invalid utf-8", QByteArray("id\n\xc3\x28\n"), ImportEncoding::utf8, std::nullopt},
        {"utf-8 cut inside a character", text.toUtf8().chopped(2), ImportEncoding::utf8, std::nullopt},
        {"latin-1", QByteArray("caf\xe9,\xff"), ImportEncoding::latin1, QString::fromUtf8("café,ÿ")},
        {"latin-1 read as utf-8", QByteArray("caf\xe9"), ImportEncoding::utf8, std::nullopt},
        {"utf-16 le with mark", utf16(text, true, true), ImportEncoding::utf16, text},
        {"utf-16 be with mark", utf16(text, false, true), ImportEncoding::utf16, text},
        {"utf-16 be without mark", utf16(text, false, false), ImportEncoding::utf16, text},
        {"utf-16 le without mark", utf16(text, true, false), ImportEncoding::utf16, text},
        {"utf-16 odd length", utf16(text, true, true).chopped(1), ImportEncoding::utf16, std::nullopt},
        {"utf-16 lone surrogate", utf16(QStringLiteral("a") + QChar(0xd800) + QStringLiteral("b"), true, true),
         ImportEncoding::utf16, std::nullopt},
        {"empty file", QByteArray(), ImportEncoding::utf8, QString()},
        // Only the file's own mark goes; a U+FEFF after it is content.
        {"utf-8 mark then content U+FEFF", QByteArray("\xef\xbb\xbf\xef\xbb\xbf" "A"), ImportEncoding::utf8,
         QString(QChar(0xfeff)) + "A"},
        {"utf-8 content U+FEFF inside", QByteArray("A\xef\xbb\xbf"), ImportEncoding::utf8, "A" + QString(QChar(0xfeff))},
        {"utf-16 le mark then content U+FEFF", utf16(QString(QChar(0xfeff)) + "A", true, true), ImportEncoding::utf16,
         QString(QChar(0xfeff)) + "A"},
        {"utf-16 be mark then content U+FEFF", utf16(QString(QChar(0xfeff)) + "A", false, true), ImportEncoding::utf16,
         QString(QChar(0xfeff)) + "A"},
        // What UTF-8 forbids, and what it allows that looks odd.
        {"utf-8 surrogate encoded", QByteArray("a\xed\xa0\x80" "b"), ImportEncoding::utf8, std::nullopt},
        {"utf-8 overlong slash", QByteArray("a\xc0\xaf" "b"), ImportEncoding::utf8, std::nullopt},
        {"utf-8 overlong three bytes", QByteArray("a\xe0\x80\xaf" "b"), ImportEncoding::utf8, std::nullopt},
        {"utf-8 beyond U+10FFFF", QByteArray("a\xf4\x90\x80\x80"), ImportEncoding::utf8, std::nullopt},
        {"utf-8 five-byte form", QByteArray("a\xf8\x88\x80\x80\x80"), ImportEncoding::utf8, std::nullopt},
        {"utf-8 lone continuation byte", QByteArray("a\x80"), ImportEncoding::utf8, std::nullopt},
        {"utf-8 noncharacters and the last code point", QByteArray("\xef\xbf\xbe\xef\xbf\xbf\xf4\x8f\xbf\xbf"),
         ImportEncoding::utf8, QString(QChar(0xfffe)) + QChar(0xffff) + QString::fromUcs4(U"\U0010FFFF", 1)},
        {"utf-8 NUL byte", QByteArray("a\0b", 3), ImportEncoding::utf8, QStringView(u"a\0b", 3).toString()},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(decodeImportText(c.bytes, c.encoding), c.expected) << c.name;
        // The same text as UTF-8, as the import keeps it.
        const std::optional<QByteArray> expectedUtf8 = c.expected ? std::optional(c.expected->toUtf8()) : std::nullopt;
        EXPECT_EQ(importTextAsUtf8(c.bytes, c.encoding), expectedUtf8) << c.name;
    }
}

// The import's own UTF-8 check against Qt's, on every short sequence of
// bytes that matter (ASCII, continuation bytes and each kind of lead byte,
// the edges of their ranges among them), alone and behind ASCII.
TEST(ImportDecoding, TheUtf8CheckAgreesWithQts)
{
    const QByteArray alphabet("\x00\x41\x7f\x80\x8f\x90\x9f\xa0\xbf\xc0\xc1\xc2\xdf\xe0\xe1\xec\xed\xee\xef"
                              "\xf0\xf1\xf3\xf4\xf5\xf8\xfe\xff",
                              27);
    QByteArray bytes;
    const auto check = [&] {
        for (const QByteArray &text : {bytes, QByteArray("ascii ahead") + bytes}) {
            ASSERT_EQ(isWellFormedUtf8(text), QByteArrayView(text).isValidUtf8()) << text.toHex().toStdString();
        }
    };
    for (char a : alphabet) {
        for (char b : alphabet) {
            for (char c : alphabet) {
                for (char d : alphabet) {
                    const char four[] = {a, b, c, d};
                    bytes = QByteArray(four, 4);
                    check();
                    bytes.chop(1);
                    check();
                }
            }
        }
    }
}

// The UTF-8 check goes a chunk at a time: a character across a chunk's
// end is whole, and bytes that are no UTF-8 there are found.
TEST(ImportDecoding, TheUtf8CheckHoldsAcrossChunks)
{
    const struct
    {
        const char *name;
        QByteArray tail; // put across the first chunk's end
        bool valid;
    } cases[] = {
        {"two bytes", "\xc3\xa9", true},
        {"three bytes", "\xe2\x82\xac", true},
        {"four bytes", "\xf0\x9f\x98\x80", true},
        {"four continuation bytes", "\x80\x80\x80\x80", false},
        {"a lead byte without its continuation", "\xe2\x82" "a", false},
    };
    for (const auto &c : cases) {
        for (qsizetype before = 1; before < c.tail.size(); ++before) {
            SCOPED_TRACE(c.name + std::string(" with ") + std::to_string(before) + " bytes before the cut");
            const QByteArray bytes = QByteArray(importReadChunkBytes - before, 'a') + c.tail + "b\n";
            const std::optional<QByteArray> text = importTextAsUtf8(bytes, ImportEncoding::utf8);
            EXPECT_EQ(text.has_value(), c.valid);
            if (text) {
                EXPECT_EQ(*text, bytes);
            }
        }
    }
}

// A read asks between chunks whether to go on; told to stop, in the middle
// of reading the bytes or of going through the records, it stops there
// and gives nothing else.
TEST_F(ImportSheetStateTest, AReadStopsBetweenChunksWhenAsked)
{
    QByteArray bytes = "id,note\n";
    while (bytes.size() < 3 * importReadChunkBytes)
        bytes += QByteArray::number(bytes.size()) + ",some note\n";
    const ImportReadRequest request{writeFile(folder, "large.csv", bytes), ImportEncoding::utf8,
                                    CSVReader::Options{",", true, QString()}, false};

    int asked = 0;
    const ImportFileRead whole = readImportFile(request, [&asked] {
        ++asked;
        return false;
    });
    ASSERT_TRUE(whole.reader);
    EXPECT_FALSE(whole.stopped);
    const qsizetype rows = whole.reader->rowCount();
    // Asked after each chunk read, each chunk checked, and each run of rows.
    EXPECT_GE(asked, 3 + 3 + rows / CSVFile::rowsPerStopCheck);

    for (const int stopAt : {1, 2, asked / 2, asked - 1}) {
        SCOPED_TRACE("stopped when asked the " + std::to_string(stopAt) + "th time");
        int askedNow = 0;
        const ImportFileRead read = readImportFile(request, [&askedNow, stopAt] { return ++askedNow >= stopAt; });
        EXPECT_TRUE(read.stopped);
        EXPECT_FALSE(read.reader);
        EXPECT_FALSE(read.error);
        EXPECT_EQ(askedNow, stopAt) << "it went on after it was told to stop";
    }

    // The same file without anyone asking reads the same.
    const ImportFileRead unasked = readImportFile(request);
    ASSERT_TRUE(unasked.reader);
    EXPECT_EQ(unasked.reader->rowCount(), rows);
    EXPECT_EQ(unasked.reader->firstRows(), whole.reader->firstRows());
}

TEST_F(ImportSheetStateTest, ChoosingAFileGuessesTheHeader)
{
    ImportSheetState named({column(1, "id", "integer")});
    named.chooseFile(writeFile(folder, "named.csv", "id,name,created_at\n1,alice,2024\n"));
    EXPECT_TRUE(named.hasHeader());
    EXPECT_EQ(named.reader()->header(), QStringList({"id", "name", "created_at"}));

    ImportSheetState numbered({column(1, "id", "integer")});
    numbered.chooseFile(writeFile(folder, "numbered.csv", "1,alice,2024\n2,bob,2025\n"));
    EXPECT_FALSE(numbered.hasHeader());
    EXPECT_EQ(numbered.reader()->header(), QStringList({"column1", "column2", "column3"}));
    EXPECT_EQ(numbered.reader()->rowCount(), 2);

    // A file that does not read in the encoding keeps the header switch.
    ImportSheetState unreadable({column(1, "id", "integer")});
    unreadable.setHasHeader(false);
    unreadable.chooseFile(writeFile(folder, "bad.csv", "id,n\xe9me\n"));
    EXPECT_FALSE(unreadable.hasHeader());
    EXPECT_FALSE(unreadable.reader());
    EXPECT_EQ(unreadable.caption(), std::nullopt);
}

TEST_F(ImportSheetStateTest, AFileThatDoesNotReadSaysWhyAndClearsTheLastOutcome)
{
    ImportSheetState state({column(1, "id", "integer")});
    state.chooseFile(writeFile(folder, "good.csv", "id\n1\n"));
    EXPECT_EQ(state.readError(), std::nullopt);
    state.setReport(QStringLiteral("Imported 1 rows."));

    // Another file, not valid UTF-8: the outcome of the first goes, the
    // reason comes with the encodings to try.
    state.chooseFile(writeFile(folder, "latin.csv", "id,n\xe9me!\n")); // odd length: no UTF-16 either
    EXPECT_FALSE(state.reader());
    EXPECT_EQ(state.report(), std::nullopt);
    EXPECT_EQ(state.readError(), "The file is not valid UTF-8. Try ISO Latin 1 or UTF-16.");

    state.setEncoding(ImportEncoding::utf16);
    EXPECT_EQ(state.readError(), "The file is not valid UTF-16. Try UTF-8 or ISO Latin 1.");
    state.setEncoding(ImportEncoding::latin1);
    EXPECT_EQ(state.readError(), std::nullopt);
    ASSERT_TRUE(state.reader());
    EXPECT_EQ(state.reader()->header(), QStringList({"id", QString::fromUtf8("n\u00e9me!")}));

    // A file that went away names itself.
    QFile::remove(*state.filePath());
    state.setHasHeader(false);
    ASSERT_TRUE(state.readError());
    EXPECT_TRUE(state.readError()->startsWith(QString::fromUtf8("Could not read \u201clatin.csv\u201d: ")))
        << state.readError()->toStdString();
}

TEST_F(ImportSheetStateTest, MapsColumnsByNameWithoutRegardToCase)
{
    ImportSheetState state({column(1, "ID", "integer"), column(2, "Name", "text"), column(3, "total", "numeric", true),
                            column(4, "Column2", "text"), column(5, "note", "text")});
    EXPECT_EQ(state.targets().size(), 4) << "the generated column is never offered";
    state.chooseFile(writeFile(folder, "people.csv", "id,NAME,extra,total\n1,Ann,x,9\n"));

    EXPECT_EQ(state.fieldFor("ID"), 0);
    EXPECT_EQ(state.fieldFor("Name"), 1);
    EXPECT_EQ(state.fieldFor("Column2"), std::nullopt);
    EXPECT_EQ(state.fieldFor("note"), std::nullopt);
    EXPECT_EQ(state.fieldFor("total"), std::nullopt);
    EXPECT_EQ(state.mappedColumns(),
              (QList<ImportColumn>{{"ID", "integer", 0}, {"Name", "text", 1}}));

    // Without the header only columns named like the generated names match.
    state.setHasHeader(false);
    EXPECT_EQ(state.fieldFor("ID"), std::nullopt);
    EXPECT_EQ(state.fieldFor("Column2"), 1);
    EXPECT_EQ(state.mappedColumns(), (QList<ImportColumn>{{"Column2", "text", 1}}));
}

TEST_F(ImportSheetStateTest, HandMadeChoicesSurviveOptionEditsThatKeepTheHeader)
{
    ImportSheetState state({column(1, "id", "integer"), column(2, "note", "text")});
    state.chooseFile(writeFile(folder, "notes.csv", "id,remark\n1,NULL\n2,\n"));
    state.setFieldFor("note", 1);
    state.setFieldFor("id", std::nullopt);
    state.setReport(QStringLiteral("Imported 2 rows."));

    for (const QString token : {"N", "NU", "NUL", "NULL"})
        state.setNullToken(token);
    EXPECT_EQ(state.mappedColumns(), (QList<ImportColumn>{{"note", "text", 1}}));
    EXPECT_EQ(state.previewLines(), QStringList({"1 | \u2205", "2 | "}));
    EXPECT_EQ(state.report(), std::nullopt) << "a successful reload clears the report";

    // An encoding the file does not read in leaves no reader but the mapping;
    // back in UTF-8 the choices are still there.
    QFile::remove(*state.filePath());
    writeFile(folder, "notes.csv", "id,remark\n1,caf\xc3\xa9!\n"); // odd length: no UTF-16
    state.setEncoding(ImportEncoding::utf16);
    EXPECT_FALSE(state.reader());
    state.setEncoding(ImportEncoding::utf8);
    EXPECT_EQ(state.mappedColumns(), (QList<ImportColumn>{{"note", "text", 1}}));

    // Another header starts the mapping afresh.
    state.setHasHeader(false);
    state.setHasHeader(true);
    EXPECT_EQ(state.mappedColumns(), (QList<ImportColumn>{{"id", "integer", 0}}));
}

TEST_F(ImportSheetStateTest, CaptionAndPreview)
{
    ImportSheetState state({column(1, "a", "text")});
    state.chooseFile(writeFile(folder, "rows.csv", "a,b,c\n1,2,3\n4,\"x | y\"\n5,6,7\n8,9,10\n"));
    EXPECT_EQ(state.caption(), QString::fromUtf8("Column mapping — 4 data rows found"));
    EXPECT_EQ(state.previewLines(), QStringList({"1 | 2 | 3", "4 | x | y", "5 | 6 | 7"}));
    state.setHasHeader(false);
    EXPECT_EQ(state.caption(), QString::fromUtf8("Column mapping — 5 data rows found"));

    ImportSheetState two({column(1, "a", "text")});
    two.chooseFile(writeFile(folder, "two.csv", "a,b\n1,2"));
    EXPECT_EQ(two.caption(), QString::fromUtf8("Column mapping — 1 data rows found"));
    EXPECT_EQ(two.previewLines(), QStringList({"1 | 2"}));

    // The first header name carries no byte order mark.
    ImportSheetState marked({column(1, "id", "integer")});
    marked.chooseFile(writeFile(folder, "marked.csv", "\xef\xbb\xbfid,name\n1,x\n"));
    EXPECT_TRUE(marked.hasHeader());
    EXPECT_EQ(marked.reader()->header().first(), "id");
    EXPECT_EQ(marked.fieldFor("id"), 0);
}

TEST_F(ImportSheetStateTest, UnclosedQuotesAndRowsWithAnotherFieldCountThanTheHeaderAreRefused)
{
    const struct
    {
        const char *name;
        QByteArray file;
        bool hasHeader;
        std::optional<QString> refusal;
    } cases[] = {
        {"every row fits", "a,b,c\n1,2,3\n\"x,\ny\",,\n", true, std::nullopt},
        {"a short row", "a,b,c\n1,2,3\n4,5\n6,7,8,9\n", true,
         "This file cannot be imported: row 2 has 2 fields, but the header has 3 fields."},
        {"a long row", "a,b,c\n1,2,3\n4,5,6\n6,7,8,9\n", true,
         "This file cannot be imported: row 3 has 4 fields, but the header has 3 fields."},
        {"an empty line inside", "a,b\n1,2\n\n3,4\n", true,
         "This file cannot be imported: row 2 has 1 field, but the header has 2 fields."},
        {"without a header the first row counts", "1,2\n3,4\n5\n", false,
         "This file cannot be imported: row 3 has 1 field, but row 1 has 2 fields."},
        {"no data rows", "a,b\n", true, std::nullopt},
        {"empty lines at the end", "a,b\n1,2\n3,4\n\n\n", true, std::nullopt},
        // Run to the end of the file, the quote would make the rest one
        // value: here a row of the header's width, which would import.
        {"a quote that never closes", "a,b\n1,2\n3,\"four\n5,6\n", true,
         "This file cannot be imported: the quoted field that opens on line 3 never closes."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ImportSheetState state({column(1, "a", "text")});
        state.chooseFile(writeFile(folder, "rows.csv", c.file));
        state.setHasHeader(c.hasHeader);
        EXPECT_EQ(state.refusal(), c.refusal);
    }
    EXPECT_EQ(ImportSheetState({column(1, "a", "text")}).refusal(), std::nullopt) << "no file";
}

} // namespace
