#include "DecoderFixtures.h"

#include "core/QueryResult.h"
#include "core/ResultPages.h"
#include "postgres/PGColumnWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace varn;
using namespace varn::fixtures;

namespace {

// One cell as the wire delivers it; no bytes is SQL NULL.
struct WireCell
{
    std::optional<QByteArray> bytes;
};

// Writes the cells of one column through its writer, row by row, from
// allocations of exactly each cell's size.
std::shared_ptr<ResultPages> writeColumn(const std::shared_ptr<const PGValueDecoder> &decoder, quint32 oid,
                                         PGCellFormat format, const QList<WireCell> &cells)
{
    const PGColumnWriter writer(decoder, oid, format);
    auto pages = std::make_shared<ResultPages>(std::vector<ResultPages::Column>{writer.layout()});
    for (const WireCell &cell : cells) {
        pages->beginRow();
        if (!cell.bytes) {
            writer.write(*pages, 0, nullptr, 0);
            continue;
        }
        const std::unique_ptr<char[]> exact(new char[size_t(qMax(cell.bytes->size(), qsizetype(1)))]);
        std::memcpy(exact.get(), cell.bytes->constData(), size_t(cell.bytes->size()));
        writer.write(*pages, 0, exact.get(), cell.bytes->size());
    }
    return pages;
}

// Every cell reads back as the decoder decodes it, with the same display
// text and null flag.
void expectDecoderValues(const ResultPages &pages, const PGValueDecoder &decoder, quint32 oid, PGCellFormat format,
                         const QList<WireCell> &cells)
{
    ASSERT_EQ(pages.rowCount(), cells.size());
    for (qsizetype row = 0; row < cells.size(); ++row) {
        const auto &bytes = cells[row].bytes;
        const PGValue expected = bytes ? decodeExact(decoder, *bytes, oid, format) : PGValue::null();
        SCOPED_TRACE("row " + std::to_string(row) + " wanted " + describe(expected));
        EXPECT_EQ(describe(pages.value(row, 0)), describe(expected));
        EXPECT_EQ(pages.displayText(row, 0), expected.displayText());
        EXPECT_EQ(pages.isNull(row, 0), expected.isNull());
    }
}

} // namespace

// The stored forms change nothing the decoder gives: every fixture cell, each
// of its shortened forms (too short for fixed-width types), the cell with
// bytes past its value, and NULLs, in one column per type.
TEST(ResultPages, CellsReadBackAsTheDecoderDecodesThem)
{
    const auto decoder = std::make_shared<const PGValueDecoder>(testTypeMap());
    QMap<quint32, QList<WireCell>> byType;
    for (const BinaryFixture &f : binaryFixtures()) {
        QList<WireCell> &cells = byType[f.oid];
        cells.append({f.bytes});
        for (qsizetype cut = 0; cut < f.bytes.size(); ++cut)
            cells.append({f.bytes.left(cut)});
        cells.append({f.bytes + QByteArray("\x01\x02\x03", 3)});
        cells.append({std::nullopt});
    }
    for (auto it = byType.cbegin(); it != byType.cend(); ++it) {
        SCOPED_TRACE("type " + std::to_string(it.key()));
        const auto pages = writeColumn(decoder, it.key(), PGCellFormat::Binary, it.value());
        expectDecoderValues(*pages, *decoder, it.key(), PGCellFormat::Binary, it.value());
    }
}

TEST(ResultPages, TextFormatCellsReadBackAsTheDecoderDecodesThem)
{
    const auto decoder = std::make_shared<const PGValueDecoder>(testTypeMap());
    const QList<WireCell> cells = {{"42"}, {"t"}, {"x\xff"}, {""}, {std::nullopt}, {"1.5"}};
    for (quint32 oid : {16u, 20u, 23u, 25u, 701u, 1700u, 1082u, 2950u, 17u, 3802u, quint32(posintOID)}) {
        SCOPED_TRACE("type " + std::to_string(oid));
        const auto pages = writeColumn(decoder, oid, PGCellFormat::Text, cells);
        expectDecoderValues(*pages, *decoder, oid, PGCellFormat::Text, cells);
    }
}

