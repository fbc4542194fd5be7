/*
 * Reads pgvector text into a VectorValue and writes it back in several forms, and maps the
 * nearest-neighbour metrics to their labels, operators and operator classes. parse() trims the
 * text and picks parseDense() or parseSparse() by its first character; both throw a ParseError at
 * the first problem and check the expected dimension count only after the whole text has been
 * read. The output methods branch on the variant: jsonArray() builds on denseValues(), and
 * denseUnavailableReason() tests the same two limits that denseValues() does. The metric functions
 * all read the kMetrics row that the enum value indexes.
 */
#include "VectorValue.h"

#include "core/BlankText.h"
#include "core/NumberText.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

// Escapes the way the case text shows a string value: within double quotes,
// with backslash escapes for the quote, the backslash and control characters.
QString quotedForText(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'"': out += QStringLiteral("\\\""); break;
        case u'\\': out += QStringLiteral("\\\\"); break;
        case u'\n': out += QStringLiteral("\\n"); break;
        case u'\r': out += QStringLiteral("\\r"); break;
        case u'\t': out += QStringLiteral("\\t"); break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
            else
                out += c;
        }
    }
    out += u'"';
    return out;
}

// Joins the first `count` values, each written by formatDouble(). The count must not exceed the
// list's size, which preview() ensures with qBound.
QString joinNumbers(const QList<double> &values, qsizetype count, const QString &separator)
{
    QString out;
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            out += separator;
        out += formatDouble(values[i]);
    }
    return out;
}

VectorValue parseDense(QStringView text, std::optional<qint64> expectedDimensions)
{
    // The caller passes trimmed text that starts with "[". So "[1,2" has no closing bracket and is
    // malformed, while "[]" passes here and reaches the empty check below.
    if (!text.endsWith(u']') || text.size() < 2)
        throw VectorValue::ParseError::malformed();
    const QStringView inner = text.sliced(1, text.size() - 2);
    if (inner.isEmpty())
        throw VectorValue::ParseError::empty();
    QList<double> components;
    components.reserve(inner.count(u',') + 1);
    // Empty pieces are not skipped, so the empty text between the commas of "[1,,2]" goes to the
    // number check like any other piece.
    for (QStringView rawPiece : inner.tokenize(u',')) {
        const QStringView piece = trimmedOfSpacesAndTabs(rawPiece);
        const std::optional<double> value = parseDoubleStrict(piece, DoubleSyntax::cLibrary);
        if (!value)
            throw VectorValue::ParseError::notANumber(piece.toString());
        if (!std::isfinite(*value)) {
            // Infinities and NaN only when written as words, not from an
            // overflowing number such as 1e999.
            const QString lower = piece.toString().toLower();
            // The word test is loose: "inf" may appear anywhere, so "-inf" and "Infinity" pass.
            // NaN passes only when the whole piece is "nan" in any letter case, and "1e999" fails
            // both tests and is refused.
            if (!lower.contains(QLatin1StringView("inf")) && lower != QLatin1StringView("nan"))
                throw VectorValue::ParseError::notANumber(piece.toString());
        }
        components.append(*value);
    }
    // This check runs only after every piece has parsed, so "[1,x]" with 3 expected reports
    // notANumber("x"), not a mismatch.
    if (expectedDimensions && *expectedDimensions != components.size())
        throw VectorValue::ParseError::dimensionMismatch(*expectedDimensions, components.size());
    return VectorValue(VectorValue::Dense{components});
}

