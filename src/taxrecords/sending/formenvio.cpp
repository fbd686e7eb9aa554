/*
 * Builds the window for sending sheets: a header from SII_ENVIO_CAB over six line lists of
 * SII_ENVIO, one per book, plus a small editor of SII_ENVIO_CONFIG. The constructor generates the
 * SQL, check boxes, datasets and tabs from one table, so a book's index ties them together. The
 * header's LIBROS text and the check boxes mirror each other through GetLibros, which also picks
 * the visible tabs. After a post the header is compared with a saved copy, and a relevant change
 * reloads the lists. Menu handlers confirm, send, preview or re-read results on the form's
 * transaction, handing the sending itself to TEnvioHoja.
 */
#include "taxrecords/sending/formenvio.h"

#include "taxrecords/app/formutils.h"

#include "base/qelclassesbase.h"
#include "base/qelutils.h"
#include "base/trace.h"
#include "datasets/qeldatasource.h"
#include "datasets/qeldb.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelquery.h"
#include "dbutils/connection/qeldbutils.h"
#include "fbaccess/ibdatabase.h"
#include "framework_ui/controls/qeldbcheckbox.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/forms/formmostrarfmt.h"
#include "framework_ui/forms/qelformbase.h"
#include "framework_ui/modules/dmprincipal.h"
#include "framework_ui/modules/formprincipal.h"
#include "platform/db/fields.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/uiservice.h"
#include "taxrecords/app/dmpendrel.h"
#include "taxrecords/app/dmprincipalpendrel.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/sending/formenvioresultado.h"
#include "webservices/qelws.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QScopedValueRollback>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

using qel::detail::NuevaEntrada;
using qel::detail::PonerEtiquetas;

// The line lists, in the order of the books (kLibrosEnvio).
struct LineaLibro {
    const char* cb;
    const char* cbTexto;
    const char* ds;
    const char* ts;
    const char* tsTexto;
    // Columns of SII_ENVIO itself (alias a) that identify the document. The alias is needed
    // because the joined document tables have columns of the same name.
    const char* columnas; // document columns of a
    // The joins may use alias b for the document and d for its collection or payment. Alias c is
    // taken: SelectLinea joins the reply state under it.
    const char* join;     // document join(s)
    const char* muestra;  // columns shown from the document
    const char* registrado;
};

// Chained invoices show REGISTRADO as the state row has it, whereas the other books also require
// that the state is no error. A state with REGISTRADO='S' and ES_ERROR='S' therefore gives 'S'
// here and 'N' with kRegistrado.
const char kRegistradoEnc[] = "COALESCE(c.REGISTRADO,'N') as REGISTRADO";
// With no matching state row both columns are null, the condition is not true and iif falls
// through to 'N', so this needs no COALESCE.
const char kRegistrado[] = "iif(c.ES_ERROR='N' and c.REGISTRADO='S','S','N') as REGISTRADO";
const char kMuestraFactura[] = "b.FECHA_EXPEDICION, b.DESC_OPERACION, b.CP_RAZON_SOCIAL, "
                               "b.CONFIRMADO, b.ANULADO";
const char kJoinVta[] =
    "left join SII_FAC_VTA b on b.TIPO_REG = a.TIPO_REG and b.NRO_FACTURA = a.NRO_FAC_VTA";

// The position in this table is the book's index everywhere: in kColumnasModificar, cbLibros_,
// lins_, tsLibros_ and grids_, but also as bare numbers in Calcular1Click and in the switch of
// MIMarcarRevisadoClick. Reordering or inserting an entry means changing all of these together
// with kLibrosEnvio.
const LineaLibro kLineas[kNumLibrosEnvio] = {
    {"CBFacVtaConTBAI", "Fac. emit. encadenadas", "Lin", "TSLinGeneral", "Fac. emit. encad.",
     "a.NRO_FAC_VTA, a.COD_ENTORNO, a.TBAI_NRO", kJoinVta, kMuestraFactura, kRegistradoEnc},
    {"CBFacVtaSinTBAI", "Fac. emit. sin encadenar", "LinFacVtaSinTBAI", "TSLinFacVtaSinTBAI",
     "Fac. emit. sin encad.", "a.NRO_FAC_VTA", kJoinVta, kMuestraFactura, kRegistrado},
    {"CBFacCom", "Fac. recibidas", "LinFacCom", "TSLinFacCom", "Fac. recibidas", "a.NRO_FAC_COM",
     "left join SII_FAC_COM b on b.TIPO_REG = a.TIPO_REG and b.NRO_FACTURA = a.NRO_FAC_COM",
     kMuestraFactura, kRegistrado},
    {"CBCobros", "Cobros", "LinCobros", "TSLinCobros", "Cobros", "a.NRO_FAC_VTA, a.FECHA",
     "left join SII_FAC_VTA b on b.TIPO_REG = a.TIPO_REG and b.NRO_FACTURA = a.NRO_FAC_VTA "
     "left join SII_FAC_VTA_COBRO d on d.TIPO_REG = a.TIPO_REG and d.NRO_FACTURA = a.NRO_FAC_VTA "
     "and d.FECHA = a.FECHA",
     "b.FECHA_EXPEDICION, b.DESC_OPERACION, b.CP_RAZON_SOCIAL, d.IMPORTE, d.CONFIRMADO, "
     "d.ANULADO",
     kRegistrado},
    {"CBPagos", "Pagos", "LinPagos", "TSLinPagos", "Pagos", "a.NRO_FAC_COM, a.FECHA",
     "left join SII_FAC_COM b on b.TIPO_REG = a.TIPO_REG and b.NRO_FACTURA = a.NRO_FAC_COM "
     "left join SII_FAC_COM_PAGO d on d.TIPO_REG = a.TIPO_REG and d.NRO_FACTURA = a.NRO_FAC_COM "
     "and d.FECHA = a.FECHA",
     "b.FECHA_EXPEDICION, b.DESC_OPERACION, b.CP_RAZON_SOCIAL, d.IMPORTE, d.CONFIRMADO, "
     "d.ANULADO",
     kRegistrado},
    {"CBImpSup", "Importes sup. 6000", "LinImpSup", "TSLinImpSup", "Importes sup. 6000",
     "a.TIPO_TERCERO, a.COD_TERCERO, a.ANO",
     "left join SII_OPER_ANUAL b on b.COD_LIBRO = a.COD_LIBRO and b.TIPO_REG = a.TIPO_REG and "
     "b.CP_TIPO_TERCERO = a.TIPO_TERCERO and b.CP_COD_TERCERO = a.COD_TERCERO and b.ANO = a.ANO",
     "b.DECL_RAZON_SOCIAL, b.CONFIRMADO, b.ANULADO", kRegistrado}};

// The document columns each line list writes back.
const char* const kColumnasModificar[kNumLibrosEnvio] = {
    "NRO_FAC_VTA = :NRO_FAC_VTA, COD_ENTORNO = :COD_ENTORNO, TBAI_NRO = :TBAI_NRO",
    "NRO_FAC_VTA = :NRO_FAC_VTA",
    "NRO_FAC_COM = :NRO_FAC_COM",
    "NRO_FAC_VTA = :NRO_FAC_VTA, FECHA = :FECHA",
    "NRO_FAC_COM = :NRO_FAC_COM, FECHA = :FECHA",
    "TIPO_TERCERO = :TIPO_TERCERO, COD_TERCERO = :COD_TERCERO, ANO = :ANO"};

// Builds the select of list i. The left joins keep a line in the list even when its document or
// its reply state is not found. QEL$COLOR is worked out per line: null without a state or when
// accepted without error, '$C0FFFF' when accepted with an error, '$C0C0FF' when not accepted. The
// closing where and order by text is replaced literally in ConstruirLineas, so both places must
// stay identical.
QString SelectLinea(int i) {
    const LineaLibro& l = kLineas[i];
    return QStringLiteral("select a.ID, a.COD_LIBRO, a.NRO_LINEA, a.NRO_LINEA_OPER, a.TIPO_REG, "
                          "a.TIPO_OPER, a.TRG_OFF, a.RES_ESTADO_REG, a.RES_COD_ERROR, "
                          "a.RES_DESC_ERROR, ") +
           QLatin1String(l.columnas) + QStringLiteral(", ") + QLatin1String(l.muestra) +
           QStringLiteral(", COALESCE(c.ES_ERROR,'N') as ES_ERROR, ") +
           QLatin1String(l.registrado) +
           QStringLiteral(", iif(c.CODIGO is null, null, iif(c.ACEPTADO = 'S', iif(c.ES_ERROR = "
                          "'S', '$C0FFFF', null), '$C0C0FF')) as QEL$COLOR\n"
                          "from SII_ENVIO a\n") +
           QLatin1String(l.join) +
           QStringLiteral("\nleft join SII_ESTADO_REG c on c.CODIGO = a.RES_ESTADO_REG\n"
                          "where a.ID = :ID and a.COD_LIBRO = :CodLibro\norder by a.NRO_LINEA");
}

