#pragma once

#include <QStringList>
#include <QStringView>

namespace varn {

// Splits PostgreSQL array text ("{a,\"b,c\"}") into its element texts.
class PGTextArray
{
public:
    PGTextArray() = delete;

    // Top-level elements with their quoting removed. Nested arrays stay as
    // their own text ("{{1,2},{3,4}}" gives "{1,2}" and "{3,4}"), a lower
    // bound decoration ("[0:1]=") is ignored, and an unquoted NULL is the
    // text NULL. Text that is not an array in braces gives no elements.
    static QStringList parse(QStringView text);
};

} // namespace varn
