/*
 * Turns PostgreSQL result cells, sent as text or binary, into PGValue objects, using the type map
 * to turn column OIDs into kinds. Binary cells go through decodeBinary: it resolves a domain to
 * its base type and tries the built-in OIDs in decodeWellKnown. If that fails, it uses the catalog
 * entry in decodeByTypeInfo for arrays, enums, ranges, multiranges, composites and named extension
 * types, and if both fail it keeps the raw bytes. Structured decoders read each member through a
 * nested PGCellBuffer and call decodeBinary again, while TextBudget limits how large the resulting
 * text may grow. Text cells are mapped by kind in decodeText, and loadableOtherUtf8 and
 * loadableAsSent report which value case a text would load as without building the value.
 */
#include "PGValueDecoder.h"

#include "core/Utf8Text.h"

#include "core/NumberText.h"
#include "core/UuidText.h"
#include "postgres/PGTextFormats.h"

#include <QByteArrayView>
#include <QUuid>
#include <QVarLengthArray>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace varn {

namespace {

// Takes the rest of the cell from `start` as undecoded bytes.
PGValue unknownFrom(PGCellBuffer &buffer, qsizetype start)
{
    // Moving the position to the end marks the whole cell as consumed; the bytes kept run from
    // `start`, so they include any a failed decoder had already read.
    PGValue value = PGValue::unknownBinary(buffer.bytesFrom(start));
    buffer.setPosition(buffer.size());
    return value;
}

// A missing text passes through as nullopt, which lets callers such as orUnknown fall back to the
// raw bytes instead.
std::optional<PGValue> typed(PGTypeKind kind, const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return PGValue::typedText(kind, *text);
}

// Used to decide whether a member's text needs quoting; returns true as soon as one character of
// `text` appears in `characters`.
bool containsAny(QStringView text, QStringView characters)
{
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            continue; // every character asked for is ASCII
        for (QChar wanted : characters)
            if (c == wanted)
                return true;
    }
    return false;
}

// Appends the text between double quotes; backslashes are doubled and each
// double quote becomes `quoteEscape`.
void appendQuoted(QString &out, QStringView text, QStringView quoteEscape)
{
    out += u'"';
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\\' && c != u'"')
            continue;
        out += text.mid(runStart, i - runStart);
        out += c == u'\\' ? QStringView(u"\\\\") : quoteEscape;
        runStart = i + 1;
    }
    out += text.mid(runStart);
    out += u'"';
}

void appendNumber(QString &out, qint64 value)
{
    out += QString::number(value);
}

// The IEEE half-precision value, exactly.
double halfToDouble(quint16 half)
{
    // Bit 15 is the sign, bits 10 to 14 the exponent, bits 0 to 9 the fraction. Example: 0x3C00
    // has exponent 15 and fraction 0, giving 1024 × 2^(15−25) = 1.0.
    const double sign = (half & 0x8000) ? -1.0 : 1.0;
    const int exponent = (half >> 10) & 0x1f;
    const int fraction = half & 0x3ff;
    // An all-ones exponent is infinity when the fraction is zero and NaN otherwise; the NaN drops
    // the sign.
    if (exponent == 31)
        return fraction == 0 ? sign * HUGE_VAL : std::nan("");
    // A zero exponent is subnormal, with no implicit leading one: fraction × 2^−24.
    if (exponent == 0)
        return sign * std::ldexp(double(fraction), -24);
    return sign * std::ldexp(double(1024 + fraction), exponent - 25);
}

// Reads a length word and the nested buffer it announces. A negative length
// (SQL NULL) sets `isNull` and reads nothing more.
enum class Nested { Ok, Null, Missing };
// Missing means either the length word or the bytes it announces could not be taken, and the
// caller cannot use `nested` in that case.
Nested takeNested(PGCellBuffer &buffer, PGCellBuffer &nested)
{
    qint32 length = 0;
    if (!buffer.read(length))
        return Nested::Missing;
    if (length < 0)
        return Nested::Null;
    return buffer.take(length, nested) ? Nested::Ok : Nested::Missing;
}

// Counts read from the bytes are refused before any loop when the items
// they announce, each at least `minimumItemSize` bytes, cannot fit.
bool countFits(qint64 count, qint64 minimumItemSize, const PGCellBuffer &buffer)
{
    // Dividing instead of multiplying keeps a huge count from overflowing. Example: 10 readable
    // bytes with items of at least 4 bytes allow at most 2 items. A negative count is refused.
    return count >= 0 && count <= buffer.readable() / minimumItemSize;
}

// vector and halfvec: a 16-bit dimension count, a reserved word, then one
// element per dimension, written as "[1,0.5]".
template <typename Element, typename ToFloat>
std::optional<QString> decodeDenseVector(PGCellBuffer &buffer, ToFloat toFloat)
{
    qint16 dimensions = 0;
    quint16 reserved = 0;
    // Once countFits has passed, every element is known to be in the buffer, so the reads in the
    // loop go unchecked. A negative 16-bit dimension count fails here too.
    if (!buffer.read(dimensions) || !buffer.read(reserved) || !countFits(dimensions, sizeof(Element), buffer))
        return std::nullopt;
    QString text(u'[');
    for (qint16 i = 0; i < dimensions; ++i) {
        Element element{};
        buffer.read(element);
        if (i > 0)
            text += u',';
        text += formatFloat4(toFloat(element));
    }
    text += u']';
    return text;
}

} // namespace

// Quoting doubles backslashes at every level of nesting, so a small cell of
// nested values could ask for a text of exponential size. A structured value
// may outgrow its bytes by a fixed margin and by what its members' own texts
// outgrow theirs (a numeric's weight alone gives 131,072 digits from ten
// bytes), not by its quoting, and never beyond a text of 256 Mi characters.
// A value that would is left undecoded; no real value comes near either.
class TextBudget
{
public:
    // The starting limit is 64 characters per cell byte plus 1 Mi. Example: a 100-byte cell may
    // produce 6,400 + 1,048,576 characters before its members' own excess is added.
    explicit TextBudget(const PGCellBuffer &buffer) : m_limit(expansion * buffer.size() + (1 << 20)) {}

