/*
 * Scope guards: each constructor changes cursor or window state and its destructor undoes it.
 */
#include "platform/ui/guards.h"

#include <QApplication>
#include <QCursor>
#include <QWidget>

TQelHourglass::TQelHourglass() {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

TQelHourglass::~TQelHourglass() {
    QApplication::restoreOverrideCursor();
}

TQelDisabledWindow::TQelDisabledWindow(QWidget* window) : window_(window) {
    if (window_) {
        wasEnabled_ = window_->isEnabled();
        window_->setEnabled(false);
    }
}

TQelDisabledWindow::~TQelDisabledWindow() {
    // A window that was already disabled stays so, which lets guards on one window nest.
    if (window_ && wasEnabled_)
        window_->setEnabled(true);
}
