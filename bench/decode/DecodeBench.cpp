// Decoding throughput of binary cells, single-threaded, in cells per second:
// the session decodes every cell of a result with this call.

#include "core/PGType.h"
#include "postgres/PGValueDecoder.h"

#include <QByteArray>
#include <benchmark/benchmark.h>

using namespace varn;

namespace {

PGValueDecoder makeDecoder()
{
    // The built-in types as a session's map holds them, plus the int4 array.
    QList<PGTypeInfo> types;
    for (PGTypeOID oid : allPGTypeOIDs())
        types.append({toNumber(oid), QStringLiteral("t%1").arg(toNumber(oid)), QStringLiteral("pg_catalog"),
                      QChar(u'U'), 0, 0, QChar(u'b'), 0});
    types.append({1007, QStringLiteral("_int4"), QStringLiteral("pg_catalog"), QChar(u'A'), 23, 0, QChar(u'b'), 0});
    return PGValueDecoder(PGTypeMap(types));
}

void decodeCells(benchmark::State &state, quint32 oid, const char *hex)
{
    const PGValueDecoder decoder = makeDecoder();
    const QByteArray cell = QByteArray::fromHex(hex);
    for (auto _ : state) {
        PGValue value = decoder.decode(cell.constData(), cell.size(), oid, PGCellFormat::Binary);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(decoder.decode(cell.constData(), cell.size(), oid, PGCellFormat::Binary).displayText().toStdString());
}

} // namespace

// 1234567890123
BENCHMARK_CAPTURE(decodeCells, int8, 20, "0000011f71fb04cb");
// 12345.6789: three base-10000 digits, weight 1, scale 4
BENCHMARK_CAPTURE(decodeCells, numeric, 1700, "0003000100000004000109291a85");
// a 43-character text
BENCHMARK_CAPTURE(decodeCells, text, 25, "74686520717569636b2062726f776e20666f78206a756d7073206f766572203133206c617a7920646f6773");
// 2024-05-17 13:45:30.25+00
BENCHMARK_CAPTURE(decodeCells, timestamptz, 1184, "0002bba555674310");
// {1,2,3}
BENCHMARK_CAPTURE(decodeCells, int4_array_of_3, 1007,
                  "00000001000000000000001700000003000000010000000400000001000000040000000200000004" "00000003");

BENCHMARK_MAIN();