    void addMember(const QString &memberText, const PGCellBuffer &member)
    {
        // Only a member's excess over 64 characters per byte raises the limit. Example: a 10-byte
        // numeric that writes 131,072 digits adds 131,072 − 640 = 130,432.
        m_limit += qMax<qint64>(0, memberText.size() - expansion * member.size());
    }
    // The hard cap of 2^28 applies however much members have raised the limit.
    bool allows(const QString &text) const { return text.size() <= qMin(m_limit, maxText); }

private:
    static constexpr qint64 expansion = 64;
    static constexpr qint64 maxText = qint64(1) << 28;
    qint64 m_limit;
};

PGValueDecoder::PGValueDecoder(PGTypeMap typeMap)
    : m_typeMap(std::move(typeMap))
{
}

// A null byte pointer stands for SQL NULL. A negative text length is clamped to 0, so such a cell
// reads as an empty text.
PGValue PGValueDecoder::decode(const char *bytes, qsizetype length, quint32 typeOID, PGCellFormat format) const
{
    if (!bytes)
        return PGValue::null();
    if (format == PGCellFormat::Binary) {
        PGCellBuffer buffer(bytes, length);
        return decodeBinary(buffer, typeOID);
    }
    return decodeText(utf8Text(QByteArrayView(bytes, qMax(length, qsizetype(0)))), typeOID);
}

// Rewrites the row in place and reinterprets only String cells. Columns past the shorter of the
// row and the OID list stay as they are.
void PGValueDecoder::decodeTextRow(ResultRow &row, const QList<quint32> &typeOIDs) const
{
    const qsizetype count = std::min(row.values.size(), typeOIDs.size());
    for (qsizetype i = 0; i < count; ++i) {
        PGValue &value = row.values[i];
        if (value.caseOf() == PGValue::Case::String)
            value = decodeTextValue(value, typeOIDs[i]);
    }
}

// Replaces the row with the view's values. `kinds` comes from kindsOf, so rows skip the OID
// lookup; cells past the end of `kinds` are copied without conversion.
void PGValueDecoder::decodeTextRow(const ResultRowView &view, const QList<PGTypeKind> &kinds, ResultRow &row) const
{
    const qsizetype count = view.size();
    row.values.resize(count);
    for (qsizetype i = 0; i < count; ++i) {
        PGValue value = view.value(i);
        if (i < kinds.size() && value.caseOf() == PGValue::Case::String)
            value = decodeText(value.text(), kinds[i]);
        row.values[i] = std::move(value);
    }
}

// One kind per OID, in column order, for use with the view overload of decodeTextRow.
QList<PGTypeKind> PGValueDecoder::kindsOf(const QList<quint32> &typeOIDs) const
{
    QList<PGTypeKind> kinds;
    kinds.reserve(typeOIDs.size());
    for (const quint32 oid : typeOIDs)
        kinds.append(m_typeMap.kind(oid));
    return kinds;
}

PGValue PGValueDecoder::decodeTextValue(const PGValue &value, quint32 typeOID) const
{
    // Values that are not strings have already been decoded and are returned unchanged.
    return value.caseOf() == PGValue::Case::String ? decodeText(value.text(), typeOID) : value;
}

PGValue PGValueDecoder::decodeText(const QString &text, quint32 typeOID) const
{
    return decodeText(text, m_typeMap.kind(typeOID));
}

PGValue PGValueDecoder::decodeText(const QString &text, PGTypeKind kind) const
{
    switch (kind) {
    case PGTypeKind::boolean:
        // Only "t" and "true" are true; any other text, including an empty one, becomes false.
        return PGValue::fromBool(text == u"t" || text == u"true");
    case PGTypeKind::integer:
        // An integer text that does not parse as a strict int64 is kept as a plain string, not as
        // typed text.
        if (const auto value = parseInt64Strict(text))
            return PGValue::fromInt(*value);
        return PGValue::string(text);
    case PGTypeKind::floating:
        // The text must be the number alone: no leading or trailing blanks.
        if (const auto value = parseDoubleStrict(text))
            return PGValue::fromFloat(*value);
        return PGValue::typedText(kind, text);
    case PGTypeKind::decimal:
        // Numeric text is kept as written, so no precision is lost.
        return PGValue::decimal(text);
    case PGTypeKind::text:
    case PGTypeKind::enumerated:
        return PGValue::string(text);
    case PGTypeKind::uuid:
        // A UUID or bytea text that does not parse falls back to a plain string.
        if (const auto value = uuidFromText(text))
            return PGValue::uuid(*value);
        return PGValue::string(text);
    case PGTypeKind::bytea:
        if (const auto bytes = bytesFromPGHex(text))
            return PGValue::bytea(*bytes);
        return PGValue::string(text);
    case PGTypeKind::json:
        return PGValue::json(text);
    default:
        return PGValue::typedText(kind, text);
    }
}

