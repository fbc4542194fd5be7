#pragma once

#include "core/PGType.h"
#include "core/LoadableUtf8.h"
#include "core/PGValue.h"
#include "core/QueryResult.h"
#include "postgres/PGCellBuffer.h"

#include <QString>
#include <array>
#include <optional>

namespace varn {

class TextBudget;

// Wire format of one result column.
enum class PGCellFormat { Text, Binary };

// Turns result cells, in text or binary format, into PGValues. Decoding
// never fails: text that does not parse keeps its text, and a binary cell
// that cannot be read becomes unknownBinary holding all of its bytes.
//
// A plain value over a copy of the session's type map; it does no I/O and
// any thread may use its own copy.
class PGValueDecoder
{
public:
    // Values nested deeper than this (array of composite of array ...)
    // are not decoded: the nesting is driven by the bytes, and the stack is
    // not theirs to exhaust.
    static constexpr int maxNestingDepth = 32;

    explicit PGValueDecoder(PGTypeMap typeMap);

    const PGTypeMap &typeMap() const { return m_typeMap; }

    // bytes == nullptr is SQL NULL.
    PGValue decode(const char *bytes, qsizetype length, quint32 typeOID, PGCellFormat format) const;
    PGValue decodeText(const QString &text, quint32 typeOID) const;
    // The same for a type's kind, looked up once per column.
    PGValue decodeText(const QString &text, PGTypeKind kind) const;
    // A row read with its columns cast to text, each value decoded again by
    // its column's type (value i by typeOIDs[i]); values that did not come
    // as text, and those past the list, stay as they are.
    void decodeTextRow(ResultRow &row, const QList<quint32> &typeOIDs) const;
    // The same for a row read in place, into `row`, whose list is reused
    // from row to row; value i is typed by kinds[i] (from kindsOf).
    void decodeTextRow(const ResultRowView &view, const QList<PGTypeKind> &kinds, ResultRow &row) const;
    QList<PGTypeKind> kindsOf(const QList<quint32> &typeOIDs) const;
    // What decodeText(utf8Text(text), kind) gives, without the value: its
    // case and loadable text, which is the server's own bytes unless the
    // type's text is rewritten, then kept in `scratch`. None where the
    // value is needed to tell (bytes that are not valid UTF-8, or a text
    // the type's reading would change in a way not known here). `validUtf8`:
    // the caller knows the bytes are valid UTF-8, so they are not checked.
    static std::optional<LoadableUtf8> loadableUtf8(QByteArrayView text, PGTypeKind kind,
                                                    std::array<char, 32> &scratch, bool validUtf8 = false);
    // The case loadableUtf8() gives a value of this kind whose text is
    // always taken as the server sent it, once it is valid UTF-8; none for
    // the kinds whose text it looks at or rewrites.
    static std::optional<PGValue::Case> loadableAsSent(PGTypeKind kind);
    // One value of such a row, decoded again by its column's type.
    PGValue decodeTextValue(const PGValue &value, quint32 typeOID) const;
    PGValue decodeBinary(PGCellBuffer &buffer, quint32 typeOID) const;

    // Per-type binary decoders. Each reads at the buffer's position and
    // gives nothing when the bytes do not hold a whole value.

    // Built-in OIDs: native values or a typedText of the type's kind.
    std::optional<PGValue> decodeWellKnown(PGCellBuffer &buffer, PGTypeOID oid) const;
    static std::optional<QString> decodeNumeric(PGCellBuffer &buffer);
    static std::optional<QString> decodeMoney(PGCellBuffer &buffer);
    static std::optional<QString> decodeInet(PGCellBuffer &buffer);
    static std::optional<QString> decodeMacaddr(PGCellBuffer &buffer, qsizetype length);
    static std::optional<QString> decodeBits(PGCellBuffer &buffer);
    // point, lseg, box, line and circle.
    static std::optional<QString> decodeGeometric(PGCellBuffer &buffer, PGTypeOID oid);
    // path and polygon.
    static std::optional<PGValue> decodePath(PGCellBuffer &buffer, PGTypeOID oid);

    // typedText of kind array.
    std::optional<PGValue> decodeArray(PGCellBuffer &buffer) const;
    static QString quoteArrayElement(const PGValue &value);
    // The same with the value's display text already at hand.
    static QString quoteArrayElement(const PGValue &value, const QString &text);
    std::optional<QString> decodeRange(PGCellBuffer &buffer, quint32 subtypeOID) const;
    std::optional<QString> decodeMultirange(PGCellBuffer &buffer, const PGTypeInfo &info) const;
    std::optional<QString> decodeComposite(PGCellBuffer &buffer) const;
    static std::optional<QString> decodeTsvector(PGCellBuffer &buffer);
    static std::optional<QString> decodeHstore(PGCellBuffer &buffer);
    static std::optional<QString> decodeVector(PGCellBuffer &buffer);
    static std::optional<QString> decodeHalfvec(PGCellBuffer &buffer);
    static std::optional<QString> decodeSparsevec(PGCellBuffer &buffer);

private:
    // loadableUtf8() of the kinds it does not tell apart in place.
    static std::optional<LoadableUtf8> loadableOtherUtf8(QByteArrayView text, PGTypeKind kind,
                                                         std::array<char, 32> &scratch, bool validUtf8);
    // Text that an integer reads from and writes back unchanged: an optional
    // minus, then 0 or digits without a leading zero, at most 18 of them so
    // that every such text is in range.
    static bool isCanonicalInteger(QByteArrayView text)
    {
        const bool negative = text.startsWith('-');
        const QByteArrayView digits = negative ? text.sliced(1) : text;
        if (digits.isEmpty() || digits.size() > 18 || (digits.front() == '0' && (digits.size() > 1 || negative)))
            return false;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return false;
        }
        return true;
    }

    // The display text of a nested value of exactly `length` bytes.
    std::optional<QString> nestedText(PGCellBuffer &buffer, qint32 length, quint32 typeOID) const;
    QString rangeBound(PGCellBuffer &buffer, quint32 subtypeOID, TextBudget &budget) const;
    // Falls back to unknownBinary of the bytes from `start`.
    PGValue decodeByTypeInfo(PGCellBuffer &buffer, const PGTypeInfo &info, qsizetype start) const;

    PGTypeMap m_typeMap;
};

// Booleans and integers, the cells most often not taken as the server sent
// them, are told apart in place: a call per cell cost as much as the rest.
inline std::optional<LoadableUtf8> PGValueDecoder::loadableUtf8(QByteArrayView text, PGTypeKind kind,
                                                                std::array<char, 32> &scratch, bool validUtf8)
{
    using Case = PGValue::Case;
    // Each case mirrors decodeText() and the value's loadable text.
    switch (kind) {
    case PGTypeKind::boolean: {
        const bool value = (text.size() == 1 && text.front() == 't') || text == QByteArrayView("true");
        return LoadableUtf8{Case::Bool, value ? QByteArrayView("true") : QByteArrayView("false")};
    }
    case PGTypeKind::integer:
        if (isCanonicalInteger(text))
            return LoadableUtf8{Case::Int, text};
        return std::nullopt;
    default:
        return loadableOtherUtf8(text, kind, scratch, validUtf8);
    }
}

} // namespace varn
