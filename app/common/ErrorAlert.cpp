/*
 * Holds at most one message box in m_box, parented to the window. show() with a text opens the box
 * or replaces its text. show() with nothing closes it quietly. The QPointer turns m_box null if
 * the box is destroyed elsewhere.
 */
#include "common/ErrorAlert.h"

#include <QMessageBox>
#include <QWidget>

namespace varn {

ErrorAlert::ErrorAlert(QWidget *window, QString objectName, QString title)
    : QObject(window)
    , m_window(window)
    , m_objectName(std::move(objectName))
    , m_title(std::move(title))
{
}

void ErrorAlert::show(const std::optional<QString> &error)
{
    if (!error) {
        if (m_box) {
            // Cleared elsewhere: the alert goes without clearing it again.
            QMessageBox *box = m_box;
            m_box = nullptr;
            // Disconnected before closing, so the finished signal from this close does not reach
            // closedByUser() and emit dismissed().
            box->disconnect(this);
            box->close();
            box->deleteLater();
        }
        return;
    }
    if (m_box) {
        m_box->setText(*error);
        return;
    }
    m_box = new QMessageBox(m_window);
    m_box->setObjectName(m_objectName);
    m_box->setIcon(QMessageBox::Warning);
    m_box->setWindowTitle(m_title);
    m_box->setTextFormat(Qt::PlainText);
    m_box->setText(*error);
    m_box->addButton(tr("OK"), QMessageBox::RejectRole);
    m_box->setWindowModality(Qt::WindowModal);
    connect(m_box, &QMessageBox::finished, this, &ErrorAlert::closedByUser);
    // open() returns at once; the user's answer arrives through finished.
    m_box->open();
}

void ErrorAlert::closedByUser()
{
    if (m_box) {
        m_box->deleteLater();
        m_box = nullptr;
    }
    emit dismissed();
}

} // namespace varn
