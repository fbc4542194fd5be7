#pragma once

#include "PGType.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QString>
#include <QStringView>
#include <QUuid>
#include <optional>

namespace varn {

// One decoded cell. Result grids hold millions of these, so the value is a
// tagged union of 32 bytes: the payload (one QString, one QByteArray, a
// UUID or a scalar) plus the case and, for TypedText, its kind.
class PGValue
{
public:
    // The order is part of the hash.
    enum class Case : quint8 { Null, Bool, Int, Float, Decimal, String, Uuid, Bytea, Json, TypedText, UnknownBinary };

    PGValue() noexcept {}
    PGValue(const PGValue &other);
    PGValue(PGValue &&other) noexcept;
    PGValue &operator=(const PGValue &other);
    PGValue &operator=(PGValue &&other) noexcept;
    ~PGValue();

    static PGValue null() { return PGValue(); }
    static PGValue fromBool(bool value);
    static PGValue fromInt(qint64 value);
    static PGValue fromFloat(double value);
    static PGValue decimal(const QString &text);
    static PGValue string(const QString &text);
    static PGValue uuid(const QUuid &value);
    static PGValue bytea(const QByteArray &bytes);
    static PGValue json(const QString &text);
    static PGValue typedText(PGTypeKind kind, const QString &text);
    static PGValue unknownBinary(const QByteArray &bytes);

    Case caseOf() const { return m_case; }
    bool isNull() const { return m_case == Case::Null; }
    PGTypeKind kind() const;

    // The one text form shown, copied and exported, as the server writes
    // it, so that it loads back as this same value: an array keeps its
    // lower bounds ("[0:2]={1,2,3}") and a float its negative zero.
    QString displayText() const;
    // The text that loads back as this same value, for exports, SQL
    // literals and statement parameters: the display text.
    QString loadableText() const;
    // None for Null (SQL NULL), otherwise loadableText().
    std::optional<QString> parameterText() const;

    // Typed payload getters; each gives a zero/empty value for other cases.
    bool boolValue() const { return m_case == Case::Bool && m_bool; }
    qint64 intValue() const { return m_case == Case::Int ? m_int : 0; }
    double floatValue() const { return m_case == Case::Float ? m_float : 0.0; }
    // Decimal, String, Json and TypedText.
    const QString &text() const;
    // Bytea and UnknownBinary.
    const QByteArray &bytes() const;
    QUuid uuidValue() const { return m_case == Case::Uuid ? m_uuid : QUuid(); }
    // The kind carried by TypedText; unknown for other cases.
    PGTypeKind typedKind() const { return m_case == Case::TypedText ? m_typedKind : PGTypeKind::unknown; }

    // Same case and equal payloads; doubles compare numerically.
    bool operator==(const PGValue &other) const;

private:
    enum class Storage : quint8 { Trivial, Text, Bytes };
    static Storage storageOf(Case c);
    void destroy() noexcept;
    void copyFrom(const PGValue &other);
    void moveFrom(PGValue &&other) noexcept;
    static PGValue withText(Case c, const QString &text);
    static PGValue withBytes(Case c, const QByteArray &bytes);

    union {
        bool m_bool;
        qint64 m_int;
        double m_float;
        QUuid m_uuid;
        QString m_text;
        QByteArray m_bytes;
    };
    Case m_case = Case::Null;
    PGTypeKind m_typedKind = PGTypeKind::unknown;
};

size_t qHash(const PGValue &value, size_t seed = 0);

// Each byte as two lower-case hexadecimal digits, no separator or prefix.
QString hexString(const QByteArray &bytes);

// PostgreSQL hex bytea text: an optional "\x" prefix (lower-case x), then
// pairs of hexadecimal digits in either case. None on an odd count or any
// other character; never partial bytes.
std::optional<QByteArray> bytesFromPGHex(QStringView text);

} // namespace varn
