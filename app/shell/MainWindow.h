#pragma once

#include <QMainWindow>
#include <array>
#include <utility>

namespace varn {

class AppModel;
class RootWindowView;

// The application's main window; its content is the root view, its title
// the title of the screen that view shows.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(AppModel &appModel, QWidget *parent = nullptr);

    RootWindowView *rootView() const { return m_root; }

protected:
    bool event(QEvent *event) override;

private:
    void prefaultBackingStore();
    void paintBackground(const QRegion &region);

    RootWindowView *m_root;
    // The backing store memory made present last, newest first: a platform
    // may paint into a few buffers in turn (Wayland does).
    std::array<std::pair<const uchar *, qsizetype>, 3> m_prefaulted{};
};

} // namespace varn
