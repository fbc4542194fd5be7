/*
 * Declares the application's top-level window, a QMainWindow that has only a constructor.
 */
#pragma once

#include <QMainWindow>

namespace varn {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
};

} // namespace varn