VectorValue parseSparse(QStringView text, std::optional<qint64> expectedDimensions)
{
    const qsizetype slash = text.lastIndexOf(u'/');
    const qsizetype brace = text.lastIndexOf(u'}');
    // The last "}" must come before the last "/". In "{1:0.5,3:2}/5" they sit at 10 and 11.
    if (slash < 0 || brace < 0 || brace > slash)
        throw VectorValue::ParseError::malformed();
    // No range check follows, so whatever integer is read here is kept as the declared count.
    const std::optional<qint64> dimensions = parseInt64Strict(text.sliced(slash + 1));
    if (!dimensions)
        throw VectorValue::ParseError::malformed();

    // The text has "{" at 0, so the body runs from 1 to just before the brace: "1:0.5,3:2" in the
    // example above.
    const QStringView body = text.sliced(1, brace - 1);
    QList<VectorValue::SparseEntry> entries;
    // A blank body, as in "{}/3", gives a vector with no entries.
    if (!trimmedOfSpacesAndTabs(body).isEmpty()) {
        // Empty pieces are skipped here, unlike in dense text, so "{1:2,,3:4}/5" reads as two
        // entries.
        for (QStringView piece : body.tokenize(u',', Qt::SkipEmptyParts)) {
            // Split once at the first colon, dropping empty parts.
            QStringView parts[2];
            int partCount = 0;
            const qsizetype colon = piece.indexOf(u':');
            const QStringView head = colon < 0 ? piece : piece.first(colon);
            const QStringView tail = colon < 0 ? QStringView() : piece.sliced(colon + 1);
            if (!head.isEmpty())
                parts[partCount++] = head;
            if (colon >= 0 && !tail.isEmpty())
                parts[partCount++] = tail;
            // Only a piece with text on both sides of its first colon goes on, so "1:", ":2" and
            // "3" are malformed. Every entry failure, a bad number included, is reported as
            // malformed rather than notANumber.
            if (partCount != 2)
                throw VectorValue::ParseError::malformed();
            const std::optional<qint64> index = parseInt64Strict(trimmedOfSpacesAndTabs(parts[0]));
            const std::optional<double> value = parseDoubleStrict(trimmedOfSpacesAndTabs(parts[1]), DoubleSyntax::cLibrary);
            if (!index || !value)
                throw VectorValue::ParseError::malformed();
            // Indices are not checked against the count, and duplicates stay in written order.
            entries.append({*index, *value});
        }
    }
    // This check comes after the entries, so a malformed entry wins over a mismatch.
    if (expectedDimensions && *expectedDimensions != *dimensions)
        throw VectorValue::ParseError::dimensionMismatch(*expectedDimensions, *dimensions);
    return VectorValue(VectorValue::Sparse{*dimensions, entries});
}

} // namespace

bool VectorValue::Dense::operator==(const Dense &other) const
{
    // The four-iterator form makes lists of different lengths unequal; each pair of elements
    // compares with double ==.
    return std::equal(components.begin(), components.end(), other.components.begin(), other.components.end());
}

bool VectorValue::Sparse::operator==(const Sparse &other) const
{
    // Entries compare pairwise in stored order, so the same entries written in another order make
    // two values unequal.
    return dimensions == other.dimensions
        && std::equal(entries.begin(), entries.end(), other.entries.begin(), other.entries.end());
}

// The constructor is private. The factories below leave the unused text and counts empty or zero,
// so operator== in effect compares only what a kind carries.
VectorValue::ParseError::ParseError(Kind kind, const QString &componentText, qint64 expected, qint64 found)
    : m_kind(kind), m_componentText(componentText), m_expected(expected), m_found(found)
{
}

VectorValue::ParseError VectorValue::ParseError::notANumber(const QString &componentText)
{
    return ParseError(Kind::notANumber, componentText, 0, 0);
}

VectorValue::ParseError VectorValue::ParseError::dimensionMismatch(qint64 expected, qint64 found)
{
    return ParseError(Kind::dimensionMismatch, QString(), expected, found);
}

VectorValue::ParseError VectorValue::ParseError::malformed()
{
    return ParseError(Kind::malformed, QString(), 0, 0);
}

VectorValue::ParseError VectorValue::ParseError::empty()
{
    return ParseError(Kind::empty, QString(), 0, 0);
}

QString VectorValue::ParseError::text() const
{
    switch (m_kind) {
    case Kind::notANumber:
        // A component a"b prints as notANumber("a\"b").
        return QStringLiteral("notANumber(") + quotedForText(m_componentText) + u')';
    case Kind::dimensionMismatch:
        return QStringLiteral("dimensionMismatch(expected: %1, found: %2)").arg(m_expected).arg(m_found);
    case Kind::malformed:
        return QStringLiteral("malformed");
    case Kind::empty:
        return QStringLiteral("empty");
    }
    // Reached only for a value outside the four kinds.
    return QString();
}

