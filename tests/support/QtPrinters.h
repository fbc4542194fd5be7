#pragma once

// GoogleTest printers for Qt types, so failure messages show the text
// instead of the object's bytes.

#include <QString>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