namespace {

// Upper-case digits are refused because the canonical forms checked below are written in lower
// case only.
bool isLowerHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// A float's text that formatDouble() writes back unchanged: the server's
// shortest digits in plain notation (an optional minus, digits, and a
// fraction without trailing zeros). formatDouble() writes the same digits
// in the same notation, but for the one case where the exponent form is
// shorter (a single digit after "0.000") and whole numbers from 1e15 on,
// which the server writes in exponent form itself. More than 17 digits are
// never the shortest.
bool isShortestPlainDouble(QByteArrayView text)
{
    // Examples: "12.5" passes; "01.5", "1.50" and "1." fail; "0.0001" fails because it has three
    // zeros and a single digit; "0.00012" passes; a 16-digit whole number fails.
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // Strips at most one leading minus; what follows must be plain digits.
    const QByteArrayView number = text.startsWith('-') ? text.sliced(1) : text;
    // Found in place: a call per float to find the point cost as much as the rest.
    const auto pointAt = std::find(number.begin(), number.end(), '.');
    const qsizetype point = pointAt == number.end() ? -1 : pointAt - number.begin();
    const QByteArrayView whole = point < 0 ? number : number.first(point);
    if (whole.isEmpty() || (whole.size() > 1 && whole.front() == '0')
        || !std::all_of(whole.begin(), whole.end(), isDigit))
        return false;
    if (point < 0)
        return whole.size() <= 15;
    const QByteArrayView fraction = number.sliced(point + 1);
    if (fraction.isEmpty() || fraction.back() == '0' || !std::all_of(fraction.begin(), fraction.end(), isDigit))
        return false;
    if (whole != "0")
        return whole.size() + fraction.size() <= 17;
    qsizetype zeros = 0;
    // The fraction's last digit was shown to be nonzero above, so this scan stops inside the
    // fraction.
    while (fraction[zeros] == '0')
        ++zeros;
    return !(zeros == 3 && fraction.size() == 4) && fraction.size() - zeros <= 17;
}

// 8-4-4-4-12 lower-case hexadecimal digits, as a UUID is written back.
bool isCanonicalUuid(QByteArrayView text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Dashes belong at offsets 8, 13, 18 and 23; every other offset must be a lower-case hex
        // digit.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isLowerHex(text[i]))
            return false;
    }
    return true;
}

// "\x" and pairs of lower-case hexadecimal digits, as bytes are written back.
bool isCanonicalHexBytes(QByteArrayView text)
{
    // The two-character prefix makes an even total length mean whole byte pairs; "\x" alone, an
    // empty bytea, passes.
    return text.startsWith("\\x") && text.size() % 2 == 0 && std::all_of(text.begin() + 2, text.end(), isLowerHex);
}

} // namespace

// Gives the case and the UTF-8 bytes that decodeText would produce for this text, without building
// a QString. A reformatted float points into `scratch`, so the result is valid only while
// `scratch` lives. Setting `validUtf8` skips the encoding check when the caller has already done
// it.
std::optional<LoadableUtf8> PGValueDecoder::loadableOtherUtf8(QByteArrayView text, PGTypeKind kind,
                                                              std::array<char, 32> &scratch, bool validUtf8)
{
    using Case = PGValue::Case;
    // Each case mirrors decodeText() and the value's loadable text.
    switch (kind) {
    case PGTypeKind::floating:
        // Text already in the form formatDouble writes is passed on as it was sent.
        if (isShortestPlainDouble(text))
            return LoadableUtf8{Case::Float, text};
        if (const auto value = parseDoubleStrict(text)) {
            // Other float text is parsed and written again in formatDouble's form.
            const std::string_view written = formatDouble(*value, scratch);
            return LoadableUtf8{Case::Float, QByteArrayView(written.data(), qsizetype(written.size()))};
        }
        break;
    case PGTypeKind::uuid:
        if (isCanonicalUuid(text))
            return LoadableUtf8{Case::Uuid, text};
        // A UUID or bytea text that is not in canonical form gives nullopt.
        return std::nullopt;
    case PGTypeKind::bytea:
        if (isCanonicalHexBytes(text))
            return LoadableUtf8{Case::Bytea, text};
        return std::nullopt;
    default:
        break;
    }
    if (!validUtf8 && !text.isValidUtf8())
        return std::nullopt;
    // A float's text that reads as no double is kept as text.
    return LoadableUtf8{loadableAsSent(kind).value_or(Case::TypedText), text};
}

// The case that a kind's text keeps unchanged. It gives nullopt for kinds whose decodeText result
// is a parsed representation rather than the text itself.
std::optional<PGValue::Case> PGValueDecoder::loadableAsSent(PGTypeKind kind)
{
    using Case = PGValue::Case;
    switch (kind) {
    case PGTypeKind::boolean:
    case PGTypeKind::integer:
    case PGTypeKind::floating:
    case PGTypeKind::uuid:
    case PGTypeKind::bytea: return std::nullopt;
    case PGTypeKind::decimal: return Case::Decimal;
    case PGTypeKind::text:
    case PGTypeKind::enumerated: return Case::String;
    case PGTypeKind::json: return Case::Json;
    default: return Case::TypedText;
    }
}

PGValue PGValueDecoder::decodeBinary(PGCellBuffer &buffer, quint32 typeOID) const
{
    // Every fallback below returns the cell from this position, so the raw bytes of a failed
    // decode are not lost.
    const qsizetype start = buffer.position();
    if (buffer.depth() > maxNestingDepth)
        return unknownFrom(buffer, start);

    // A domain is decoded as its base type; an OID not found in the map is tried as is.
    const PGTypeInfo *info = m_typeMap.resolvingDomain(typeOID);
    const quint32 oid = info ? info->oid : typeOID;
    if (const auto builtIn = pgTypeOIDFromNumber(oid)) {
        if (auto value = decodeWellKnown(buffer, *builtIn))
            return std::move(*value);
        // A built-in decoder that failed part-way is rewound, so the catalog path reads the cell
        // from its start.
        buffer.setPosition(start);
    }
    if (!info)
        return unknownFrom(buffer, start);
    return decodeByTypeInfo(buffer, *info, start);
}