// The header columns that an edit writes back. A column shown on the form but absent here, such as
// USUARIO_CREA, is displayed and not saved by this update. ID is left out because it is the key in
// the where clause.
const char* const kCamposCab[] = {"NOMBRE",
                                  "FECHA",
                                  "COD_ENTORNO",
                                  "MODELO",
                                  "TITULAR_RAZON_SOCIAL",
                                  "TITULAR_NIF",
                                  "TITULAR_RAZON_SOCIAL_REP",
                                  "TITULAR_NIF_REPRESENTANTE",
                                  "PERIODO_IMPOSITIVO_ANO",
                                  "PERIODO_IMPOSITIVO_MES",
                                  "LIBROS",
                                  "SOLO_CONFIRMADOS",
                                  "FECHA_DESDE",
                                  "FECHA_HASTA",
                                  "ES_CONSULTA",
                                  "TIPO_REG",
                                  "CONFIRMADO",
                                  "TRG_OFF",
                                  "INTERNO"};

QString ModifyCab() {
    QStringList asignaciones;
    // Column and parameter share the name, so NOMBRE becomes "NOMBRE = :NOMBRE" and the dataset
    // can fill each parameter from the field of that name. OLD_ID in the where clause stands for
    // the key as it was before the edit.
    for (const char* c : kCamposCab)
        asignaciones << QLatin1String(c) + QStringLiteral(" = :") + QLatin1String(c);
    return QStringLiteral("Update SII_ENVIO_CAB A Set\n  ") +
           asignaciones.join(QStringLiteral(",\n  ")) + QStringLiteral("\nWhere A.ID = :OLD_ID");
}

// A page of edits: a label and a data-aware edit per column, two columns of pairs.
void Edits(QWidget* pagina, TDataSource* source, const QStringList& campos,
           QGridLayout* rejilla = nullptr, int desde = 0) {
    if (!rejilla)
        rejilla = new QGridLayout(pagina);
    // Counts label and edit pairs, not grid cells: the row is i / 2 and the label's column (i % 2)
    // * 2. The fifth field (i = 4) goes to row 2, columns 0 and 1; the sixth (i = 5) to row 2,
    // columns 2 and 3.
    int i = desde;
    for (const QString& campo : campos) {
        auto* label = new QLabel(campo, pagina);
        label->setObjectName(QStringLiteral("LBL") + campo);
        auto* edit = new TQelDBEdit(pagina);
        // The name is a contract: TFormConfigEnvio looks its key edits up as "DBE" plus the column
        // name to make them read-only.
        edit->setObjectName(QStringLiteral("DBE") + campo);
        edit->SetDataSource(source);
        edit->SetDataField(campo);
        rejilla->addWidget(label, i / 2, (i % 2) * 2);
        rejilla->addWidget(edit, i / 2, (i % 2) * 2 + 1);
        ++i;
    }
}

// What the sending loop shows through a window: its status text, the hourglass and the disabled
// window, messages and questions of the user-interface service.
class VentanaForm : public TEnvioVentana {
public:
    // The form may be null or something other than a TFormChild. child_ is then null and status
    // texts are dropped, while the cursor, messages and questions still work.
    explicit VentanaForm(TFormBase* f) : f_(f), child_(qobject_cast<TFormChild*>(f)) {}
    // Releases whatever busy levels are left, so an exception between Ocupado(true) and its
    // matching call cannot leave the hourglass on and the window disabled.
    ~VentanaForm() override {
        while (nivel_ > 0)
            Ocupado(false);
    }
    void TextoEstado(const QString& texto) override {
        if (child_)
            child_->PonerTextoEstado(texto);
    }
    // The window is disabled and takes no input meanwhile: only painting and timers run.
    void Progreso(const QString& texto) override {
        TextoEstado(texto);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    void Ocupado(bool ocupado) override {
        if (ocupado) {
            // Calls nest: the first Ocupado(true) sets the cursor and disables the form, deeper
            // ones just count. After two true calls the first false lowers nivel_ from 2 to 1 and
            // changes nothing; the second reaches 0 and restores both. An extra false at level 0
            // is ignored, which keeps Qt's stack of override cursors balanced.
            if (nivel_++ == 0) {
                QApplication::setOverrideCursor(Qt::WaitCursor);
                if (f_)
                    f_->setEnabled(false);
            }
        } else if (nivel_ > 0 && --nivel_ == 0) {
            if (f_)
                f_->setEnabled(true);
            QApplication::restoreOverrideCursor();
        }
    }
    void Mensaje(const QString& texto) override { MostrarMensaje(texto); }
    // The leading :: picks the free function; without it the method would call itself without end.
    bool Preguntar(const QString& texto) override { return ::Preguntar(texto); }

private:
    TFormBase* f_;
    TFormChild* child_;
    int nivel_ = 0;
};

// Gives null both for a null form and for a data module of another class. Callers pass the result
// straight to TContextoEnvio::De.
TDMPendrel* DMDe(const TFormBase* f) {
    return f ? dynamic_cast<TDMPendrel*>(f->GetDM()) : nullptr;
}

// Kept in a function-local static so that it exists from its first use, whatever the order in
// which static objects are initialised. An empty function means that AbrirResultados opens its
// default form.
TFormEnvio::TAbrirResultados& AbridorResultados() {
    static TFormEnvio::TAbrirResultados abrir;
    return abrir;
}

// The hourglass and the disabled window for the life of the object.
class Espera {
public:
    explicit Espera(TFormBase* f) : v_(f) { v_.Ocupado(true); }
    ~Espera() { v_.Ocupado(false); }
    // A copy would carry its own busy level and restore the cursor a second time when destroyed.
    Espera(const Espera&) = delete;
    Espera& operator=(const Espera&) = delete;

private:
    VentanaForm v_;
};

} // namespace

// ---- construction ----------------------------------------------------------------------------

TFormEnvio::TFormEnvio(QObject* owner) : TFormCabLinDet(owner) {
    setObjectName(QStringLiteral("FormEnvio"));
    SetTitulo(QStringLiteral("Envíos"));
    TQelIBDataSet* cab = Cab();
    // CodEntorno is not a column name but a parameter that PonerParams fills from the current
    // environment. The newest sheet comes first.
    cab->SetSelectSQL(QStringLiteral("select *\nfrom SII_ENVIO_CAB a\nwhere a.COD_ENTORNO = "
                                     ":CodEntorno\norder by a.ID desc"));
    cab->SetInsertSQL(
        QStringLiteral("Insert Into SII_ENVIO_CAB(ID, COD_ENTORNO)\nValues(:ID, :COD_ENTORNO)"));
    cab->SetDeleteSQL(QStringLiteral("Delete From SII_ENVIO_CAB A\nWhere A.ID = :ID"));
    cab->SetRefreshSQL(QStringLiteral("Select *\nFrom SII_ENVIO_CAB A\nWhere A.ID = :ID"));
    cab->SetModifySQL(ModifyCab());
    cab->ClaveAuto = true;
    cab->CampoInc = QStringLiteral("ID");
    cab->SetIncGenerador(true);
    // CabAfterPost compares the posted header with the copy taken by GuardarEstadoCab, so changes
    // to the books, dates or flags reload the lists without each editor having to ask for it.
    cab->AfterPost = [this](TDataSet*) { CabAfterPost(); };
    // Both builders run before any data is opened here: they fill cbLibros_, lins_, tsLibros_ and
    // grids_, which the dataset events and GetLibros index without checking for null.
    ConstruirCabecera();
    ConstruirLineas();

    QMenu* registro = findChild<QMenu*>(QStringLiteral("Registro1"));
    if (registro) {
        // The object names given here are the keys for the rest of the class: AsignarHandler
        // connects by them below, and AjustarPaneles and DoAfterScroll find the actions by them
        // through Item.
        NuevaEntrada(this, registro, "Enviar1", QStringLiteral("Enviar"));
        NuevaEntrada(this, registro, "MIMarcarRevisado", QStringLiteral("Marcar revisados"));
        NuevaEntrada(this, registro, "MIMarcarEnviados", QStringLiteral("Marcar enviados"));
        registro->addSeparator();
        NuevaEntrada(this, registro, "CrearXML", QStringLiteral("Crear XML"));
        NuevaEntrada(this, registro, "Resultados", QStringLiteral("Resultados"));
        NuevaEntrada(this, registro, "Tratarresultado", QStringLiteral("Tratar resultado"));
    }
    // Calcular1 and Confirmar1 are not among the entries added above; here they just get this
    // form's handlers.
    AsignarHandler(QStringLiteral("Calcular1"), [this] { Calcular1Click(); });
    AsignarHandler(QStringLiteral("Confirmar1"), [this] { Confirmar1Click(); });
    AsignarHandler(QStringLiteral("Enviar1"), [this] { Enviar1Click(); });
    AsignarHandler(QStringLiteral("CrearXML"), [this] { CrearXMLClick(); });
    AsignarHandler(QStringLiteral("Resultados"), [this] { ResultadosClick(); });
    AsignarHandler(QStringLiteral("Tratarresultado"), [this] { TratarresultadoClick(); });
    AsignarHandler(QStringLiteral("MIMarcarRevisado"), [this] { MIMarcarRevisadoClick(); });
    AsignarHandler(QStringLiteral("MIMarcarEnviados"), [this] { MIMarcarEnviadosClick(); });
}

