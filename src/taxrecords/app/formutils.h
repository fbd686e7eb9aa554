// Small pieces the application's windows share.
#pragma once

#include <QAction>
#include <QMenu>

namespace qel::detail {

// A new entry of a form's menu, owned by the form and named for its handler.
inline QAction* NuevaEntrada(QObject* form, QMenu* menu, const char* nombre, const QString& texto) {
    auto* a = new QAction(texto, form);
    a->setObjectName(QLatin1String(nombre));
    menu->addAction(a);
    return a;
}

} // namespace qel::detail
