// Small pieces the application's windows share.
#pragma once

#include "platform/db/dataset.h"
#include "platform/db/fields.h"
#include "platform/rtl/variant.h"
#include "platform/ui/uiservice.h"

#include <QAction>
#include <QLabel>
#include <QMenu>

namespace qel::detail {

// A new entry of a form's menu, owned by the form and named for its handler.
inline QAction* NuevaEntrada(QObject* form, QMenu* menu, const char* nombre, const QString& texto) {
    auto* a = new QAction(texto, form);
    a->setObjectName(QLatin1String(nombre));
    menu->addAction(a);
    return a;
}

// The labels named "LBL" + a column read the column's name until the dataset opens; then they
// take the dictionary's captions.
inline void PonerEtiquetas(QWidget* panel, TDataSet* ds) {
    for (QLabel* l : panel->findChildren<QLabel*>())
        if (l->objectName().startsWith(QLatin1String("LBL")))
            if (TField* f = ds->FindField(l->objectName().mid(3)))
                l->setText(f->DisplayLabel());
}

// Shows the text the import of a period (SII_ENVIO_GEN) answers as its first output: what was
// imported, or why nothing was. Nothing when it answers none.
inline void MostrarResultadoImportacion(const Variant& salidas) {
    const Variant v = VarIsArray(salidas) ? VarArrayGet(salidas, {0}) : salidas;
    if (VarIsEmptyOrNull(v))
        return;
    if (const QString texto = VarToStr(v).trimmed(); !texto.isEmpty())
        ::MostrarMensaje(texto);
}

} // namespace qel::detail
