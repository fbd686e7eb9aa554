#include "taxrecords/app/formopcionespendrel.h"

#include "datasets/qelibfields.h"
#include "datasets/qelmemorytable.h"

TFormOpcionesPendrel::TFormOpcionesPendrel(QObject* owner) : TFormOpciones(owner) {
    setObjectName(QStringLiteral("FormOpcionesPendrel"));
    if (auto* entorno =
            qobject_cast<TQelIBStringField*>(MTCab()->FindField(QStringLiteral("ENTORNO")))) {
        entorno->SetOjearTabla(QStringLiteral("SII_ENTORNO"));
        // The stored environments' code: the lookup opens on the environment in use.
        entorno->SetOjearCampo(QStringLiteral("CODIGO"));
    }
}