TFormEnvio::~TFormEnvio() = default;

void TFormEnvio::ConstruirCabecera() {
    QWidget* general = PCCab()->widget(0);
    auto* rejilla = new QGridLayout(general);
    Edits(general, DSCab(),
          {"ID", "NOMBRE", "COD_ENTORNO", "MODELO", "FECHA_DESDE", "FECHA_HASTA", "TIPO_REG",
           "PERIODO_IMPOSITIVO_ANO", "PERIODO_IMPOSITIVO_MES", "FECHA"},
          rejilla);
    // The ten edits above take two pairs per row and so fill rows 0 to 4. The books go to row 5,
    // the two flags to row 6, and row 7 takes the spare height. Adding more than the ten fields
    // means raising this number.
    int fila = 5;
    auto* libros = new QWidget(general);
    libros->setObjectName(QStringLiteral("PanelLibros"));
    auto* lLibros = new QGridLayout(libros);
    lLibros->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < kNumLibrosEnvio; ++i) {
        auto* cb = new QCheckBox(QString::fromUtf8(kLineas[i].cbTexto), libros);
        cb->setObjectName(QLatin1String(kLineas[i].cb));
        // clicked is emitted for the user's clicks and not for setChecked. GetLibros can therefore
        // set the boxes from the header without that being taken for a change to write back.
        connect(cb, &QCheckBox::clicked, this, [this] { CBCabGeneralClick(); });
        // Three boxes per row: book 4 lands in row 1, column 1.
        lLibros->addWidget(cb, i / 3, i % 3);
        cbLibros_[size_t(i)] = cb;
    }
    rejilla->addWidget(libros, fila++, 0, 1, 4);
    const std::pair<const char*, const char*> marcas[] = {{"ES_CONSULTA", "Es consulta"},
                                                          {"SOLO_CONFIRMADOS", "Solo confirmados"}};
    int col = 0;
    for (const auto& [campo, texto] : marcas) {
        auto* cb = new TQelDBCheckBox(general);
        cb->setObjectName(QStringLiteral("DBCB") + QLatin1String(campo));
        cb->setText(QString::fromUtf8(texto));
        cb->SetValueChecked(QStringLiteral("S"));
        cb->SetValueUnchecked(QStringLiteral("N"));
        cb->SetAlignment(taLeftJustify);
        cb->SetDataSource(DSCab());
        cb->SetDataField(QLatin1String(campo));
        rejilla->addWidget(cb, fila, col);
        // Skips the column of the edits, so the two flags stand in columns 0 and 2, under the
        // labels of the pairs above.
        col += 2;
    }
    rejilla->setRowStretch(fila + 1, 1);

    auto pagina = [this](const char* nombre, const QString& texto) {
        auto* p = new QWidget(PCCab());
        p->setObjectName(QLatin1String(nombre));
        PCCab()->addTab(p, texto);
        return p;
    };
    Edits(pagina("TSCabTitular", QStringLiteral("Titular")), DSCab(),
          {"TITULAR_NIF", "TITULAR_RAZON_SOCIAL", "TITULAR_NIF_REPRESENTANTE",
           "TITULAR_RAZON_SOCIAL_REP"});
    // Of these columns INTERNO alone is in kCamposCab. The user and date columns are shown for
    // information, and the header's update does not write them.
    Edits(pagina("TSCabControl", QStringLiteral("Control")), DSCab(),
          {"USUARIO_CREA", "FECHA_CREA", "USUARIO_MODIF", "FECHA_MODIF", "INTERNO"});
}

void TFormEnvio::ConstruirLineas() {
    PCLin()->tabBar()->show();
    for (int i = 0; i < kNumLibrosEnvio; ++i) {
        TQelIBDataSet* ds;
        QWidget* ts;
        QWidget* grid;
        TQelDataSource* source;
        // The first book reuses the line dataset, source and page that the base form already has;
        // the others are created here with the same parts. That is why the object name of
        // kLineas[0].ds is not assigned to anything.
        if (i == 0) {
            ds = Lin();
            source = DSLin();
            ts = PCLin()->widget(0);
            PCLin()->setTabText(0, QString::fromUtf8(kLineas[0].tsTexto));
            grid = ts->findChild<QWidget*>(QStringLiteral("GridLinGeneral"));
            if (!grid) {
                // The document form makes its grid only when the grid class is registered.
                if (!ts->layout()) {
                    auto* l = new QVBoxLayout(ts);
                    l->setContentsMargins(0, 0, 0, 0);
                }
                auto* g = new TQelDBGrid(ts);
                g->setObjectName(QStringLiteral("GridLinGeneral"));
                g->SetDataSource(source);
                ts->layout()->addWidget(g);
                grid = g;
            }
        } else {
            ds = new TQelIBDataSet(this);
            ds->setObjectName(QLatin1String(kLineas[i].ds));
            // All the lists share the form's transaction. A commit or rollback in a menu handler
            // thus covers the header and the six lists together.
            ds->SetTransaction(IBT());
            ds->SetLevel(1);
            source = new TQelDataSource(this);
            source->setObjectName(QStringLiteral("DS") + QLatin1String(kLineas[i].ds));
            source->SetDataSet(ds);
            ts = new QWidget(PCLin());
            ts->setObjectName(QLatin1String(kLineas[i].ts));
            auto* l = new QVBoxLayout(ts);
            l->setContentsMargins(0, 0, 0, 0);
            auto* g = new TQelDBGrid(ts);
            g->setObjectName(QStringLiteral("Grid") + QLatin1String(kLineas[i].ds));
            g->SetDataSource(source);
            l->addWidget(g);
            grid = g;
            PCLin()->addTab(ts, QString::fromUtf8(kLineas[i].tsTexto));
        }
        ds->SetSelectSQL(SelectLinea(i));
        ds->SetInsertSQL(QStringLiteral("Insert Into SII_ENVIO(ID, COD_LIBRO, NRO_LINEA)\n"
                                        "Values(:ID, :COD_LIBRO, :NRO_LINEA)"));
        ds->SetDeleteSQL(QStringLiteral("Delete From SII_ENVIO A\nWhere A.ID = :ID AND "
                                        "A.COD_LIBRO = :COD_LIBRO AND A.NRO_LINEA = :NRO_LINEA"));
        // The refresh must return one line, so the list's where clause is swapped for the full
        // key. The replacement is literal: if the end of SelectLinea changed by a single character
        // it would find nothing, and the refresh would silently keep the whole-list condition. The
        // parameter also changes from CodLibro, set by PonerParams, to COD_LIBRO, the name of the
        // field.
        ds->SetRefreshSQL(SelectLinea(i).replace(
            QStringLiteral("where a.ID = :ID and a.COD_LIBRO = :CodLibro\norder by a.NRO_LINEA"),
            QStringLiteral("where a.ID = :ID and a.COD_LIBRO = :COD_LIBRO and a.NRO_LINEA = "
                           ":NRO_LINEA")));
        ds->SetModifySQL(
            QStringLiteral("Update SII_ENVIO Set NRO_LINEA_OPER = :NRO_LINEA_OPER, TIPO_OPER = "
                           ":TIPO_OPER, TIPO_REG = :TIPO_REG, ") +
            QLatin1String(kColumnasModificar[i]) +
            // What the service answered is the reply's procedures' to write (its triggers mark
            // the invoice sent): shown, never written back.
            QStringLiteral(", TRG_OFF = :TRG_OFF\nWhere ID = :OLD_ID and COD_LIBRO = "
                           ":OLD_COD_LIBRO and NRO_LINEA = :OLD_NRO_LINEA"));
        ds->ClaveAuto = true;
        // Lines are numbered within a sheet and book; ID and COD_LIBRO, the rest of the key, are
        // put in by DoNewRecord.
        ds->CampoInc = QStringLiteral("NRO_LINEA");
        // From here on a dataset is mapped back to its book by searching these arrays, so the four
        // must be filled at the same index.
        lins_[size_t(i)] = ds;
        dsLins_[size_t(i)] = source;
        tsLibros_[size_t(i)] = ts;
        grids_[size_t(i)] = grid;
    }
}

// The saved header state is cleared before the inherited call, so that anything stored while that
// call runs is kept and not wiped afterwards.
void TFormEnvio::FormCreate() {
    libros_.clear();
    soloConfirmados_.clear();
    esConsulta_.clear();
    fechaDesde_ = 0;
    fechaHasta_ = 0;
    ocupadoLibros_ = false;
    TFormCabLinDet::FormCreate();
}

// ---- data module values ----------------------------------------------------------------------

TDMPendrel* TFormEnvio::DMPendrel() const {
    return DMDe(this);
}

// Falls back to "240" when there is no mode object or it names no model, so CodLibroEnvio is given
// a model in either case.
QString TFormEnvio::CodModelo() const {
    const TContextoEnvio c = TContextoEnvio::De(DMPendrel());
    return c.Modo && !c.Modo->CodModelo().isEmpty() ? c.Modo->CodModelo() : QStringLiteral("240");
}

bool TFormEnvio::EsVerifactu() const {
    const TContextoEnvio c = TContextoEnvio::De(DMPendrel());
    return c.Modo && c.Modo->EsVerifactu();
}

