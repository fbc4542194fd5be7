#pragma once

#include <QImage>
#include <QScrollBar>

namespace varn::test {

// What a plain Qt scroll bar in the same place and state as `bar` shows.
inline QImage plainScrollBarPicture(QScrollBar *bar)
{
    QScrollBar plain(bar->orientation(), bar->parentWidget());
    plain.setGeometry(bar->geometry());
    plain.setRange(bar->minimum(), bar->maximum());
    plain.setPageStep(bar->pageStep());
    plain.setSingleStep(bar->singleStep());
    plain.setValue(bar->value());
    plain.setEnabled(bar->isEnabled());
    plain.show();
    return plain.grab().toImage();
}

} // namespace varn::test
