#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringList>

namespace varn {

// Icons for the symbol names the screens use ("tablecells", "folder",
// "circle.fill", ...). Without a tint the icon theme's matching icon is
// used when the theme has one; otherwise, and always with a tint, the
// symbol is drawn here, in the tint or in the palette's text colour, at any
// size. An unknown name gives a null icon.
QIcon symbolIcon(const QString &symbol, const QColor &tint = QColor());

// The names symbolIcon() can draw.
const QStringList &knownSymbols();

} // namespace varn
