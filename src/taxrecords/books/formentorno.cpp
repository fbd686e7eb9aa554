/*
 * Builds a window over SII_ENTORNO: the constructor sets the header's statements and lays out two
 * pages of bound controls, and the opening of the header dataset then settles who may write what.
 * The pages come from lists of column and label pairs, which Edits turns into controls. The right
 * to change the software data is put on the dataset's fields, not on the controls, and is worked
 * out at every opening from the data module's administrator flag.
 */
#include "taxrecords/books/formentorno.h"

#include "datasets/qeldatasource.h"
#include "datasets/qeldb.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelquery.h"
#include "framework_ui/controls/qeldbcheckbox.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbmemo.h"
#include "platform/db/fields.h"
#include "taxrecords/app/dmpendrel.h"
#include "taxrecords/books/reglasiva.h"

#include <QGridLayout>
#include <QLabel>
#include <QTabWidget>

namespace {

// Lays out one row per column in the order of the list, label on the left and control on the
// right; the column's name picks the kind of control. Object names are a prefix and the column,
// such as DBECODIGO, DBMFIRMA_PARAMS or DBCFORZAR_PROD. The page must not have a layout yet,
// because the grid made here becomes its layout.
void Edits(QWidget* pagina, TDataSource* source,
           const std::initializer_list<std::pair<const char*, const char*>>& campos) {
    auto* rejilla = new QGridLayout(pagina);
    int i = 0;
    for (const auto& [campo, etiqueta] : campos) {
        auto* label = new QLabel(QString::fromUtf8(etiqueta), pagina);
        QWidget* control;
        if (QLatin1String(campo) == QLatin1String("FIRMA_PARAMS")) {
            auto* m = new TQelDBMemo(pagina);
            m->setObjectName(QStringLiteral("DBM") + QLatin1String(campo));
            m->SetDataSource(source);
            m->SetDataField(QLatin1String(campo));
            control = m;
        } else if (QLatin1String(campo) == QLatin1String("FORZAR_PROD")) {
            // A yes/no column: a box to tick, not an "N" to type over.
            auto* c = new TQelDBCheckBox(pagina);
            c->setObjectName(QStringLiteral("DBC") + QLatin1String(campo));
            c->SetValueChecked(QStringLiteral("S"));
            c->SetValueUnchecked(QStringLiteral("N"));
            c->SetDataSource(source);
            c->SetDataField(QLatin1String(campo));
            // The label beside it names it already: the box alone, where the edits begin.
            c->setText(QString());
            c->SetAlignment(taLeftJustify);
            control = c;
        } else {
            auto* e = new TQelDBEdit(pagina);
            e->setObjectName(QStringLiteral("DBE") + QLatin1String(campo));
            e->SetDataSource(source);
            e->SetDataField(QLatin1String(campo));
            control = e;
        }
        label->setBuddy(control);
        rejilla->addWidget(label, i, 0);
        rejilla->addWidget(control, i, 1);
        ++i;
    }
    // The empty row after the last one takes the spare height, so that the filled rows stay
    // together at the top of the page.
    rejilla->setRowStretch(i, 1);
}

} // namespace

