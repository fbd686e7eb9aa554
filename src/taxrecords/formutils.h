// Small pieces the application's windows share.
#pragma once

#include <QAction>
#include <QMenu>
#include <QVariant>
#include <QWidget>

namespace qel::detail {

// The data-aware controls under `raiz` find their fields again: a reopening inside
// DisableControls leaves them pointing at fields that are gone.
inline void EnlazarCampos(QWidget* raiz) {
    for (QWidget* w : raiz->findChildren<QWidget*>()) {
        const QVariant campo = w->property("DataField");
        if (!campo.isValid() || campo.toString().isEmpty())
            continue;
        w->setProperty("DataField", QString());
        w->setProperty("DataField", campo);
    }
}

// A new entry of a form's menu, owned by the form and named for its handler.
inline QAction* NuevaEntrada(QObject* form, QMenu* menu, const char* nombre, const QString& texto) {
    auto* a = new QAction(texto, form);
    a->setObjectName(QLatin1String(nombre));
    menu->addAction(a);
    return a;
}

} // namespace qel::detail
