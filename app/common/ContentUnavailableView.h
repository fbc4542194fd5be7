#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace varn {

// Stands in the middle of an empty screen: a large faint symbol, a title
// and a line that says what to do.
class ContentUnavailableView : public QWidget
{
    Q_OBJECT

public:
    ContentUnavailableView(const QString &title, const QString &symbol, const QString &description,
                           QWidget *parent = nullptr);

    QString title() const;
    const QString &symbol() const { return m_symbol; }
    QString description() const;

private:
    QLabel *m_icon;
    QLabel *m_title;
    QLabel *m_description;
    QString m_symbol;
};

} // namespace varn
