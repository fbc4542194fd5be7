/*
 * Decides, once per result column, how its cells are stored and read back. The constructor
 * resolves a domain to its base type. A binary cell of a built-in type gets either a fixed-width
 * slot, with a wire length and a slot width, or a variable layout with a reader over the whole
 * cell; every other case goes to the shared decoder. writeFixed turns one fixed-width binary cell
 * from big-endian into host order in its page slot. The readers later read those slots back as
 * values and display text, so both sides must agree on each store's layout.
 */
#include "PGColumnWriter.h"

#include "core/Utf8Text.h"
#include "postgres/PGTextFormats.h"

#include <QByteArrayView>
#include <QUuid>
#include <QtEndian>
#include <cstring>

namespace varn {

namespace {

// Reads a T in host order from bytes at any alignment; the copy avoids an unaligned or type-punned
// pointer read.
template <typename T>
T load(const char *bytes)
{
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

template <typename T>
void store(char *out, T value)
{
    std::memcpy(out, &value, sizeof value);
}

class IntReader final : public ResultCellReader
{
public:
    // writeFixed widens every integer store to qint64, so this one reader serves int2, int4, int8
    // and the oid-like types.
    PGValue value(const char *bytes, qsizetype) const override { return PGValue::fromInt(load<qint64>(bytes)); }
    QString displayText(const char *bytes, qsizetype) const override { return QString::number(load<qint64>(bytes)); }
};

class FloatReader final : public ResultCellReader
{
public:
    // float4 slots already hold a widened double, so both float widths read the same way.
    PGValue value(const char *bytes, qsizetype) const override { return PGValue::fromFloat(load<double>(bytes)); }
};

class BoolReader final : public ResultCellReader
{
public:
    // writeFixed leaves the slot as 0 or 1.
    PGValue value(const char *bytes, qsizetype) const override { return PGValue::fromBool(bytes[0] != 0); }
};

class UuidReader final : public ResultCellReader
{
public:
    PGValue value(const char *bytes, qsizetype) const override
    {
        // The slot holds the 16 wire bytes unchanged, in the byte order that fromRfc4122 expects.
        return PGValue::uuid(QUuid::fromRfc4122(QByteArrayView(bytes, 16)));
    }
};

class DateReader final : public ResultCellReader
{
public:
    PGValue value(const char *bytes, qsizetype length) const override
    {
        return PGValue::typedText(PGTypeKind::date, displayText(bytes, length));
    }
    // The slot keeps the wire's 32-bit day count, which dateText renders.
    QString displayText(const char *bytes, qsizetype) const override { return dateText(load<qint32>(bytes)); }
};

// time, timestamp and timestamptz: microseconds.
class MicrosReader final : public ResultCellReader
{
public:
    explicit MicrosReader(PGTypeOID oid) : m_oid(oid) {}

    PGValue value(const char *bytes, qsizetype length) const override
    {
        const PGTypeKind kind = m_oid == PGTypeOID::time ? PGTypeKind::time : PGTypeKind::timestamp;
        return PGValue::typedText(kind, displayText(bytes, length));
    }
    QString displayText(const char *bytes, qsizetype) const override
    {
        const qint64 micros = load<qint64>(bytes);
        if (m_oid == PGTypeOID::time)
            return timeText(micros);
        // timestamptz counts in UTC and is shown in UTC.
        return timestampText(micros, m_oid == PGTypeOID::timestamptz ? QLatin1StringView("+00") : QLatin1StringView());
    }

private:
    PGTypeOID m_oid;
};

// Cells that are UTF-8 text, after `skip` leading bytes (jsonb's version).
class TextReader final : public ResultCellReader
{
public:
    using Make = PGValue (*)(const QString &);
    TextReader(Make make, qsizetype skip = 0) : m_make(make), m_skip(skip) {}

    PGValue value(const char *bytes, qsizetype length) const override { return m_make(displayText(bytes, length)); }
    QString displayText(const char *bytes, qsizetype length) const override
    {
        // The skip is clamped to the cell's length: a zero-length jsonb cell gives skip 0 and
        // empty text rather than a negative length.
        const qsizetype skip = qMin(m_skip, length);
        return utf8Text(QByteArrayView(bytes + skip, length - skip));
    }

private:
    Make m_make;
    qsizetype m_skip;
};

class ByteaReader final : public ResultCellReader
{
public:
    PGValue value(const char *bytes, qsizetype length) const override
    {
        return PGValue::bytea(QByteArray(bytes, length));
    }
};

// Every other type: the wire bytes, through the decoder.
class DecoderReader final : public ResultCellReader
{
public:
    // Gets the column's own OID, not the resolved base OID, so the decoder still sees a domain as
    // itself.
    DecoderReader(std::shared_ptr<const PGValueDecoder> decoder, quint32 typeOID, PGCellFormat format)
        : m_decoder(std::move(decoder)), m_typeOID(typeOID), m_format(format)
    {
    }

    PGValue value(const char *bytes, qsizetype length) const override
    {
        return m_decoder->decode(bytes, length, m_typeOID, m_format);
    }

private:
    std::shared_ptr<const PGValueDecoder> m_decoder;
    quint32 m_typeOID;
    PGCellFormat m_format;
};

// Adapts typedText to the one-argument function pointer that TextReader takes.
PGValue xmlValue(const QString &text)
{
    return PGValue::typedText(PGTypeKind::xml, text);
}

} // namespace

PGColumnWriter::PGColumnWriter(std::shared_ptr<const PGValueDecoder> decoder, quint32 typeOID, PGCellFormat format)
    : m_decoder(std::move(decoder))
    , m_typeOID(typeOID)
    , m_format(format)
{
    // width is the slot's byte size in the page, and wireLength the least binary length writeFixed
    // accepts. For int2, 2 wire bytes go into an 8-byte qint64 slot.
    const auto fixed = [this](Store store, qsizetype wireLength, int width, std::shared_ptr<const ResultCellReader> reader) {
        m_store = store;
        m_wireLength = wireLength;
        m_layout = ResultPages::Column{width, std::move(reader)};
    };
    // A width of 0 marks the column as variable, read through the reader over the whole cell.
    const auto variable = [this](std::shared_ptr<const ResultCellReader> reader) {
        m_layout = ResultPages::Column{0, std::move(reader)};
    };

    const PGTypeInfo *info = m_decoder->typeMap().resolvingDomain(typeOID);
    // A domain over int4 resolves to int4 here and is stored like it; without type info, the
    // column's own OID is tried.
    const auto builtIn = pgTypeOIDFromNumber(info ? info->oid : typeOID);
    // Text-format cells and types that are not built in always go through the decoder.
    if (format != PGCellFormat::Binary || !builtIn) {
        variable(std::make_shared<DecoderReader>(m_decoder, typeOID, format));
        return;
    }
    switch (*builtIn) {
    case PGTypeOID::int2: fixed(Store::int16, 2, 8, std::make_shared<IntReader>()); return;
    case PGTypeOID::int4: fixed(Store::int32, 4, 8, std::make_shared<IntReader>()); return;
    case PGTypeOID::int8: fixed(Store::int64, 8, 8, std::make_shared<IntReader>()); return;
    case PGTypeOID::regproc:
    case PGTypeOID::oid:
    case PGTypeOID::xid:
    case PGTypeOID::cid: fixed(Store::uint32, 4, 8, std::make_shared<IntReader>()); return;
    case PGTypeOID::float4: fixed(Store::float4, 4, 8, std::make_shared<FloatReader>()); return;
    case PGTypeOID::float8: fixed(Store::float8, 8, 8, std::make_shared<FloatReader>()); return;
    case PGTypeOID::bool_: fixed(Store::boolean, 1, 1, std::make_shared<BoolReader>()); return;
    case PGTypeOID::uuid: fixed(Store::uuid, 16, 16, std::make_shared<UuidReader>()); return;
    case PGTypeOID::date: fixed(Store::days, 4, 4, std::make_shared<DateReader>()); return;
    case PGTypeOID::time:
    case PGTypeOID::timestamp:
    case PGTypeOID::timestamptz: fixed(Store::micros, 8, 8, std::make_shared<MicrosReader>(*builtIn)); return;
    case PGTypeOID::char_:
    case PGTypeOID::name:
    case PGTypeOID::text:
    case PGTypeOID::unknown:
    case PGTypeOID::aclitem:
    case PGTypeOID::bpchar:
    case PGTypeOID::varchar: variable(std::make_shared<TextReader>(&PGValue::string)); return;
    case PGTypeOID::json: variable(std::make_shared<TextReader>(&PGValue::json)); return;
    // The first byte of binary jsonb is a format version; the rest is the JSON text.
    case PGTypeOID::jsonb: variable(std::make_shared<TextReader>(&PGValue::json, 1)); return;
    case PGTypeOID::xml: variable(std::make_shared<TextReader>(&xmlValue)); return;
    case PGTypeOID::bytea: variable(std::make_shared<ByteaReader>()); return;
    // Built-in types not listed here go through the decoder, like types that are not built in.
    default: variable(std::make_shared<DecoderReader>(m_decoder, typeOID, format)); return;
    }
}

void PGColumnWriter::writeFixed(ResultPages &pages, int column, const char *bytes, qsizetype length) const
{
    // Only cells of at least the wire length are stored directly; of a longer cell, only the first
    // wireLength bytes are read.
    if (length < m_wireLength) {
        // Too short for the type: what the decoder makes of it instead.
        pages.appendValue(column, m_decoder->decode(bytes, length, m_typeOID, m_format));
        return;
    }
    char *out = pages.fixedCell(column);
    switch (m_store) {
    // Sign-extended: the int2 bytes FF FF become -1 as a qint64.
    case Store::int16: store<qint64>(out, qFromBigEndian<qint16>(bytes)); break;
    case Store::int32: store<qint64>(out, qFromBigEndian<qint32>(bytes)); break;
    case Store::int64: store<qint64>(out, qFromBigEndian<qint64>(bytes)); break;
    // Read as unsigned before widening, so an oid of 4294967295 stays positive.
    case Store::uint32: store<qint64>(out, qFromBigEndian<quint32>(bytes)); break;
    case Store::float4: {
        // The bits are put in host order first and only then taken as a float, which is widened to
        // double.
        const quint32 bits = qFromBigEndian<quint32>(bytes);
        store<double>(out, double(load<float>(reinterpret_cast<const char *>(&bits))));
        break;
    }
    case Store::float8: {
        const quint64 bits = qFromBigEndian<quint64>(bytes);
        store<double>(out, load<double>(reinterpret_cast<const char *>(&bits)));
        break;
    }
    // Any nonzero wire byte becomes 1.
    case Store::boolean: *out = bytes[0] != 0 ? 1 : 0; break;
    case Store::uuid: std::memcpy(out, bytes, 16); break;
    // Days keep 4 bytes, which matches the slot width of 4 set in the constructor.
    case Store::days: store<qint32>(out, qFromBigEndian<qint32>(bytes)); break;
    case Store::micros: store<qint64>(out, qFromBigEndian<qint64>(bytes)); break;
    // The constructor never makes a fixed column with this store.
    case Store::bytes: Q_UNREACHABLE();
    }
}

} // namespace varn