// Many rows cross page boundaries; NULLs sit anywhere, long cells push the
// byte runs past the size at which they are mapped from the system.
TEST(ResultPages, ManyRowsAcrossPages)
{
    const auto decoder = std::make_shared<const PGValueDecoder>(testTypeMap());
    const PGColumnWriter ints(decoder, 20, PGCellFormat::Binary);
    const PGColumnWriter texts(decoder, 25, PGCellFormat::Binary);
    const PGColumnWriter numbers(decoder, 1700, PGCellFormat::Binary);
    ResultPages pages({ints.layout(), texts.layout(), numbers.layout()});
    const qint64 rows = 3 * ResultPages::rowsPerPage + 17;
    const QByteArray numeric = Bytes().i16(1).i16(0).u16(0).i16(0).u16(7).data; // 7
    for (qint64 row = 0; row < rows; ++row) {
        pages.beginRow();
        const QByteArray id = Bytes().i64(row * 3).data;
        ints.write(pages, 0, id.constData(), id.size());
        const QByteArray text = row % 1000 == 0 ? QByteArray(300, 'a' + row % 26) : QByteArray::number(row);
        texts.write(pages, 1, row % 7 == 3 ? nullptr : text.constData(), text.size());
        numbers.write(pages, 2, row % 5 == 0 ? nullptr : numeric.constData(), numeric.size());
    }
    ASSERT_EQ(pages.rowCount(), rows);
    for (qint64 row : {qint64(0), qint64(1), qint64(3), ResultPages::rowsPerPage - 1, ResultPages::rowsPerPage,
                       2 * ResultPages::rowsPerPage + 3, rows - 1, qint64(5000), qint64(10003)}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(pages.value(row, 0), PGValue::fromInt(row * 3));
        if (row % 7 == 3) {
            EXPECT_TRUE(pages.isNull(row, 1));
        } else {
            const QByteArray text = row % 1000 == 0 ? QByteArray(300, 'a' + row % 26) : QByteArray::number(row);
            EXPECT_EQ(pages.value(row, 1), PGValue::string(QString::fromLatin1(text)));
        }
        EXPECT_EQ(pages.isNull(row, 2), row % 5 == 0);
        EXPECT_EQ(pages.displayText(row, 2), row % 5 == 0 ? QStringLiteral("NULL") : QStringLiteral("7"));
    }
}

// Each page's cells grow far past what the page before held, so the blocks
// made for them by that page's measure are outgrown; NULLs and empty cells
// in between. Every cell reads back.
TEST(ResultPages, PagesThatOutgrowTheirBlocks)
{
    const auto decoder = std::make_shared<const PGValueDecoder>(testTypeMap());
    const PGColumnWriter ints(decoder, 20, PGCellFormat::Binary);
    const PGColumnWriter texts(decoder, 25, PGCellFormat::Binary);
    ResultPages pages({ints.layout(), texts.layout()});
    const auto textOf = [](qint64 row) {
        const qint64 page = row / ResultPages::rowsPerPage;
        return row % 11 == 5 ? QByteArray() : QByteArray(int(1 + page * page * 3 + row % 4), char('a' + row % 26));
    };
    const qint64 rows = 4 * ResultPages::rowsPerPage + 100;
    for (qint64 row = 0; row < rows; ++row) {
        pages.beginRow();
        const QByteArray id = Bytes().i64(row).data;
        ints.write(pages, 0, id.constData(), id.size());
        const QByteArray text = textOf(row);
        texts.write(pages, 1, row % 13 == 7 ? nullptr : text.constData(), text.size());
    }
    ASSERT_EQ(pages.rowCount(), rows);
    for (qint64 row = 0; row < rows; row += row % 5 == 0 ? 997 : 1) {
        ASSERT_EQ(pages.value(row, 0), PGValue::fromInt(row)) << row;
        if (row % 13 == 7) {
            ASSERT_TRUE(pages.isNull(row, 1)) << row;
        } else {
            ASSERT_EQ(pages.storedBytes(row, 1), QByteArrayView(textOf(row))) << row;
        }
    }
    EXPECT_EQ(pages.storedBytes(rows - 2, 1), QByteArrayView(textOf(rows - 2)));
}

