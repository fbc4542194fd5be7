#pragma once

#include "core/Error.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>
#include <variant>

namespace varn {

// A pgvector value as the server prints it: dense "[1,2,3]" (vector,
// halfvec) or sparse "{1:0.5,3:2}/5" (sparsevec), read from a cell or from
// what the user typed, and written back as a literal, a JSON array or a
// preview line.
class VectorValue
{
public:
    // Components compare as doubles: 0 equals -0 and NaN equals nothing.
    // (QList's own == compares doubles bit by bit and treats shared data as
    // equal.)
    struct Dense
    {
        QList<double> components;
        bool operator==(const Dense &other) const;
    };
    struct SparseEntry
    {
        qint64 index = 0; // 1-based as written; any value is kept
        double value = 0.0;
        bool operator==(const SparseEntry &) const = default;
    };
    struct Sparse
    {
        qint64 dimensions = 0; // as declared; any sign is kept
        QList<SparseEntry> entries; // in written order, duplicates included
        bool operator==(const Sparse &other) const;
    };
    using Form = std::variant<Dense, Sparse>;

    // Why a text is no vector. Thrown by parse(); the first problem found wins.
    class ParseError : public ErrorOf<ParseError>
    {
    public:
        enum class Kind { notANumber, dimensionMismatch, malformed, empty };

        static ParseError notANumber(const QString &componentText);
        static ParseError dimensionMismatch(qint64 expected, qint64 found);
        static ParseError malformed();
        static ParseError empty();

        Kind kind() const { return m_kind; }
        // The rejected component of notANumber, trimmed.
        const QString &componentText() const { return m_componentText; }
        // The counts of dimensionMismatch.
        qint64 expected() const { return m_expected; }
        qint64 found() const { return m_found; }

        // The case name with its values: notANumber("abc"),
        // dimensionMismatch(expected: 3, found: 2), malformed, empty.
        QString text() const;
        // "Invalid vector: " followed by text().
        QString userDescription() const override;

        bool operator==(const ParseError &other) const;

    private:
        ParseError(Kind kind, const QString &componentText, qint64 expected, qint64 found);

        Kind m_kind = Kind::malformed;
        QString m_componentText;
        qint64 m_expected = 0;
        qint64 m_found = 0;
    };

    // Sparse vectors with more declared dimensions than this (or a negative
    // count) have no dense or JSON form: expanding them could take gigabytes.
    static constexpr qint64 maxDenseComponents = 1'000'000;

    explicit VectorValue(Form form) : m_form(std::move(form)) {}

    // Reads the text (white space around it ignored). When expectedDimensions
    // is given, the dense component count or the declared sparse count must
    // equal it. Throws ParseError.
    static VectorValue parse(QStringView text, std::optional<qint64> expectedDimensions = std::nullopt);

    const Form &form() const { return m_form; }
    bool isSparse() const { return std::holds_alternative<Sparse>(m_form); }

    // The component count of a dense value, the declared count of a sparse one.
    qint64 dimensions() const;
    // pgvector text without blanks: "[1,2.5]" or "{1:2,3:0.5}/5"; never
    // contains a quote character.
    QString pgLiteral() const;
    // The components as a dense list: a sparse value expanded to its declared
    // count with zeros (entries outside 1..count ignored, a later entry for
    // the same index wins). None above maxDenseComponents or for a negative
    // count; denseUnavailableReason() then says why.
    std::optional<QList<double>> denseValues() const;
    // "[" + the dense components joined by "," + "]"; none when denseValues() is.
    std::optional<QString> jsonArray() const;
    // Empty when the dense form exists, otherwise a sentence for the user.
    QString denseUnavailableReason() const;
    // One line: "sparse, 5 dims", or "[1, 2, …] · 3 dims" showing at most
    // maxComponents components.
    QString preview(qint64 maxComponents) const;

    bool operator==(const VectorValue &) const = default;

private:
    Form m_form;
};

// The distance metrics of the nearest-neighbour search. The text is the
// metric's label and identity.
enum class VectorMetric { l2, innerProduct, cosine, l1, hamming, jaccard };

QString toText(VectorMetric metric);
// Exactly one of the six labels; anything else is none.
std::optional<VectorMetric> vectorMetricFromText(QStringView text);
// All metrics in picker order.
const QList<VectorMetric> &allVectorMetrics();
size_t qHash(VectorMetric metric, size_t seed = 0);

// The pgvector operator: "<->", "<#>", "<=>", "<+>", "<~>", "<%>".
QString sqlOperator(VectorMetric metric);
// The metrics offered for a column type: hamming (and jaccard with extended
// support) for bit types, none without it; l2, innerProduct, cosine (and l1
// with extended support) for every other type.
QList<VectorMetric> vectorMetricsForType(QStringView typeName, bool pgvectorSupportsExtended);
// The index operator class serving the metric on a column of the type:
// "<prefix>_l2_ops" and the like, or "bit_hamming_ops" / "bit_jaccard_ops".
// Only the start of the type name counts, so modifiers do not matter.
QString operatorClass(VectorMetric metric, QStringView typeName);

} // namespace varn
