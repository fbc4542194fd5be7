#pragma once

#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class QToolButton;

namespace varn {

// The find bar of a text view: searches as the user types, Return or the
// arrows go to the next or previous match (wrapping round), Escape closes it
// and gives the focus back to the text. A match becomes the text's
// selection. Case is ignored.
class FindBar : public QWidget
{
    Q_OBJECT

public:
    explicit FindBar(QPlainTextEdit *text, QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    // Shows the bar with its field focused and its text selected.
    void open();
    void close();
    bool findNext();
    bool findPrevious();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Direction { forward, backward, here };
    bool find(Direction direction);
    void showFound(bool found);

    QPlainTextEdit *const m_text;
    QLineEdit *const m_field;
    QToolButton *const m_previous;
    QToolButton *const m_next;
};

} // namespace varn
