#pragma once
// TFormEntorno ("Entorno"): the tax environment of the connection (a row of SII_ENTORNO): the
// holder of the books, the software data that the chained records carry and the base of their
// QR addresses. Rows are neither added nor deleted here. The software data and the QR base are
// writable only for the administrator users (TDM::EsAdministrador: the user the connection works
// as), read-only for the rest.

#include "framework_ui/forms/formcablindet.h"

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
