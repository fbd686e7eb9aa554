#include "framework_ui/forms/formclasses.h"

#include "framework_ui/forms/formcablindet.h"
#include "framework_ui/forms/formchild.h"
#include "framework_ui/forms/formmostrarfmt.h"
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
}

void SetGenFormConsultaHook(TGenFormConsulta hook) {
    Hook() = std::move(hook);
}

const TGenFormConsulta& GenFormConsultaHook() {
    return Hook();
}