namespace {

// What /proc/self/smaps says of the mapping that holds `address` under
// `field` ("THPeligible"), or -1 when it does not say.
long smapsField(const void *address, const std::string &field)
{
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    std::string line;
    while (std::getline(smaps, line)) {
        unsigned long start = 0, end = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2 && line.find(':') > line.find(' ')) {
            inside = at >= start && at < end;
            continue;
        }
        if (inside && line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

std::string transparentHugePages()
{
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(file, modes);
    return modes;
}

} // namespace

// Past its first page a large result is written into memory that the system
// may back with huge pages: each fresh small page costs a fault, which on a
// virtual machine costs many times the writing of its bytes. The first page
// stays in small pages, so that a small result holds no huge page.
TEST(ResultPages, LaterPagesMayUseHugePages)
{
    const std::string modes = transparentHugePages();
    if (modes.find("[never]") != std::string::npos || modes.empty())
        GTEST_SKIP() << "the system offers no huge pages";
    const auto decoder = std::make_shared<const PGValueDecoder>(testTypeMap());
    const PGColumnWriter texts(decoder, 25, PGCellFormat::Binary);
    ResultPages pages({texts.layout()});
    const QByteArray text(40, 'h');
    for (qint64 row = 0; row < 2 * ResultPages::rowsPerPage + 10; ++row) {
        pages.beginRow();
        texts.write(pages, 0, text.constData(), text.size());
    }
    const auto first = pages.storedBytes(0, 0);
    const auto later = pages.storedBytes(ResultPages::rowsPerPage + 5, 0);
    ASSERT_TRUE(first && later);
    ASSERT_NE(smapsField(later->data(), "THPeligible"), -1) << "the system does not say";
    EXPECT_EQ(smapsField(later->data(), "THPeligible"), 1);
    if (modes.find("[madvise]") != std::string::npos) {
        EXPECT_EQ(smapsField(first->data(), "THPeligible"), 0);
    }
}

TEST(PageBuffer, KeepsItsBytesWhileGrowingPastTheMappedSize)
{
    PageBuffer buffer;
    for (int i = 0; i < 200000; ++i)
        *buffer.append(1) = char(i % 251);
    ASSERT_EQ(buffer.size(), 200000u);
    for (int i = 0; i < 200000; i += 997)
        ASSERT_EQ(buffer.data()[i], char(i % 251)) << i;

    PageBuffer moved = std::move(buffer);
    EXPECT_EQ(moved.size(), 200000u);
    EXPECT_EQ(moved.data()[199999], char(199999 % 251));
    EXPECT_EQ(buffer.size(), 0u);
}

namespace {

// Appends `count` bytes of a pattern that tells positions apart.
void fillPattern(PageBuffer &buffer, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        *buffer.append(1) = char(i % 251);
}

size_t pageSize()
{
    return size_t(sysconf(_SC_PAGESIZE));
}

// How many pages of the `size` bytes at `data` are present; -1 when the
// system cannot tell.
qsizetype presentPages(char *data, size_t size)
{
    std::vector<unsigned char> resident((size + pageSize() - 1) / pageSize());
    if (mincore(data, size, resident.data()) != 0)
        return -1;
    return std::count_if(resident.begin(), resident.end(), [](unsigned char page) { return page & 1; });
}

} // namespace

TEST(PageBuffer, KeepsItsBytesWhenItOutgrowsWhatItExpected)
{
    for (const size_t expected : {size_t(0), PageBuffer::mapThreshold * 2, size_t(3) << 20}) {
        SCOPED_TRACE(expected);
        PageBuffer buffer;
        buffer.expect(expected);
        const size_t count = (size_t(3) << 20) + 12345;
        fillPattern(buffer, count);
        ASSERT_EQ(buffer.size(), count);
        for (size_t i = 0; i < count; i += 4093)
            ASSERT_EQ(buffer.data()[i], char(i % 251)) << i;
        EXPECT_EQ(buffer.data()[count - 1], char((count - 1) % 251));
    }
}

TEST(PageBuffer, StaysInOneBlockWhileItGrowsToWhatItExpected)
{
    PageBuffer buffer;
    buffer.expect(size_t(1) << 20);
    fillPattern(buffer, PageBuffer::mapThreshold);
    const char *block = buffer.data();
    fillPattern(buffer, (size_t(1) << 20) - PageBuffer::mapThreshold);
    EXPECT_EQ(buffer.data(), block);
}

// The next large buffer takes a dropped one's block, whose pages are
// present already instead of each faulting in at its first write.
TEST(PageBuffer, ReusesTheBlockOfADroppedBuffer)
{
    const size_t size = size_t(8) << 20; // larger than any block other tests leave
    {
        PageBuffer dropped;
        dropped.expect(size);
        std::memset(dropped.append(size), 1, size);
    }
    PageBuffer next;
    next.expect(size);
    next.append(PageBuffer::mapThreshold);
    EXPECT_EQ(presentPages(next.data(), size), qsizetype(size / pageSize()));
}

// A block mapped as large as its buffer may grow gets its pages just ahead
// of the writes, not all at once: a result that stays small holds little.
TEST(PageBuffer, HoldsMemoryOnlyNearWhatWasWritten)
{
    PageBuffer::releasePool();
    const size_t expected = size_t(32) << 20;
    const size_t written = 200 * 1024;
    PageBuffer buffer;
    buffer.expect(expected);
    fillPattern(buffer, written);
    ASSERT_GE(buffer.capacity(), expected);
    const qsizetype present = presentPages(buffer.data(), buffer.capacity());
    EXPECT_GE(present, qsizetype(written / pageSize()));
    EXPECT_LE(present * qsizetype(pageSize()), qsizetype(written + 128 * 1024));
    for (size_t i = 0; i < written; i += 4093)
        ASSERT_EQ(buffer.data()[i], char(i % 251)) << i;
}

TEST(PageBuffer, KeepsNoMoreDroppedBlocksThanItsLimit)
{
    {
        std::vector<PageBuffer> buffers(12);
        for (PageBuffer &buffer : buffers) {
            buffer.expect(size_t(16) << 20);
            buffer.append(PageBuffer::mapThreshold);
        }
    }
    EXPECT_GT(PageBuffer::pooledBytes(), 0u);
    EXPECT_LE(PageBuffer::pooledBytes(), PageBuffer::poolLimit);
}

// Released, the kept blocks go back to the system; a later buffer maps a
// fresh block.
TEST(PageBuffer, GivesItsKeptBlocksBack)
{
    {
        PageBuffer dropped;
        dropped.expect(size_t(8) << 20);
        dropped.append(PageBuffer::mapThreshold);
    }
    ASSERT_GT(PageBuffer::pooledBytes(), 0u);
    PageBuffer::releasePool();
    EXPECT_EQ(PageBuffer::pooledBytes(), 0u);
    PageBuffer next;
    next.expect(size_t(8) << 20);
    std::memset(next.append(size_t(8) << 20), 2, size_t(8) << 20);
    EXPECT_EQ(next.data()[(size_t(8) << 20) - 1], 2);
}

// A dropped block that no buffer takes goes back to the system a few
// seconds after it entered the pool, with no call after the drop: a result
// closed long after the last statement holds no memory for good.
TEST(PageBuffer, GivesAnUntakenBlockBackByItself)
{
    PageBuffer::releasePool();
    {
        PageBuffer dropped;
        dropped.expect(size_t(8) << 20);
        dropped.append(PageBuffer::mapThreshold);
    }
    ASSERT_GT(PageBuffer::pooledBytes(), 0u);
    // And the blocks of a result of many pages.
    const size_t single = PageBuffer::pooledBytes();
    {
        const auto decoder = std::make_shared<const PGValueDecoder>(testTypeMap());
        const PGColumnWriter ints(decoder, 20, PGCellFormat::Binary);
        ResultPages pages({ints.layout()});
        const QByteArray id = Bytes().i64(1).data;
        for (qint64 row = 0; row < 3 * ResultPages::rowsPerPage; ++row) {
            pages.beginRow();
            ints.write(pages, 0, id.constData(), id.size());
        }
    }
    ASSERT_GT(PageBuffer::pooledBytes(), single);
    const auto deadline = std::chrono::steady_clock::now() + PageBuffer::poolHoldTime + std::chrono::seconds(20);
    while (PageBuffer::pooledBytes() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(PageBuffer::pooledBytes(), 0u);
}

// A first cell far larger than the rest sets no page-sized guess that
// cannot be mapped; every cell reads back.
TEST(ResultPages, LargeFirstCellThenSmallOnes)
{
    const auto decoder = std::make_shared<const PGValueDecoder>(testTypeMap());
    const PGColumnWriter texts(decoder, 25, PGCellFormat::Binary);
    ResultPages pages({texts.layout()});
    const QByteArray large(size_t(5) << 20, 'x');
    for (int row = 0; row < 20000; ++row) {
        pages.beginRow();
        const QByteArray text = row == 0 ? large : QByteArray::number(row);
        texts.write(pages, 0, text.constData(), text.size());
    }
    EXPECT_EQ(pages.value(0, 0), PGValue::string(QString::fromLatin1(large)));
    EXPECT_EQ(pages.value(1, 0), PGValue::string(QStringLiteral("1")));
    EXPECT_EQ(pages.value(19999, 0), PGValue::string(QStringLiteral("19999")));
}

// A received result read through QueryResult, copied, and built on.
TEST(QueryResultPages, ReadCopyAndAppend)
{
    const auto decoder = std::make_shared<const PGValueDecoder>(testTypeMap());
    const PGColumnWriter ints(decoder, 23, PGCellFormat::Binary);
    const PGColumnWriter texts(decoder, 25, PGCellFormat::Binary);
    auto pages = std::make_shared<ResultPages>(std::vector<ResultPages::Column>{ints.layout(), texts.layout()});
    for (qint32 i = 1; i <= 3; ++i) {
        pages->beginRow();
        const QByteArray id = Bytes().i32(i).data;
        ints.write(*pages, 0, id.constData(), id.size());
        const QByteArray text = QByteArray("row ") + QByteArray::number(i);
        texts.write(*pages, 1, i == 2 ? nullptr : text.constData(), text.size());
    }
    QueryResult result;
    result.columns = {ResultColumn{"id", 23, "int4", PGTypeKind::integer},
                      ResultColumn{"t", 25, "text", PGTypeKind::text}};
    result.setPages(pages);

    ASSERT_EQ(result.rowCount(), 3);
    EXPECT_EQ(result.row(1), (ResultRow{{PGValue::fromInt(2), PGValue::null()}}));
    EXPECT_EQ(result.displayText(2, 1), QStringLiteral("row 3"));
    EXPECT_TRUE(result.isNull(1, 1));
    const ResultRowView view = result.rowView(2);
    EXPECT_EQ(view.size(), 2);
    EXPECT_EQ(view.value(0), PGValue::fromInt(3));
    EXPECT_EQ(view.toRow(), result.row(2));

    QueryResult copy = result;
    copy.appendRow(ResultRow{{PGValue::fromInt(4), PGValue::string("four")}});
    EXPECT_EQ(copy.rowCount(), 4);
    EXPECT_EQ(copy.row(0), result.row(0));
    EXPECT_EQ(copy.row(1), result.row(1));
    EXPECT_EQ(copy.displayText(3, 1), QStringLiteral("four"));
    EXPECT_EQ(result.rowCount(), 3) << "the copy's rows are its own";

    copy.clearRows();
    EXPECT_EQ(copy.rowCount(), 0);
    EXPECT_EQ(copy.columnCount(), 2);
}

namespace {

// Reads each text cell as the value of the type the test names for its column.
class TextAsTypes final : public ResultCellTyping
{
public:
    TextAsTypes(PGTypeMap typeMap, QList<quint32> typeOIDs) : m_decoder(std::move(typeMap)), m_typeOIDs(typeOIDs) {}
    PGValue value(const PGValue &stored, qsizetype column) const override
    {
        return stored.caseOf() == PGValue::Case::String ? m_decoder.decodeText(stored.text(), m_typeOIDs.at(column))
                                                        : stored;
    }

private:
    PGValueDecoder m_decoder;
    QList<quint32> m_typeOIDs;
};

} // namespace

// Cells sent as text read through a typing: every read path gives the typed
// value, NULL stays NULL, copies share the typing, and rows appended later
// are typed alike, while the stored cells stay as the server sent them.
TEST(QueryResultPages, CellTypingReadsEveryCellAsItsType)
{
    const auto decoder = std::make_shared<const PGValueDecoder>(testTypeMap());
    const PGColumnWriter texts(decoder, 25, PGCellFormat::Binary);
    auto pages = std::make_shared<ResultPages>(std::vector<ResultPages::Column>{texts.layout(), texts.layout()});
    const QList<std::pair<const char *, const char *>> sent = {{"7", "{1,2}"}, {nullptr, "{}"}, {"x9", nullptr}};
    for (const auto &[number, array] : sent) {
        pages->beginRow();
        texts.write(*pages, 0, number, number ? qsizetype(std::strlen(number)) : 0);
        texts.write(*pages, 1, array, array ? qsizetype(std::strlen(array)) : 0);
    }
    QueryResult stored;
    stored.columns = {ResultColumn{"n", 23, "int4", PGTypeKind::integer},
                      ResultColumn{"a", 1007, "_int4", PGTypeKind::array}};
    stored.setPages(pages);
    QueryResult typed = stored;
    typed.setCellTyping(std::make_shared<TextAsTypes>(testTypeMap(), QList<quint32>{23, 1007}));

    const PGValue array = decoder->decodeText("{1,2}", 1007);
    ASSERT_EQ(array.caseOf(), PGValue::Case::TypedText);
    EXPECT_EQ(typed.value(0, 0), PGValue::fromInt(7));
    EXPECT_EQ(typed.value(0, 1), array);
    EXPECT_EQ(typed.displayText(0, 0), "7");
    EXPECT_EQ(typed.row(0), (ResultRow{{PGValue::fromInt(7), array}}));
    EXPECT_EQ(typed.rowView(0).toRow(), typed.row(0));
    EXPECT_EQ(typed.rowView(0).loadableText(1), array.loadableText());
    EXPECT_TRUE(typed.isNull(1, 0));
    EXPECT_EQ(typed.value(1, 0), PGValue::null());
    EXPECT_EQ(typed.value(2, 0), PGValue::string("x9")) << "text that does not parse keeps its text";
    EXPECT_EQ(typed.value(2, 1), PGValue::null());
    EXPECT_EQ(stored.value(0, 0), PGValue::string("7")) << "the stored cells are untouched";

    QueryResult grown = typed;
    grown.appendRow(ResultRow{{PGValue::string("12"), PGValue::null()}});
    ASSERT_EQ(grown.rowCount(), 4);
    for (qsizetype row = 0; row < 3; ++row)
        EXPECT_EQ(grown.row(row), typed.row(row)) << "row " << row;
    EXPECT_EQ(grown.value(3, 0), PGValue::fromInt(12));
    EXPECT_EQ(grown.displayText(3, 0), "12");
    EXPECT_EQ(grown.rowView(3).toRow(), (ResultRow{{PGValue::fromInt(12), PGValue::null()}}));
}
