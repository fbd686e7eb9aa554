/*
 * Puts the application's own option sections in place of the two the framework declares, and gives
 * them a default environment and a bounded record limit.
 */
#include "taxrecords/app/optionpendrel.h"

QString TQelAppOptInterfazPendrel::GetEntorno() {
    QString entorno = TQelAppOptInterfaz::GetEntorno();
    if (entorno.isEmpty()) {
        entorno = QStringLiteral("VIV240");
        SetEntorno(entorno);
    }
    return entorno;
}

void TQelAppOptBDPendrel::SetMaxRegistros(int value) {
    // Out-of-range values do not go to the nearest bound: 0 and 10001 both store 1000, while 1 and
    // 10000 pass unchanged.
    TQelAppOptBaseDeDatos::SetMaxRegistros(value < 1 || value > 10000 ? 1000 : value);
}

const QMetaObject* TQelAppOptPendrel::GetPropClass(const QMetaObject* declared) const {
    if (declared == &TQelAppOptInterfaz::staticMetaObject)
        return &TQelAppOptInterfazPendrel::staticMetaObject;
    if (declared == &TQelAppOptBaseDeDatos::staticMetaObject)
        return &TQelAppOptBDPendrel::staticMetaObject;
    return TQelAppOpt::GetPropClass(declared);
}

TQelAppOptInterfazPendrel* TQelAppOptPendrel::InterfazPendrel() const {
    // Null when the section is not the application's class.
    return qobject_cast<TQelAppOptInterfazPendrel*>(Interfaz());
}

TQelAppOptBDPendrel* TQelAppOptPendrel::BaseDeDatosPendrel() const {
    return qobject_cast<TQelAppOptBDPendrel*>(BaseDeDatos());
}
