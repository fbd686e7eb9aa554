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

// Deletes the forms one at a time: deleting one may close others.
inline void CerrarFormulariosSalvo(const TQelFormBase* principal) {
    for (bool otra = true; otra;) {
        otra = false;
        for (TQelFormBase* f : TQelFormBase::Formularios())
            if (f != principal) {
                delete f->Ventana();
                otra = true;
                break;
            }
    }
}