bool TFormEnvio::ModoPrueba() const {
    const TContextoEnvio c = TContextoEnvio::De(DMPendrel());
    return c.Modo && c.Modo->ModoPrueba();
}

// ---- document form overrides -----------------------------------------------------------------

void TFormEnvio::PonerParams(TDataSet* dataSet) {
    TFormCabLinDet::PonerParams(dataSet);
    auto* ib = qobject_cast<TIBCustomDataSet*>(dataSet);
    // Datasets of other classes have no parameter list of this kind, and the inherited call has
    // already dealt with them.
    if (!ib)
        return;
    TIBXSQLDA& params = ib->Params();
    for (int i = 0; i < params.Count(); ++i) {
        TIBXSQLVAR& p = params[i];
        if (dataSet == Cab() &&
            p.Name().compare(QLatin1String("CodEntorno"), Qt::CaseInsensitive) == 0) {
            const TContextoEnvio c = TContextoEnvio::De(DMPendrel());
            // Without an environment the parameter is null. In SQL a comparison with null is never
            // true, so the header opens empty and does not list the sheets of other environments.
            p.SetAsVariant(c.Entorno ? Variant(c.Entorno->CodEntorno()) : Variant::Null());
        }
        // The lists share the parameter name CodLibro, so the value depends on which dataset is
        // asking: LinCobros is index 3 and gets CodLibroEnvio(3, model). The sheet's own :ID
        // parameter is not set here.
        for (int l = 0; l < kNumLibrosEnvio; ++l)
            if (dataSet == lins_[size_t(l)] &&
                p.Name().compare(QLatin1String("CodLibro"), Qt::CaseInsensitive) == 0)
                p.SetAsVariant(Variant(CodLibroEnvio(l, CodModelo())));
    }
}

int TFormEnvio::AbrirNivel(int nivel, bool aplicarParams) {
    const int n = TFormCabLinDet::AbrirNivel(nivel, aplicarParams);
    // The boxes and tabs belong to the current sheet, so they are read again from its LIBROS each
    // time the line level is opened. Passing false means nothing is written to the header.
    if (nivel == 1)
        GetLibros(false);
    return n;
}

void TFormEnvio::AjustarPaneles() {
    // The line lists are there from the start: the header keeps the height of its page.
    PanelLin()->show();
    TFormCabLinDet::AjustarPaneles();
    // The height is what the first page asks for plus the tab bar and 12 pixels of margin. The
    // other header pages hold fewer fields and share that height.
    PanelCab()->setFixedHeight(PCCab()->widget(0)->sizeHint().height() +
                               PCCab()->tabBar()->sizeHint().height() + 12);
    if (EsVerifactu()) {
        // In this mode the first book is the one offered, so the loop starts at 1 and leaves its
        // box visible.
        for (int i = 1; i < kNumLibrosEnvio; ++i)
            cbLibros_[size_t(i)]->hide();
        // Covers the cases without a confirmed sheet, including no sheet at all, where
        // DoAfterScroll returns early and would leave the plain caption. For a confirmed sheet
        // DoAfterScroll sets "Desconfirmar".
        if (QAction* a = Item(QStringLiteral("Confirmar1"));
            a &&
            (!Cab()->Active() || Cab()->IsEmpty() || TextoCab("CONFIRMADO") != QLatin1String("S")))
            a->setText(QStringLiteral("Confirmar y enviar"));
        // Confirming sends at once; "Enviar" is there for a confirmed sheet whose send
        // failed.
        if (QAction* a = Item(QStringLiteral("Enviar1")))
            a->setVisible(Cab()->Active() && !Cab()->IsEmpty() &&
                          TextoCab("CONFIRMADO") == QLatin1String("S"));
    }
    const TDMPendrel* dm = DMPendrel();
    const bool admin = dm && dm->EsAdministrador();
    if (QAction* a = Item(QStringLiteral("MIMarcarEnviados")))
        a->setVisible(admin);
}

void TFormEnvio::IniciarSincronizacion(TDataSet* dataSet) {
    TFormCabLinDet::IniciarSincronizacion(dataSet);
    if (dataSet != Cab())
        return;
    // Takes the copy that CabAfterPost compares with. Doing it at each synchronisation of the
    // header means the copy belongs to the sheet now shown and not to the previous one.
    GuardarEstadoCab();
    const bool abierta = Cab()->Active() && !Cab()->IsEmpty();
    // The books can be changed with no sheet open or when CONFIRMADO is exactly 'N'. A null reads
    // as an empty text, which is not 'N', and so locks the boxes.
    const bool libre = !abierta || TextoCab("CONFIRMADO") == QLatin1String("N");
    for (QCheckBox* cb : cbLibros_)
        cb->setEnabled(libre);
}

void TFormEnvio::DoAfterOpen(TDataSet* dataSet) {
    TFormCabLinDet::DoAfterOpen(dataSet);
    if (dataSet == Cab()) {
        if (TField* f = dataSet->FindField(QStringLiteral("ID")))
            f->SetVisible(true);
        PonerEtiquetas(PanelCab(), dataSet);
        // Asked each time the header is opened. With none pending, an empty text clears an earlier
        // notice from the status bar.
        const int n = RegistrosSinEnviar();
        PonerTextoEstado(n > 0 ? Contar(n, QStringLiteral("registro encadenado confirmado"),
                                        QStringLiteral("registros encadenados confirmados")) +
                                     QStringLiteral(" sin enviar")
                               : QString());
        return;
    }
    for (TQelIBDataSet* l : lins_)
        if (dataSet == l) {
            // Every line repeats the sheet and the tab's book: the list starts with the line's
            // own columns.
            for (const char* clave : {"ID", "COD_LIBRO"})
                if (TField* f = dataSet->FindField(QLatin1String(clave)))
                    f->SetVisible(false);
            if (TField* f = dataSet->FindField(QStringLiteral("ES_ERROR")))
                f->SetDisplayLabel(QStringLiteral("Es error"));
            if (TField* f = dataSet->FindField(QStringLiteral("REGISTRADO")))
                f->SetDisplayLabel(QStringLiteral("Registrado"));
            // Matches the lists' update statement, which leaves these columns out: an edit here
            // would appear to be accepted and then not be saved.
            for (const char* respuesta : {"RES_ESTADO_REG", "RES_COD_ERROR", "RES_DESC_ERROR"})
                if (TField* f = dataSet->FindField(QLatin1String(respuesta)))
                    f->SetReadOnly(true);
            // Both are worked out by the select, so the dictionary cannot tell they are
            // yes/no columns: the form says so (the grids show them as check boxes).
            for (const char* nombre : {"ES_ERROR", "REGISTRADO"})
                if (TField* f = dataSet->FindField(QLatin1String(nombre)))
                    f->setProperty("SiNo", true);
        }
}

void TFormEnvio::DoAfterScroll(TDataSet* dataSet) {
    TFormCabLinDet::DoAfterScroll(dataSet);
    if (dataSet != Cab() || !Cab()->Active() || Cab()->IsEmpty())
        return;
    if (QAction* a = Item(QStringLiteral("Enviar1")); a && EsVerifactu())
        a->setVisible(TextoCab("CONFIRMADO") == QLatin1String("S"));
    // The caption has to agree with what Confirmar1Click will do for the current sheet: undo a
    // confirmation, confirm and send in one step, or confirm alone.
    if (QAction* a = Item(QStringLiteral("Confirmar1")))
        a->setText(TextoCab("CONFIRMADO") == QLatin1String("S") ? QStringLiteral("Desconfirmar")
                   : EsVerifactu() ? QStringLiteral("Confirmar y enviar")
                                   : QStringLiteral("Confirmar"));
}

void TFormEnvio::DoNewRecord(TDataSet* dataSet) {
    TFormCabLinDet::DoNewRecord(dataSet);
    if (dataSet == Cab()) {
        const TContextoEnvio c = TContextoEnvio::De(DMPendrel());
        if (TField* f = dataSet->FindField(QStringLiteral("COD_ENTORNO")); f && c.Entorno)
            f->SetAsString(c.Entorno->CodEntorno());
        return;
    }
    for (int l = 0; l < kNumLibrosEnvio; ++l)
        if (dataSet == lins_[size_t(l)]) {
            // A new line takes its sheet from the open header and its book from the list it is
            // added to, so the key columns hidden in DoAfterOpen need not be typed.
            if (TField* f = dataSet->FindField(QStringLiteral("ID")); f && Cab()->Active())
                f->SetAsInteger(IdHoja());
            if (TField* f = dataSet->FindField(QStringLiteral("COD_LIBRO")))
                f->SetAsString(CodLibroEnvio(l, CodModelo()));
        }
}

int TFormEnvio::RegistrosSinEnviar() {
    const TContextoEnvio c = TContextoEnvio::De(DMPendrel());
    // Without a connection or an environment there is nothing to count. Returning 0 also lets
    // DoClose go on without a question.
    if (!c.Db || !c.Entorno || c.Entorno->CodEntorno().isEmpty())
        return 0;
    // The same count as the main window's status bar and closing question.
    TQelQueryLease lease(*c.Db, TQelQueryKind::ReadOnly);
    Variant salidas;
    ExecProc(lease.Transaction(), QStringLiteral("SII_ENVIO_TEST"),
             VarArrayOf({Variant::Null(), Variant(c.Entorno->CodEntorno())}), salidas);
    // The count is the first output value of the procedure; if it returned no row of values, the
    // result is 0.
    return VarIsArray(salidas) ? VarToIntDef(salidas.GetElement(0), 0) : 0;
}

