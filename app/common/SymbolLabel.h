#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

namespace varn {

// A text with a symbol before it, both in one colour when a colour is set
// (otherwise the palette's). The text is shown as plain text, never as
// markup.
class SymbolLabel : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(QString symbol READ symbol WRITE setSymbol)

public:
    explicit SymbolLabel(QWidget *parent = nullptr);
    SymbolLabel(const QString &text, const QString &symbol, QWidget *parent = nullptr);

    QString text() const;
    void setText(const QString &text);
    const QString &symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    // An invalid colour goes back to the palette's.
    const QColor &color() const { return m_color; }
    void setColor(const QColor &color);

protected:
    void changeEvent(QEvent *event) override;

private:
    void updateIcon();

    QLabel *m_icon;
    QLabel *m_text;
    QString m_symbol;
    QColor m_color;
};

} // namespace varn
