#pragma once
// Guards that restore the user interface on every exit: the hourglass cursor and a disabled
// window.

#include <QPointer>

class QWidget;

// Shows the hourglass until destroyed; the previous cursor comes back (guards nest).
class TQelHourglass {
public:
    TQelHourglass();
    ~TQelHourglass();
    TQelHourglass(const TQelHourglass&) = delete;
    TQelHourglass& operator=(const TQelHourglass&) = delete;
};

// Disables a window until destroyed, then enables it again when it was enabled before and still
// exists.
class TQelDisabledWindow {
public:
    explicit TQelDisabledWindow(QWidget* window);
    ~TQelDisabledWindow();
    TQelDisabledWindow(const TQelDisabledWindow&) = delete;
    TQelDisabledWindow& operator=(const TQelDisabledWindow&) = delete;

private:
    QPointer<QWidget> window_;
    bool wasEnabled_ = false;
};
