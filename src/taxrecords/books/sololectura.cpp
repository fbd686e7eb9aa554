/*
 * Applies one read-only rule to a form's header edits and to the list columns bound to the same
 * dataset. Aplicar sets the state once; SeguirLista has the caller's function run again on the
 * list model's signals, and Dejar cuts that link.
 */
#include "taxrecords/books/sololectura.h"

#include "datasets/qelibdataset.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/controls/qeldbgridmodel.h"
#include "framework_ui/forms/formcablindet.h"

namespace qel::sololectura {

void Aplicar(TFormCabLinDet& form, const TRegla& regla) {
    TDataSet* cab = form.Cab();
    for (TQelDBEdit* e : form.findChildren<TQelDBEdit*>()) {
        // Edits bound to another dataset, such as the lines', keep their own state.
        if (!e->GetDataSource() || e->GetDataSource()->DataSet() != cab)
            continue;
        const bool soloLectura = regla(e->GetDataField());
        if (e->GetReadOnly() != soloLectura)
            e->SetReadOnly(soloLectura);
    }
    // The list edits the record it stands on, as the header does.
    if (auto* lista = qobject_cast<TQelDBGrid*>(form.GridLista()))
        for (int i = 0; i < lista->ColumnCount(); ++i)
            if (TQelColumn* c = lista->Column(i); c->Field() && c->Field()->DataSet() == cab)
                c->ReadOnly = regla(c->Field()->FieldName());
}

// Does not call `ajustar` itself, and a second call would connect it twice.
void SeguirLista(TFormCabLinDet& form, const std::function<void()>& ajustar) {
    if (auto* lista = qobject_cast<TQelDBGrid*>(form.GridLista())) {
        QObject::connect(lista->Model(), &TQelDBGridModel::ActiveChanged, &form, ajustar);
        QObject::connect(lista->Model(), &TQelDBGridModel::LayoutChanged, &form, ajustar);
    }
}

void Dejar(TFormCabLinDet& form) {
    // Matches by receiver, so it removes every connection from the model to the form, not just
    // those of SeguirLista.
    if (auto* lista = qobject_cast<TQelDBGrid*>(form.GridLista()))
        QObject::disconnect(lista->Model(), nullptr, &form, nullptr);
}

} // namespace qel::sololectura