// Dispatches on the catalog entry: arrays first, then enums, ranges, multiranges and composites by
// typeType, then extension types by name, then the string category; anything else is kept raw.
PGValue PGValueDecoder::decodeByTypeInfo(PGCellBuffer &buffer, const PGTypeInfo &info, qsizetype start) const
{
    const auto orUnknown = [&](std::optional<PGValue> value) {
        return value ? std::move(*value) : unknownFrom(buffer, start);
    };

    // An array is recognised by category 'A', or by an element OID together with the underscore
    // name of an array type.
    if (info.category == u'A' || (info.elementOID != 0 && info.name.startsWith(u'_')))
        return orUnknown(decodeArray(buffer));

    switch (info.typeType.unicode()) {
    case 'e':
        return PGValue::string(buffer.takeRestAsText());
    case 'r':
        return orUnknown(typed(PGTypeKind::range, decodeRange(buffer, info.rangeSubtypeOID)));
    case 'm':
        return orUnknown(typed(PGTypeKind::multirange, decodeMultirange(buffer, info)));
    case 'c':
        return orUnknown(typed(PGTypeKind::composite, decodeComposite(buffer)));
    default:
        break;
    }

    const QString &name = info.name;
    if (name == u"vector")
        return orUnknown(typed(PGTypeKind::vector, decodeVector(buffer)));
    if (name == u"halfvec")
        return orUnknown(typed(PGTypeKind::vector, decodeHalfvec(buffer)));
    if (name == u"sparsevec")
        return orUnknown(typed(PGTypeKind::vector, decodeSparsevec(buffer)));
    if (name == u"citext")
        return PGValue::string(buffer.takeRestAsText());
    if (name == u"ltree" || name == u"lquery" || name == u"ltxtquery") {
        // If the version byte is missing, skip finds nothing to skip and the empty text is kept.
        buffer.skip(1); // format version; an empty cell has none
        return PGValue::string(buffer.takeRestAsText());
    }
    if (name == u"hstore")
        return orUnknown(typed(PGTypeKind::text, decodeHstore(buffer)));

    // Any other type in the string category is taken as UTF-8 text.
    if (info.category == u'S')
        return PGValue::string(buffer.takeRestAsText());
    return unknownFrom(buffer, start);
}

// Returns nullopt when the cell is too short or the OID is not handled here; decodeBinary then
// rewinds and tries the catalog path.
std::optional<PGValue> PGValueDecoder::decodeWellKnown(PGCellBuffer &buffer, PGTypeOID oid) const
{
    switch (oid) {
    case PGTypeOID::bool_: {
        quint8 byte = 0;
        if (!buffer.read(byte))
            return std::nullopt;
        return PGValue::fromBool(byte != 0);
    }
    case PGTypeOID::bytea:
        return PGValue::bytea(buffer.takeRestAsBytes());
    case PGTypeOID::char_:
    case PGTypeOID::name:
    case PGTypeOID::text:
    case PGTypeOID::unknown:
    case PGTypeOID::aclitem:
    case PGTypeOID::bpchar:
    case PGTypeOID::varchar:
        return PGValue::string(buffer.takeRestAsText());
    case PGTypeOID::int2: {
        qint16 value = 0;
        if (!buffer.read(value))
            return std::nullopt;
        return PGValue::fromInt(value);
    }
    case PGTypeOID::int4: {
        qint32 value = 0;
        if (!buffer.read(value))
            return std::nullopt;
        return PGValue::fromInt(value);
    }
    case PGTypeOID::int8: {
        qint64 value = 0;
        if (!buffer.read(value))
            return std::nullopt;
        return PGValue::fromInt(value);
    }
    case PGTypeOID::regproc:
    case PGTypeOID::oid:
    case PGTypeOID::xid:
    // These unsigned 32-bit OIDs fit in the 64-bit int without turning negative.
    case PGTypeOID::cid: {
        quint32 value = 0;
        if (!buffer.read(value))
            return std::nullopt;
        return PGValue::fromInt(value);
    }
    case PGTypeOID::tid:
    // These are declined on purpose, so they go through the catalog path.
    case PGTypeOID::tsquery:
        return std::nullopt;
    case PGTypeOID::json:
        return PGValue::json(buffer.takeRestAsText());
    case PGTypeOID::jsonb:
        buffer.skip(1); // format version
        return PGValue::json(buffer.takeRestAsText());
    case PGTypeOID::xml:
        return PGValue::typedText(PGTypeKind::xml, buffer.takeRestAsText());
    case PGTypeOID::float4: {
        float value = 0;
        if (!buffer.read(value))
            return std::nullopt;
        // Widening a float4 to double is exact.
        return PGValue::fromFloat(double(value));
    }
    case PGTypeOID::float8: {
        double value = 0;
        if (!buffer.read(value))
            return std::nullopt;
        return PGValue::fromFloat(value);
    }
    case PGTypeOID::numeric:
        if (const auto text = decodeNumeric(buffer))
            return PGValue::decimal(*text);
        return std::nullopt;
    case PGTypeOID::money:
        if (const auto text = decodeMoney(buffer))
            return PGValue::decimal(*text);
        return std::nullopt;
    case PGTypeOID::uuid: {
        // The 16 bytes are in RFC 4122 byte order.
        if (buffer.readable() < 16)
            return std::nullopt;
        const QUuid uuid = QUuid::fromRfc4122(QByteArrayView(buffer.current(), 16));
        buffer.skip(16);
        return PGValue::uuid(uuid);
    }
    case PGTypeOID::date: {
        qint32 days = 0;
        if (!buffer.read(days))
            return std::nullopt;
        return PGValue::typedText(PGTypeKind::date, dateText(days));
    }
    case PGTypeOID::time: {
        qint64 micros = 0;
        if (!buffer.read(micros))
            return std::nullopt;
        return PGValue::typedText(PGTypeKind::time, timeText(micros));
    }
    case PGTypeOID::timetz: {
        qint64 micros = 0;
        qint32 secondsWest = 0;
        if (!buffer.read(micros) || !buffer.read(secondsWest))
            return std::nullopt;
        // The zone is stored as seconds west; zoneText writes it after the time.
        return PGValue::typedText(PGTypeKind::time, timeText(micros) + zoneText(secondsWest));
    }
    case PGTypeOID::timestamp:
    case PGTypeOID::timestamptz: {
        qint64 micros = 0;
        if (!buffer.read(micros))
            return std::nullopt;
        // timestamptz counts in UTC and is shown in UTC.
        const QLatin1StringView suffix = oid == PGTypeOID::timestamptz ? QLatin1StringView("+00") : QLatin1StringView();
        return PGValue::typedText(PGTypeKind::timestamp, timestampText(micros, suffix));
    }
    case PGTypeOID::interval: {
        qint64 micros = 0;
        qint32 days = 0;
        qint32 months = 0;
        // The fields come in wire order: microseconds, then days, then months.
        if (!buffer.read(micros) || !buffer.read(days) || !buffer.read(months))
            return std::nullopt;
        return PGValue::typedText(PGTypeKind::interval, intervalText(micros, days, months));
    }
    case PGTypeOID::inet:
    case PGTypeOID::cidr:
        return typed(PGTypeKind::network, decodeInet(buffer));
    case PGTypeOID::macaddr:
        return typed(PGTypeKind::network, decodeMacaddr(buffer, 6));
    case PGTypeOID::macaddr8:
        return typed(PGTypeKind::network, decodeMacaddr(buffer, 8));
    case PGTypeOID::bit:
    case PGTypeOID::varbit:
        return typed(PGTypeKind::bitstring, decodeBits(buffer));
    case PGTypeOID::point:
    case PGTypeOID::lseg:
    case PGTypeOID::box:
    case PGTypeOID::line:
    case PGTypeOID::circle:
        return typed(PGTypeKind::geometric, decodeGeometric(buffer, oid));
    case PGTypeOID::path:
    case PGTypeOID::polygon:
        // A path carries its own open or closed flag, so decodePath builds the typed value itself.
        return decodePath(buffer, oid);
    case PGTypeOID::tsvector:
        return typed(PGTypeKind::textsearch, decodeTsvector(buffer));
    case PGTypeOID::int4range:
        // Built-in range types pass their fixed subtype, so the bounds decode without a catalog
        // lookup.
        return typed(PGTypeKind::range, decodeRange(buffer, toNumber(PGTypeOID::int4)));
    case PGTypeOID::numrange:
        return typed(PGTypeKind::range, decodeRange(buffer, toNumber(PGTypeOID::numeric)));
    case PGTypeOID::tsrange:
        return typed(PGTypeKind::range, decodeRange(buffer, toNumber(PGTypeOID::timestamp)));
    case PGTypeOID::tstzrange:
        return typed(PGTypeKind::range, decodeRange(buffer, toNumber(PGTypeOID::timestamptz)));
    case PGTypeOID::daterange:
        return typed(PGTypeKind::range, decodeRange(buffer, toNumber(PGTypeOID::date)));
    case PGTypeOID::int8range:
        return typed(PGTypeKind::range, decodeRange(buffer, toNumber(PGTypeOID::int8)));
    }
    return std::nullopt;
}

