/*
 * Shows the chained billing records of one environment, read from SII_TBAI_NROS, in a window that
 * refuses inserts, edits and deletes. The constructor sets the statements and builds the pages;
 * PonerCode then checks the environment asked for, and PonerParams binds the configured one when
 * the query runs. Most controls are bound to the header source and follow the current record by
 * themselves. The XML editor and the QR label are not, so opening and scrolling both pass through
 * CabAfterScroll, which fills them. The menu action saves the QR bytes as they come from the
 * field, not the picture on screen.
 */
#include "taxrecords/books/formregstbai.h"

#include "datasets/qeldatasource.h"
#include "datasets/qelibdataset.h"
#include "framework_ui/controls/qeldbcheckbox.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbmemo.h"
#include "framework_ui/forms/formmostrarfmt.h"
#include "platform/db/fields.h"
#include "platform/report/lectorimagen.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/savefile.h"
#include "platform/rtl/stringlist.h"
#include "platform/ui/uiservice.h"
#include "taxrecords/app/dmpendrel.h"
#include "taxrecords/app/entornopendrel.h"

#include <QAction>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Shared by the select and the refresh, so a refreshed record brings the same columns as the list;
// each adds its own Where.
const char kSelect[] = "Select * From SII_TBAI_NROS A";

QWidget* Pagina(QTabWidget* pc, const char* nombre, const QString& texto) {
    auto* p = new QWidget(pc);
    p->setObjectName(QLatin1String(nombre));
    pc->addTab(p, texto);
    return p;
}

} // namespace

