#include "framework_ui/forms/formclasses.h"

#include "framework_ui/admin/adminforms.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/forms/formcablindet.h"
#include "framework_ui/forms/formchild.h"
#include "framework_ui/forms/formmostrarfmt.h"
#include "framework_ui/forms/formopciones.h"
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

void SetGenFormConsultaHook(TGenFormConsulta hook) {
    Hook() = std::move(hook);
}

const TGenFormConsulta& GenFormConsultaHook() {
    return Hook();
}
