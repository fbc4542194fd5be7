/*
 * Tests parsing and rendering of vector values in the dense "[a,b]" and sparse
 * "{index:value}/dimensions" text forms, and the vector metric helpers. A shared parse table runs
 * once as it is and once while a `GermanLocale` object is alive, and each row must give the same
 * result both times. Every row expects either a value or a specific `ParseError`; `expectParses`
 * checks which one arrives and compares dense components with NaN-aware equality. Further tests
 * fix error texts, literal, JSON and preview renderings, the dense-form size cap, equality rules,
 * and the metric labels, operators, per-type metric lists and operator class names.
 */
#include "GermanLocale.h"
#include "data/VectorValue.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <variant>

using namespace varn;
using ParseError = VectorValue::ParseError;

namespace {

// Expected value for the infinity words and for an overflowing sparse value, which is kept as
// infinity.
constexpr double inf = std::numeric_limits<double>::infinity();

// Wraps a component list in the dense form.
VectorValue dense(QList<double> components)
{
    return VectorValue(VectorValue::Dense{components});
}

// Wraps a dimension count and entries in the sparse form; entries keep their order.
VectorValue sparse(qint64 dimensions, QList<VectorValue::SparseEntry> entries)
{
    return VectorValue(VectorValue::Sparse{dimensions, entries});
}

// One parse row: the input text, an optional dimension count passed to `parse`, and either the
// value or the error that must result.
struct ParseCase
{
    const char *name;
    QString text;
    // When set, `parse` compares it with the count found; "[1,2,3]" with 4 throws
    // dimensionMismatch(4, 3).
    std::optional<qint64> expected;
    std::variant<VectorValue, ParseError> result;
};

// Rules the rows fix. Dense items are cut at commas, and spaces and tabs around an item are
// allowed, but each item must read wholly as a finite number. So "[1,\n2]" reports "\n2" and
// "[1,5;2]" reports "5;2". Sparse entries keep their order, duplicates and out-of-range indices,
// and empty pieces are dropped. The dimension count after the slash must be an integer that fits,
// with a sign allowed but no blank.
QList<ParseCase> parseCases()
{
    return {
        {"dense", "[1,2.5,-3]", std::nullopt, dense({1, 2.5, -3})},
        {"dense with blanks and line breaks around", " \n[ 1 ,\t2 ]\n ", std::nullopt, dense({1, 2})},
        {"dense with matching dimensions", "[1,2,3]", 3, dense({1, 2, 3})},
        {"dense with other dimensions", "[1,2,3]", 4, ParseError::dimensionMismatch(4, 3)},
        {"words for infinity and NaN", "[Infinity,-inf,NaN]", std::nullopt, dense({inf, -inf, std::nan("")})},
        {"exponent and hexadecimal", "[1e3,0x10,-.5]", std::nullopt, dense({1000, 16, -0.5})},
        {"overflow", "[1,1e999]", std::nullopt, ParseError::notANumber("1e999")},
        {"nan with payload", "[nan(1)]", std::nullopt, ParseError::notANumber("nan(1)")},
        {"decimal comma", "[1,5;2]", std::nullopt, ParseError::notANumber("5;2")},
        {"word", "[1, abc ]", std::nullopt, ParseError::notANumber("abc")},
        {"missing item", "[1,,2]", std::nullopt, ParseError::notANumber("")},
        {"only a blank", "[ ]", std::nullopt, ParseError::notANumber("")},
        {"line break inside an item", "[1,\n2]", std::nullopt, ParseError::notANumber("\n2")},
        {"empty brackets", "[]", std::nullopt, ParseError::empty()},
        {"blank text", " \n\t", std::nullopt, ParseError::empty()},
        {"unclosed bracket", "[1,2", std::nullopt, ParseError::malformed()},
        {"lone bracket", "[", std::nullopt, ParseError::malformed()},
        {"neither form", "1,2,3", std::nullopt, ParseError::malformed()},
        {"sparse", "{1:0.5,3:2}/5", std::nullopt, sparse(5, {{1, 0.5}, {3, 2}})},
        {"sparse with blanks", "{ 1 : 0.5 , 3:2 }/5", 5, sparse(5, {{1, 0.5}, {3, 2}})},
        {"sparse empty body", "{}/3", std::nullopt, sparse(3, {})},
        {"sparse blank body", "{ \t}/3", std::nullopt, sparse(3, {})},
        {"sparse empty pieces dropped", "{,1:1,,}/2", std::nullopt, sparse(2, {{1, 1}})},
        {"sparse keeps order, duplicates and out-of-range", "{3:1,0:2,3:4,9:5}/3", std::nullopt,
         sparse(3, {{3, 1}, {0, 2}, {3, 4}, {9, 5}})},
        {"sparse accepts an overflowing value", "{1:1e999}/1", std::nullopt, sparse(1, {{1, inf}})},
        {"sparse signed dimensions", "{}/-4", std::nullopt, sparse(-4, {})},
        {"sparse plus sign", "{1:1}/+2", std::nullopt, sparse(2, {{1, 1}})},
        {"sparse huge dimensions", "{}/2000000000", std::nullopt, sparse(2000000000, {})},
        {"sparse other dimensions", "{1:1}/5", 4, ParseError::dimensionMismatch(4, 5)},
        {"sparse entry without colon", "{1}/3", std::nullopt, ParseError::malformed()},
        {"sparse entry with two colons", "{1:2:3}/3", std::nullopt, ParseError::malformed()},
        {"sparse entry with empty value", "{1:}/3", std::nullopt, ParseError::malformed()},
        {"sparse fractional index", "{1.5:2}/3", std::nullopt, ParseError::malformed()},
        {"sparse bad value", "{1:x}/3", std::nullopt, ParseError::malformed()},
        {"sparse blank after slash", "{1:1}/ 3", std::nullopt, ParseError::malformed()},
        {"sparse nothing after slash", "{1:1}/", std::nullopt, ParseError::malformed()},
        {"sparse dimension overflow", "{}/99999999999999999999", std::nullopt, ParseError::malformed()},
        {"sparse without slash", "{1:1}", std::nullopt, ParseError::malformed()},
        {"sparse slash before brace", "{1:1/3}", std::nullopt, ParseError::malformed()},
    };
}

void expectParses(const ParseCase &c)
{
    SCOPED_TRACE(c.name);
    // Value expected: any thrown `ParseError` becomes a failure that shows its text.
    if (const auto *wantedValue = std::get_if<VectorValue>(&c.result)) {
        try {
            const VectorValue value = VectorValue::parse(c.text, c.expected);
            // NaN never equals itself: dense components compare as "same or both NaN".
            if (!value.isSparse() && !wantedValue->isSparse()) {
                const auto &got = std::get<VectorValue::Dense>(value.form()).components;
                const auto &want = std::get<VectorValue::Dense>(wantedValue->form()).components;
                // Asserting the size first keeps the loop from indexing past the shorter list.
                ASSERT_EQ(got.size(), want.size());
                for (qsizetype i = 0; i < got.size(); ++i)
                    EXPECT_TRUE(got[i] == want[i] || (std::isnan(got[i]) && std::isnan(want[i])))
                        << "component " << i << ": " << got[i];
            } else {
                // Sparse results, and any mix of forms, use the value's own equality; a failure
                // prints the parsed literal.
                EXPECT_TRUE(value == *wantedValue) << value.pgLiteral().toStdString();
            }
        } catch (const ParseError &error) {
            ADD_FAILURE() << "threw " << error.text().toStdString();
        }
        return;
    }
    // Error expected: a returned value is a failure printed as its literal, and a thrown error
    // must equal the wanted one, arguments included.
    const ParseError &wantedError = std::get<ParseError>(c.result);
    try {
        const VectorValue value = VectorValue::parse(c.text, c.expected);
        ADD_FAILURE() << "parsed as " << value.pgLiteral().toStdString();
    } catch (const ParseError &error) {
        EXPECT_EQ(error, wantedError) << error.text().toStdString() << " instead of "
                                      << wantedError.text().toStdString();
    }
}

TEST(VectorValue, ParseTable)
{
    for (const ParseCase &c : parseCases())
        expectParses(c);
}

TEST(VectorValue, ParseTableUnderAGermanLocale)
{
    // The guard lives to the end of the test, so the whole table runs while it exists.
    const varn::testing::GermanLocale german;
    for (const ParseCase &c : parseCases())
        expectParses(c);
}

// `text()` gives the error kind followed by its arguments, with a string argument quoted and any
// quote or backslash in it escaped by a backslash. `userDescription` prefixes "Invalid vector: ".
// Equality compares kind and arguments in order.
TEST(VectorValue, ErrorTexts)
{
    EXPECT_EQ(ParseError::notANumber("abc").text(), "notANumber(\"abc\")");
    EXPECT_EQ(ParseError::notANumber("a\"b\\").text(), "notANumber(\"a\\\"b\\\\\")");
    EXPECT_EQ(ParseError::dimensionMismatch(3, 2).text(), "dimensionMismatch(expected: 3, found: 2)");
    EXPECT_EQ(ParseError::malformed().text(), "malformed");
    EXPECT_EQ(ParseError::empty().text(), "empty");
    EXPECT_EQ(ParseError::dimensionMismatch(3, 2).userDescription(),
              "Invalid vector: dimensionMismatch(expected: 3, found: 2)");
    EXPECT_FALSE(ParseError::malformed() == ParseError::empty());
    EXPECT_FALSE(ParseError::dimensionMismatch(3, 2) == ParseError::dimensionMismatch(2, 3));
}

// One rendering row: the value and its expected dimension count, literal, JSON array and preview.
struct RenderCase
{
    const char *name;
    VectorValue value;
    qint64 dimensions;
    QString literal;
    // `nullopt` means no dense form exists; a null string marks the case at the cap, which is
    // checked by size only.
    std::optional<QString> json;
    QString preview; // with at most two components
};

TEST(VectorValue, Renderings)
{
    // Literals print numbers in short form (2.0 as 2, 1e15 as 1e+15, -0.0 as -0) and sparse
    // entries as given. The dense expansion uses 1-based indices, skips out-of-range ones and lets
    // a later duplicate win. So entries 3:1.5, 0:9, 1:2, 3:2 and 5:7 over 4 dimensions give
    // [2,0,2,0]. There is no dense form above `maxDenseComponents` or for a negative count.
    const QList<RenderCase> cases = {
        {"integral components", dense({2.0, 0.25, -3}), 3, "[2,0.25,-3]", "[2,0.25,-3]", "[2, 0.25, …] · 3 dims"},
        {"short dense", dense({1e15, -0.0}), 2, "[1e+15,-0]", "[1e+15,-0]", "[1e+15, -0] · 2 dims"},
        {"sparse", sparse(4, {{3, 1.5}, {0, 9}, {1, 2}, {3, 2.0}, {5, 7}}), 4, "{3:1.5,0:9,1:2,3:2,5:7}/4",
         "[2,0,2,0]", "sparse, 4 dims"},
        {"sparse without entries", sparse(3, {}), 3, "{}/3", "[0,0,0]", "sparse, 3 dims"},
        {"sparse of no dimensions", sparse(0, {}), 0, "{}/0", "[]", "sparse, 0 dims"},
        {"sparse at the dense cap", sparse(VectorValue::maxDenseComponents, {}), VectorValue::maxDenseComponents,
         "{}/1000000", QString(), "sparse, 1000000 dims"},
        {"sparse above the dense cap", sparse(2000000000, {{1, 1}}), 2000000000, "{1:1}/2000000000", std::nullopt,
         "sparse, 2000000000 dims"},
        {"sparse with negative dimensions", sparse(-2, {{1, 1}}), -2, "{1:1}/-2", std::nullopt, "sparse, -2 dims"},
    };
    for (const RenderCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.dimensions(), c.dimensions);
        EXPECT_EQ(c.value.pgLiteral(), c.literal);
        EXPECT_EQ(c.value.preview(2), c.preview);
        const std::optional<QString> json = c.value.jsonArray();
        // At the cap the JSON holds one million zeros, one fewer commas and two brackets: 2 ×
        // 1000000 + 1 characters.
        if (c.json && c.json->isNull()) {
            // At the cap the dense form still exists.
            ASSERT_TRUE(json);
            EXPECT_EQ(json->size(), 2 * VectorValue::maxDenseComponents + 1);
            EXPECT_TRUE(c.value.denseUnavailableReason().isEmpty());
        } else {
            EXPECT_EQ(json, c.json);
            // `denseValues` exists, and `denseUnavailableReason` is empty, exactly when a JSON
            // array does.
            EXPECT_EQ(c.value.denseValues().has_value(), c.json.has_value());
            EXPECT_EQ(c.value.denseUnavailableReason().isEmpty(), c.json.has_value());
        }
        // The literal reads back as the same value.
        EXPECT_TRUE(VectorValue::parse(c.value.pgLiteral()) == c.value);
    }
    // Previews list at most the requested number of components and add "…" only when some are left
    // out, so a count of 0 gives "[, …]" and any count of 3 or more lists all three.
    EXPECT_EQ(dense({1, 2, 3}).preview(0), "[, …] · 3 dims");
    EXPECT_EQ(dense({1, 2, 3}).preview(3), "[1, 2, 3] · 3 dims");
    EXPECT_EQ(dense({1, 2, 3}).preview(10), "[1, 2, 3] · 3 dims");
    EXPECT_EQ(sparse(2000000000, {}).denseUnavailableReason(),
              "The sparse vector declares 2000000000 dimensions; the dense form is limited to 1000000.");
}

