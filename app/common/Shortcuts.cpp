#include "common/Shortcuts.h"

namespace varn {

// Qt::CTRL is the Command key on macOS, so these read as the usual Command
// shortcuts there.
QKeySequence executeAllShortcut()
{
    return QKeySequence(Qt::CTRL | Qt::Key_R);
}

QKeySequence executeCurrentShortcut()
{
    return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R);
}

QString shortcutText(const QKeySequence &keys)
{
    return keys.toString(QKeySequence::NativeText);
}

} // namespace varn
