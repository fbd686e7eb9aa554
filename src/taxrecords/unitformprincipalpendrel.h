#pragma once
// TFormPrincipalPendrel: the application's main window. For now the framework's main window
// with the application's name; its own menus and status counts come with its forms.

#include "framework_ui/modules/formprincipal.h"

class TFormPrincipalPendrel : public TFormPrincipal {
    Q_OBJECT
public:
    explicit TFormPrincipalPendrel(QObject* owner = nullptr);
};