std::optional<QString> PGValueDecoder::decodeNumeric(PGCellBuffer &buffer)
{
    qint16 digitCount = 0;
    qint16 weight = 0;
    quint16 sign = 0;
    qint16 displayScale = 0;
    // The header is four 16-bit words: digit count, weight, sign and display scale.
    if (!buffer.read(digitCount) || !buffer.read(weight) || !buffer.read(sign) || !buffer.read(displayScale))
        return std::nullopt;
    if (sign == numericNaN || sign == numericPositiveInfinity || sign == numericNegativeInfinity)
        return numericText(sign, weight, displayScale, nullptr, 0);
    // Each digit is a 16-bit word; once the count fits, the reads in the loop are known to
    // succeed.
    if (!countFits(digitCount, 2, buffer))
        return std::nullopt;
    QVarLengthArray<quint16, 32> digits(digitCount);
    for (quint16 &digit : digits)
        buffer.read(digit);
    return numericText(sign, weight, displayScale, digits.constData(), digits.size());
}

std::optional<QString> PGValueDecoder::decodeMoney(PGCellBuffer &buffer)
{
    qint64 amount = 0;
    if (!buffer.read(amount))
        return std::nullopt;
    return moneyText(amount);
}

std::optional<QString> PGValueDecoder::decodeInet(PGCellBuffer &buffer)
{
    quint8 family = 0;
    quint8 bits = 0;
    quint8 isCidr = 0;
    quint8 length = 0;
    if (!buffer.read(family) || !buffer.read(bits) || !buffer.read(isCidr) || !buffer.read(length))
        return std::nullopt;
    if (buffer.readable() < length)
        return std::nullopt;
    const auto *address = reinterpret_cast<const quint8 *>(buffer.current());
    QString text;
    // Family 2 with 4 bytes is written dotted; any 16-byte address is written as eight hex groups
    // without leading zeros.
    if (family == 2 && length == 4) {
        text = QStringLiteral("%1.%2.%3.%4").arg(address[0]).arg(address[1]).arg(address[2]).arg(address[3]);
    } else if (length == 16) {
        // Every group written out: a shown address is never "::"-shortened.
        for (int group = 0; group < 8; ++group) {
            if (group > 0)
                text += u':';
            text += QString::number((address[2 * group] << 8) | address[2 * group + 1], 16);
        }
    } else {
        return std::nullopt;
    }
    // The address bytes are skipped only after a supported length has been accepted.
    buffer.skip(length);
    const int fullWidth = family == 2 ? 32 : 128;
    if (isCidr != 0 || bits != fullWidth)
        text += u'/' + QString::number(bits);
    return text;
}

std::optional<QString> PGValueDecoder::decodeMacaddr(PGCellBuffer &buffer, qsizetype length)
{
    if (buffer.readable() < length)
        return std::nullopt;
    const QByteArray bytes(buffer.current(), length);
    buffer.skip(length);
    // Lower-case pairs joined by colons, for example "08:00:2b:01:02:03".
    return QString::fromLatin1(bytes.toHex(':'));
}

