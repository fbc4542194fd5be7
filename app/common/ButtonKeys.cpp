#include "common/ButtonKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace varn {

void ButtonKeys::install()
{
    static QPointer<ButtonKeys> installed;
    if (installed)
        return;
    installed = new ButtonKeys(qApp);
    qApp->installEventFilter(installed);
}

bool ButtonKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    // Enter on the keypad comes with the keypad modifier; Ctrl+Return and
    // the like stay with whoever binds them.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    // Check boxes and radio buttons keep Qt's rule: Return there is meant
    // for the default button.
    auto *button = qobject_cast<QAbstractButton *>(watched);
    if (!button || !(qobject_cast<QPushButton *>(button) || qobject_cast<QToolButton *>(button)))
        return false;
    if (!button->hasFocus() || !button->isEnabled())
        return false;
    // A held key presses once, as a held Space does.
    if (!key->isAutoRepeat())
        button->click();
    key->accept();
    return true;
}

} // namespace varn