void TFormEnvio::DoClose(TCloseAction& action) {
    const int n = RegistrosSinEnviar();
    if (n > 0 && !::Preguntar(QStringLiteral("Hay ") +
                              Contar(n, QStringLiteral("registro encadenado confirmado"),
                                     QStringLiteral("registros encadenados confirmados")) +
                              QStringLiteral(" sin enviar. ¿Cerrar de todos modos?"))) {
        // caNone cancels the closing. The inherited DoClose is skipped as well, so nothing is
        // closed down when the user answers no.
        action = caNone;
        return;
    }
    TFormCabLinDet::DoClose(action);
}

// ---- books -----------------------------------------------------------------------------------

QString TFormEnvio::TextoCab(const char* campo) const {
    TField* f = Cab()->FindField(QLatin1String(campo));
    return f && !f->IsNull() ? f->AsString().trimmed() : QString();
}

// Gives -1 when the header has no ID field or its value is null.
int TFormEnvio::IdHoja() const {
    TField* f = Cab()->FindField(QStringLiteral("ID"));
    return f && !f->IsNull() ? f->AsInteger() : -1;
}

// Copies the books between the boxes and the header's LIBROS: true writes the boxes to the header,
// false reads them from it. Both directions finish by adjusting the tabs. Does nothing without a
// current sheet or while another call is at work.
void TFormEnvio::GetLibros(bool aToDataset) {
    if (ocupadoLibros_ || !Cab()->Active() || Cab()->IsEmpty())
        return;
    // Posting below runs CabAfterPost, which may synchronise and come back here through
    // AbrirNivel. The flag makes that inner call return at once. The local object clears it on
    // each way out, exceptions included.
    ocupadoLibros_ = true;
    struct Libre {
        bool& b;
        ~Libre() { b = false; }
    } libre{ocupadoLibros_};
    if (aToDataset) {
        QStringList lista;
        for (int i = 0; i < kNumLibrosEnvio; ++i)
            if (cbLibros_[size_t(i)]->isChecked())
                lista << CodLibroEnvio(i, CodModelo());
        try {
            Cab()->Edit();
            Cab()->FieldByName(QStringLiteral("LIBROS"))->SetAsString(lista.join(u','));
            Cab()->Post();
        } catch (...) {
            // The boxes show what the header keeps: the busy flag goes first, or they would
            // stay as the user left them.
            if (Cab()->State() == dsEdit || Cab()->State() == dsInsert)
                Cab()->Cancel();
            ocupadoLibros_ = false;
            GetLibros(false);
            throw;
        }
    } else {
        // Commas at both ends and no blanks let a code be searched for as a whole item. A list "1,
        // 52" becomes ",1,52,", where ",52," is found but ",5," is not.
        const QString libros = u',' + TextoCab("LIBROS").remove(u' ') + u',';
        for (int i = 0; i < kNumLibrosEnvio; ++i) {
            // Either model's code ticks the box, so a sheet stored under one model still shows its
            // books when the form works with the other.
            const bool marcado =
                libros.contains(u',' + QLatin1String(kLibrosEnvio[i].Cod140) + u',') ||
                libros.contains(u',' + QLatin1String(kLibrosEnvio[i].Cod240) + u',');
            cbLibros_[size_t(i)]->setChecked(marcado);
        }
    }
    MostrarPestanasLibros();
}

void TFormEnvio::MostrarPestanasLibros() {
    // One tab has to stay visible even if no book is ticked; it is then the first. With books 2
    // and 4 ticked, tab 2 becomes current and tabs 2 and 4 are shown.
    int activa = 0;
    for (int i = 0; i < kNumLibrosEnvio; ++i)
        if (cbLibros_[size_t(i)]->isChecked()) {
            activa = i;
            break;
        }
    // The current page is set before the others are hidden, so the tab being hidden is never the
    // current one.
    PCLin()->setCurrentWidget(tsLibros_[size_t(activa)]);
    for (int i = 0; i < kNumLibrosEnvio; ++i)
        PCLin()->setTabVisible(PCLin()->indexOf(tsLibros_[size_t(i)]),
                               cbLibros_[size_t(i)]->isChecked() || i == activa);
}

void TFormEnvio::CBCabGeneralClick() {
    if (ocupadoLibros_)
        return;
    bool alguno = false;
    for (QCheckBox* cb : cbLibros_)
        alguno = alguno || cb->isChecked();
    // A sheet must keep at least one book. Unticking the last one ticks the first instead, and
    // setChecked does not emit clicked, so this handler is not entered again.
    if (!alguno)
        cbLibros_[0]->setChecked(true);
    GetLibros(true);
}

void TFormEnvio::GuardarEstadoCab() {
    if (!Cab()->Active() || Cab()->IsEmpty())
        return;
    libros_ = TextoCab("LIBROS");
    soloConfirmados_ = TextoCab("SOLO_CONFIRMADOS");
    esConsulta_ = TextoCab("ES_CONSULTA");
    TField* d = Cab()->FindField(QStringLiteral("FECHA_DESDE"));
    TField* h = Cab()->FindField(QStringLiteral("FECHA_HASTA"));
    // A null date is kept as 0, the same convention CabAfterPost uses, so two nulls compare equal
    // and setting or clearing a date counts as a change.
    fechaDesde_ = d && !d->IsNull() ? d->AsDateTime() : 0;
    fechaHasta_ = h && !h->IsNull() ? h->AsDateTime() : 0;
}

void TFormEnvio::CabAfterPost() {
    TField* d = Cab()->FindField(QStringLiteral("FECHA_DESDE"));
    TField* h = Cab()->FindField(QStringLiteral("FECHA_HASTA"));
    const double desde = d && !d->IsNull() ? d->AsDateTime() : 0;
    const double hasta = h && !h->IsNull() ? h->AsDateTime() : 0;
    // Just these five values decide whether the lists are read again; posting a new NOMBRE, for
    // instance, reloads nothing. The synchronisation also renews the saved copy, so the next post
    // is compared with this one.
    if (libros_ != TextoCab("LIBROS") || soloConfirmados_ != TextoCab("SOLO_CONFIRMADOS") ||
        esConsulta_ != TextoCab("ES_CONSULTA") || desde != fechaDesde_ || hasta != fechaHasta_)
        IniciarSincronizacion(Cab());
}

void TFormEnvio::RefrescarCab() {
    // The procedures change the sheet in the database, not in the dataset, so the row is read
    // again before the synchronisation looks at CONFIRMADO and LIBROS.
    if (Cab()->Active() && !Cab()->IsEmpty())
        Cab()->Refresh();
    IniciarSincronizacion(Cab());
}

// ---- class-level sending ---------------------------------------------------------------------

bool TFormEnvio::ConfirmarEnviarPosible(TFormBase* aForm, TIBTransaction* aTrans, int aID,
                                        bool aConfirmar, bool aEnviar) {
    VentanaForm v(aForm);
    // Takes the context from the form's data module, so other windows can ask without having a
    // TFormEnvio. The VentanaForm lives for this one call and gives back the cursor if the check
    // throws.
    return TEnvioHoja::ConfirmarEnviarPosible(TContextoEnvio::De(DMDe(aForm)), &v, aTrans, aID,
                                              aConfirmar, aEnviar);
}

int TFormEnvio::ConfirmarEnviar(TFormChild* aForm, TIBTransaction* aTrans, int aID, bool aConfirmar,
                                bool aEnviar, int& aNumConfirmados, int& aRegsEnvOK,
                                int& aRegsEnvErr, int& aRegsNoEnv, bool aCargar, bool aCommit) {
    VentanaForm v(aForm);
    TCuentasEnvio c;
    aNumConfirmados = aRegsEnvOK = aRegsEnvErr = aRegsNoEnv = 0;
    // Copies the counts to the caller's variables in its destructor, so they also arrive when the
    // sending throws half-way. It must be declared after c, which it reads, because locals are
    // destroyed in reverse order.
    struct Copia {
        TCuentasEnvio& c;
        int &n, &ok, &err, &no;
        ~Copia() {
            n = c.NumConfirmados;
            ok = c.RegsEnvOK;
            err = c.RegsEnvErr;
            no = c.RegsNoEnv;
        }
    } copia{c, aNumConfirmados, aRegsEnvOK, aRegsEnvErr, aRegsNoEnv};
    // Whatever came of it, the main window's pending counts are read again (after the status
    // bar's delay), and the open windows of the books show their documents' new state.
    struct Barra {
        TFormChild* form;
        ~Barra() {
            if (auto* principal = qobject_cast<TFormPrincipal*>(FormPrincipal()))
                principal->RefrescarBarraEstadoRetrasado(QString());
            if (auto* dmp = form ? qobject_cast<TDMPrincipal*>(form->DMPrincipal()) : nullptr)
                for (const char* tabla : {"SII_FAC_VTA", "SII_FAC_COM", "SII_FAC_VTA_COBRO",
                                          "SII_FAC_COM_PAGO", "SII_OPER_ANUAL"})
                    dmp->EnviarTextoForms(QLatin1String(tabla), QString());
        }
    } barra{aForm};
    // The handlers here read the result as follows: below 0 the operation did not go ahead, 0
    // means there was nothing to do, and above 0 is the total given to the summary and the reason
    // to open the results.
    return TEnvioHoja::ConfirmarEnviar(TContextoEnvio::De(DMDe(aForm)), &v, aTrans, aID, aConfirmar,
                                       aEnviar, c, aCargar, aCommit);
}

