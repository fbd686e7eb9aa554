#pragma once
// TFormEntorno ("Entorno"): the tax environment of the connection (a row of SII_ENTORNO): the
// holder of the books, the software data that the chained records carry and the base of their
// QR addresses. Rows are neither added nor deleted here. The software data and the QR base are
// writable only for the administrator users (EsUsuarioAdministrador), read-only for the rest.

#include "framework_ui/forms/formcablindet.h"

class TQelDB;

class TFormEntorno : public TFormCabLinDet {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TFormEntorno(QObject* owner = nullptr);
    ~TFormEntorno() override;

    void DoAfterOpen(TDataSet* dataSet) override;
    void CabAfterOpen();

    // The columns that only the administrators edit.
    static const QStringList& CamposAdministrador();
};

// Whether the user the connection actually runs as (CURRENT_USER) is an administrator: the user
// "VAZIZ" or the server's built-in administrator account (SYSDBA).
bool EsUsuarioAdministrador(TQelDB& db);
