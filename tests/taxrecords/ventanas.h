// What the window tests of the application share: running the event loop until posted work and
// deferred deletes are done, and closing every form but the main window.
#pragma once

#include "framework_ui/forms/qelformbase.h"

#include <QCoreApplication>
#include <QEvent>

inline void Procesar() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Deletes the forms one at a time, the newest first (a dependent window before its caller, as
// closing them would): deleting one may close others.
inline void CerrarFormulariosSalvo(const TQelFormBase* principal) {
    for (bool otra = true; otra;) {
        otra = false;
        const QList<TQelFormBase*> abiertos = TQelFormBase::Formularios();
        for (auto f = abiertos.crbegin(); f != abiertos.crend(); ++f)
            if (*f != principal) {
                delete (*f)->Ventana();
                otra = true;
                break;
            }
    }
}