QString TFormEnvio::ResumenEnvio(int total, bool enviar, int numConfirmados, int regsEnvOK,
                                 int regsEnvErr, int regsNoEnv) {
    TCuentasEnvio c;
    c.NumConfirmados = numConfirmados;
    c.RegsEnvOK = regsEnvOK;
    c.RegsEnvErr = regsEnvErr;
    c.RegsNoEnv = regsNoEnv;
    return TEnvioHoja::ResumenEnvio(total, enviar, c);
}

void TFormEnvio::SetAbrirResultados(TAbrirResultados abrir) {
    AbridorResultados() = std::move(abrir);
}

void TFormEnvio::AbrirResultados(int id) {
    // A function set through SetAbrirResultados replaces the default window entirely. Otherwise
    // the results form is opened with a filter on this sheet, such as "ID==15" for sheet 15.
    if (AbridorResultados()) {
        AbridorResultados()(this, id);
        return;
    }
    AbrirFormularioDependiente(
        this, [](QObject* owner) -> TQelFormBase* { return new TFormEnvioResultado(owner); }, 0,
        QStringLiteral("ID==") + QString::number(id));
}

// ---- menu handlers ---------------------------------------------------------------------------

void TFormEnvio::Calcular1Click() {
    if (!Cab()->Active() || Cab()->IsEmpty() || TextoCab("ES_CONSULTA") == QLatin1String("S"))
        return;
    TField* desde = Cab()->FieldByName(QStringLiteral("FECHA_DESDE"));
    // Documents are imported when there is a start date and the sheet is not limited to confirmed
    // ones. The same condition chooses the question's wording, so the user is told of the import
    // exactly when it will run.
    const bool importar = !desde->IsNull() && TextoCab("SOLO_CONFIRMADOS") != QLatin1String("S");
    const QString pregunta =
        importar ? QStringLiteral("¿Calcular la hoja de envío?\r\nSe importan los documentos de "
                                  "Brindel que aun no se han importado.\r\nA continuación se "
                                  "añaden todos los documentos sin enviar a esta hoja.")
                 : QStringLiteral("¿Calcular la hoja de envío?\r\nSe añaden todos los documentos "
                                  "sin enviar a esta hoja.");
    if (!::Preguntar(pregunta))
        return;
    Espera espera(this);
    auto sn = [this](int i) {
        return Variant(cbLibros_[size_t(i)]->isChecked() ? QStringLiteral("S")
                                                         : QStringLiteral("N"));
    };
    // The two lists of issued invoices, chained and not chained, count as one kind for the import,
    // so either box is enough.
    const Variant vta = (cbLibros_[0]->isChecked() || cbLibros_[1]->isChecked())
                            ? Variant(QStringLiteral("S"))
                            : Variant(QStringLiteral("N"));
    Variant importado, salidas;
    if (importar) {
        TField* hasta = Cab()->FieldByName(QStringLiteral("FECHA_HASTA"));
        // The boxes are passed by position: issued, received (2), payments (4), collections (3).
        // Payments come before collections, unlike in the table of books, so the indices must not
        // be tidied into ascending order.
        ExecProc(IBT(), QStringLiteral("SII_ENVIO_GEN"),
                 VarArrayOf({desde->AsVariant(), hasta->AsVariant(),
                             Variant(TextoCab("COD_ENTORNO")), vta, sn(2), sn(4), sn(3)}),
                 true, importado);
    }
    // Runs after the import, so the documents just brought in can be added to the sheet in the
    // same pass.
    ExecProc(IBT(), QStringLiteral("SII_ENVIO_CAL"), VarArrayOf({Variant(IdHoja())}), true,
             salidas);
    RefrescarCab();
    qel::detail::MostrarResultadoImportacion(importado);
}

void TFormEnvio::Confirmar1Click() {
    if (!Cab()->Active() || Cab()->IsEmpty())
        return;
    const int id = IdHoja();
    // Read before anything is confirmed, because the decisions after the call depend on it and the
    // header is refreshed in between.
    const bool consulta = TextoCab("ES_CONSULTA") == QLatin1String("S");
    int n = 0, ok = 0, err = 0, no = 0;
    // The same entry works both ways: a confirmed sheet is unconfirmed, with both flags false, and
    // nothing is sent. The rest of the method deals with an unconfirmed sheet.
    if (TextoCab("CONFIRMADO") == QLatin1String("S")) {
        if (!::Preguntar(QStringLiteral("¿Desconfirmar la hoja?")))
            return;
        ConfirmarEnviar(this, IBT(), id, false, false, n, ok, err, no, false, true);
        MostrarMensaje(QStringLiteral("Hoja desconfirmada"));
        RefrescarCab();
        return;
    }
    const bool enviar = EsVerifactu();
    // The user is asked first, and the check that may refuse runs just after a yes. Neither has
    // changed the sheet at this point.
    if (!::Preguntar(PreguntaConfirmar(enviar)) ||
        !ConfirmarEnviarPosible(this, IBT(), id, true, enviar))
        return;
    int resultado;
    {
        // The inner block ends the hourglass and enables the window again before the summary is
        // shown or the results are opened.
        Espera espera(this);
        resultado = ConfirmarEnviar(this, IBT(), id, true, enviar, n, ok, err, no, false, true);
    }
    if (!consulta)
        MostrarMensaje(ResumenEnvio(resultado, enviar, n, ok, err, no));
    RefrescarCab();
    // Results are opened if something was sent, and for a query sheet also with a result of 0,
    // since it had no summary message.
    if (resultado >= 0 && enviar && (resultado > 0 || consulta))
        AbrirResultados(id);
}

QString TFormEnvio::PreguntaConfirmar(bool enviar) {
    int registros = 0;
    QStringList sinConfirmar;
    {
        const TContextoEnvio c = TContextoEnvio::De(DMPendrel());
        if (!c.Db)
            throw Exception(QStringLiteral("No hay conexión con la base de datos."));
        TIBTransaction* t = IBT();
        TQelQueryLease lease(*c.Db, t);
        TIBQuery* q = lease.Query();
        // Lists the lines not yet assigned to an operation (NRO_LINEA_OPER null). DOC is the first
        // of issued invoice, received invoice or third party that has a value, which gives lines
        // of the different books a readable name in one column.
        q->SetSQLText(QStringLiteral(
            "select trim(coalesce(e.NRO_FAC_VTA, e.NRO_FAC_COM, e.COD_TERCERO)) as DOC, "
            "d.CONFIRMADO from SII_ENVIO e join V_SII_ENVIO_DOC d on d.ID = e.ID and "
            "d.COD_LIBRO = e.COD_LIBRO and d.NRO_LINEA = e.NRO_LINEA where e.ID = :ID and "
            "e.NRO_LINEA_OPER is null order by e.COD_LIBRO, e.NRO_LINEA"));
        q->ParamByName(QStringLiteral("ID"))->SetAsInteger(IdHoja());
        q->Open();
        for (; !q->Eof(); q->Next()) {
            ++registros;
            // Just an explicit 'N' counts as unconfirmed. A line with a null is still counted in
            // the total but is not named.
            if (q->FieldByName(QStringLiteral("CONFIRMADO"))->AsString() == QLatin1String("N"))
                sinConfirmar << q->FieldByName(QStringLiteral("DOC"))->AsString();
        }
        q->Close();
    }
    QString hoja = QStringLiteral("la hoja ") + QString::number(IdHoja());
    if (const QString nombre = TextoCab("NOMBRE").trimmed(); !nombre.isEmpty())
        hoja += QStringLiteral(" \"") + nombre + u'"';
    if (const QString ano = TextoCab("PERIODO_IMPOSITIVO_ANO"); !ano.isEmpty()) {
        const QString mes = TextoCab("PERIODO_IMPOSITIVO_MES").trimmed();
        // With a month the period reads "3/2024", without one "2024"; with no year there is no
        // period at all, even if a month is set.
        hoja += QStringLiteral(" (periodo ") + (mes.isEmpty() ? ano : mes + u'/' + ano) + u')';
    }
    QString pregunta = QStringLiteral("¿Confirmar los documentos no confirmados de ") + hoja;
    if (enviar)
        pregunta += QStringLiteral(" y enviarlos") +
                    (ModoPrueba() ? QStringLiteral(" al entorno de PRUEBAS")
                                  : QStringLiteral(" al entorno de PRODUCCIÓN"));
    pregunta += QStringLiteral("?\r\n");
    if (registros == 0)
        return pregunta + QStringLiteral("La hoja no lista ningún registro.");
    pregunta += QStringLiteral("La hoja lista ") +
                Contar(registros, QStringLiteral("registro"), QStringLiteral("registros"));
    if (sinConfirmar.isEmpty())
        return pregunta + QStringLiteral(", todos de documentos ya confirmados.");
    // A long list is cut: the count says how many there are.
    constexpr int kMostrados = 10;
    const int n = int(sinConfirmar.size());
    // With 14 unconfirmed documents the text says 14, names the first 10 and ends in "...". With
    // 10 or fewer all are named and no dots are added.
    QStringList mostrados = sinConfirmar.mid(0, kMostrados);
    if (n > kMostrados)
        mostrados << QStringLiteral("...");
    return pregunta +
           (n == 1 ? QStringLiteral("; se confirma el documento sin confirmar ")
                   : QStringLiteral("; se confirman los ") + QString::number(n) +
                         QStringLiteral(" documentos sin confirmar: ")) +
           mostrados.join(QStringLiteral(", ")) + u'.';
}

