// Decoding and storing result cells, single-threaded, for the eight column
// types of the fetch benchmark (int8, float8, numeric, text, timestamptz,
// uuid, bool, jsonb):
//   DecodeCell/<type>   one binary cell into a PGValue, as a grid cell,
//                       copy or export asks for it;
//   StoreRows           rows of the eight cells written into column pages
//                       as the session does while they arrive (per row),
//                       against the physical bound: the same cells' bytes,
//                       each behind its length, copied one after another
//                       into one buffer made at its final size, who goes
//                       first alternating each iteration;
//   DecodeRowsEagerly   the same rows decoded cell by cell into ResultRows
//                       up front, the way results were kept before pages;
//   ReadRows/*          every cell of stored rows read back: as values, as
//                       display text, as ResultRows.
// Cells differ from row to row (ids, texts and times follow the row number).

#include "core/PGType.h"
#include "core/QueryResult.h"
#include "postgres/PGColumnWriter.h"
#include "postgres/PGValueDecoder.h"

#include "GoogleBench.h"

#include <QByteArray>
#include <QList>
#include <QtEndian>
#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>

using namespace varn;

namespace {

constexpr int kColumns = 8;
constexpr quint32 kTypes[kColumns] = {20, 701, 1700, 25, 1184, 2950, 16, 3802};
const char *const kTypeNames[kColumns] = {"int8", "float8", "numeric", "text", "timestamptz", "uuid", "bool", "jsonb"};
constexpr qint64 kRows = 100'000;

PGTypeMap builtInTypes()
{
    QList<PGTypeInfo> types;
    for (PGTypeOID oid : allPGTypeOIDs())
        types.append({toNumber(oid), QStringLiteral("t%1").arg(toNumber(oid)), QStringLiteral("pg_catalog"),
                      QChar(u'U'), 0, 0, QChar(u'b'), 0});
    return PGTypeMap(types);
}

template <typename T>
void appendBig(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToBigEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

// The wire bytes of row `i`'s cell in `column`, as the server sends them.
QByteArray wireCell(qint64 i, int column)
{
    QByteArray out;
    switch (column) {
    case 0: appendBig<qint64>(out, i); break;
    case 1: {
        const double value = double(i) * 1.25;
        quint64 bits;
        std::memcpy(&bits, &value, 8);
        appendBig<quint64>(out, bits);
        break;
    }
    case 2: { // i * 3.14159 with five decimals, in base-10000 digits
        const qint64 scaled = i * 314159;
        QList<quint16> digits;
        for (qint64 whole = scaled / 100000; whole > 0; whole /= 10000)
            digits.prepend(quint16(whole % 10000));
        const qint16 weight = qint16(digits.size() - 1);
        const qint64 fraction = scaled % 100000;
        digits.append(quint16(fraction / 10));
        digits.append(quint16(fraction % 10 * 1000));
        appendBig<qint16>(out, qint16(digits.size()));
        appendBig<qint16>(out, weight);
        appendBig<quint16>(out, 0); // positive
        appendBig<qint16>(out, 5);  // display scale
        for (quint16 digit : digits)
            appendBig<quint16>(out, digit);
        break;
    }
    case 3: out = "row number " + QByteArray::number(i); break;
    case 4: appendBig<qint64>(out, 757'382'400'000'000LL + i * 1'000'000); break; // 2024-01-01 + i s
    case 5: out = QByteArray::fromHex("6f9619ff8b86d011b42d00c04fc964ff"); std::memcpy(out.data(), &i, 4); break;
    case 6: out.append(char(i % 2 == 0)); break;
    case 7: out = "\x01{\"id\": " + QByteArray::number(i) + ", \"tag\": \"x" + QByteArray::number(i % 100) + "\"}"; break;
    }
    return out;
}

// A pool of rows' wire cells, cycled through.
const QList<QList<QByteArray>> &wireRows()
{
    static const QList<QList<QByteArray>> rows = [] {
        QList<QList<QByteArray>> out;
        for (qint64 i = 1; i <= 4096; ++i) {
            QList<QByteArray> cells;
            for (int column = 0; column < kColumns; ++column)
                cells.append(wireCell(i * 7919, column));
            out.append(cells);
        }
        return out;
    }();
    return rows;
}

void DecodeCell(benchmark::State &state)
{
    const int column = int(state.range(0));
    const PGValueDecoder decoder(builtInTypes());
    const auto &rows = wireRows();
    qsizetype next = 0;
    for (auto _ : state) {
        const QByteArray &cell = rows[next++ & 4095][column];
        PGValue value = decoder.decode(cell.constData(), cell.size(), kTypes[column], PGCellFormat::Binary);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
    const QByteArray &cell = rows[0][column];
    state.SetLabel(std::string(kTypeNames[column]) + " "
                   + decoder.decode(cell.constData(), cell.size(), kTypes[column], PGCellFormat::Binary)
                         .displayText()
                         .toStdString());
}
BENCHMARK(DecodeCell)->DenseRange(0, kColumns - 1);

std::shared_ptr<ResultPages> storeRows(const std::shared_ptr<const PGValueDecoder> &decoder, qint64 count)
{
    std::vector<PGColumnWriter> writers;
    std::vector<ResultPages::Column> layouts;
    for (quint32 oid : kTypes) {
        writers.emplace_back(decoder, oid, PGCellFormat::Binary);
        layouts.push_back(writers.back().layout());
    }
    auto pages = std::make_shared<ResultPages>(std::move(layouts));
    const auto &rows = wireRows();
    for (qint64 row = 0; row < count; ++row) {
        const QList<QByteArray> &cells = rows[row & 4095];
        pages->beginRow();
        for (int column = 0; column < kColumns; ++column)
            writers[size_t(column)].write(*pages, column, cells[column].constData(), cells[column].size());
    }
    return pages;
}

// The size of `count` rows' cells kept one after another, each behind its
// length.
qsizetype copiedSize(qint64 count)
{
    const auto &rows = wireRows();
    qsizetype size = 0;
    for (qint64 row = 0; row < count; ++row)
        for (const QByteArray &cell : rows[row & 4095])
            size += qsizetype(sizeof(qint32)) + cell.size();
    return size;
}

// The cells' bytes kept one after another, each behind its length, in a
// buffer of `size` bytes (copiedSize(count)): the least any store of them
// does, with no growth and no per-cell work beyond the copy.
QByteArray copyRows(qint64 count, qsizetype size)
{
    QByteArray out(size, Qt::Uninitialized);
    char *at = out.data();
    const auto &rows = wireRows();
    for (qint64 row = 0; row < count; ++row)
        for (const QByteArray &cell : rows[row & 4095]) {
            const qint32 length = qint32(cell.size());
            std::memcpy(at, &length, sizeof length);
            std::memcpy(at + sizeof length, cell.constData(), size_t(length));
            at += sizeof length + size_t(length);
        }
    return out;
}

void StoreRows(benchmark::State &state)
{
    const auto decoder = std::make_shared<const PGValueDecoder>(builtInTypes());
    const qsizetype size = copiedSize(kRows);
    const varn::bench::Rounds rounds = varn::bench::timeRounds(
        state, 1,
        [&](int) {
            auto pages = storeRows(decoder, kRows);
            benchmark::DoNotOptimize(pages->rowCount());
        },
        [&](int) {
            const QByteArray bytes = copyRows(kRows, size);
            benchmark::DoNotOptimize(bytes.constData());
        });
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["copy_ms"] = varn::bench::median(rounds.anchor) * 1e3;
    state.counters["ratio"] = rounds.ratio();
    varn::bench::recordRatio("decode_store_rows", rounds);
}
BENCHMARK(StoreRows)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void DecodeRowsEagerly(benchmark::State &state)
{
    const PGValueDecoder decoder(builtInTypes());
    const auto &rows = wireRows();
    for (auto _ : state) {
        QList<ResultRow> decoded;
        decoded.reserve(kRows);
        for (qint64 row = 0; row < kRows; ++row) {
            const QList<QByteArray> &cells = rows[row & 4095];
            ResultRow values;
            values.values.reserve(kColumns);
            for (int column = 0; column < kColumns; ++column)
                values.values.append(decoder.decode(cells[column].constData(), cells[column].size(), kTypes[column],
                                                    PGCellFormat::Binary));
            decoded.append(std::move(values));
        }
        benchmark::DoNotOptimize(decoded.size());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(DecodeRowsEagerly)->Unit(benchmark::kMillisecond);

enum ReadAs { values = 0, displayText = 1, resultRows = 2 };

void ReadRows(benchmark::State &state)
{
    QueryResult result;
    result.setPages(storeRows(std::make_shared<const PGValueDecoder>(builtInTypes()), kRows));
    for (int column = 0; column < kColumns; ++column)
        result.columns.append(ResultColumn{QString::fromLatin1(kTypeNames[column]), kTypes[column], QString(),
                                           PGTypeKind::unknown});
    const auto as = ReadAs(state.range(0));
    for (auto _ : state) {
        for (qsizetype row = 0; row < kRows; ++row) {
            if (as == resultRows) {
                ResultRow values = result.row(row);
                benchmark::DoNotOptimize(values);
                continue;
            }
            for (int column = 0; column < kColumns; ++column) {
                if (as == values) {
                    PGValue value = result.value(row, column);
                    benchmark::DoNotOptimize(value);
                } else {
                    QString text = result.displayText(row, column);
                    benchmark::DoNotOptimize(text);
                }
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    static const char *labels[] = {"values", "display text", "ResultRow"};
    state.SetLabel(labels[as]);
}
BENCHMARK(ReadRows)->DenseRange(values, resultRows)->Unit(benchmark::kMillisecond);

} // namespace