// Components compare with ==, so 0.0 equals -0.0 and NaN never equals, not even for a copy sharing
// the same list. A dense value never equals a sparse one with the same values. Sparse values
// compare dimensions and entries in order.
TEST(VectorValue, Equality)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(dense({1, 0.0}) == dense({1, -0.0}));
    EXPECT_FALSE(dense({nan}) == dense({nan}));
    const VectorValue withNaN = dense({1, nan});
    const VectorValue copy = withNaN; // shares its list
    EXPECT_FALSE(copy == withNaN);
    EXPECT_FALSE(sparse(1, {{1, nan}}) == sparse(1, {{1, nan}}));
    EXPECT_FALSE(dense({1, 2}) == dense({1, 2, 0}));
    EXPECT_FALSE(dense({0, 0}) == sparse(2, {}));
    EXPECT_TRUE(sparse(3, {{1, 1}}) == sparse(3, {{1, 1}}));
    EXPECT_FALSE(sparse(3, {{1, 1}}) == sparse(4, {{1, 1}}));
    EXPECT_FALSE(sparse(3, {{1, 1}, {2, 2}}) == sparse(3, {{2, 2}, {1, 1}}));
}

// The metric list order fixes the order of labels and operators. Reading a label back needs the
// exact, case-sensitive label.
TEST(VectorMetric, LabelsOperatorsAndOrder)
{
    const QList<VectorMetric> all = {VectorMetric::l2,      VectorMetric::innerProduct, VectorMetric::cosine,
                                     VectorMetric::l1,      VectorMetric::hamming,      VectorMetric::jaccard};
    EXPECT_EQ(allVectorMetrics(), all);
    const QStringList labels = {"L2 distance",      "Negative inner product", "Cosine distance",
                                "L1 distance",      "Hamming distance",       "Jaccard distance"};
    const QStringList operators = {"<->", "<#>", "<=>", "<+>", "<~>", "<%>"};
    for (qsizetype i = 0; i < all.size(); ++i) {
        EXPECT_EQ(toText(all[i]), labels[i]);
        EXPECT_EQ(sqlOperator(all[i]), operators[i]);
        EXPECT_EQ(vectorMetricFromText(labels[i]), all[i]);
    }
    EXPECT_EQ(vectorMetricFromText(u"l2"), std::nullopt);
    EXPECT_EQ(vectorMetricFromText(u"L2 Distance"), std::nullopt);
}

