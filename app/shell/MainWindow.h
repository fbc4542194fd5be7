#pragma once

#include <QMainWindow>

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

private:
    RootWindowView *m_root;
};

} // namespace varn
