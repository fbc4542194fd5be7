/*
 * Implements PGValue as a tagged union: an anonymous union holds at most one live payload and
 * m_case says which. storageOf groups the cases by the member they use, and destroy, copyFrom and
 * moveFrom switch on it to run the right destructor or placement-new. Every constructor,
 * assignment and the destructor go through those three. Factories start from a Null value,
 * construct the payload in place and set the case last. kind, displayText, equality and qHash
 * switch on the case, and hex helpers convert bytea text both ways.
 */
#include "PGValue.h"

#include "HashCombine.h"
#include "NumberText.h"
#include "UuidText.h"

#include <new>
#include <utility>

namespace varn {

// The build fails if a new member or payload grows the value past 32 bytes.
static_assert(sizeof(PGValue) <= 32, "PGValue must stay compact: result grids hold millions");

// Trivial covers Null, Bool, Int, Float and Uuid, for which destroy runs no destructor.
PGValue::Storage PGValue::storageOf(Case c)
{
    switch (c) {
    case Case::Decimal:
    case Case::String:
    case Case::Json:
    case Case::TypedText:
        return Storage::Text;
    case Case::Bytea:
    case Case::UnknownBinary:
        return Storage::Bytes;
    default:
        return Storage::Trivial;
    }
}

// Resets the case to Null so the object is a valid empty value afterwards; the assignments rely on
// this before calling moveFrom.
void PGValue::destroy() noexcept
{
    switch (storageOf(m_case)) {
    case Storage::Text: m_text.~QString(); break;
    case Storage::Bytes: m_bytes.~QByteArray(); break;
    case Storage::Trivial: break;
    }
    m_case = Case::Null;
}

// Precondition: *this holds no live payload (freshly built or destroyed), because placement-new
// over a live QString or QByteArray would never release it.
void PGValue::copyFrom(const PGValue &other)
{
    switch (other.m_case) {
    case Case::Null: break;
    case Case::Bool: m_bool = other.m_bool; break;
    case Case::Int: m_int = other.m_int; break;
    case Case::Float: m_float = other.m_float; break;
    case Case::Uuid: new (&m_uuid) QUuid(other.m_uuid); break;
    case Case::Decimal:
    case Case::String:
    case Case::Json:
    case Case::TypedText: new (&m_text) QString(other.m_text); break;
    case Case::Bytea:
    case Case::UnknownBinary: new (&m_bytes) QByteArray(other.m_bytes); break;
    }
    m_case = other.m_case;
    // Copied for every case but meaningful only for TypedText.
    m_typedKind = other.m_typedKind;
}

// The source keeps its case and a moved-from QString or QByteArray, which its own destructor still
// releases.
void PGValue::moveFrom(PGValue &&other) noexcept
{
    switch (storageOf(other.m_case)) {
    case Storage::Text: new (&m_text) QString(std::move(other.m_text)); break;
    case Storage::Bytes: new (&m_bytes) QByteArray(std::move(other.m_bytes)); break;
    case Storage::Trivial:
        // copyFrom also sets the case and kind, hence the early return.
        copyFrom(other); // scalars and UUIDs cannot throw
        return;
    }
    m_case = other.m_case;
    m_typedKind = other.m_typedKind;
}

PGValue::PGValue(const PGValue &other)
{
    copyFrom(other);
}

PGValue::PGValue(PGValue &&other) noexcept
{
    moveFrom(std::move(other));
}

PGValue &PGValue::operator=(const PGValue &other)
{
    if (this != &other) {
        // Copying before destroy() means a throwing copy leaves *this unchanged.
        PGValue copy(other); // may throw; *this stays intact then
        destroy();
        moveFrom(std::move(copy));
    }
    return *this;
}

PGValue &PGValue::operator=(PGValue &&other) noexcept
{
    // Without the self-check, destroy() would wipe the payload before moveFrom reads it.
    if (this != &other) {
        destroy();
        moveFrom(std::move(other));
    }
    return *this;
}

PGValue::~PGValue()
{
    destroy();
}

PGValue PGValue::fromBool(bool value)
{
    PGValue v;
    v.m_bool = value;
    v.m_case = Case::Bool;
    return v;
}

PGValue PGValue::fromInt(qint64 value)
{
    PGValue v;
    v.m_int = value;
    v.m_case = Case::Int;
    return v;
}

PGValue PGValue::fromFloat(double value)
{
    PGValue v;
    v.m_float = value;
    v.m_case = Case::Float;
    return v;
}

PGValue PGValue::uuid(const QUuid &value)
{
    PGValue v;
    // Constructs the payload in place because the union member holds no object yet; for the
    // QString and QByteArray factories below, an assignment would run operator= on raw memory.
    new (&v.m_uuid) QUuid(value);
    v.m_case = Case::Uuid;
    return v;
}

PGValue PGValue::withText(Case c, const QString &text)
{
    PGValue v;
    new (&v.m_text) QString(text);
    v.m_case = c;
    return v;
}

PGValue PGValue::withBytes(Case c, const QByteArray &bytes)
{
    PGValue v;
    new (&v.m_bytes) QByteArray(bytes);
    v.m_case = c;
    return v;
}

PGValue PGValue::decimal(const QString &text)
{
    return withText(Case::Decimal, text);
}

PGValue PGValue::string(const QString &text)
{
    return withText(Case::String, text);
}

PGValue PGValue::json(const QString &text)
{
    return withText(Case::Json, text);
}

PGValue PGValue::typedText(PGTypeKind kind, const QString &text)
{
    PGValue v = withText(Case::TypedText, text);
    v.m_typedKind = kind;
    return v;
}

PGValue PGValue::bytea(const QByteArray &bytes)
{
    return withBytes(Case::Bytea, bytes);
}

PGValue PGValue::unknownBinary(const QByteArray &bytes)
{
    return withBytes(Case::UnknownBinary, bytes);
}

PGTypeKind PGValue::kind() const
{
    switch (m_case) {
    case Case::Bool: return PGTypeKind::boolean;
    case Case::Int: return PGTypeKind::integer;
    case Case::Float: return PGTypeKind::floating;
    case Case::Decimal: return PGTypeKind::decimal;
    case Case::String: return PGTypeKind::text;
    case Case::Uuid: return PGTypeKind::uuid;
    case Case::Bytea: return PGTypeKind::bytea;
    case Case::Json: return PGTypeKind::json;
    // Null and UnknownBinary both give unknown, so kind alone cannot tell them apart.
    case Case::TypedText: return m_typedKind;
    case Case::Null:
    case Case::UnknownBinary: return PGTypeKind::unknown;
    }
    Q_UNREACHABLE();
}

QString PGValue::displayText() const
{
    switch (m_case) {
    case Case::Null: return QStringLiteral("NULL");
    case Case::Bool: return m_bool ? QStringLiteral("true") : QStringLiteral("false");
    case Case::Int: return QString::number(m_int);
    case Case::Float: return formatDouble(m_float);
    case Case::Decimal:
    case Case::String:
    case Case::Json: return m_text;
    case Case::TypedText: return m_text;
    case Case::Uuid: return uuidLowerText(m_uuid);
    case Case::Bytea:
    // E.g. bytes 0x01 0xAB give "\x01ab", which bytesFromPGHex reads back.
    case Case::UnknownBinary: return QStringLiteral("\\x") + hexString(m_bytes);
    }
    Q_UNREACHABLE();
}

QString PGValue::loadableText() const
{
    return displayText();
}

std::optional<QString> PGValue::parameterText() const
{
    // Null gives none, not the "NULL" display text, so the parameter is SQL NULL rather than that
    // string.
    if (m_case == Case::Null)
        return std::nullopt;
    return loadableText();
}

const QString &PGValue::text() const
{
    // A function-local static lets a reference be returned for cases that hold no text.
    static const QString empty;
    return storageOf(m_case) == Storage::Text ? m_text : empty;
}

const QByteArray &PGValue::bytes() const
{
    static const QByteArray empty;
    return storageOf(m_case) == Storage::Bytes ? m_bytes : empty;
}

bool PGValue::operator==(const PGValue &other) const
{
    // Values of different cases never compare equal, e.g. string("1") and decimal("1").
    if (m_case != other.m_case)
        return false;
    switch (m_case) {
    case Case::Null: return true;
    case Case::Bool: return m_bool == other.m_bool;
    case Case::Int: return m_int == other.m_int;
    // Plain double comparison: a NaN is unequal even to itself, and 0.0 equals -0.0.
    case Case::Float: return m_float == other.m_float;
    case Case::Uuid: return m_uuid == other.m_uuid;
    case Case::TypedText: return m_typedKind == other.m_typedKind && m_text == other.m_text;
    case Case::Decimal:
    case Case::String:
    case Case::Json: return m_text == other.m_text;
    case Case::Bytea:
    case Case::UnknownBinary: return m_bytes == other.m_bytes;
    }
    Q_UNREACHABLE();
}

size_t qHash(const PGValue &value, size_t seed)
{
    // Mixing in the case ordinal gives different hashes to equal payloads of different cases, e.g.
    // String and Json holding the same text.
    const size_t position = size_t(value.caseOf());
    switch (value.caseOf()) {
    case PGValue::Case::Null: return hashing::hashFields(seed, position);
    case PGValue::Case::Bool: return hashing::hashFields(seed, position, value.boolValue());
    case PGValue::Case::Int: return hashing::hashFields(seed, position, value.intValue());
    case PGValue::Case::Float: return hashing::hashFields(seed, position, value.floatValue());
    case PGValue::Case::Uuid: return hashing::hashFields(seed, position, value.uuidValue());
    // Kind and text both, matching what operator== compares for TypedText.
    case PGValue::Case::TypedText: return hashing::hashFields(seed, position, value.typedKind(), value.text());
    case PGValue::Case::Decimal:
    case PGValue::Case::String:
    case PGValue::Case::Json: return hashing::hashFields(seed, position, value.text());
    case PGValue::Case::Bytea:
    case PGValue::Case::UnknownBinary: return hashing::hashFields(seed, position, value.bytes());
    }
    Q_UNREACHABLE();
}

QString hexString(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

std::optional<QByteArray> bytesFromPGHex(QStringView text)
{
    // Only the lower-case prefix is stripped; "\X1f" keeps its backslash, which then fails as a
    // digit.
    if (text.startsWith(u"\\x"))
        text = text.mid(2);
    // An odd digit count is refused before any decoding, e.g. "\xabc".
    if (text.size() % 2 != 0)
        return std::nullopt;
    QByteArray bytes(text.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // High nibble first: "aB" gives (10 << 4) | 11 = 0xAB.
        const int high = hexDigitValue(text[2 * i].unicode());
        const int low = hexDigitValue(text[2 * i + 1].unicode());
        // One bad character discards everything decoded so far.
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[i] = char((high << 4) | low);
    }
    return bytes;
}

} // namespace varn
