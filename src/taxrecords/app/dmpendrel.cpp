/*
 * Gives one database connection its tax environment. DataModuleCreate builds a TEntornoPendrel
 * once the base class has done its own creation, and the environment keeps a reference to the main
 * data module's shared mode. The main data module then calls CargarEntorno, and the
 * send-configuration lookup is forwarded to the same object.
 */
#include "taxrecords/app/dmpendrel.h"

#include "base/trace.h"
#include "datasets/qeldb.h"
#include "framework_ui/forms/qelformbase.h"
#include "framework_ui/modules/formprincipal.h"
#include "startup/initappbase.h"
#include "taxrecords/app/dmprincipalpendrel.h"

TDMPendrel::TDMPendrel(QObject* owner) : TDM(owner) {
    setObjectName(QStringLiteral("DMPendrel"));
}

TDMPendrel::~TDMPendrel() {
    // The environment refers to the connection object, which the framework's release frees.
    entorno_.reset();
    DataModuleDestroy();
}

void TDMPendrel::DataModuleCreate() {
    TDM::DataModuleCreate();
    // The environment holds references to both the database and the main module's mode, so without
    // either one entorno_ stays null: CargarEntorno then does nothing and GetEnvioConfig answers
    // false.
    auto* principal = qobject_cast<TDMPrincipalPendrel*>(DMPrincipal());
    if (!principal || !IBDBProd())
        return;
    TInitAppBase* initApp = principal->InitApp();
    entorno_ = std::make_unique<TEntornoPendrel>(*IBDBProd(), principal->Modo(),
                                                 initApp ? initApp->CodApp() : CodAplicacion(),
                                                 initApp ? initApp->AppVersion() : QString());
}

void TDMPendrel::CargarEntorno(const QString& codigo) {
    if (entorno_)
        entorno_->CargarEntorno(codigo);
}

bool TDMPendrel::GetEnvioConfig(const QString& tipoOper, const QString& codLibro, QString& codWs,
                                QString& codWsOp, QString& codWsOpTbai) const {
    return entorno_ && entorno_->GetEnvioConfig(tipoOper, codLibro, codWs, codWsOp, codWsOpTbai);
}

void TDMPendrel::MostrarAviso(const QString& titulo, const QString& texto) {
    auto* principal = qobject_cast<TFormPrincipal*>(FormPrincipal());
    // The index counts from 0: "12:30" has its first colon at 2 and is dropped, while "1:30" (1)
    // and a text without a colon (-1) are shown.
    if (!principal || texto.indexOf(QLatin1Char(':')) == 2)
        return;
    principal->MostrarMensaje(QStringLiteral("*** ") + titulo + QStringLiteral(" ***\r\n") + texto);
}

void TDMPendrel::AfterConnect() {
    Trace(tlTrace, QStringLiteral("AfterConnect"));
}

void TDMPendrel::BeforeDisconnect() {
    Trace(tlTrace, QStringLiteral("BeforeDisconnect"));
}
