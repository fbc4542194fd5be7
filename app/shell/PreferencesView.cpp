/*
 * Builds the Settings form and keeps it bound both ways to the shared UserDefaults. Each control
 * writes its setting as the user changes it. Each change signal of UserDefaults comes back through
 * a show method, which updates the control with its signals blocked, so a value shown there never
 * writes itself again. The font-size slider spans fontSizeMinimum to fontSizeMaximum, while its
 * label shows the stored value, which may lie outside that range.
 */
#include "shell/PreferencesView.h"
#include "common/TextStyle.h"

#include "model/UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

namespace varn {

namespace {

// These are the slider's bounds in points; a stored size beyond them stands clamped on the slider,
// so 24 stands at 20 and 8 at 10.
constexpr int fontSizeMinimum = 10;
constexpr int fontSizeMaximum = 20;

// Where the slider stands for a stored size; one that is not a number
// stands at the default.
int sliderPosition(double points)
{
    // NaN is caught first because std::clamp passes NaN through unchanged, and converting NaN to
    // int is undefined.
    if (std::isnan(points))
        return int(UserDefaults::editorFontSizeDefault);
    // The conversion cuts toward zero, so 13.7 stands at 13, the same number the label shows.
    return int(std::clamp(points, double(fontSizeMinimum), double(fontSizeMaximum)));
}

} // namespace

void PreferencesView::keyPressEvent(QKeyEvent *event)
{
    const QKeyCombination keys = event->keyCombination();
    // Escape and Ctrl+W match only with no other modifier; QKeySequence::Close adds whatever the
    // platform binds to closing.
    if (keys == QKeyCombination(Qt::Key_Escape) || keys == QKeyCombination(Qt::ControlModifier, Qt::Key_W)
        || event->matches(QKeySequence::Close)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

QString PreferencesView::fontSizeLabel(double points)
{
    // A value no 64-bit integer holds (only possible when the settings file
    // was edited by hand) is shown as the size the slider stands at.
    const double whole = std::trunc(points);
    // 9.2e18 stays below the qint64 maximum of about 9.22e18, so the cast cannot overflow;
    // infinity and NaN fail isfinite and show the slider position instead, so +inf shows 20 and
    // NaN the default.
    const qint64 shown = std::isfinite(whole) && std::fabs(whole) <= 9.2e18 ? static_cast<qint64>(whole)
                                                                             : sliderPosition(points);
    return tr("Font size: ") + QString::number(shown) + tr(" pt");
}

PreferencesView::PreferencesView(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(tr("Settings"));
    setFixedWidth(420);

    auto *layout = new QVBoxLayout(this);

    auto *dataBrowser = new QGroupBox(tr("Data Browser"), this);
    auto *dataForm = new QFormLayout(dataBrowser);
    m_pageSize = new QComboBox(dataBrowser);
    // Each item keeps its size as item data, which showPageSize looks up and the activated handler
    // reads back.
    for (qint64 size : UserDefaults::pageSizeChoices())
        m_pageSize->addItem(QString::number(size), size);
    dataForm->addRow(tr("Default page size"), m_pageSize);
    layout->addWidget(dataBrowser);

    auto *editor = new QGroupBox(tr("Query Editor"), this);
    auto *editorForm = new QFormLayout(editor);
    m_fontSizeLabel = new QLabel(editor);
    m_fontSize = new QSlider(Qt::Horizontal, editor);
    m_fontSize->setRange(fontSizeMinimum, fontSizeMaximum);
    m_fontSize->setSingleStep(1);
    m_fontSize->setPageStep(1);
    m_fontSize->setTickPosition(QSlider::TicksBelow);
    m_fontSize->setTickInterval(1);
    m_fontSizeLabel->setBuddy(m_fontSize);
    editorForm->addRow(m_fontSizeLabel, m_fontSize);
    layout->addWidget(editor);

    auto *sidebar = new QGroupBox(tr("Sidebar"), this);
    auto *sidebarLayout = new QVBoxLayout(sidebar);
    m_flatten = new QCheckBox(tr("Flatten schema hierarchy (show tables directly)"), sidebar);
    sidebarLayout->addWidget(m_flatten);
    auto *caption = new QLabel(tr("Applies at once, also to open connections."), sidebar);
    caption->setFont(captionFont(caption->font()));
    caption->setForegroundRole(QPalette::PlaceholderText);
    sidebarLayout->addWidget(caption);
    layout->addWidget(sidebar);
    layout->addStretch(1);

    UserDefaults &defaults = UserDefaults::shared();
    // The controls start from the stored values, and the write-back connections are made only
    // afterwards.
    showPageSize(defaults.defaultPageSize());
    showFontSize(defaults.editorFontSize());
    showFlatten(defaults.flattenSidebar());

    // QComboBox::activated fires only on a user's choice, not on setCurrentIndex, so showPageSize
    // never triggers a write.
    connect(m_pageSize, &QComboBox::activated, this, [this](int index) {
        UserDefaults::shared().setDefaultPageSize(m_pageSize->itemData(index).toLongLong());
    });
    // valueChanged fires for drags and key steps alike, so each step is stored at once;
    // showFontSize blocks it while it moves the slider itself.
    connect(m_fontSize, &QSlider::valueChanged, this,
            [](int value) { UserDefaults::shared().setEditorFontSize(double(value)); });
    connect(m_flatten, &QCheckBox::toggled, this, [](bool on) { UserDefaults::shared().setFlattenSidebar(on); });

    connect(&defaults, &UserDefaults::defaultPageSizeChanged, this, &PreferencesView::showPageSize);
    connect(&defaults, &UserDefaults::editorFontSizeChanged, this, &PreferencesView::showFontSize);
    connect(&defaults, &UserDefaults::flattenSidebarChanged, this, &PreferencesView::showFlatten);
}

void PreferencesView::showPageSize(qint64 size)
{
    // A size stored from elsewhere that is none of the choices leaves the
    // picker without a selection.
    const QSignalBlocker blocker(m_pageSize);
    m_pageSize->setCurrentIndex(m_pageSize->findData(size));
}

void PreferencesView::showFontSize(double points)
{
    // The label is set from the unclamped value, so it can read 25 pt while the slider stands at
    // 20.
    m_fontSizeLabel->setText(fontSizeLabel(points));
    const QSignalBlocker blocker(m_fontSize);
    m_fontSize->setValue(sliderPosition(points));
}

void PreferencesView::showFlatten(bool flatten)
{
    const QSignalBlocker blocker(m_flatten);
    m_flatten->setChecked(flatten);
}

} // namespace varn
