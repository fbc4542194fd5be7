#pragma once

#include <QObject>

namespace varn {

// Return and Enter press the focused push or tool button, as Space does:
// on this platform a button that has the keyboard focus takes Return.
// Qt leaves that key to a dialog's default button, and outside a dialog to
// whatever holds the button, so a Tab to Cancel and a Return would still
// export, insert or connect. Return in a text field or another control is
// left alone and reaches the default button as before. One filter on the
// application serves every window and sheet.
class ButtonKeys : public QObject
{
    Q_OBJECT
public:
    // Once per process; later calls do nothing.
    static void install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};

} // namespace varn
