#pragma once
// TFormOpcionesPendrel: the application's options window: the framework's TFormOpciones on the
// connection's database, whose environment is chosen from the stored environments (SII_ENTORNO).

#include "framework_ui/forms/formopciones.h"

class TFormOpcionesPendrel : public TFormOpciones {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFormOpcionesPendrel(QObject* owner = nullptr);
};
