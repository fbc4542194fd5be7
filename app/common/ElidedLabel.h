#pragma once

#include <QLabel>
#include <QString>

namespace varn {

// A wrapped text of at most so many lines. A longer text ends its last
// visible line with "…"; the whole text is the tool tip and is what a copy
// of the selection gives.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(int maximumLines, QWidget *parent = nullptr);

    const QString &fullText() const { return m_fullText; }
    void setFullText(const QString &text);
    // Whether the shown text is shorter than the whole text.
    bool isElided() const { return text() != m_fullText; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The text as shown in `lines` lines of `width` pixels.
    static QString elided(const QString &text, const QFont &font, int width, int lines);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void updateShownText();

    int m_maximumLines;
    QString m_fullText;
};

} // namespace varn
