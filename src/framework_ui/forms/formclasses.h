#pragma once
// The framework's form classes by name: the database names the class of a form ("TFormChild",
// "TFormCabLinDet", ...) and the form openers create it through the class registry.
// RegisterFrameworkForms registers them once (the program and the test programs call it at
// start-up).
//
// The query and report form is opened from the document forms through one hook, set by the
// module that builds that form: GenFormConsultaHook raises "Class TFormConsulta not found" until
// it is set.

#include "platform/rtl/variant.h"

#include <QList>
#include <QString>
#include <functional>

class QWidget;
class TDicInterno;

void RegisterFrameworkForms();

// Plugs the selection windows, the record and filter dialogs and the tree view's insertion into
// the shared actions' entry points (modules/dmhooks.h); the program calls it at start-up.
void RegisterSeleccionHooks();

// Opens the query and report form: owner, report code, open text, parameter values, dependent
// form or not, and the extra parameter fields.
using TGenFormConsulta =
    std::function<void(QWidget* owner, const QString& codInforme, const QString& code,
                       const QList<Variant>& valores, bool dependiente, TDicInterno* dic)>;
void SetGenFormConsultaHook(TGenFormConsulta hook);
const TGenFormConsulta& GenFormConsultaHook();
