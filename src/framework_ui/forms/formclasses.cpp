#include "framework_ui/forms/formclasses.h"

#include "framework_ui/admin/adminforms.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/controls/qeldbtreeview.h"
#include "framework_ui/dialogs/dlgfiltros.h"
#include "framework_ui/dialogs/dlgzoom.h"
#include "framework_ui/forms/formcablindet.h"
#include "framework_ui/forms/formchild.h"
#include "framework_ui/forms/formmostrarfmt.h"
#include "framework_ui/forms/formopciones.h"
#include "framework_ui/forms/seleccion.h"
#include "framework_ui/modules/dmhooks.h"
#include "framework_ui/reports/formconsulta.h"
#include "platform/rtl/component.h"

namespace {

TGenFormConsulta& Hook() {
    static TGenFormConsulta hook = [](QWidget*, const QString&, const QString&,
                                      const QList<Variant>&, bool, TDicInterno*) {
        throw EClassNotFound(QStringLiteral("Class TFormConsulta not found"));
    };
    return hook;
}

} // namespace

void RegisterFrameworkForms() {
    RegisterClassOf<TFormChild>();
    RegisterClassOf<TFormCabLinDet>();
    RegisterClassOf<TFormMostrarFmt>();
    RegisterClassOf<TFormOpciones>();
    // The grid is made by name where a form builds its pages.
    RegisterClass(QStringLiteral("TQelDBGrid"), [](QObject* owner) -> QObject* {
        return new TQelDBGrid(qobject_cast<QWidget*>(owner));
    });
    // The query and report form (with the document forms' hook) and the administration tools.
    RegisterReportForms();
    RegisterAdminForms();
}

void RegisterSeleccionHooks() {
    SetSeleccionHooks({[](QWidget* owner, TField* field, bool filtrar, const QString& filtro) {
                           return AbrirOjear(owner, field, filtrar, {}, filtro);
                       },
                       [](QWidget* form) { return AbrirListaSel(form) != nullptr; },
                       [](QObject* c) { return TieneOjear(c); },
                       [](TDataSet* ds) { MostrarZoom(ds); },
                       [](TQelDataSource* s) { MostrarFiltros(s); },
                       [](TQelDataSource* s, const QString& campo, TStringList& resultado,
                          bool& ignorar) { return PedirFiltro(s, campo, &resultado, ignorar); },
                       // A new node at the selected one, to be typed in place: the row is written
                       // when the user ends typing its text.
                       [](QWidget* control, bool hijo) {
                           auto* arbol = qobject_cast<TQelDBTreeView*>(control);
                           return arbol && !arbol->ReadOnly() &&
                                  arbol->InsertarNodo(-2, -2, QString(), Variant::Null(), hijo);
                       }});
}

void SetGenFormConsultaHook(TGenFormConsulta hook) {
    Hook() = std::move(hook);
}

const TGenFormConsulta& GenFormConsultaHook() {
    return Hook();
}