void TFormEnvio::Enviar1Click() {
    // The user asked for something: an empty list says why nothing happens.
    if (!Cab()->Active() || Cab()->IsEmpty()) {
        MostrarMensaje(QStringLiteral("No hay ninguna hoja de envío que enviar: cree una hoja, "
                                      "calcúlela y confírmela antes de enviarla."));
        return;
    }
    // Sending does not confirm by itself: the call below passes false for confirming and true for
    // sending, so the sheet has to be confirmed beforehand.
    if (TextoCab("CONFIRMADO") != QLatin1String("S"))
        throw Exception(QStringLiteral("Tiene que confirmar la hoja antes de enviarla."));
    if (!::Preguntar(ModoPrueba() ? QStringLiteral("Envío de PRUEBA. ¿Continuar?")
                                  : QStringLiteral("Envío de PRODUCCIÓN. ¿Continuar?")))
        return;
    const int id = IdHoja();
    int n = 0, ok = 0, err = 0, no = 0;
    const int resultado =
        ConfirmarEnviar(this, IBT(), id, false, true, n, ok, err, no, false, true);
    // A negative result leaves the sheet as it is on screen, with no refresh or further message.
    // The header is refreshed before the test for 0, so that test reads the current ES_CONSULTA.
    if (resultado < 0)
        return;
    RefrescarCab();
    if (resultado == 0) {
        if (TextoCab("ES_CONSULTA") != QLatin1String("S"))
            MostrarMensaje(QStringLiteral("Nada que hacer"));
        return;
    }
    MostrarMensaje(QStringLiteral("Documentos enviados, se abren los resultados..."));
    AbrirResultados(id);
}

void TFormEnvio::CrearXMLClick() {
    if (!Cab()->Active() || Cab()->IsEmpty())
        return;
    // Work already pending is committed first. Without this, the rollback that ends a temporary
    // confirmation would also throw away earlier changes of the form.
    if (IBT()->Active())
        IBT()->CommitRetaining();
    else
        IBT()->StartTransaction();
    const int id = IdHoja();
    // An unconfirmed sheet has to be confirmed for its operations to exist. That is done inside
    // the transaction and undone at the end, so looking at the XML does not leave the sheet
    // confirmed.
    const bool temporal = TextoCab("CONFIRMADO") == QLatin1String("N");
    const TContextoEnvio c = TContextoEnvio::De(DMPendrel());
    auto terminar = [&](bool bien) {
        if (!IBT()->Active())
            return;
        // A temporary confirmation is rolled back even on success, and a failure rolls back in
        // either case. Retaining keeps the transaction open, so the form's datasets stay usable.
        if (temporal || !bien)
            IBT()->RollbackRetaining();
        else
            IBT()->CommitRetaining();
    };
    try {
        if (temporal) {
            int n = 0, ok = 0, err = 0, no = 0;
            // The last argument, false, asks for no commit. With a commit here the rollback in
            // terminar could no longer undo the confirmation.
            ConfirmarEnviar(this, IBT(), id, true, false, n, ok, err, no, false, false);
        }
        TIBTransaction* t = IBT();
        TQelQueryLease lease(*c.Db, t);
        TIBQuery* q = lease.Query();
        q->SetSQLText(QStringLiteral(
            "select a.*, c.ES_PRUEBA from SII_ENVIO_OPER a join SII_ENVIO_CAB b on b.ID = a.ID "
            "join SII_ENTORNO c on c.CODIGO = b.COD_ENTORNO where a.ID = :ID order by "
            "a.COD_LIBRO, a.NRO_LINEA "));
        q->ParamByName(QStringLiteral("ID"))->SetAsInteger(id);
        q->Open();
        struct Oper {
            QString tipo, libro;
            int nro;
        };
        // The operations are copied and the query closed before any XML is made, so no cursor
        // stays open on the transaction while each message is built and shown.
        std::vector<Oper> opers;
        for (; !q->Eof(); q->Next())
            opers.push_back({q->FieldByName(QStringLiteral("TIPO_OPER"))->AsString().trimmed(),
                             q->FieldByName(QStringLiteral("COD_LIBRO"))->AsString().trimmed(),
                             q->FieldByName(QStringLiteral("NRO_LINEA"))->AsInteger()});
        q->Close();
        for (const Oper& o : opers) {
            QString ws, op, opTbai;
            // The service and the operation are looked up per row, by operation type and book. One
            // row without configuration stops the whole run, although the messages before it have
            // already been shown.
            if (!c.Entorno || !c.Entorno->GetEnvioConfig(o.tipo, o.libro, ws, op, opTbai) ||
                ws.isEmpty() || op.isEmpty())
                throw Exception(
                    QStringLiteral("No se puede leer la configuración para la operación \"") +
                    o.tipo + QStringLiteral("\" y el libro \"") + o.libro + QStringLiteral("\"."));
            TQelWS w(IBT(), ws, op, c.CertAut, c.CertFirma, 0);
            TQelVarSL valores;
            valores.SetValorByName(QStringLiteral("ID"), Variant(id));
            valores.SetValorByName(QStringLiteral("COD_LIBRO"), Variant(o.libro));
            valores.SetValorByName(QStringLiteral("NRO_LINEA"), Variant(o.nro));
            // One window of formatted text is shown for each operation, in order of book and line
            // number.
            MostrarFmt(this, w.Crear(false, &valores));
        }
    } catch (...) {
        terminar(false);
        throw;
    }
    terminar(true);
}

void TFormEnvio::ResultadosClick() {
    if (!Cab()->Active() || Cab()->IsEmpty())
        return;
    AbrirResultados(IdHoja());
}

void TFormEnvio::TratarresultadoClick() {
    if (!Cab()->Active() || Cab()->IsEmpty())
        return;
    // The line list whose grid has the focus.
    TDataSet* ds = nullptr;
    // The focus tells which list the user means. It may be on the grid or on a child of it, such
    // as a cell editor, so ancestors are checked too. With the focus elsewhere ds stays null and
    // the user is told to click a line.
    const QWidget* foco = QApplication::focusWidget();
    for (int l = 0; l < kNumLibrosEnvio && foco; ++l)
        if (grids_[size_t(l)] &&
            (foco == grids_[size_t(l)] || grids_[size_t(l)]->isAncestorOf(foco)))
            ds = lins_[size_t(l)];
    if (!ds || !ds->FindField(QStringLiteral("NRO_LINEA_OPER")))
        throw Exception(
            QStringLiteral("Tiene que hacer clic en la línea cuyo resultado quiere reimportar."));
    QString libro, filtro;
    int oper = -1;
    // A line with an operation narrows the search to that operation. With an empty list or a line
    // that has none, the filter stays empty and the query's descending order gives the book's
    // latest operation that has a result.
    if (ds->Active() && !ds->IsEmpty() &&
        !ds->FieldByName(QStringLiteral("NRO_LINEA_OPER"))->IsNull()) {
        libro = ds->FieldByName(QStringLiteral("COD_LIBRO"))->AsString().trimmed();
        oper = ds->FieldByName(QStringLiteral("NRO_LINEA_OPER"))->AsInteger();
        filtro = QStringLiteral(" and NRO_LINEA = ") + QString::number(oper);
    } else {
        for (int l = 0; l < kNumLibrosEnvio; ++l)
            if (ds == lins_[size_t(l)])
                libro = CodLibroEnvio(l, CodModelo());
    }
    const int id = IdHoja();
    const TContextoEnvio c = TContextoEnvio::De(DMPendrel());
    QString datos, codWs, codOp;
    int idResultado = -1;
    {
        TIBTransaction* t = IBT();
        TQelQueryLease lease(*c.Db, t);
        TIBQuery* q = lease.Query();
        // The inner join leaves out operations with no stored result. Just the first row is read
        // below.
        q->SetSQLText(QStringLiteral("select a.*, b.COD_WS, b.COD_OP, b.DATOS_RECEP from "
                                     "SII_ENVIO_OPER a join WS_RESULTADO b on b.ID = "
                                     "a.ID_RESULTADO where a.ID = :ID and a.COD_LIBRO = "
                                     ":COD_LIBRO%s order by a.NRO_LINEA desc ")
                          .replace(QStringLiteral("%s"), filtro));
        q->ParamByName(QStringLiteral("ID"))->SetAsInteger(id);
        q->ParamByName(QStringLiteral("COD_LIBRO"))->SetAsString(libro);
        q->Open();
        if (!q->Eof()) {
            // Replaces the number taken from the line, or the initial -1, with that of the row
            // actually found, which is the one the reply is processed for.
            oper = q->FieldByName(QStringLiteral("NRO_LINEA"))->AsInteger();
            TField* f = q->FieldByName(QStringLiteral("DATOS_RECEP"));
            datos = f->IsNull() ? QString() : f->AsString();
            codWs = q->FieldByName(QStringLiteral("COD_WS"))->AsString().trimmed();
            codOp = q->FieldByName(QStringLiteral("COD_OP"))->AsString().trimmed();
            idResultado = q->FieldByName(QStringLiteral("ID_RESULTADO"))->AsInteger();
        }
        q->Close();
    }
    // Covers both no matching operation and an operation whose stored reply is empty. In the first
    // case, without a line's operation, the number shown is -1.
    if (datos.isEmpty())
        throw Exception(QStringLiteral("No se pueden leer los datos de la operación ") + libro +
                        u'/' + QString::number(oper) + u'.');
    if (codWs.isEmpty() || codOp.isEmpty())
        throw Exception(QStringLiteral("Error interno: codws o codop no puesto."));
    {
        // The service and operation come from the stored result, not from the present
        // configuration, so the reply is read as what it was received as. No certificates are
        // passed, as the stored text is read and nothing is sent.
        TQelWS w(IBT(), codWs, codOp, nullptr, nullptr, TQelWS::kCommitRetaining);
        TQelVarSL valores;
        valores.SetValorByName(QStringLiteral("ID"), Variant(id));
        valores.SetValorByName(QStringLiteral("COD_LIBRO"), Variant(libro));
        valores.SetValorByName(QStringLiteral("NRO_LINEA"), Variant(oper));
        valores.SetValorByName(QStringLiteral("ID_RESULTADO"), Variant(idResultado));
        try {
            w.Leer(datos, false, &valores);
        } catch (...) {
            // What was done up to the failure is committed as well, not rolled back, and the
            // exception then goes on to the user. The lists are not synchronised in that case.
            if (IBT()->Active())
                IBT()->CommitRetaining();
            throw;
        }
        if (IBT()->Active())
            IBT()->CommitRetaining();
    }
    IniciarSincronizacion(Cab());
    AbrirResultados(id);
}