// Only a leading "bit" makes a type a bit type; bit types get Hamming and Jaccard with the flag
// set and nothing without it. Other types get L2, inner product and cosine, plus L1 with the flag
// set.
TEST(VectorMetric, MetricsForColumnTypes)
{
    using L = QList<VectorMetric>;
    EXPECT_EQ(vectorMetricsForType(u"bit(8)", false), L{});
    EXPECT_EQ(vectorMetricsForType(u"bit(8)", true), (L{VectorMetric::hamming, VectorMetric::jaccard}));
    EXPECT_EQ(vectorMetricsForType(u"vector(3)", false),
              (L{VectorMetric::l2, VectorMetric::innerProduct, VectorMetric::cosine}));
    EXPECT_EQ(vectorMetricsForType(u"vector(3)", true),
              (L{VectorMetric::l2, VectorMetric::innerProduct, VectorMetric::cosine, VectorMetric::l1}));
    EXPECT_EQ(vectorMetricsForType(u"halfvec", true).size(), 4);
    EXPECT_EQ(vectorMetricsForType(u"varbit", true).size(), 4) << "only a leading \"bit\" counts";
}

// The class name's prefix comes from the type name without its modifier, and an unknown type falls
// back to vector. Hamming and Jaccard always use the bit classes, whatever the column type.
TEST(VectorMetric, OperatorClasses)
{
    struct Case
    {
        VectorMetric metric;
        const char16_t *typeName;
        const char *expected;
    };
    const Case cases[] = {
        {VectorMetric::l2, u"vector(3)", "vector_l2_ops"},
        {VectorMetric::innerProduct, u"vector", "vector_ip_ops"},
        {VectorMetric::cosine, u"halfvec(16)", "halfvec_cosine_ops"},
        {VectorMetric::l1, u"halfvec", "halfvec_l1_ops"},
        {VectorMetric::innerProduct, u"sparsevec(1000)", "sparsevec_ip_ops"},
        {VectorMetric::l2, u"bit(8)", "bit_l2_ops"},
        {VectorMetric::cosine, u"public.embedding", "vector_cosine_ops"},
        {VectorMetric::hamming, u"bit(8)", "bit_hamming_ops"},
        {VectorMetric::hamming, u"vector(3)", "bit_hamming_ops"},
        {VectorMetric::jaccard, u"halfvec", "bit_jaccard_ops"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(operatorClass(c.metric, c.typeName), QString::fromUtf8(c.expected)) << c.expected;
}

} // namespace