QString VectorValue::ParseError::userDescription() const
{
    return QStringLiteral("Invalid vector: ") + text();
}

bool VectorValue::ParseError::operator==(const ParseError &other) const
{
    return m_kind == other.m_kind && m_componentText == other.m_componentText && m_expected == other.m_expected
        && m_found == other.m_found;
}

VectorValue VectorValue::parse(QStringView text, std::optional<qint64> expectedDimensions)
{
    // QStringView::trimmed() drops any Unicode white space around the text, while the pieces
    // inside are trimmed of spaces and tabs only.
    const QStringView trimmed = text.trimmed();
    if (trimmed.isEmpty())
        throw ParseError::empty();
    if (trimmed.startsWith(u'['))
        return parseDense(trimmed, expectedDimensions);
    if (trimmed.startsWith(u'{'))
        return parseSparse(trimmed, expectedDimensions);
    throw ParseError::malformed();
}

qint64 VectorValue::dimensions() const
{
    if (const auto *sparse = std::get_if<Sparse>(&m_form))
        return sparse->dimensions;
    return std::get<Dense>(m_form).components.size();
}

QString VectorValue::pgLiteral() const
{
    // Sparse entries are written in stored order, with duplicates and out-of-range indices kept,
    // so the literal gives back what was read.
    if (const auto *sparse = std::get_if<Sparse>(&m_form)) {
        QString out = QStringLiteral("{");
        for (qsizetype i = 0; i < sparse->entries.size(); ++i) {
            if (i > 0)
                out += u',';
            out += QString::number(sparse->entries[i].index) + u':' + formatDouble(sparse->entries[i].value);
        }
        return out + QStringLiteral("}/") + QString::number(sparse->dimensions);
    }
    const QList<double> &components = std::get<Dense>(m_form).components;
    return u'[' + joinNumbers(components, components.size(), QStringLiteral(",")) + u']';
}

std::optional<QList<double>> VectorValue::denseValues() const
{
    const auto *sparse = std::get_if<Sparse>(&m_form);
    if (!sparse)
        return std::get<Dense>(m_form).components;
    // These are the two limits that denseUnavailableReason() explains. A count of 0 gives an empty
    // list.
    if (sparse->dimensions < 0 || sparse->dimensions > maxDenseComponents)
        return std::nullopt;
    QList<double> values(sparse->dimensions, 0.0);
    // For example, count 3 with entries 2:1.5, 5:9 and 2:4 gives [0,4,0]: index 5 falls outside
    // 1..3, and the later entry for 2 overwrites the first.
    for (const SparseEntry &entry : sparse->entries)
        if (entry.index >= 1 && entry.index <= sparse->dimensions)
            values[entry.index - 1] = entry.value;
    return values;
}

std::optional<QString> VectorValue::jsonArray() const
{
    const std::optional<QList<double>> values = denseValues();
    if (!values)
        return std::nullopt;
    // Uses the same "," joining as a dense pgLiteral(), so for a dense value both texts match.
    return u'[' + joinNumbers(*values, values->size(), QStringLiteral(",")) + u']';
}

QString VectorValue::denseUnavailableReason() const
{
    const auto *sparse = std::get_if<Sparse>(&m_form);
    if (!sparse)
        return QString();
    if (sparse->dimensions < 0)
        return QStringLiteral("The sparse vector declares a negative dimension count (%1), so it has no dense form.")
            .arg(sparse->dimensions);
    if (sparse->dimensions > maxDenseComponents)
        return QStringLiteral("The sparse vector declares %1 dimensions; the dense form is limited to %2.")
            .arg(sparse->dimensions)
            .arg(maxDenseComponents);
    return QString();
}

QString VectorValue::preview(qint64 maxComponents) const
{
    // A sparse value never lists its entries, whatever maxComponents is.
    if (const auto *sparse = std::get_if<Sparse>(&m_form))
        return QStringLiteral("sparse, ") + QString::number(sparse->dimensions) + QStringLiteral(" dims");
    const QList<double> &components = std::get<Dense>(m_form).components;
    // A negative maxComponents shows no components. One at or above the size shows them all,
    // without the ellipsis.
    const qsizetype shown = qBound<qsizetype>(0, maxComponents, components.size());
    QString out = u'[' + joinNumbers(components, shown, QStringLiteral(", "));
    if (components.size() > shown)
        out += QStringLiteral(", \u2026");
    return out + QStringLiteral("] \u00b7 ") + QString::number(components.size()) + QStringLiteral(" dims");
}

