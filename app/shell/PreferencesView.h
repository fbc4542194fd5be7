#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;

namespace varn {

// The Settings window's form: the three user settings, written as soon as a
// control changes (no Save, no Cancel). It follows changes made elsewhere,
// so two views of a setting never disagree.
class PreferencesView : public QWidget
{
    Q_OBJECT
public:
    // "Font size: 13 pt": the value cut toward zero.
    static QString fontSizeLabel(double points);

    explicit PreferencesView(QWidget *parent = nullptr);

protected:
    // Escape and Ctrl+W close the window, as they close a dialog.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showPageSize(qint64 size);
    void showFontSize(double points);
    void showFlatten(bool flatten);

    QComboBox *m_pageSize;
    QLabel *m_fontSizeLabel;
    QSlider *m_fontSize;
    QCheckBox *m_flatten;
};

} // namespace varn
