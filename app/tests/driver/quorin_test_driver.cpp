// Test-only module preloaded into a real `quorin` process (LD_PRELOAD) to act as its user: once
// the window shows, it clicks the mode buttons named in QUORIN_TEST_DRIVER_CLICK (comma-separated
// texts), writes what the window read at start to QUORIN_TEST_DRIVER_OUT, and closes the window.
// Runs on the process's UI thread only; it is never part of the shipped program.
#include <fstream>

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "window/main_window.h"

namespace {

QWidget* quorinWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        // The program's one window; its type information lives in the executable, out of reach.
        if (w->isVisible() && w->windowTitle() == "Quorin" && !w->inherits("QDialog"))
            return w;
    return nullptr;
}

void act()
{
    QWidget* found = quorinWindow();
    if (found == nullptr) {
        QTimer::singleShot(20, qApp, act);
        return;
    }
    auto* window = static_cast<quorin::MainWindow*>(found);
    // What the start read from the settings, before any click changes it.
    const bool forced = window->state().accountStartForced;
    const int startMode = window->state().startMode;
    const QStringList clicks = qEnvironmentVariable("QUORIN_TEST_DRIVER_CLICK").split(',', Qt::SkipEmptyParts);
    int clicked = 0;
    for (const QString& text : clicks)
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
            if (button->text() == text) {
                button->click();
                ++clicked;
                break;
            }
    std::ofstream out(qEnvironmentVariable("QUORIN_TEST_DRIVER_OUT").toStdString(), std::ios::trunc);
    out << "AccountStartForced=" << forced << "\nStartMode=" << startMode << "\nClicked=" << clicked << "\n";
    out.close();
    window->close();
}

void start()
{
    QTimer::singleShot(0, qApp, act);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(start)