namespace {

struct MetricInfo
{
    VectorMetric metric;
    const char16_t *label;
    const char16_t *sqlOperator;
    const char16_t *operatorClassSuffix; // after the type prefix; whole name for bit metrics
};

// infoOf() indexes this table by the enum's integer value, so the rows must stay in the enum's
// order. A new metric needs its row at the matching position and its place in allVectorMetrics().
constexpr MetricInfo kMetrics[] = {
    {VectorMetric::l2, u"L2 distance", u"<->", u"_l2_ops"},
    {VectorMetric::innerProduct, u"Negative inner product", u"<#>", u"_ip_ops"},
    {VectorMetric::cosine, u"Cosine distance", u"<=>", u"_cosine_ops"},
    {VectorMetric::l1, u"L1 distance", u"<+>", u"_l1_ops"},
    {VectorMetric::hamming, u"Hamming distance", u"<~>", u"bit_hamming_ops"},
    {VectorMetric::jaccard, u"Jaccard distance", u"<%>", u"bit_jaccard_ops"},
};

const MetricInfo &infoOf(VectorMetric metric)
{
    return kMetrics[static_cast<int>(metric)];
}

} // namespace

QString toText(VectorMetric metric)
{
    return QString::fromUtf16(infoOf(metric).label);
}

std::optional<VectorMetric> vectorMetricFromText(QStringView text)
{
    // Compares each label case-sensitively, in table order, and returns the first exact match.
    for (const MetricInfo &info : kMetrics)
        if (text == QStringView(info.label))
            return info.metric;
    return std::nullopt;
}

const QList<VectorMetric> &allVectorMetrics()
{
    static const QList<VectorMetric> all = {VectorMetric::l2,      VectorMetric::innerProduct, VectorMetric::cosine,
                                            VectorMetric::l1,      VectorMetric::hamming,      VectorMetric::jaccard};
    return all;
}

size_t qHash(VectorMetric metric, size_t seed)
{
    // Hashes the enum's integer value with the given seed.
    return ::qHash(static_cast<int>(metric), seed);
}

QString sqlOperator(VectorMetric metric)
{
    return QString::fromUtf16(infoOf(metric).sqlOperator);
}

QList<VectorMetric> vectorMetricsForType(QStringView typeName, bool pgvectorSupportsExtended)
{
    // This is a case-sensitive prefix test, so "bit(8)" is a bit type. Any name not starting with
    // "bit", such as "BIT", gets the float metrics.
    if (typeName.startsWith(QLatin1StringView("bit"))) {
        if (pgvectorSupportsExtended)
            return {VectorMetric::hamming, VectorMetric::jaccard};
        return {};
    }
    QList<VectorMetric> metrics = {VectorMetric::l2, VectorMetric::innerProduct, VectorMetric::cosine};
    if (pgvectorSupportsExtended)
        metrics.append(VectorMetric::l1);
    return metrics;
}

QString operatorClass(VectorMetric metric, QStringView typeName)
{
    const QString suffix = QString::fromUtf16(infoOf(metric).operatorClassSuffix);
    // Bit metrics name their whole operator class, whatever the type.
    if (metric == VectorMetric::hamming || metric == VectorMetric::jaccard)
        return suffix;
    QString prefix = QStringLiteral("vector");
    // Other metrics take their prefix from the start of the type name, with "vector" for anything
    // unrecognised. Cosine on "halfvec(3)" gives "halfvec_cosine_ops", and l2 on "bit(8)" gives
    // "bit_l2_ops".
    if (typeName.startsWith(QLatin1StringView("halfvec")))
        prefix = QStringLiteral("halfvec");
    else if (typeName.startsWith(QLatin1StringView("sparsevec")))
        prefix = QStringLiteral("sparsevec");
    else if (typeName.startsWith(QLatin1StringView("bit")))
        prefix = QStringLiteral("bit");
    return prefix + suffix;
}

} // namespace varn