std::optional<QString> PGValueDecoder::decodeBits(PGCellBuffer &buffer)
{
    qint32 bitCount = 0;
    if (!buffer.read(bitCount) || bitCount < 0)
        return std::nullopt;
    // Wide arithmetic: a count near the 32-bit limit must not wrap.
    const qint64 byteCount = (qint64(bitCount) + 7) / 8;
    if (buffer.readable() < byteCount)
        return std::nullopt;
    const auto *bytes = reinterpret_cast<const quint8 *>(buffer.current());
    QString text(bitCount, u'0');
    QChar *out = text.data();
    // Bits run from the most significant bit of each byte. Example: bitCount 3 with byte 0xA0
    // gives "101".
    for (qint64 i = 0; i < bitCount; ++i)
        if (bytes[i / 8] & (0x80 >> (i % 8)))
            out[i] = u'1';
    buffer.skip(byteCount);
    return text;
}

std::optional<QString> PGValueDecoder::decodeGeometric(PGCellBuffer &buffer, PGTypeOID oid)
{
    // Point has 2 coordinates, line and circle 3, and lseg and box 4.
    int count = 0;
    switch (oid) {
    case PGTypeOID::point:
        count = 2;
        break;
    case PGTypeOID::line:
    case PGTypeOID::circle:
        count = 3;
        break;
    default:
        count = 4;
        break;
    }
    QString c[4];
    for (int i = 0; i < count; ++i) {
        double value = 0;
        if (!buffer.read(value))
            return std::nullopt;
        c[i] = formatDouble(value);
    }
    switch (oid) {
    case PGTypeOID::point:
        return QStringLiteral("(%1,%2)").arg(c[0], c[1]);
    case PGTypeOID::lseg:
        return QStringLiteral("[(%1,%2),(%3,%4)]").arg(c[0], c[1], c[2], c[3]);
    case PGTypeOID::box:
        return QStringLiteral("(%1,%2),(%3,%4)").arg(c[0], c[1], c[2], c[3]);
    case PGTypeOID::line:
        return QStringLiteral("{%1,%2,%3}").arg(c[0], c[1], c[2]);
    default: // circle
        return QStringLiteral("<(%1,%2),%3>").arg(c[0], c[1], c[2]);
    }
}

std::optional<PGValue> PGValueDecoder::decodePath(PGCellBuffer &buffer, PGTypeOID oid)
{
    bool closed = true;
    // A polygon has no flag byte and is always shown closed.
    if (oid == PGTypeOID::path) {
        quint8 closedByte = 0;
        if (!buffer.read(closedByte))
            return std::nullopt;
        closed = closedByte != 0;
    }
    qint32 pointCount = 0;
    // Each point takes two 8-byte doubles, so once the count fits, the reads in the loop are known
    // to succeed.
    if (!buffer.read(pointCount) || !countFits(pointCount, 16, buffer))
        return std::nullopt;
    QString text(closed ? u'(' : u'[');
    for (qint32 i = 0; i < pointCount; ++i) {
        double x = 0;
        double y = 0;
        buffer.read(x);
        buffer.read(y);
        if (i > 0)
            text += u',';
        text += QStringLiteral("(%1,%2)").arg(formatDouble(x), formatDouble(y));
    }
    text += closed ? u')' : u']';
    return PGValue::typedText(PGTypeKind::geometric, text);
}

std::optional<PGValue> PGValueDecoder::decodeArray(PGCellBuffer &buffer) const
{
    // The header is the dimension count, a has-nulls flag that is not used here, and the element
    // OID used to decode every element.
    qint32 dimensionCount = 0;
    qint32 hasNulls = 0;
    quint32 elementOID = 0;
    if (!buffer.read(dimensionCount) || !buffer.read(hasNulls) || !buffer.read(elementOID))
        return std::nullopt;
    if (dimensionCount == 0)
        return PGValue::typedText(PGTypeKind::array, QStringLiteral("{}"));
    // Each dimension takes 8 bytes: its count and its lower bound.
    if (!countFits(dimensionCount, 8, buffer))
        return std::nullopt;
    QVarLengthArray<qint32, 8> counts;
    QVarLengthArray<qint32, 8> lowerBounds;
    for (qint32 i = 0; i < dimensionCount; ++i) {
        qint32 count = 0;
        qint32 lowerBound = 0;
        buffer.read(count);
        buffer.read(lowerBound);
        if (count < 0)
            return std::nullopt;
        counts.append(count);
        lowerBounds.append(lowerBound);
    }

    // Levels below an empty one are never written: its sub-arrays are "{}".
    qsizetype levels = 0;
    // Example: counts {2,0,3} give levels 1 with empty leaves, so the text is "{{},{}}".
    while (levels < counts.size() && counts[levels] != 0)
        ++levels;
    if (levels == 0)
        return PGValue::typedText(PGTypeKind::array, QStringLiteral("{}"));
    const bool emptyLeaves = levels < counts.size();

    // The header alone must not make us loop: every element needs at least
    // its length word, and empty sub-arrays (which no server sends) are
    // capped, since they take no bytes.
    constexpr qint64 maxEmptySubarrays = 1 << 16;
    const qint64 leafLimit = emptyLeaves ? maxEmptySubarrays : buffer.readable() / 4;
    qint64 leaves = 1;
    for (qsizetype level = 0; level < levels; ++level) {
        // Division keeps the product from overflowing. Example: counts {2,3} with 100 readable
        // bytes give a limit of 25; 2 ≤ 12 and then 3 ≤ 8, so there are 6 leaves.
        if (leaves > leafLimit / counts[level])
            return std::nullopt;
        leaves *= counts[level];
    }

    TextBudget budget(buffer);
    // Bounds other than 1 are written as the server writes them,
    // "[0:1]={7,8}": the value loads back only with them.
    QString text;
    // The upper bound is computed in 64 bits, so a large lower bound plus the count cannot wrap.
    if (!emptyLeaves && std::any_of(lowerBounds.cbegin(), lowerBounds.cend(), [](qint32 b) { return b != 1; })) {
        for (qsizetype level = 0; level < levels; ++level)
            text += u'[' + QString::number(lowerBounds[level]) + u':'
                    + QString::number(qint64(lowerBounds[level]) + counts[level] - 1) + u']';
        text += u'=';
    }
    QVarLengthArray<qint32, 8> index(levels, 0);
    text += QString(levels, u'{');
    for (qint64 leaf = 0; leaf < leaves; ++leaf) {
        if (leaf > 0) {
            // Step the row-major index; each level that wraps closes and
            // reopens its braces.
            qsizetype wrapped = 0;
            // Example with counts {2,3}: going from index {0,2}, level 1 wraps to 0 and level 0
            // steps to 1, so one "}" and one "{" enclose the comma.
            for (qsizetype level = levels - 1; ++index[level] == counts[level]; --level) {
                index[level] = 0;
                ++wrapped;
            }
            text += QString(wrapped, u'}');
            text += u',';
            text += QString(wrapped, u'{');
        }
        if (emptyLeaves) {
            text += u"{}"; // bounded by maxEmptySubarrays
            continue;
        }
        PGCellBuffer element(nullptr, 0);
        switch (takeNested(buffer, element)) {
        case Nested::Missing:
            return std::nullopt;
        case Nested::Null:
            text += u"NULL";
            break;
        case Nested::Ok: {
            // Each element is decoded with the header's element OID, which may itself lead back
            // into decodeArray.
            const PGValue value = decodeBinary(element, elementOID);
            const QString elementText = value.displayText();
            budget.addMember(elementText, element);
            text += quoteArrayElement(value, elementText);
            break;
        }
        }
        // The budget is checked after every element, so runaway text stops early rather than at
        // the end.
        if (!budget.allows(text))
            return std::nullopt;
    }
    text += QString(levels, u'}');
    return PGValue::typedText(PGTypeKind::array, text);
}

