#include "framework_ui/admin/formnumeracion.h"

#include "datasets/qeldatasource.h"
#include "datasets/qeldb.h"
#include "datasets/qelibdataset.h"
#include "framework_ui/controls/qelcamposwin.h"
#include "framework_ui/modules/dm.h"
#include "platform/db/fields.h"

#include <QTabWidget>

TFormNumeracion::TFormNumeracion(QObject* owner) : TFormCabLinDet(owner) {
    setObjectName(QStringLiteral("FormNumeracion"));
    SetTitulo(QStringLiteral("Numeraciones"));
    Cab()->SelectSQL().SetText(QStringLiteral("Select A.TABLA, A.RECTIFICATIVO, A.COD_SISTEMA\n"
                                              "From BR3_NUMERACION_TABLAS A\nOrder By A.TABLA"));
    Cab()->InsertSQL().SetText(
        QStringLiteral("Insert Into BR3_NUMERACION_TABLAS (TABLA, RECTIFICATIVO, COD_SISTEMA)\n"
                       "Values (:TABLA, :RECTIFICATIVO, :COD_SISTEMA)"));
    Cab()->DeleteSQL().SetText(QStringLiteral(
        "Delete From BR3_NUMERACION_TABLAS Where TABLA = :OLD_TABLA And RECTIFICATIVO = "
        ":OLD_RECTIFICATIVO"));
    Cab()->RefreshSQL().SetText(QStringLiteral(
        "Select A.TABLA, A.RECTIFICATIVO, A.COD_SISTEMA From BR3_NUMERACION_TABLAS A\n"
        "Where A.TABLA = :TABLA And A.RECTIFICATIVO = :RECTIFICATIVO"));
    Cab()->ModifySQL().SetText(
        QStringLiteral("Update BR3_NUMERACION_TABLAS Set\n  RECTIFICATIVO = :RECTIFICATIVO,\n"
                       "  COD_SISTEMA = :COD_SISTEMA\nWhere TABLA = :OLD_TABLA And RECTIFICATIVO = "
                       ":OLD_RECTIFICATIVO"));
    Cab()->AfterOpen = [this](TDataSet* d) { CabAfterOpen(d); };
    Lin()->SelectSQL().SetText(
        QStringLiteral("Select A.COD_EMPRESA, A.TABLA, A.RECTIFICATIVO, A.ANNO, A.MES, \n"
                       "A.SIMULACION, A.NUMERO\nFrom BR3_NUMERACION_CONTADOR A\n"
                       "Join EMPRESA B On A.COD_EMPRESA = B.CLAVE_INSTALACION\n"
                       "Join TPV_DATOS_CONEXION C On C.ID_CONEXION = \n"
                       "CURRENT_CONNECTION And C.SIMULACION = A.SIMULACION"));
    Lin()->InsertSQL().SetText(QStringLiteral(
        "Insert Into BR3_NUMERACION_CONTADOR (COD_EMPRESA, TABLA, RECTIFICATIVO, ANNO, MES, "
        "SIMULACION, NUMERO)\nValues (:COD_EMPRESA, :TABLA, :RECTIFICATIVO, :ANNO, :MES, "
        ":SIMULACION, :NUMERO)"));
    Lin()->DeleteSQL().SetText(QStringLiteral(
        "Delete From BR3_NUMERACION_CONTADOR Where COD_EMPRESA = :OLD_COD_EMPRESA And TABLA = "
        ":OLD_TABLA And RECTIFICATIVO = :OLD_RECTIFICATIVO And ANNO = :OLD_ANNO And MES = "
        ":OLD_MES And SIMULACION = :OLD_SIMULACION"));
    Lin()->RefreshSQL().SetText(QStringLiteral(
        "Select A.COD_EMPRESA, A.TABLA, A.RECTIFICATIVO, A.ANNO, A.MES, A.SIMULACION, A.NUMERO\n"
        "From BR3_NUMERACION_CONTADOR A Where A.COD_EMPRESA = :COD_EMPRESA And A.TABLA = :TABLA "
        "And A.RECTIFICATIVO = :RECTIFICATIVO And A.ANNO = :ANNO And A.MES = :MES And "
        "A.SIMULACION = :SIMULACION"));
    Lin()->ModifySQL().SetText(QStringLiteral(
        "Update BR3_NUMERACION_CONTADOR Set\n  NUMERO = :NUMERO\nWhere COD_EMPRESA = "
        ":OLD_COD_EMPRESA And TABLA = :OLD_TABLA And RECTIFICATIVO = :OLD_RECTIFICATIVO And "
        "ANNO = :OLD_ANNO And MES = :OLD_MES And SIMULACION = :OLD_SIMULACION"));
    Lin()->setProperty("TableName", QStringLiteral("VW_BR3_NUMERACION_CONTADOR"));
    Lin()->AfterOpen = [this](TDataSet* d) { LinAfterOpen(d); };
    Lin()->OnInicRegistro = [this](TDataSet* d) { LinInicRegistro(d); };
    OnAbrirDataset = [this](QObject* sender, TDataSet* ds, bool& abrir) {
        FormAbrirDataset(sender, ds, abrir);
    };
    resize(700, 550);
}

void TFormNumeracion::CabAfterOpen(TDataSet* dataSet) {
    if (property("CamposCab").toBool() || !dataSet->Active())
        return;
    setProperty("CamposCab", true);
    int ancho = 0, alto = 0;
    CrearCamposFromDataset(DSCab(), PCCab()->widget(0), false, -1, 240, ancho, alto);
}

void TFormNumeracion::LinAfterOpen(TDataSet* dataSet) {
    for (const char* n : {"SIMULACION", "COD_EMPRESA"})
        if (TField* f = dataSet->FindField(QLatin1String(n)))
            f->SetVisible(false);
}

void TFormNumeracion::FormAbrirDataset(QObject*, TDataSet* dataSet, bool& abrir) {
    if (dataSet != Lin())
        return;
    {
        dataSet->DisableControls();
        struct Reactivar {
            TDataSet* ds;
            ~Reactivar() { ds->EnableControls(); }
        } reactivar{dataSet};
        const QByteArray marca =
            dataSet->Active() && !dataSet->IsEmpty() ? dataSet->GetBookmark() : QByteArray();
        dataSet->Close();
        PonerParams(dataSet);
        dataSet->Open();
        if (!marca.isEmpty() && dataSet->BookmarkValid(marca))
            dataSet->GotoBookmark(marca);
    }
    abrir = false;
    TDataSet* cab = Cab();
    if (cab->Active() && !cab->IsEmpty())
        DSLin()->AddFiltro(QStringLiteral("TABLA"),
                           QStringLiteral("=") +
                               cab->FieldByName(QStringLiteral("TABLA"))->AsString());
}

void TFormNumeracion::LinInicRegistro(TDataSet* dataSet) {
    if (auto* dm = qobject_cast<TDM*>(DataModule())) {
        if (TField* f = dataSet->FindField(QStringLiteral("SIMULACION")))
            f->SetValue(Variant(dm->Simulacion()));
        if (TField* f = dataSet->FindField(QStringLiteral("COD_EMPRESA")))
            f->SetAsString(dm->IBDBProd()->GetInstalationValue(0));
    }
    TField* tabla = dataSet->FindField(QStringLiteral("TABLA"));
    TDataSet* cab = Cab();
    if (tabla && tabla->AsString().isEmpty() && cab->Active() && !cab->IsEmpty())
        tabla->SetAsString(cab->FieldByName(QStringLiteral("TABLA"))->AsString());
}
