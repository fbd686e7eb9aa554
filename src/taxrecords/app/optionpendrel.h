#pragma once
// The application's option classes: its configuration root puts its own INTERFAZ and
// BASE_DE_DATOS sections into the tree.

#include "startup/qelappopt.h"

// Entorno defaults to the environment "VIV240".
class TQelAppOptInterfazPendrel : public TQelAppOptInterfaz {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TQelAppOptInterfazPendrel(QObject* owner = nullptr)
        : TQelAppOptInterfaz(owner) {}
    // The stored text; when empty, "VIV240" is stored and returned.
    QString GetEntorno() override;
};

// MaxRegistros stays within 1..10000: anything else stores 1000.
class TQelAppOptBDPendrel : public TQelAppOptBaseDeDatos {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TQelAppOptBDPendrel(QObject* owner = nullptr)
        : TQelAppOptBaseDeDatos(owner) {}
    void SetMaxRegistros(int value) override;
};

class TQelAppOptPendrel : public TQelAppOpt {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TQelAppOptPendrel(QObject* owner = nullptr) : TQelAppOpt(owner) {}
    // TQelAppOptInterfaz -> TQelAppOptInterfazPendrel, TQelAppOptBaseDeDatos ->
    // TQelAppOptBDPendrel, any other class unchanged.
    const QMetaObject* GetPropClass(const QMetaObject* declared) const override;

    TQelAppOptInterfazPendrel* InterfazPendrel() const;
    TQelAppOptBDPendrel* BaseDeDatosPendrel() const;
};
