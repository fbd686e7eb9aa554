/*
 * Enters the five administration form classes in the class registry; the call must come before one
 * of them is looked up by name to be opened.
 */
#include "framework_ui/admin/adminforms.h"

#include "framework_ui/admin/formconsultasql.h"
#include "framework_ui/admin/formdesigner.h"
#include "framework_ui/admin/formdicinterno.h"
#include "framework_ui/admin/formnumeracion.h"
#include "framework_ui/admin/formprocordenacion.h"
#include "platform/rtl/component.h"

void RegisterAdminForms() {
    RegisterClassOf<TFormConsultaSQL>();
    RegisterClassOf<TFormDicInterno>();
    RegisterClassOf<TFormDesigner>();
    RegisterClassOf<TFormNumeracion>();
    RegisterClassOf<TFormProcOrdenacion>();
}