// The base form has already made the header dataset, its source and the first page when this body
// runs; the rest is added to them here.
TFormRegsTBAI::TFormRegsTBAI(QObject* owner) : TFormCabLinDet(owner) {
    setObjectName(QStringLiteral("FormRegsTBAI"));
    SetTitulo(QString::fromUtf8("Registros de facturación"));
    TQelIBDataSet* cab = Cab();
    cab->SetSelectSQL(QString::fromLatin1(kSelect) +
                      QStringLiteral("\nWhere A.COD_ENTORNO = :COD_ENTORNO\nOrder By A.TBAI_NRO"));
    // The number joins the environment in the condition, so a refresh reads one record again
    // instead of the whole list.
    cab->SetRefreshSQL(QString::fromLatin1(kSelect) +
                       QStringLiteral("\nWhere A.COD_ENTORNO = :COD_ENTORNO AND A.TBAI_NRO = "
                                      ":TBAI_NRO"));
    cab->SetInsertSQL(QStringLiteral("Insert Into SII_TBAI_NROS(COD_ENTORNO, TBAI_NRO)\nValues("
                                     ":COD_ENTORNO, :TBAI_NRO)"));
    cab->SetDeleteSQL(QStringLiteral("Delete From SII_TBAI_NROS A\nWhere A.COD_ENTORNO = "
                                     ":COD_ENTORNO AND A.TBAI_NRO = :TBAI_NRO"));
    cab->SetModifySQL(QStringLiteral(
        "Update SII_TBAI_NROS A Set\n  FIRMA_VALOR = :FIRMA_VALOR,\n  TBAI_ID = :TBAI_ID,\n  "
        "TBAI_QR = :TBAI_QR,\n  TBAI_QR_IMG = :TBAI_QR_IMG,\n  TIPO_REG = :TIPO_REG,\n  "
        "NRO_FACTURA = :NRO_FACTURA,\n  XML = :XML,\n  TIPO = :TIPO,\n  ID_ENVIO = "
        ":ID_ENVIO\nWhere A.COD_ENTORNO = :OLD_COD_ENTORNO AND A.TBAI_NRO = :OLD_TBAI_NRO"));
    // Every change is refused, whatever the statements allow.
    for (TDataSetNotifyEvent* e : {&cab->BeforeInsert, &cab->BeforeEdit, &cab->BeforeDelete})
        *e = [this](TDataSet*) { CabBeforeInsert(); };

    // The fields go on the page the base form provides. A widget holds a single layout, so that
    // page must not have one yet.
    QWidget* general = PCCab()->widget(0);
    auto* rejilla = new QGridLayout(general);
    const std::pair<const char*, const char*> campos[] = {
        {"TBAI_NRO", "Nº registro"},
        {"TIPO_OPER", "Tipo oper."},
        {"TIPO_REG", "Tipo reg."},
        {"NRO_FACTURA", "Nº factura"},
        {"TIPO_REG_SIG", "Tipo reg. siguiente"},
        {"NRO_FACTURA_SIG", "Nº factura siguiente"},
        {"FECHA_EXPEDICION", "Fecha exp."},
        {"IMPORTE_TOTAL", "Importe"},
        {"FECHA_HORA_GEN", "Generado"},
        {"FECHA_CREA", "Fecha crea"},
        {"USUARIO_CREA", "Usuario crea"},
        {"ANT_NRO", "Nº anterior"},
        {"ID_ENVIO", "Hoja de envío"},
        {"TBAI_QR", "QR"}};
    int i = 0;
    // Two fields per row, each taking a label column and an edit column: i = 3 (NRO_FACTURA) gives
    // row 1, label in column 2 and edit in column 3. Reordering the table moves the fields on
    // screen.
    for (const auto& [campo, etiqueta] : campos) {
        auto* e = new TQelDBEdit(general);
        e->setObjectName(QStringLiteral("DBE") + QLatin1String(campo));
        e->SetDataSource(DSCab());
        e->SetDataField(QLatin1String(campo));
        e->SetReadOnly(true);
        rejilla->addWidget(new QLabel(QString::fromUtf8(etiqueta), general), i / 2, (i % 2) * 2);
        rejilla->addWidget(e, i / 2, (i % 2) * 2 + 1);
        ++i;
    }
    // The "S"/"N" marks of a record, as check boxes.
    for (const auto& [campo, etiqueta] :
         {std::pair<const char*, const char*>{"SUBSANACION", "Subsanación"},
          std::pair<const char*, const char*>{"RECHAZO_PREVIO", "Rechazo previo"}}) {
        auto* c = new TQelDBCheckBox(general);
        c->setObjectName(QStringLiteral("DBE") + QLatin1String(campo));
        c->SetValueChecked(QStringLiteral("S"));
        c->SetValueUnchecked(QStringLiteral("N"));
        c->setText(QString::fromUtf8(etiqueta));
        c->SetDataSource(DSCab());
        c->SetDataField(QLatin1String(campo));
        c->SetReadOnly(true);
        // The count goes on from the edits: with 14 of them the boxes get i = 14 and 15, both in
        // row 7, columns 1 and 3. The label columns stay empty because a box carries its own text.
        rejilla->addWidget(c, i / 2, (i % 2) * 2 + 1);
        ++i;
    }
    auto* ident = new TQelDBMemo(general);
    ident->setObjectName(QStringLiteral("DBMTBAI_ID"));
    ident->SetDataSource(DSCab());
    ident->SetDataField(QStringLiteral("TBAI_ID"));
    ident->setMaximumHeight(60);
    // First free row, rounded up so that an odd count does not land on a half-filled one: i = 16
    // gives 8, and 15 would give 8 too.
    const int fila = (i + 1) / 2;
    rejilla->addWidget(new QLabel(QStringLiteral("Ident."), general), fila, 0);
    rejilla->addWidget(ident, fila, 1, 1, 3);
    // The empty row below takes the spare height, which keeps the fields together at the top.
    rejilla->setRowStretch(fila + 1, 1);

    QWidget* datos = Pagina(PCCab(), "TSDatos", QStringLiteral("Datos"));
    auto* ld = new QVBoxLayout(datos);
    edXml_ = new QPlainTextEdit(datos);
    edXml_->setObjectName(QStringLiteral("SynEdtTbai"));
    edXml_->setReadOnly(true);
    edXml_->setLineWrapMode(QPlainTextEdit::NoWrap);
    NuevoResaltadorXml(edXml_->document());
    ld->addWidget(edXml_);
    QWidget* firma = Pagina(PCCab(), "TSFirma", QStringLiteral("Firma"));
    auto* lf = new QVBoxLayout(firma);
    auto* memoFirma = new TQelDBMemo(firma);
    memoFirma->setObjectName(QStringLiteral("DBMVAL_FIRMA"));
    memoFirma->SetDataSource(DSCab());
    memoFirma->SetDataField(QStringLiteral("VAL_FIRMA"));
    lf->addWidget(memoFirma);
    QWidget* qr = Pagina(PCCab(), "TSQR", QStringLiteral("QR"));
    auto* lq = new QVBoxLayout(qr);
    imgQr_ = new QLabel(qr);
    imgQr_->setObjectName(QStringLiteral("ImgQR"));
    imgQr_->setMinimumSize(150, 150);
    imgQr_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lq->addWidget(imgQr_);

    if (QMenu* registro = findChild<QMenu*>(QStringLiteral("Registro1"))) {
        auto* a = new QAction(QStringLiteral("Guardar QR"), this);
        // AsignarHandler below looks for this same name, so the two strings must change together.
        a->setObjectName(QStringLiteral("MIGuardarQR"));
        registro->addAction(a);
    }
    AsignarHandler(QStringLiteral("MIGuardarQR"), [this] { MIGuardarQRClick(); });
}

TFormRegsTBAI::~TFormRegsTBAI() = default;

