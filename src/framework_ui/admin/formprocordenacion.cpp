#include "framework_ui/admin/formprocordenacion.h"

#include "datasets/qeldatasource.h"
#include "datasets/qelibdataset.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "platform/db/fields.h"

#include <QBoxLayout>
#include <QTabWidget>

TFormProcOrdenacion::TFormProcOrdenacion(QObject* owner) : TFormCabLinDet(owner) {
    setObjectName(QStringLiteral("FormProcOrdenacion"));
    SetTitulo(QString::fromUtf8("Ordenación de informes"));
    Cab()->SelectSQL().SetText(QStringLiteral(
        "Select A.ID, A.NOMBRE_PROC, A.STRID_PARAMS, A.ORDEN, A.DESCRIPCION, A.CODIGO_1, "
        "A.CODIGO_2\nFrom Z_PROC_ORDENACION A\nWhere A.NOMBRE_PROC = :NOMBRE_PROC\n"
        "And A.STRID_PARAMS = :STRID_PARAMS\nOrder By A.ORDEN"));
    Cab()->RefreshSQL().SetText(QStringLiteral(
        "Select A.ID, A.NOMBRE_PROC, A.STRID_PARAMS, A.ORDEN, A.DESCRIPCION, A.CODIGO_1, "
        "A.CODIGO_2\nFrom Z_PROC_ORDENACION A\nWhere A.ID = :ID"));
    Cab()->ModifySQL().SetText(QStringLiteral(
        "Update Z_PROC_ORDENACION A Set \n  A.ORDEN = :ORDEN\nWhere A.ID = :OLD_ID"));
    Cab()->AfterPost = [this](TDataSet* d) { CabAfterPost(d); };
    QWidget* pagina = PCCab()->widget(0);
    auto* l = new QVBoxLayout(pagina);
    l->setContentsMargins(0, 0, 0, 0);
    auto* grid = new TQelDBGrid(pagina);
    grid->setObjectName(QStringLiteral("GridCabGeneral"));
    grid->SetDataSource(DSCab());
    l->addWidget(grid);
    resize(700, 450);
}

void TFormProcOrdenacion::FormCreate() {
    TFormCabLinDet::FormCreate();
    SetListaPermitida(false);
}

void TFormProcOrdenacion::SetCode(const QString& code) {
    TFormCabLinDet::SetCode(code);
    AbrirNivel(0, false);
}

void TFormProcOrdenacion::PonerParams(TDataSet* dataSet) {
    if (dataSet != Cab()) {
        TFormCabLinDet::PonerParams(dataSet);
        return;
    }
    Cab()->Prepare();
    const QString proc = CodeParams().Values(QStringLiteral("NOMBRE_PROC"));
    const QString params = CodeParams().Values(QStringLiteral("STRID_PARAMS"));
    const bool ambos = !proc.isEmpty() && !params.isEmpty();
    TIBXSQLDA& ps = Cab()->Params();
    for (int i = 0; i < ps.Count(); ++i) {
        if (ps[i].Name() == QLatin1String("NOMBRE_PROC"))
            ps[i].SetAsVariant(ambos ? Variant(proc) : Variant::Null());
        else if (ps[i].Name() == QLatin1String("STRID_PARAMS"))
            ps[i].SetAsVariant(ambos ? Variant(params) : Variant::Null());
    }
}

void TFormProcOrdenacion::AplicarParametros(TDataSet*) {}

void TFormProcOrdenacion::CabAfterPost(TDataSet* dataSet) {
    const QByteArray marca = dataSet->IsEmpty() ? QByteArray() : dataSet->GetBookmark();
    const Variant id = dataSet->FieldByName(QStringLiteral("ID"))->Value();
    dataSet->Close();
    dataSet->Open();
    // The row follows its new place.
    if (!dataSet->Locate(QStringLiteral("ID"), id, {}) && !marca.isEmpty() &&
        dataSet->BookmarkValid(marca))
        dataSet->GotoBookmark(marca);
}
