#pragma once

#include <QKeySequence>
#include <QString>

namespace varn {

// The keys of "Execute All" and "Execute Selection or Current Statement":
// the menu commands use them, and screens that name them show the same keys.
QKeySequence executeAllShortcut();
QKeySequence executeCurrentShortcut();
// A key sequence as this platform writes it in menus ("Ctrl+R").
QString shortcutText(const QKeySequence &keys);

} // namespace varn