QString PGValueDecoder::quoteArrayElement(const PGValue &value)
{
    return quoteArrayElement(value, value.displayText());
}

QString PGValueDecoder::quoteArrayElement(const PGValue &value, const QString &text)
{
    // Bools and numbers never contain anything that needs quoting, so they stay bare.
    switch (value.caseOf()) {
    case PGValue::Case::Bool:
    case PGValue::Case::Int:
    case PGValue::Case::Float:
    case PGValue::Case::Decimal:
        return text;
    default:
        break;
    }
    // Text is quoted when it is empty, reads as NULL in any case, or contains braces, a comma, a
    // quote, a backslash or whitespace; for example a b becomes "a b".
    if (text.isEmpty() || text.compare(u"NULL", Qt::CaseInsensitive) == 0 || containsAny(text, u"{},\"\\ \t\n\r\v\f")) {
        QString quoted;
        appendQuoted(quoted, text, u"\\\"");
        return quoted;
    }
    return text;
}

QString PGValueDecoder::rangeBound(PGCellBuffer &buffer, quint32 subtypeOID, TextBudget &budget) const
{
    // A bound that cannot be read is shown empty; the range still shows.
    PGCellBuffer nested(nullptr, 0);
    // A NULL bound and a bound that cannot be taken both end up as an empty string here.
    if (takeNested(buffer, nested) != Nested::Ok)
        return QString();
    const QString text = decodeBinary(nested, subtypeOID).displayText();
    budget.addMember(text, nested);
    // Range text also treats parentheses and brackets as special, so a bound containing them is
    // quoted.
    if (!text.isEmpty() && !containsAny(text, u",()[]\"\\ \t\n\r\v\f"))
        return text;
    QString quoted;
    appendQuoted(quoted, text, u"\\\"");
    return quoted;
}

std::optional<QString> PGValueDecoder::decodeRange(PGCellBuffer &buffer, quint32 subtypeOID) const
{
    quint8 flags = 0;
    if (!buffer.read(flags))
        return std::nullopt;
    // The flag bits: 0x01 empty, 0x02 inclusive lower, 0x04 inclusive upper, 0x08 no lower bound,
    // 0x10 no upper bound. Example: 0x02 with bounds 1 and 5 gives "[1,5)".
    if (flags & 0x01)
        return QStringLiteral("empty");
    TextBudget budget(buffer);
    QString text(flags & 0x02 ? u'[' : u'(');
    if (!(flags & 0x08))
        text += rangeBound(buffer, subtypeOID, budget);
    text += u',';
    if (!(flags & 0x10))
        text += rangeBound(buffer, subtypeOID, budget);
    text += flags & 0x04 ? u']' : u')';
    if (!budget.allows(text))
        return std::nullopt;
    return text;
}

std::optional<QString> PGValueDecoder::decodeMultirange(PGCellBuffer &buffer, const PGTypeInfo &info) const
{
    qint32 rangeCount = 0;
    // Each range takes at least its 4-byte length word.
    if (!buffer.read(rangeCount) || !countFits(rangeCount, 4, buffer))
        return std::nullopt;
    TextBudget budget(buffer);
    QString text(u'{');
    for (qint32 i = 0; i < rangeCount; ++i) {
        PGCellBuffer member(nullptr, 0);
        // A NULL or short member range makes the whole multirange fail.
        if (takeNested(buffer, member) != Nested::Ok)
            return std::nullopt;
        const auto range = decodeRange(member, info.rangeSubtypeOID);
        if (!range)
            return std::nullopt;
        budget.addMember(*range, member);
        if (i > 0)
            text += u',';
        text += *range;
        if (!budget.allows(text))
            return std::nullopt;
    }
    text += u'}';
    return text;
}

