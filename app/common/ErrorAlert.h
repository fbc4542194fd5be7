#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QMessageBox;
class QWidget;

namespace varn {

// A window-modal alert that follows a model's error text: it opens when an
// error appears, takes a newer text in place, and goes without a word when
// the error is cleared elsewhere. Closing it by hand emits dismissed(), on
// which the owner clears the error.
class ErrorAlert : public QObject
{
    Q_OBJECT

public:
    ErrorAlert(QWidget *window, QString objectName, QString title);

    void show(const std::optional<QString> &error);
    QMessageBox *box() const { return m_box; }

signals:
    void dismissed();

private:
    void closedByUser();

    QWidget *m_window;
    QString m_objectName;
    QString m_title;
    QPointer<QMessageBox> m_box;
};

} // namespace varn