// Empty when the data module is of another class or has no environment; PonerCode then rejects any
// non-empty environment code.
QString TFormRegsTBAI::CodEntorno() const {
    auto* dm = dynamic_cast<TDMPendrel*>(GetDM());
    return dm && dm->Entorno() ? dm->Entorno()->CodEntorno() : QString();
}

// Accepts an environment in the open parameters only if it is the configured one, compared with
// case; without that parameter nothing is checked.
void TFormRegsTBAI::PonerCode(const QString& code) {
    TFormCabLinDet::PonerCode(code);
    TStringList& params = CodeParams();
    const int i = params.IndexOfName(QStringLiteral("COD_ENTORNO"));
    if (i < 0)
        return;
    QString valor = params.ValueFromIndex(i);
    // A request may ask for an exact match with "==": "COD_ENTORNO==E1" splits at the first sign
    // and leaves "=E1", which becomes "E1" before the comparison.
    if (valor.startsWith(u'='))
        valor.remove(0, 1);
    if (valor != CodEntorno())
        throw Exception(QStringLiteral("Error interno en FormRegsTBAI: Código de entorno \"") +
                        valor +
                        QString::fromUtf8("\" no coincide con el entorno de la configuración."));
    // The pair is no longer needed as a filter: the select already has the COD_ENTORNO condition,
    // with the value PonerParams binds.
    params.Delete(i);
}

// Runs after the base, so the configured environment replaces whatever value the base may have
// left in that parameter.
void TFormRegsTBAI::PonerParams(TDataSet* dataSet) {
    TFormCabLinDet::PonerParams(dataSet);
    if (dataSet != Cab())
        return;
    TIBXSQLDA& params = Cab()->Params();
    for (int i = 0; i < params.Count(); ++i)
        if (params[i].Name().compare(QLatin1String("COD_ENTORNO"), Qt::CaseInsensitive) == 0)
            params[i].SetAsVariant(Variant(CodEntorno()));
}

void TFormRegsTBAI::DoAfterScroll(TDataSet* dataSet) {
    TFormCabLinDet::DoAfterScroll(dataSet);
    if (dataSet == Cab())
        CabAfterScroll();
}

// Fills the unbound controls on opening without relying on a scroll event, so a query with no rows
// also clears them.
void TFormRegsTBAI::DoAfterOpen(TDataSet* dataSet) {
    TFormCabLinDet::DoAfterOpen(dataSet);
    if (dataSet == Cab()) {
        CabAfterScroll();
    }
}

// Both values start empty and are set only from a non-null field of a current record. A closed or
// empty dataset, or a null field, therefore wipes what the previous record showed.
void TFormRegsTBAI::CabAfterScroll() {
    QString xml;
    QPixmap imagen;
    if (Cab()->Active() && !Cab()->IsEmpty()) {
        if (TField* f = Cab()->FindField(QStringLiteral("TBAI")); f && !f->IsNull())
            xml = f->AsString();
        if (TField* f = Cab()->FindField(QStringLiteral("TBAI_QR_IMG")); f && !f->IsNull())
            imagen = QPixmap::fromImage(LeerImagen(f->AsBytes(), "BMP").Imagen);
    }
    // Setting the text again would send the cursor and the scroll position back to the start, so
    // an unchanged text is left alone.
    if (edXml_->toPlainText() != xml)
        edXml_->setPlainText(xml);
    imgQr_->setPixmap(imagen);
}

// Serves the insert, edit and delete events alike. Raising in a "before" event stops the operation
// before the dataset changes state.
void TFormRegsTBAI::CabBeforeInsert() {
    throw Exception(QStringLiteral("No se permiten cambios en los registros encadenados."));
}

void TFormRegsTBAI::MIGuardarQRClick() {
    if (!Cab()->Active() || Cab()->IsEmpty())
        return;
    TField* f = Cab()->FindField(QStringLiteral("TBAI_QR_IMG"));
    if (!f || f->IsNull())
        return;
    // Copied before the dialog opens, so the file gets the QR of the record that was current at
    // the click.
    const QByteArray bmp = f->AsBytes();
    QString fichero = UIService().ElegirFicheroGuardar(
        QStringLiteral("Guardar QR"), QString(),
        QStringLiteral("Ficheros bitmap (*.bmp);;Todos los ficheros (*)"));
    if (fichero.isEmpty())
        return;
    // Only a name without a suffix is completed: "qr" becomes "qr.bmp", while "qr.png" stays as
    // typed and still receives the bitmap bytes.
    if (QFileInfo(fichero).suffix().isEmpty())
        fichero += QStringLiteral(".bmp");
    // Written whole or not at all, never through a link planted in its place.
    SaveFileAtomic(fichero, bmp);
    MostrarMensaje(QStringLiteral("Guardado"));
}
