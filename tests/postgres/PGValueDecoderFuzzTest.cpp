// Feeds random and mutated cells to the decoder for every type of a catalog.
// Built with AddressSanitizer and UndefinedBehaviorSanitizer, this finds
// reads outside a cell and undefined arithmetic; the loop itself checks that
// decoding always gives a value and that an undecodable cell keeps all of its
// bytes. Seeds are fixed so that a failure repeats.

#include "DecoderFixtures.h"
#include "DecoderServerSupport.h"

#include "postgres/PGValueDecoder.h"

#include <QElapsedTimer>
#include <QSet>
#include <gtest/gtest.h>
#include <random>

using namespace varn;
using namespace varn::fixtures;

namespace {

class Fuzzer
{
public:
    Fuzzer(const QList<PGTypeInfo> &catalog, quint64 seed)
        : m_decoder(PGTypeMap(catalog)), m_random(seed)
    {
        QSet<quint32> oids;
        for (const PGTypeInfo &info : catalog)
            oids.insert(info.oid);
        for (PGTypeOID oid : allPGTypeOIDs())
            oids.insert(toNumber(oid));
        oids.insert(unknownOID);
        m_oids = oids.values();
        std::sort(m_oids.begin(), m_oids.end());
    }

    const QList<quint32> &oids() const { return m_oids; }
    bool failed() const { return m_failures > 0; }

    // Random cells of every type: plain noise, and structures (arrays,
    // composites, ranges) nested around noise so the nested decoders run.
    void fuzzEveryType(int cellsPerType)
    {
        for (quint32 oid : m_oids) {
            for (int i = 0; i < cellsPerType && !failed(); ++i) {
                check(noise(48), oid);
                check(mutate(structure(0).data), oid);
            }
        }
    }

    // Mutations of the well-formed fixtures, read as their own type and as
    // a random other one.
    void fuzzFixtures(int mutationsPerFixture)
    {
        for (const BinaryFixture &fixture : binaryFixtures()) {
            for (int i = 0; i < mutationsPerFixture && !failed(); ++i) {
                const QByteArray bytes = mutate(fixture.bytes);
                check(bytes, fixture.oid);
                check(bytes, anyOID());
            }
        }
    }

private:
    void check(const QByteArray &bytes, quint32 oid)
    {
        const PGValue value = decodeExact(m_decoder, bytes, oid);
        if (value.isNull()) {
            fail(bytes, oid, "a binary cell decoded to NULL");
        } else if (value.caseOf() == PGValue::Case::UnknownBinary && value.bytes() != bytes) {
            fail(bytes, oid, "unknownBinary lost bytes of the cell");
        }
    }

    void fail(const QByteArray &bytes, quint32 oid, const char *what)
    {
        ++m_failures;
        ADD_FAILURE() << what << ": type " << oid << ", cell " << bytes.toHex().toStdString();
    }

    quint32 below(quint32 n) { return quint32(m_random() % n); }
    quint32 anyOID() { return m_oids[below(quint32(m_oids.size()))]; }

    // Lengths and counts near the limits that bounds checks get wrong.
    qint32 edgyCount()
    {
        static constexpr qint32 edges[] = {0, 1, 2, 3, -1, 0x7fffffff, qint32(0x80000000), 0x10000, 0x7fff, 0xffff};
        return below(3) == 0 ? edges[below(std::size(edges))] : qint32(below(5));
    }

    QByteArray noise(quint32 maxLength)
    {
        QByteArray bytes(below(maxLength + 1), '\0');
        for (char &byte : bytes) {
            switch (below(4)) {
            case 0: byte = 0; break;
            case 1: byte = char(0xff); break;
            default: byte = char(below(256)); break;
            }
        }
        return bytes;
    }

    Bytes structure(int depth)
    {
        Bytes b;
        switch (depth > 6 ? 5 : below(6)) {
        case 0: { // array
            const int dims = int(below(3));
            b.i32(below(8) == 0 ? edgyCount() : dims).i32(0).u32(anyOID());
            int elements = 1;
            for (int d = 0; d < dims; ++d) {
                const qint32 count = below(8) == 0 ? edgyCount() : qint32(below(3));
                b.i32(count).i32(1);
                elements *= qBound(0, count, 3);
            }
            elements = qMin(elements, depth < 2 ? 4 : 1); // keeps the cell small
            for (int e = 0; e < elements; ++e) {
                if (below(5) == 0)
                    b.nullCell();
                else
                    b.cell(structure(depth + 1));
            }
            break;
        }
        case 1: { // composite
            const int fields = int(below(depth < 2 ? 4 : 2));
            b.i32(below(8) == 0 ? edgyCount() : fields);
            for (int f = 0; f < fields; ++f) {
                b.u32(anyOID());
                if (below(5) == 0)
                    b.nullCell();
                else
                    b.cell(structure(depth + 1));
            }
            break;
        }
        case 2: // range
            b.u8(quint8(below(32))).cell(structure(depth + 1)).cell(structure(depth + 1));
            break;
        case 3: { // multirange, hstore and the like: a count, then cells
            const int count = int(below(depth < 2 ? 4 : 2));
            b.i32(below(8) == 0 ? edgyCount() : count);
            for (int i = 0; i < count; ++i)
                b.cell(structure(depth + 1));
            break;
        }
        case 4: // counted header words, then noise
            b.i16(qint16(edgyCount())).i16(qint16(edgyCount())).i32(edgyCount()).bytes(noise(24));
            break;
        default:
            b.bytes(noise(16));
            break;
        }
        return b;
    }

    QByteArray mutate(QByteArray bytes)
    {
        const quint32 steps = 1 + below(3);
        for (quint32 step = 0; step < steps; ++step) {
            const qsizetype size = bytes.size();
            switch (below(6)) {
            case 0: // truncate
                bytes.truncate(size == 0 ? 0 : below(quint32(size)));
                break;
            case 1: // flip a bit
                if (size > 0)
                    bytes[below(quint32(size))] ^= char(1 << below(8));
                break;
            case 2: { // overwrite a 32-bit word with an edge value
                if (size >= 4) {
                    const qint32 value = edgyCount();
                    const qsizetype at = below(quint32(size - 3));
                    for (int i = 0; i < 4; ++i)
                        bytes[at + i] = char((quint32(value) >> (24 - 8 * i)) & 0xff);
                }
                break;
            }
            case 3: // append noise
                bytes += noise(8);
                break;
            case 4: // drop a byte in the middle
                if (size > 0)
                    bytes.remove(below(quint32(size)), 1);
                break;
            default: // random byte
                if (size > 0)
                    bytes[below(quint32(size))] = char(below(256));
                break;
            }
        }
        return bytes;
    }

    PGValueDecoder m_decoder;
    std::mt19937_64 m_random;
    QList<quint32> m_oids;
    int m_failures = 0;
};

} // namespace

TEST(PGValueDecoderFuzz, EveryTypeOfATypicalCatalog)
{
    Fuzzer fuzzer(testCatalog(), 0x5eed0001);
    fuzzer.fuzzEveryType(300);
    fuzzer.fuzzFixtures(300);
}

TEST(PGValueDecoderFuzzServer, EveryTypeOfTheTestClusterCatalog)
{
    VARN_REQUIRE_POSTGRES();
    const testserver::Connection conn = testserver::connect(false);
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    const QList<PGTypeInfo> catalog = testserver::fetchTypeCatalog(conn.get());
    ASSERT_GT(catalog.size(), 100);
    Fuzzer fuzzer(catalog, 0x5eed0002);
    fuzzer.fuzzEveryType(100);
    fuzzer.fuzzFixtures(100);
}
