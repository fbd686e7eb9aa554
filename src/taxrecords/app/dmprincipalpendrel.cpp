/*
 * Sets up the per-connection modules and brings them all to the configured tax environment. The
 * module class is chosen before the framework's creation runs, and the environment code is loaded
 * into the connections afterwards, through the one mode object they share.
 */
#include "taxrecords/app/dmprincipalpendrel.h"

#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/forms/qelformbase.h"
#include "startup/initappbase.h"
#include "taxrecords/app/dmpendrel.h"
#include "taxrecords/app/optionpendrel.h"

TDMPrincipalPendrel::TDMPrincipalPendrel(QObject* owner, TInitAppBase* initApp)
    : TDMPrincipal(owner, initApp), modo_([] { return CerrarFormularios(); }) {
    DMClass = [](TDMPrincipal* o) { return TDM::Create<TDMPendrel>(o); };
    // Every yes/no column of the books, the sheets and the settings reads as a check box.
    TQelDBGrid::SetUsarCheckBoxPorDefecto(true);
}

TDMPrincipalPendrel::~TDMPrincipalPendrel() {
    DataModuleDestroy();
}

void TDMPrincipalPendrel::DataModuleCreate() {
    DMClass = [](TDMPrincipal* o) { return TDM::Create<TDMPendrel>(o); };
    optPendrel_ = InitApp() ? qobject_cast<TQelAppOptPendrel*>(InitApp()->PrgOpt()) : nullptr;
    TDMPrincipal::DataModuleCreate();
    QString entorno = QStringLiteral("VIV240");
    if (optPendrel_ && optPendrel_->InterfazPendrel())
        entorno = optPendrel_->InterfazPendrel()->GetEntorno();
    else if (InitApp() && InitApp()->PrgOpt())
        entorno = InitApp()->PrgOpt()->Interfaz()->GetEntorno();
    // Each connection loads the code itself because each has its own attachment row to write. An
    // exception from one ends the loop, and the connections after it stay without the environment.
    for (int i = 0; i < Count(); ++i)
        if (auto* dm = qobject_cast<TDMPendrel*>(DMAt(i)))
            dm->CargarEntorno(entorno);
}

void TDMPrincipalPendrel::SetModoPrueba(bool valor) {
    modo_.SetModoPrueba(valor);
}