TFormEntorno::TFormEntorno(QObject* owner) : TFormCabLinDet(owner) {
    setObjectName(QStringLiteral("FormEntorno"));
    SetTitulo(QStringLiteral("Entorno"));
    TQelIBDataSet* cab = Cab();
    cab->SetSelectSQL(QStringLiteral("Select *\nFrom SII_ENTORNO a"));
    cab->SetRefreshSQL(QStringLiteral("Select *\nFrom SII_ENTORNO a\nWhere a.CODIGO = :CODIGO"));
    cab->SetDeleteSQL(QString());
    // The row is found by OLD_CODIGO, the key as it was read, and CODIGO is not among the columns
    // written: an environment cannot be given another code here.
    cab->SetModifySQL(QStringLiteral(
        "Update SII_ENTORNO A Set\n  NOMBRE = :NOMBRE,\n  TITULAR_RAZON_SOCIAL = "
        ":TITULAR_RAZON_SOCIAL,\n  TITULAR_NIF = :TITULAR_NIF,\n  TITULAR_RAZON_SOCIAL_REP = "
        ":TITULAR_RAZON_SOCIAL_REP,\n  TITULAR_NIF_REPRESENTANTE = :TITULAR_NIF_REPRESENTANTE,\n  "
        "URL_BASE_QRTBAI = :URL_BASE_QRTBAI,\n  ENTIDAD_DESARROLLADORA_NIF = "
        ":ENTIDAD_DESARROLLADORA_NIF,\n  ENTIDAD_DESARROLLADORA_NOMBRE = "
        ":ENTIDAD_DESARROLLADORA_NOMBRE,\n  EJEC_NOMBRE = :EJEC_NOMBRE,\n  EJEC_VERSION = "
        ":EJEC_VERSION,\n  LICENCIA = :LICENCIA,\n  ID_VERSION_SII = :ID_VERSION_SII,\n  EPIGRAFE "
        "= :EPIGRAFE\nWhere "
        "A.CODIGO = :OLD_CODIGO"));

    QWidget* general = PCCab()->widget(0);
    Edits(general, DSCab(),
          {{"TITULAR_RAZON_SOCIAL", "Titular razón social"},
           {"TITULAR_NIF", "Titular NIF"},
           {"TITULAR_NIF_REPRESENTANTE", "NIF representante"},
           {"CODIGO", "Código"},
           {"NOMBRE", "Nombre"},
           {"FIRMA_PARAMS", "AutoFirma parám."},
           {"ID_VERSION_SII", "Versión SII"},
           {"FORZAR_PROD", "Forzar producción"},
           {"TITULAR_RAZON_SOCIAL_REP", "Razón social representante"},
           // The activity's code that Bizkaia's book of model 140 carries.
           {"EPIGRAFE", "Epígrafe IAE"}});
    auto* entidad = new QWidget(PCCab());
    entidad->setObjectName(QStringLiteral("TSEntidad"));
    PCCab()->addTab(entidad, QStringLiteral("Entidad desarrolladora"));
    Edits(entidad, DSCab(),
          {{"ENTIDAD_DESARROLLADORA_NOMBRE", "Nombre"},
           {"ENTIDAD_DESARROLLADORA_NIF", "NIF"},
           {"EJEC_NOMBRE", "Programa"},
           {"EJEC_VERSION", "Versión"},
           {"LICENCIA", "Licencia"},
           {"URL_BASE_QRTBAI", "URL base QR"},
           {"COD_DOC_DECL_RESP", "Declaración responsable"}});
}

TFormEntorno::~TFormEntorno() = default;

const QStringList& TFormEntorno::CamposAdministrador() {
    static const QStringList campos{QStringLiteral("ENTIDAD_DESARROLLADORA_NOMBRE"),
                                    QStringLiteral("ENTIDAD_DESARROLLADORA_NIF"),
                                    QStringLiteral("EJEC_NOMBRE"),
                                    QStringLiteral("EJEC_VERSION"),
                                    QStringLiteral("LICENCIA"),
                                    QStringLiteral("URL_BASE_QRTBAI")};
    return campos;
}

void TFormEntorno::DoAfterOpen(TDataSet* dataSet) {
    TFormCabLinDet::DoAfterOpen(dataSet);
    // The override is called with the dataset that opened, so the header is told apart by its
    // pointer; the field rights below concern the header alone.
    if (dataSet == Cab()) {
        CabAfterOpen();
    }
}

void TFormEntorno::CabAfterOpen() {
    auto* dm = dynamic_cast<TDMPendrel*>(GetDM());
    // Without a data module of this class the user counts as no administrator, and the columns of
    // CamposAdministrador become read-only.
    const bool admin = dm && dm->EsAdministrador();
    // The flag is written in both directions, so a later opening by an administrator frees the
    // fields again. A column the dataset does not have is passed over.
    for (const QString& campo : CamposAdministrador())
        if (TField* f = Cab()->FindField(campo))
            f->SetReadOnly(!admin);
    // The holder's NIF goes into every record the environment signs.
    qel::iva::ComprobarNIFAlTeclear(Cab(), "TITULAR_NIF");
}