std::optional<QString> PGValueDecoder::decodeComposite(PGCellBuffer &buffer) const
{
    qint32 fieldCount = 0;
    if (!buffer.read(fieldCount) || !countFits(fieldCount, 8, buffer))
        return std::nullopt;
    TextBudget budget(buffer);
    QString text(u'(');
    for (qint32 i = 0; i < fieldCount; ++i) {
        quint32 fieldOID = 0;
        // Each field takes at least its OID and its length word, which is what the countFits check
        // above assumed.
        if (!buffer.read(fieldOID))
            return std::nullopt;
        if (i > 0)
            text += u',';
        PGCellBuffer field(nullptr, 0);
        switch (takeNested(buffer, field)) {
        case Nested::Missing:
            return std::nullopt;
        case Nested::Null:
            break; // an empty, unquoted field
        case Nested::Ok: {
            // As the server writes a field: an array keeps its lower bounds.
            const QString fieldText = decodeBinary(field, fieldOID).loadableText();
            budget.addMember(fieldText, field);
            // An empty field is quoted, which keeps it apart from NULL, which is written as
            // nothing. Inside the quotes a quote is doubled, as composites write it.
            if (fieldText.isEmpty() || containsAny(fieldText, u",()\"\\ \t\n\r\v\f"))
                appendQuoted(text, fieldText, u"\"\"");
            else
                text += fieldText;
            break;
        }
        }
        if (!budget.allows(text))
            return std::nullopt;
    }
    text += u')';
    return text;
}

std::optional<QString> PGValueDecoder::decodeTsvector(PGCellBuffer &buffer)
{
    qint32 lexemeCount = 0;
    // A lexeme takes at least its terminating zero and its position count.
    if (!buffer.read(lexemeCount) || !countFits(lexemeCount, 3, buffer))
        return std::nullopt;
    QString text;
    for (qint32 i = 0; i < lexemeCount; ++i) {
        const char *start = buffer.current();
        // The lexeme ends at its zero byte; a lexeme with no terminator inside the cell fails.
        const auto *end = static_cast<const char *>(std::memchr(start, 0, size_t(buffer.readable())));
        if (!end)
            return std::nullopt;
        const QString lexeme = utf8Text(QByteArrayView(start, end - start));
        buffer.skip(end - start + 1);
        quint16 positionCount = 0;
        if (!buffer.read(positionCount) || !countFits(positionCount, 2, buffer))
            return std::nullopt;
        if (i > 0)
            text += u' ';
        // Quotes and backslashes doubled, as the server writes lexemes.
        text += u'\'';
        for (QChar c : lexeme) {
            if (c == u'\'' || c == u'\\')
                text += c;
            text += c;
        }
        text += u'\'';
        for (quint16 p = 0; p < positionCount; ++p) {
            quint16 word = 0;
            buffer.read(word);
            text += p == 0 ? u':' : u',';
            // The low 14 bits are the position and the top two bits the weight, with 3 meaning A,
            // 2 meaning B, 1 meaning C and 0 no letter. Example: 0xC005 gives ":5A".
            appendNumber(text, word & 0x3fff);
            static constexpr char16_t weights[] = {0, u'C', u'B', u'A'};
            if (const char16_t weight = weights[word >> 14])
                text += QChar(weight);
        }
    }
    return text;
}

std::optional<QString> PGValueDecoder::decodeHstore(PGCellBuffer &buffer)
{
    qint32 pairCount = 0;
    // A pair takes at least its two length words.
    if (!buffer.read(pairCount) || !countFits(pairCount, 8, buffer))
        return std::nullopt;
    QString text;
    for (qint32 i = 0; i < pairCount; ++i) {
        PGCellBuffer key(nullptr, 0);
        // A key must be present; only the value may be NULL.
        if (takeNested(buffer, key) != Nested::Ok)
            return std::nullopt;
        PGCellBuffer value(nullptr, 0);
        const Nested valueState = takeNested(buffer, value);
        if (valueState == Nested::Missing)
            return std::nullopt;
        if (i > 0)
            text += u", ";
        // Keys and values are always quoted. Example: "k"=>"v", "k2"=>NULL.
        appendQuoted(text, key.takeRestAsText(), u"\\\"");
        text += u"=>";
        if (valueState == Nested::Null)
            text += u"NULL";
        else
            appendQuoted(text, value.takeRestAsText(), u"\\\"");
    }
    return text;
}

std::optional<QString> PGValueDecoder::decodeVector(PGCellBuffer &buffer)
{
    // The float elements are written as they are.
    return decodeDenseVector<float>(buffer, [](float value) { return value; });
}

std::optional<QString> PGValueDecoder::decodeHalfvec(PGCellBuffer &buffer)
{
    // Every half is exactly a float; the extension writes it as that float.
    return decodeDenseVector<quint16>(buffer, [](quint16 half) { return float(halfToDouble(half)); });
}

std::optional<QString> PGValueDecoder::decodeSparsevec(PGCellBuffer &buffer)
{
    qint32 dimensions = 0;
    qint32 storedCount = 0;
    qint32 reserved = 0;
    // The index list and the value list each use 4 bytes per stored entry, hence 8 bytes per entry
    // in the fit check.
    if (!buffer.read(dimensions) || !buffer.read(storedCount) || !buffer.read(reserved) || dimensions < 0
        || !countFits(storedCount, 8, buffer))
        return std::nullopt;
    QVarLengthArray<qint32, 32> indexes(storedCount);
    for (qint32 &index : indexes)
        buffer.read(index);
    QString text(u'{');
    for (qint32 i = 0; i < storedCount; ++i) {
        float value = 0;
        buffer.read(value);
        if (i > 0)
            text += u',';
        // Stored indexes start at 0 and are shown from 1. Example: dimensions 5 with indexes {0,3}
        // gives "{1:v0,4:v1}/5".
        appendNumber(text, qint64(indexes[i]) + 1); // wide: the largest index + 1 still fits
        text += u':';
        text += formatFloat4(value);
    }
    text += u"}/";
    appendNumber(text, dimensions);
    return text;
}

} // namespace varn