void TFormEnvio::MIMarcarRevisadoClick() {
    QWidget* activa = PCLin()->currentWidget();
    // The list is chosen by the visible tab, not by the focus as in TratarresultadoClick.
    int libro = -1;
    for (int i = 0; i < kNumLibrosEnvio; ++i)
        if (tsLibros_[size_t(i)] == activa)
            libro = i;
    if (libro < 0)
        return;
    TQelIBDataSet* ds = lins_[size_t(libro)];
    if (!ds->Active())
        return;
    // All the list's marks or none: what the transaction held before is committed first, the
    // moves through the list do not commit (as they do by default), and a failure half-way
    // undoes this run's marks.
    if (IBT()->Active())
        IBT()->CommitRetaining();
    else
        IBT()->StartTransaction();
    // Puts DelayCommit back to its former value on leaving the method, whether by return or by
    // exception.
    const QScopedValueRollback sinCommit(ds->DelayCommit, true);
    int cuenta = 0;
    // The loop moves through the whole dataset, so the grids are detached and the place is kept in
    // a bookmark. Both exits below must go to the bookmark, free it and enable the controls again,
    // or the grid would stay frozen.
    ds->DisableControls();
    QByteArray marca = ds->GetBookmark();
    auto valor = [ds](const char* campo) {
        TField* f = ds->FindField(QLatin1String(campo));
        return f && !f->IsNull() ? f->AsVariant() : Variant::Null();
    };
    try {
        for (ds->First(); !ds->Eof(); ds->Next()) {
            ++cuenta;
            // The procedure takes the keys of the different kinds of document in one parameter
            // list. Those that do not apply to the book stay null: a payment, for example, fills
            // com and fecha alone, besides the record type.
            Variant vta = Variant::Null(), com = Variant::Null(), fecha = Variant::Null(),
                    codLibro = Variant::Null(), tipoTercero = Variant::Null(),
                    codTercero = Variant::Null(), ano = Variant::Null();
            // The cases are the positions in kLineas: issued invoices (0 and 1), received
            // invoices, collections, payments, and the yearly amounts as default.
            switch (libro) {
            case 0:
            case 1:
                vta = valor("NRO_FAC_VTA");
                break;
            case 2:
                com = valor("NRO_FAC_COM");
                break;
            case 3:
                vta = valor("NRO_FAC_VTA");
                fecha = valor("FECHA");
                break;
            case 4:
                com = valor("NRO_FAC_COM");
                fecha = valor("FECHA");
                break;
            default:
                codLibro = valor("COD_LIBRO");
                tipoTercero = valor("TIPO_TERCERO");
                codTercero = valor("COD_TERCERO");
                ano = valor("ANO");
            }
            Variant salidas;
            ExecProc(IBT(), QStringLiteral("SII_DOC_REVISAR"),
                     VarArrayOf({valor("TIPO_REG"), vta, com, Variant::Null(), fecha, codLibro,
                                 tipoTercero, codTercero, ano}),
                     salidas);
        }
        if (IBT()->Active())
            IBT()->CommitRetaining();
    } catch (...) {
        if (IBT()->Active())
            IBT()->RollbackRetaining();
        ds->GotoBookmark(marca);
        ds->FreeBookmark(marca);
        ds->EnableControls();
        throw;
    }
    ds->GotoBookmark(marca);
    ds->FreeBookmark(marca);
    ds->EnableControls();
    // An empty list ends without a message, since no document was marked.
    if (cuenta > 0)
        MostrarMensaje(QStringLiteral("Listo"));
}

void TFormEnvio::MIMarcarEnviadosClick() {
    if (!Cab()->Active() || Cab()->IsEmpty())
        return;
    if (!::Preguntar(QStringLiteral(
            "¿Marcar todos los documentos sin enviar como enviados con estao MANUALOK?")))
        return;
    Variant salidas;
    // The procedure gets just the sheet's number and works on the stored documents, whatever list
    // or line is selected. The refresh afterwards brings its changes to the screen.
    ExecProc(IBT(), QStringLiteral("SII_ENVIO_MARCAR_OK"), VarArrayOf({Variant(IdHoja())}), true,
             salidas);
    RefrescarCab();
}

// ---- TFormConfigEnvio ------------------------------------------------------------------------

TFormConfigEnvio::TFormConfigEnvio(QObject* owner) : TFormCabLinDet(owner) {
    setObjectName(QStringLiteral("FormConfigEnvio"));
    SetTitulo(QStringLiteral("Configuración envío"));
    TQelIBDataSet* cab = Cab();
    // Lists the configuration of every environment, as there is no where clause. No insert or
    // delete statement is set here; the update changes the service and its operations for an
    // existing key.
    cab->SetSelectSQL(QStringLiteral("Select *\nFrom SII_ENVIO_CONFIG A"));
    cab->SetRefreshSQL(QStringLiteral("Select *\nFrom SII_ENVIO_CONFIG A\nWhere A.COD_ENTORNO = "
                                      ":COD_ENTORNO AND A.COD_LIBRO = :COD_LIBRO AND A.TIPO_OPER = "
                                      ":TIPO_OPER"));
    cab->SetModifySQL(QStringLiteral(
        "Update SII_ENVIO_CONFIG A Set\n  COD_WS = :COD_WS,\n  COD_WS_OP = :COD_WS_OP,\n  "
        "COD_WS_OP_TBAI = :COD_WS_OP_TBAI\nWhere A.COD_ENTORNO = :OLD_COD_ENTORNO AND A.COD_LIBRO "
        "= :OLD_COD_LIBRO AND A.TIPO_OPER = :OLD_TIPO_OPER"));
    QWidget* general = PCCab()->widget(0);
    Edits(general, DSCab(),
          {"COD_ENTORNO", "COD_LIBRO", "TIPO_OPER", "COD_WS", "COD_WS_OP", "COD_WS_OP_TBAI"});
    // Environment, book and operation type form the key, and the update statement does not write
    // them, so their edits are locked. The edits are found by the names that Edits gave them.
    for (const char* campo : {"COD_ENTORNO", "COD_LIBRO", "TIPO_OPER"})
        if (auto* e = findChild<TQelDBEdit*>(QStringLiteral("DBE") + QLatin1String(campo)))
            e->SetReadOnly(true);
}

TFormConfigEnvio::~TFormConfigEnvio() = default;

void TFormConfigEnvio::DoAfterOpen(TDataSet* dataSet) {
    TFormCabLinDet::DoAfterOpen(dataSet);
    if (dataSet == Cab())
        PonerEtiquetas(PanelCab(), dataSet);
}

void RegistrarFormulariosEnvio() {
    RegisterClassOf<TFormEnvio>();
    RegisterClassOf<TFormConfigEnvio>();
    RegisterClassOf<TFormEnvioResultado>();
}
