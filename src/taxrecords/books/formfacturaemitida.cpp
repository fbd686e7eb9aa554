// The window of the issued-invoice book (TFormFacturaEmitida as a document form); the workers
// Confirmar, Anular and GetCodLibro are in records/registrosencadenados.cpp.
#include "base/trace.h"

#include "datasets/qeldatasource.h"
#include "datasets/qeldb.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelojear.h"
#include "datasets/qelquery.h"
#include "dbutils/connection/qeldbutils.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "dbutils/metadata/qeldbtools.h"
#include "fbaccess/ibdatabase.h"
#include "framework_ui/controls/qeldbcheckbox.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/dialogs/dlginput.h"
#include "framework_ui/forms/formmostrarfmt.h"
#include "framework_ui/forms/qelformbase.h"
#include "platform/db/fields.h"
#include "platform/report/lectorimagen.h"
#include "platform/rtl/component.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/fielddatalink.h"
#include "platform/ui/qelapplication.h"
#include "platform/ui/uiservice.h"
#include "taxrecords/app/dmpendrel.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/app/formutils.h"
#include "taxrecords/app/puntoretorno.h"
#include "taxrecords/books/formentorno.h"
#include "taxrecords/books/formfacturaemitida.h"
#include "taxrecords/books/formregstbai.h"
#include "taxrecords/books/reglasiva.h"
#include "taxrecords/books/sololectura.h"
#include "taxrecords/records/textosregistro.h"
#include "taxrecords/sending/enviohoja.h"
#include "taxrecords/sending/formenvio.h"
#include "taxrecords/sending/formenvioresultado.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// The columns the header writes back (all but the key).
const char* const kCamposCab[] = {
    "FECHA_EXPEDICION", "FECHA_OPERACION", "DESC_OPERACION", "NRO_FACTURA_FIN", "SERIE_FACTURA",
    "CP_TIPO_TERCERO", "CP_COD_TERCERO", "CP_RAZON_SOCIAL", "CP_NIF_REPRESENTANTE", "CP_NIF",
    "CP_OTRO_COD_PAIS", "CP_OTRO_ID_TYPE", "CP_OTRO_ID", "CP_COD_POSTAL", "VARIOS_DESTINATARIOS",
    "EMITIDA_POR_TERCEROS", "EMISOR_TIPO_TERCERO", "EMISOR_COD_TERCERO", "EMISOR_RAZON_SOCIAL",
    "EMISOR_NIF", "EMISOR_OTRO_COD_PAIS", "EMISOR_OTRO_ID_TYPE", "EMISOR_OTRO_ID",
    "FACT_SIMPLIFICADA", "FACT_SUSTITUCION_SIMPLIFICADA", "ASIENTO_RESUMEN", "MACRODATO",
    "FACT_SIN_IDENTIF_DEST_ART61", "TIPO_FACT", "RECTIF_TIPO", "RECTIV_NRO_FACTURA_SUST",
    "BASE_IMPONIBLE", "CUOTA_IVA", "CUOTA_RE", "IMPORTE_TOTAL", "CUOTA_TOTAL",
    "RETENCION_SOPORTADA", "BASE_IMPONIBLE_A_COSTE", "CLAVE_REG_ESP_1", "CLAVE_REG_ESP_2",
    "CLAVE_REG_ESP_3", "IMP_TRANS_INMUEBLES_SUJETO_IVA", "NUM_REG_ACUERDO_FACTURACION",
    "REF_EXTERNA", "CUPON", "ENTIDAD_SUCEDIDA_NOMBRE_RAZON", "ENTIDAD_SUCEDIDA_NIF",
    "FACT_DISP_ADIC_TERC", "PRES_FECHA_ALTA", "PRES_NIF_MODIF", "PRES_FECHA_MODIF",
    "PRES_MODO_MODIF", "RES_ESTADO_REG", "RES_COD_ERROR", "RES_DESC_ERROR", "FECHA_CREA",
    "USUARIO_CREA", "FECHA_MODIF", "USUARIO_MODIF", "TRG_OFF", "TRG_OFF_PUESTO", "COD_ENTORNO",
    "TBAI_OBLIGATORIO", "TBAI_NRO", "TBAI", "TBAI_ANULACION_NRO", "TBAI_ANULACION_VAL_FIRMA",
    "TBAI_ANULACION", "CONFIRMADO", "ENVIADO", "REENVIAR", "COD_RAZON_REENVIO", "ANULADO",
    "NRO_FACTURA_ANULACION", "ENVIADO_ANULACION", "RECALCULAR", "CAMPO_LIN_MODIF", "REGISTRADO",
    "REFRESCAR", "REVISAR",
    // Beyond those: the number without series, the time of issue, the rectified invoice's date
    // and amounts, and the sheet of the last send.
    "NUM_FACTURA", "HORA_EXPEDICION", "RECTIV_FECHA_FACTURA_SUST", "RECTIF_BASE_RECTIFICADA",
    "RECTIF_CUOTA_RECTIFICADA", "RECTIF_CUOTA_RECARGO_RECTIF", "ID_ENVIO"};

// The invoice's state: only the confirming, sending and annulling procedures write it (the
// database refuses anybody else), so the window shows it read-only and never writes it back.
const char* const kCamposEstado[] = {"CONFIRMADO",     "ENVIADO",
                                     "ANULADO",        "ENVIADO_ANULACION",
                                     "REGISTRADO",     "TBAI_NRO",
                                     "TBAI",           "TBAI_ANULACION_NRO",
                                     "TBAI_ANULACION", "TBAI_ANULACION_VAL_FIRMA",
                                     "ID_ENVIO",       "RES_ESTADO_REG",
                                     "RES_COD_ERROR",  "RES_DESC_ERROR"};

// The comparison is exact in case: a caller with a name from elsewhere has to bring it in
// capitals, as CampoSoloLectura does.
bool EsCampoEstado(const char* campo) {
    return std::any_of(std::begin(kCamposEstado), std::end(kCamposEstado),
                       [campo](const char* e) { return std::strcmp(e, campo) == 0; });
}

// These two columns identify the invoice. The insert writes them, the update leaves them out, and
// the window takes typing in them only while the row is being inserted.
bool EsClave(const char* campo) {
    return std::strcmp(campo, "TIPO_REG") == 0 || std::strcmp(campo, "NRO_FACTURA") == 0;
}

// Makes one assignment per column of kCamposCab that is not a state column, such as "CP_NIF =
// :CP_NIF". The row is matched by the OLD_ values of its key, the ones it was read with. A column
// added to kCamposCab enters this statement and the insert at once, so it has to exist in
// SII_FAC_VTA.
QString ModifyCab() {
    QStringList asignaciones;
    for (const char* c : kCamposCab)
        if (!EsCampoEstado(c))
            asignaciones << QLatin1String(c) + QStringLiteral(" = :") + QLatin1String(c);
    return QStringLiteral("Update SII_FAC_VTA A Set\n  ") +
           asignaciones.join(QStringLiteral(",\n  ")) +
           QStringLiteral(
               "\nWhere A.TIPO_REG = :OLD_TIPO_REG AND A.NRO_FACTURA = :OLD_NRO_FACTURA");
}

// Column names and parameters come from the same list, so they cannot fall out of step: "TIPO_REG,
// NRO_FACTURA, FECHA_EXPEDICION" gives ":TIPO_REG, :NRO_FACTURA, :FECHA_EXPEDICION". The key goes
// in front, since kCamposCab does not hold it. State columns are left out, so a new invoice starts
// with whatever the database gives them.
QString InsertCab() {
    QStringList campos{QStringLiteral("TIPO_REG"), QStringLiteral("NRO_FACTURA")};
    for (const char* c : kCamposCab)
        if (!EsCampoEstado(c))
            campos << QLatin1String(c);
    QStringList valores;
    for (const QString& c : campos)
        valores << u':' + c;
    return QStringLiteral("Insert Into SII_FAC_VTA(") + campos.join(QStringLiteral(", ")) +
           QStringLiteral(")\nValues(") + valores.join(QStringLiteral(", ")) + u')';
}

// One line list of an invoice: table, the columns it writes and its page.
struct LineaFactura {
    // Object name of the dataset; "DS" and "Grid" in front of it name its data source and its
    // grid. The first entry's is not used for this, since that entry works on the document form's
    // own list.
    const char* ds;
    const char* tabla;
    // Object name of the page made for the list; the first entry uses the page that is already
    // there.
    const char* ts;
    const char* tsTexto;
    // Separated by exactly a comma and a blank: SentenciasLinea splits on that pair, so a comma
    // without its blank would join two columns into one name. The three key columns are not
    // listed, because the statements add them themselves.
    const char* campos;
};

// ConstruirVentana relies on this order: entry 0 goes onto the form's own line list, and entries
// 1, 2 and 3 are kept in linProducto_, linInmueble_ and linDestinatario_. Moving an entry means
// changing that code as well.
const LineaFactura kLineas[] = {
    {"Lin", "SII_FAC_VTA_DGL", "TSLinGeneral", "Desglose",
     "TIPO_DESGLOSE, IMPUESTO, CLAVE_REGIMEN, BASE_IMPONIBLE, EXENTA_CAUSA, NOEX_TIPO, "
     "NOEX_TIPO_IMPOSITIVO, NOEX_CUOTA_REPERCUTIDA, NOEX_TIPO_RECARGO_EQUIV, "
     "NOEX_CUOTA_RECARGO_EQUIV, NOEX_OP_EN_REC_EQUIV_O_SIMPL, NOSUJ_CAUSA, NOSUJ_IMPORTE, "
     "TRG_OFF, TRG_OFF_PUESTO"},
    {"LinProducto", "SII_FAC_VTA_LIN", "TSLinProducto", "Productos",
     "COD_PRODUCTO, DESCRIPCION, CANTIDAD, PRECIO_VENTA, IMPORTE_DTO, IMPORTE, NRO_ALBARAN, "
     "NRO_LIN_ALB, TRG_OFF, TRG_OFF_PUESTO"},
    {"LinInmueble", "SII_FAC_VTA_INMUEBLE", "TSLinInmueble", "Inmuebles",
     "SITUACION_INMUEBLE, REFERENCIA_CATASTRAL, TRG_OFF"},
    // The further recipients of an invoice to several recipients.
    {"LinDestinatario", "SII_FAC_VTA_DESTINATARIO", "TSLinDestinatario", "Destinatarios",
     "RAZON_SOCIAL, NIF, OTRO_COD_PAIS, OTRO_ID_TYPE, OTRO_ID"}};

// Derives all the statements of a line list from its table and its columns. The line tables share
// the key TIPO_REG, NRO_FACTURA, NRO_LINEA: the select takes the first two and so brings every
// line of one invoice in line order, while refresh and delete add the third to reach a single
// line.
void SentenciasLinea(TQelIBDataSet* ds, const LineaFactura& l) {
    const QString tabla = QLatin1String(l.tabla);
    const QString clave = QStringLiteral("A.TIPO_REG = :TIPO_REG AND A.NRO_FACTURA = :NRO_FACTURA");
    ds->SetSelectSQL(QStringLiteral("Select * From ") + tabla + QStringLiteral(" A\nWhere ") +
                     clave + QStringLiteral("\norder by A.NRO_LINEA"));
    ds->SetRefreshSQL(QStringLiteral("Select * From ") + tabla + QStringLiteral(" A\nWhere ") +
                      clave + QStringLiteral(" AND A.NRO_LINEA = :NRO_LINEA"));
    ds->SetDeleteSQL(QStringLiteral("Delete From ") + tabla + QStringLiteral(" A\nWhere ") + clave +
                     QStringLiteral(" AND A.NRO_LINEA = :NRO_LINEA"));
    // For the properties list this gives SITUACION_INMUEBLE, REFERENCIA_CATASTRAL and TRG_OFF: the
    // insert writes them after the three key columns, and the update sets just these three.
    const QStringList campos = QString::fromLatin1(l.campos).split(QStringLiteral(", "));
    QStringList asignaciones, valores;
    for (const QString& c : campos) {
        asignaciones << c + QStringLiteral(" = :") + c;
        valores << u':' + c;
    }
    ds->SetInsertSQL(QStringLiteral("Insert Into ") + tabla +
                     QStringLiteral("(TIPO_REG, NRO_FACTURA, NRO_LINEA, ") + campos.join(u',') +
                     QStringLiteral(")\nValues(:TIPO_REG, :NRO_FACTURA, :NRO_LINEA, ") +
                     valores.join(u',') + u')');
    // The key is matched by its OLD_ values and is not written, so a changed line stays in its
    // invoice and keeps its number.
    ds->SetModifySQL(QStringLiteral("Update ") + tabla + QStringLiteral(" A Set ") +
                     asignaciones.join(QStringLiteral(", ")) +
                     QStringLiteral("\nWhere A.TIPO_REG = :OLD_TIPO_REG AND A.NRO_FACTURA = "
                                    ":OLD_NRO_FACTURA AND A.NRO_LINEA = :OLD_NRO_LINEA"));
    ds->ClaveAuto = true;
    // The line number is known before the post: the line is saved when the user leaves it,
    // with what was typed, not as an empty row the moment it is created.
    ds->PostSoloAlCambiar = true;
    ds->CampoInc = QStringLiteral("NRO_LINEA");
}

// The "S"/"N" columns of the header, shown as check boxes.
const char* const kSiNoCab[] = {"VARIOS_DESTINATARIOS",
                                "FACT_SIMPLIFICADA",
                                "FACT_SUSTITUCION_SIMPLIFICADA",
                                "ASIENTO_RESUMEN",
                                "MACRODATO",
                                "FACT_SIN_IDENTIF_DEST_ART61",
                                "CUPON",
                                "FACT_DISP_ADIC_TERC",
                                "TRG_OFF",
                                "TBAI_OBLIGATORIO",
                                "CONFIRMADO",
                                "ENVIADO",
                                "REENVIAR",
                                "ANULADO",
                                "ENVIADO_ANULACION",
                                "RECALCULAR",
                                "REGISTRADO",
                                "REFRESCAR",
                                "REVISAR"};

// Being in this list decides the kind of control, not the right to write: CONFIRMADO or ENVIADO
// are state columns as well and end as greyed boxes.
bool EsSiNo(const char* campo) {
    return std::any_of(std::begin(kSiNoCab), std::end(kSiNoCab),
                       [campo](const char* c) { return std::strcmp(c, campo) == 0; });
}

// The description of a code column's value, read from its lookup table, beside its edit. It
// follows the record and the typed value through a link of its own, and stays hidden for a
// column without a described lookup.
class DescripcionCodigo : public QLabel {
public:
    explicit DescripcionCodigo(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setMinimumWidth(40);
        // With an ignored width the text cannot push the layout wider. Recortar cuts the text to
        // the width, so a width that followed the text would make the two chase each other.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        hide();
        link_.SetControl(this);
        link_.OnDataChange = [this] { Mostrar(); };
        link_.OnActiveChange = [this] { Mostrar(); };
    }
    void Enlazar(TDataSource* source, const QString& campo) {
        link_.SetFieldName(campo);
        link_.SetDataSource(source);
    }
    QString Texto() const { return texto_; }

protected:
    // The cut depends on the width, so it is made again at every change of size, and always from
    // the whole text in texto_; cutting what is already shown would lose its end for good.
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        Recortar();
    }

private:
    // Text and visibility are settled apart. A column with a described lookup but a null value
    // keeps an empty label in its place; a column whose field has no OjearDescCampo, or a closed
    // dataset, hides the label.
    void Mostrar() {
        TField* f = link_.Field();
        const bool conDesc =
            f && !f->property("OjearDescCampo").toString().isEmpty() && link_.Active();
        texto_ = conDesc && !f->IsNull() ? GetDescripcion(f) : QString();
        setVisible(conDesc);
        setToolTip(texto_);
        Recortar();
    }
    // A long description is cut to the room there is, the whole of it in the tool tip.
    void Recortar() {
        // The width is taken as at least 40 pixels, the label's minimum, so that a label not yet
        // laid out does not cut its text to nothing.
        setText(fontMetrics().elidedText(texto_, Qt::ElideRight, qMax(width(), 40)));
    }

    TFieldDataLink link_;
    QString texto_;
};

// A code column of a few values (who issued the invoice), chosen in a drop-down list that shows
// each code with what it means. The list is read from the column's code table when the header
// opens (Cargar); choosing an entry writes its code and posts as a check box does.
class ComboCodigo : public QComboBox {
public:
    explicit ComboCodigo(QWidget* parent) : QComboBox(parent) {
        setEditable(false);
        link_.SetControl(this);
        link_.OnDataChange = [this] { Mostrar(); };
        link_.OnActiveChange = [this] { Mostrar(); };
        // Qt sends "activated" only for a choice made by the user, so the index that Mostrar sets
        // while the record changes does not come back here as a change to write.
        connect(this, qOverload<int>(&QComboBox::activated), this, [this](int i) { Elegir(i); });
    }
    void Enlazar(TDataSource* source, const QString& campo) {
        link_.SetFieldName(campo);
        link_.SetDataSource(source);
    }
    // Each entry carries its code as item data and the text is only for reading; Mostrar and
    // Elegir work on the data. Clearing the list drops the selection, so the record's code is
    // selected again at the end. Signals stay blocked meanwhile, so that the filling is not taken
    // for a choice.
    void Cargar(const QList<std::pair<QString, QString>>& codigos) {
        const QSignalBlocker b(this);
        clear();
        for (const auto& [codigo, descripcion] : codigos)
            addItem(codigo + QStringLiteral(" - ") + descripcion, codigo);
        Mostrar();
    }

private:
    // Codes are compared trimmed on both sides, since a fixed-length column may come padded with
    // blanks. A code that is not in the list gives index -1, and the control then shows no choice,
    // as it does with a closed dataset.
    void Mostrar() {
        const QSignalBlocker b(this);
        TField* f = link_.Field();
        setCurrentIndex(f && link_.Active() ? findData(f->AsString().trimmed()) : -1);
    }
    void Elegir(int i) {
        TField* f = link_.Field();
        // Choosing the code the record already has ends here, so that looking through the list
        // does not put the invoice into edit mode.
        if (!f || i < 0 || itemData(i).toString() == f->AsString().trimmed())
            return;
        try {
            // When the link refuses the edit, the list goes back to the record's value; otherwise
            // it would show a code that was not written.
            if (!link_.Edit()) {
                Mostrar();
                return;
            }
            f->SetAsString(itemData(i).toString());
            PostearCampo(f, nullptr);
        } catch (...) {
            // The call comes from Qt's event loop, through which no exception may pass, so the
            // error is handed to the application's handler here. The list is put back first, so
            // that it already shows the record's value when the error is reported.
            Mostrar();
            TQelApplication::HandleException(std::current_exception());
        }
    }

    TFieldDataLink link_;
};

// The columns chosen in a drop-down list, and the table their codes come from.
const std::pair<const char*, const char*> kCombos[] = {
    {"EMITIDA_POR_TERCEROS", "SII_EMITIDA_TERCEROS"}};

// The null answer doubles as the test for "not a list column", both when Edits picks the control
// and when CargarListas fills it. The table name goes into the query's text, so it must come from
// kCombos and not from data.
const char* TablaCombo(const char* campo) {
    for (const auto& [c, tabla] : kCombos)
        if (std::strcmp(c, campo) == 0)
            return tabla;
    return nullptr;
}

// A page of the header's columns: a label and a data-aware edit per column, two a row, and
// below them a check box per "S"/"N" column. The boxes lie in a panel of their own, so that
// Enter on the page's last edit still saves a new record (Enter moves on among the edits of one
// parent, and a box does not pass it on). The labels read the column's name until the header
// opens and gives them the dictionary's captions (PonerEtiquetas).
void Edits(QWidget* pagina, TDataSource* source, const std::initializer_list<const char*>& campos,
           QGridLayout* rejilla = nullptr) {
    // The General page passes its own grid, because the QR image stands beside it in a wider
    // layout. Without a grid from the caller a new one becomes the page's layout, so the page must
    // not have one yet.
    if (!rejilla)
        rejilla = new QGridLayout(pagina);
    QWidget* marcas = nullptr;
    QGridLayout* rejillaMarcas = nullptr;
    // Two counters, because edits and boxes fill separate grids. With i = 5 a control goes to row
    // 2, label in column 2 and edit in column 3; with m = 4 a box goes to row 1, column 1 of its
    // panel.
    int i = 0, m = 0;
    for (const char* campo : campos) {
        const QString nombre = QLatin1String(campo);
        if (EsSiNo(campo)) {
            // The panel is made at the first box, so a page without "S"/"N" columns, such as the
            // issuer's, gets none.
            if (!marcas) {
                marcas = new QWidget(pagina);
                marcas->setObjectName(QStringLiteral("PanelMarcas") + pagina->objectName());
                rejillaMarcas = new QGridLayout(marcas);
                rejillaMarcas->setContentsMargins(0, 0, 0, 0);
            }
            auto* check = new TQelDBCheckBox(marcas);
            // Boxes take the same DBE prefix as edits; AjustarPaneles looks for
            // DBETBAI_OBLIGATORIO under this name.
            check->setObjectName(QStringLiteral("DBE") + nombre);
            check->SetValueChecked(QStringLiteral("S"));
            check->SetValueUnchecked(QStringLiteral("N"));
            check->setText(nombre);
            check->SetDataSource(source);
            check->SetDataField(nombre);
            rejillaMarcas->addWidget(check, m / 3, m % 3);
            ++m;
            continue;
        }
        auto* label = new QLabel(nombre, pagina);
        label->setObjectName(QStringLiteral("LBL") + nombre);
        if (TablaCombo(campo)) {
            // The CBX prefix is how CargarListas and Bloquear find these lists again, and
            // CargarListas casts what it finds to ComboCodigo: no other kind of combo box may take
            // the prefix.
            auto* combo = new ComboCodigo(pagina);
            combo->setObjectName(QStringLiteral("CBX") + nombre);
            combo->Enlazar(source, nombre);
            label->setBuddy(combo);
            rejilla->addWidget(label, i / 2, (i % 2) * 2);
            rejilla->addWidget(combo, i / 2, (i % 2) * 2 + 1);
            ++i;
            continue;
        }
        // The edit and, beside it, what its code means (shown for a column with a lookup).
        // Both stay children of the page, where Enter moves among the edits.
        auto* edit = new TQelDBEdit(pagina);
        edit->setObjectName(QStringLiteral("DBE") + nombre);
        edit->SetDataSource(source);
        edit->SetDataField(nombre);
        auto* desc = new DescripcionCodigo(pagina);
        desc->setObjectName(QStringLiteral("DESC") + nombre);
        desc->Enlazar(source, nombre);
        auto* fila = new QHBoxLayout;
        fila->addWidget(edit, 1);
        fila->addWidget(desc, 2);
        label->setBuddy(edit);
        rejilla->addWidget(label, i / 2, (i % 2) * 2);
        rejilla->addLayout(fila, i / 2, (i % 2) * 2 + 1);
        ++i;
    }
    // Number of rows the edits take, rounded up: 5 edits fill rows 0 to 2, so the boxes go to row
    // 3 across all four columns, and the empty row 4 takes the spare height.
    int fila = (i + 1) / 2;
    if (marcas)
        rejilla->addWidget(marcas, fila++, 0, 1, 4);
    rejilla->setRowStretch(fila, 1);
}

using qel::detail::NuevaEntrada;

// The hourglass and the disabled window for the life of the object.
class Espera {
public:
    explicit Espera(QWidget* w) : w_(w) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        if (w_)
            w_->setEnabled(false);
    }
    // Runs when an exception leaves the block as well. The commands catch outside that block, so a
    // question or message from their handlers finds the window enabled and the usual cursor back.
    ~Espera() {
        if (w_)
            w_->setEnabled(true);
        QApplication::restoreOverrideCursor();
    }
    // A copy would take back one cursor twice: Qt keeps override cursors on a stack, and each set
    // needs exactly one restore.
    Espera(const Espera&) = delete;
    Espera& operator=(const Espera&) = delete;

private:
    QWidget* w_;
};

// The framework's own exceptions carry their text in Unicode and give it unchanged; for the others
// there is only the byte text of what(), read in the local encoding.
QString MensajeDe(const std::exception& e) {
    if (const auto* ex = dynamic_cast<const Exception*>(&e))
        return ex->Message();
    return QString::fromLocal8Bit(e.what());
}

// One output of a procedure as trimmed text. No outputs at all and a null output both give an
// empty string, so the caller cannot tell them apart.
QString Salida(const Variant& salidas, int i) {
    if (VarIsEmptyOrNull(salidas))
        return QString();
    const Variant v = salidas.GetElement(i);
    return VarIsEmptyOrNull(v) ? QString() : VarToStr(v).trimmed();
}

// The main window is the owner when there is one, this form otherwise. The sheets, the chained
// records and the invoice loaded after an annulment are opened with it; the send results are
// opened as dependent on this form instead.
QWidget* Propietario(QWidget* form) {
    QWidget* p = FormPrincipal();
    return p ? p : form;
}

} // namespace

// ---- construction ----------------------------------------------------------------------------

TFormFacturaEmitida::TFormFacturaEmitida(QObject* owner) : TFormCabLinDet(owner) {
    setObjectName(QStringLiteral("FormFacturaEmitida"));
    // A sheet sent from another window changes the invoice's state: the notice reopens it.
    SetRefrescarDatasets(true);
    // No title template: GetTitulo names the invoice and its state.
    TQelIBDataSet* cab = Cab();
    // PonerParams fills :TipoReg with the type of the own or of the consulted data, so one
    // statement serves both views.
    cab->SetSelectSQL(QStringLiteral("Select * From SII_FAC_VTA A\nwhere A.TIPO_REG = :TipoReg"));
    cab->SetRefreshSQL(QStringLiteral("Select * From SII_FAC_VTA A\nWhere A.TIPO_REG = :TIPO_REG "
                                      "AND A.NRO_FACTURA = :NRO_FACTURA"));
    cab->SetDeleteSQL(QStringLiteral("Delete From SII_FAC_VTA A\nWhere A.TIPO_REG = :TIPO_REG AND "
                                     "A.NRO_FACTURA = :NRO_FACTURA"));
    cab->SetInsertSQL(InsertCab());
    cab->SetModifySQL(ModifyCab());
    cab->SetPrintSQL(QStringLiteral("select * from MAV_IMPRES_FACTURA_VENTA(null, null, "
                                    ":NRO_FACTURA, :NRO_FACTURA, null, 1, null, null, null, "
                                    "null)"));
    // A new header row is refused in consulted-data mode as soon as it is begun (and again
    // before it is posted, by the document form's new-record step).
    cab->OnNewRecord = [this](TDataSet*) { CabInicRegistro(); };
    // A saved new invoice takes its place among the others at once, not where it was typed.
    cab->ReleerAlInsertar = true;
    ConstruirVentana();
    // The number takes typing while the invoice is new (AjustarSoloLectura).
    TQelDataSource* dsCab = DSCab();
    // The handler already on the source is kept and called first, not replaced. The new one
    // captures this form, which is why the destructor puts the old one back.
    estadoPrevio_ = dsCab->OnStateChange;
    dsCab->OnStateChange = [this](TDataSource* s) {
        if (estadoPrevio_)
            estadoPrevio_(s);
        AjustarSoloLectura();
    };
    qel::sololectura::SeguirLista(*this, [this] { AjustarSoloLectura(); });
    AjustarSoloLectura();
    // The totals follow the lines: a posted line asks for them here, a deleted one in
    // DoAfterDelete.
    Lin()->AfterPost = [this](TDataSet*) { PedirTotales(); };
    for (TQelDBGrid* g : findChildren<TQelDBGrid*>())
        g->SetUsarCheckBox(true);

    // The menu belongs to the document form; these entries are added to it. The names given here
    // are the ones AsignarHandler uses below and Item looks up elsewhere, so a renamed entry has
    // to be renamed in all these places.
    if (QMenu* registro = findChild<QMenu*>(QStringLiteral("Registro1"))) {
        QAction* confirmar = Item(QStringLiteral("Confirmar1"));
        // "Refrescar" goes between "Calcular" and "Confirmar".
        auto* refrescar = new QAction(QStringLiteral("Refrescar"), this);
        refrescar->setObjectName(QStringLiteral("Refrescar"));
        registro->insertAction(confirmar, refrescar);
        // "Enviar" follows "Confirmar": the way to send again after a failed send.
        QAction* enviar = NuevaEntrada(this, registro, "MIEnviar", QStringLiteral("Enviar"));
        NuevaEntrada(this, registro, "MIAnular", QStringLiteral("Anular"));
        registro->removeAction(enviar);
        registro->insertAction(Item(QStringLiteral("MIAnular")), enviar);
        NuevaEntrada(this, registro, "MIAnularCargar", QStringLiteral("Anular y cargar"));
        NuevaEntrada(this, registro, "Destbai", QStringLiteral("Cambiar a fac. sin TBAI"));
        NuevaEntrada(this, registro, "MIMarcarrevisada", QStringLiteral("Marcar revisada"));
        registro->addSeparator();
        NuevaEntrada(this, registro, "Datosconsultados", QStringLiteral("Datos consultados"))
            ->setCheckable(true);
        NuevaEntrada(this, registro, "Verenvios", QString::fromUtf8("Ver envíos"));
        NuevaEntrada(this, registro, "MIVerTBAIs", QStringLiteral("Ver encadenamientos"));
        NuevaEntrada(this, registro, "Guardarimagenqr", QStringLiteral("Guardar imagen QR"));
    }
    AsignarHandler(QStringLiteral("Calcular1"), [this] { Calcular1Click(); });
    AsignarHandler(QStringLiteral("Refrescar"), [this] { RefrescarClick(); });
    AsignarHandler(QStringLiteral("Confirmar1"), [this] { Confirmar1Click(); });
    AsignarHandler(QStringLiteral("MIEnviar"), [this] { MIEnviarClick(); });
    AsignarHandler(QStringLiteral("MIAnular"), [this] { MIAnularClick(); });
    AsignarHandler(QStringLiteral("MIAnularCargar"), [this] { MIAnularCargarClick(); });
    AsignarHandler(QStringLiteral("Destbai"), [this] { DestbaiClick(); });
    AsignarHandler(QStringLiteral("MIMarcarrevisada"), [this] { MIMarcarrevisadaClick(); });
    AsignarHandler(QStringLiteral("Datosconsultados"), [this] { DatosconsultadosClick(); });
    AsignarHandler(QStringLiteral("Verenvios"), [this] { VerenviosClick(); });
    AsignarHandler(QStringLiteral("MIVerTBAIs"), [this] { MIVerTBAIsClick(); });
    AsignarHandler(QStringLiteral("Guardarimagenqr"), [this] { GuardarimagenqrClick(); });
}

TFormFacturaEmitida::~TFormFacturaEmitida() {
    // The base closes the datasets after this part of the form is gone.
    qel::sololectura::Dejar(*this);
    if (TQelDataSource* dsCab = DSCab())
        dsCab->OnStateChange = estadoPrevio_;
}

// Builds the header's pages from lists of columns, then the two XML pages, then the line lists.
// The pass that greys the state columns has to come last, because it searches the panel for the
// controls made before it.
void TFormFacturaEmitida::ConstruirVentana() {
    auto pagina = [this](const char* nombre, const QString& texto) {
        auto* p = new QWidget(PCCab());
        p->setObjectName(QLatin1String(nombre));
        PCCab()->addTab(p, texto);
        return p;
    };
    QWidget* general = PCCab()->widget(0);
    PCCab()->setTabText(0, QStringLiteral("General"));
    auto* fila = new QHBoxLayout(general);
    auto* rejilla = new QGridLayout;
    fila->addLayout(rejilla, 1);
    Edits(general, DSCab(),
          {"NRO_FACTURA",
           "FECHA_EXPEDICION",
           "SERIE_FACTURA",
           "HORA_EXPEDICION",
           "NUM_FACTURA",
           "FECHA_OPERACION",
           "NRO_FACTURA_FIN",
           "TIPO_FACT",
           "DESC_OPERACION",
           "COD_ENTORNO",
           "RECTIF_TIPO",
           "RECTIV_NRO_FACTURA_SUST",
           "RECTIV_FECHA_FACTURA_SUST",
           "RECTIF_BASE_RECTIFICADA",
           "RECTIF_CUOTA_RECTIFICADA",
           "RECTIF_CUOTA_RECARGO_RECTIF",
           "ENTIDAD_SUCEDIDA_NOMBRE_RAZON",
           "ENTIDAD_SUCEDIDA_NIF",
           "IMPORTE_TOTAL",
           "RETENCION_SOPORTADA",
           "BASE_IMPONIBLE_A_COSTE",
           "REF_EXTERNA",
           "IMP_TRANS_INMUEBLES_SUJETO_IVA",
           "TBAI_OBLIGATORIO",
           "FACT_SIMPLIFICADA",
           "FACT_SUSTITUCION_SIMPLIFICADA",
           "ASIENTO_RESUMEN",
           "FACT_SIN_IDENTIF_DEST_ART61",
           "MACRODATO"},
          rejilla);
    // Stands beside the grid at a fixed size, so that the page does not move when an invoice has
    // no image. CabAfterScroll fills and clears it.
    imgQr_ = new QLabel(general);
    imgQr_->setObjectName(QStringLiteral("ImgQR"));
    imgQr_->setFixedSize(150, 150);
    imgQr_->setAlignment(Qt::AlignCenter);
    fila->addWidget(imgQr_, 0, Qt::AlignTop);

    Edits(pagina("TSCabCliente", QStringLiteral("Cliente")), DSCab(),
          {"CP_RAZON_SOCIAL", "CP_NIF", "CP_TIPO_TERCERO", "CP_COD_TERCERO", "CP_NIF_REPRESENTANTE",
           "CP_COD_POSTAL", "CP_OTRO_COD_PAIS", "CP_OTRO_ID_TYPE", "CP_OTRO_ID",
           "VARIOS_DESTINATARIOS"});
    Edits(pagina("TSCabEmisor", QStringLiteral("Emisor")), DSCab(),
          {"EMITIDA_POR_TERCEROS", "EMISOR_TIPO_TERCERO", "EMISOR_COD_TERCERO",
           "EMISOR_RAZON_SOCIAL", "EMISOR_NIF", "EMISOR_OTRO_COD_PAIS", "EMISOR_OTRO_ID_TYPE",
           "EMISOR_OTRO_ID"});
    Edits(pagina("TSCabFiscalidad", QStringLiteral("Fiscalidad")), DSCab(),
          {"CLAVE_REG_ESP_1", "CLAVE_REG_ESP_2", "CLAVE_REG_ESP_3", "BASE_IMPONIBLE", "CUOTA_IVA",
           "CUOTA_RE", "CUOTA_TOTAL", "NUM_REG_ACUERDO_FACTURACION", "CUPON",
           "FACT_DISP_ADIC_TERC"});
    Edits(pagina("TSCabControl", QStringLiteral("Control")), DSCab(),
          {"PRES_FECHA_ALTA",
           "PRES_NIF_MODIF",
           "PRES_FECHA_MODIF",
           "PRES_MODO_MODIF",
           "RES_ESTADO_REG",
           "RES_COD_ERROR",
           "RES_DESC_ERROR",
           "TBAI_NRO",
           "TBAI_ANULACION_NRO",
           "NRO_FACTURA_ANULACION",
           "ID_ENVIO",
           "COD_RAZON_REENVIO",
           "FECHA_CREA",
           "USUARIO_CREA",
           "FECHA_MODIF",
           "USUARIO_MODIF",
           "TRG_OFF_PUESTO",
           "CAMPO_LIN_MODIF",
           "CONFIRMADO",
           "ENVIADO",
           "ANULADO",
           "ENVIADO_ANULACION",
           "REENVIAR",
           "REGISTRADO",
           "REFRESCAR",
           "RECALCULAR",
           "REVISAR",
           "TRG_OFF"});
    // Makes a page with a read-only XML editor and returns both. The page is needed later to take
    // its tab away in Verifactu mode, the editor to fill it with the text of each invoice.
    auto editor = [&](const char* ts, const QString& texto, const char* nombre) {
        QWidget* p = pagina(ts, texto);
        auto* l = new QVBoxLayout(p);
        l->setContentsMargins(0, 0, 0, 0);
        auto* e = new QPlainTextEdit(p);
        e->setObjectName(QLatin1String(nombre));
        e->setReadOnly(true);
        e->setLineWrapMode(QPlainTextEdit::NoWrap);
        NuevoResaltadorXml(e->document());
        l->addWidget(e);
        return std::make_pair(p, e);
    };
    std::tie(tsTbai_, edTbai_) = editor("TSTbai", QStringLiteral("TBAI"), "SynEdtTbai");
    std::tie(tsTbaiAnulacion_, edTbaiAnulacion_) =
        editor("TSTbaiAnulacion", QString::fromUtf8("TBAI anulación"), "SynEdtTbaiAnulacion");

    // Lines: the breakdown on the document form's own list, products and properties beside it.
    PCLin()->tabBar()->show();
    for (size_t i = 0; i < std::size(kLineas); ++i) {
        const LineaFactura& l = kLineas[i];
        TQelIBDataSet* ds;
        QWidget* ts;
        TQelDataSource* source;
        if (i == 0) {
            ds = Lin();
            source = DSLin();
            ts = PCLin()->widget(0);
            PCLin()->setTabText(0, QString::fromUtf8(l.tsTexto));
            // Only what is lacking is added to the document form's page: no second grid when one
            // of this name exists, and no second layout, which Qt would refuse.
            if (!ts->findChild<QWidget*>(QStringLiteral("GridLinGeneral"))) {
                if (!ts->layout())
                    new QVBoxLayout(ts);
                auto* g = new TQelDBGrid(ts);
                g->setObjectName(QStringLiteral("GridLinGeneral"));
                g->SetDataSource(source);
                ts->layout()->addWidget(g);
            }
        } else {
            ds = new TQelIBDataSet(this);
            ds->setObjectName(QLatin1String(l.ds));
            // The further lists work in the form's own transaction, so their changes are committed
            // or rolled back together with the header's and those of the commands.
            ds->SetTransaction(IBT());
            ds->SetLevel(1);
            source = new TQelDataSource(this);
            source->setObjectName(QStringLiteral("DS") + QLatin1String(l.ds));
            source->SetDataSet(ds);
            ts = new QWidget(PCLin());
            ts->setObjectName(QLatin1String(l.ts));
            auto* lay = new QVBoxLayout(ts);
            lay->setContentsMargins(0, 0, 0, 0);
            auto* g = new TQelDBGrid(ts);
            g->setObjectName(QStringLiteral("Grid") + QLatin1String(l.ds));
            g->SetDataSource(source);
            lay->addWidget(g);
            PCLin()->addTab(ts, QString::fromUtf8(l.tsTexto));
            (i == 1 ? linProducto_ : i == 2 ? linInmueble_ : linDestinatario_) = ds;
        }
        SentenciasLinea(ds, l);
    }
    // The state looks what it is: read-only edits on the window's colour, boxes greyed.
    for (TQelDBEdit* e : PanelCab()->findChildren<TQelDBEdit*>())
        if (EsCampoEstado(e->GetDataField().toLatin1().constData())) {
            e->SetReadOnly(true);
            QPalette p = e->palette();
            p.setColor(QPalette::Base, p.color(QPalette::Window));
            e->setPalette(p);
        }
    for (TQelDBCheckBox* c : PanelCab()->findChildren<TQelDBCheckBox*>())
        if (EsCampoEstado(c->GetDataField().toLatin1().constData())) {
            c->SetReadOnly(true);
            c->setEnabled(false);
        }
}

// ---- data module values ----------------------------------------------------------------------

TDMPendrel* TFormFacturaEmitida::DMPendrel() const {
    // Null when the form's data module is of another class or there is none. The methods here that
    // read the database themselves check for it and then read nothing.
    return dynamic_cast<TDMPendrel*>(GetDM());
}

// The record type of the environment's own invoices, "D" when the context has no mode. PonerCode
// recognises it, PonerParams selects by it and CabInicRegistro writes it into new rows; the three
// must agree, or a new invoice would fall outside the list that shows it.
QString TFormFacturaEmitida::TipoRegPropio() const {
    const TContextoEnvio c = TContextoEnvio::De(DMPendrel());
    return c.Modo ? c.Modo->TipoReg() : QStringLiteral("D");
}

// The record type of the consulted data, "DC" without a mode. It has to differ from the own type,
// because PonerCode tells the two views apart by it.
QString TFormFacturaEmitida::TipoRegConsulta() const {
    const TContextoEnvio c = TContextoEnvio::De(DMPendrel());
    return c.Modo ? c.Modo->TipoRegConsulta() : QStringLiteral("DC");
}

// False without a mode too. The answer decides whether confirming and annulling also send, and
// whether the TicketBAI pages and entries stay in the window.
bool TFormFacturaEmitida::EsVerifactu() const {
    const TContextoEnvio c = TContextoEnvio::De(DMPendrel());
    return c.Modo && c.Modo->EsVerifactu();
}

bool TFormFacturaEmitida::CabConDatos() const {
    // Active is asked first, so that IsEmpty is put only to an open dataset. The commands on the
    // current invoice begin with this test and do nothing without a row.
    return Cab()->Active() && !Cab()->IsEmpty();
}

// A missing column, a null and blanks all read as empty text. A comparison with "S" or with "N" is
// therefore false for a null: an invoice whose ENVIADO is null counts neither as sent nor as
// unsent.
QString TFormFacturaEmitida::TextoCab(const char* campo) const {
    TField* f = Cab()->FindField(QLatin1String(campo));
    return f && !f->IsNull() ? f->AsString().trimmed() : QString();
}

void TFormFacturaEmitida::RefrescarCab() {
    if (CabConDatos())
        Cab()->Refresh();
    // Called directly, since reading the same row again is no move to another one, while the lock,
    // the XML, the QR image, the menu and the title may all have changed with it.
    CabAfterScroll();
    IniciarSincronizacion(Cab());
}

void TFormFacturaEmitida::RefrescarTrasError() {
    // What was committed before the failure (a confirmed, unsent record) shows; a refresh that
    // fails in turn must not hide the first error.
    try {
        RefrescarCab();
    } catch (const std::exception& e) {
        Trace(tlError, QStringLiteral("TFormFacturaEmitida: ") + MensajeDe(e));
    }
}

// ---- document form overrides -----------------------------------------------------------------

void TFormFacturaEmitida::FormCreate() {
    datosConsultados_ = false;
    TFormCabLinDet::FormCreate();
}

// Takes TIPO_REG out of the opening parameters and turns it into the own or the consulted view.
// The parameter may come with one "=" or two: "TIPO_REG==D" has the value "=D", which loses its
// first character and becomes "D", the same as from "TIPO_REG=D". A type that belongs to neither
// view is refused, because the window could not select its rows.
void TFormFacturaEmitida::PonerCode(const QString& code) {
    TFormCabLinDet::PonerCode(code);
    TStringList& params = CodeParams();
    const int i = params.IndexOfName(QStringLiteral("TIPO_REG"));
    if (i < 0)
        return;
    QString valor = params.ValueFromIndex(i);
    if (valor.startsWith(u'='))
        valor.remove(0, 1);
    if (valor == TipoRegPropio())
        datosConsultados_ = false;
    else if (valor == TipoRegConsulta())
        datosConsultados_ = true;
    else
        throw Exception(QStringLiteral("Error interno en FormFacturaEmitida: Tipo de registro \"") +
                        valor + QStringLiteral("\" no permitido en el entorno actual."));
    if (QAction* a = Item(QStringLiteral("Datosconsultados")))
        a->setChecked(datosConsultados_);
    // Dropped from the parameters, because the type already reaches the query through :TipoReg,
    // which PonerParams sets from the flag.
    params.Delete(i);
}

void TFormFacturaEmitida::PonerParams(TDataSet* dataSet) {
    TFormCabLinDet::PonerParams(dataSet);
    if (dataSet != Cab())
        return;
    // The parameter is found by name without regard to case. The flag is read at this moment, so
    // changing the view takes effect with the next opening of the header.
    TIBXSQLDA& params = Cab()->Params();
    for (int i = 0; i < params.Count(); ++i)
        if (params[i].Name().compare(QLatin1String("TipoReg"), Qt::CaseInsensitive) == 0)
            params[i].SetAsVariant(
                Variant(datosConsultados_ ? TipoRegConsulta() : TipoRegPropio()));
}

QString TFormFacturaEmitida::NombreFormulario() {
    return QStringLiteral("Facturas emitidas");
}

// Joins view, number and state. Annulled outranks sent, and sent outranks confirmed, so one word
// is enough. A consulted invoice 12 that was sent reads "Factura emitida encadenada nº 12
// [Consulta/Enviada]"; without a row only "Facturas emitidas" remains, with "[Consulta]" in the
// consulted view.
QString TFormFacturaEmitida::GetTitulo() {
    QString estado = datosConsultados_ ? QStringLiteral("Consulta") : QString();
    QString titulo = QStringLiteral("Facturas emitidas");
    if (CabConDatos()) {
        const QString nro = TextoCab("NRO_FACTURA");
        titulo = TextoCab("TBAI_OBLIGATORIO") == QLatin1String("N")
                     ? QString::fromUtf8("Factura emitida sin TBAI nº ") + nro
                     : QString::fromUtf8("Factura emitida encadenada nº ") + nro;
        QString palabra;
        if (TextoCab("ANULADO") == QLatin1String("S"))
            palabra = TextoCab("ENVIADO_ANULACION") == QLatin1String("S")
                          ? QString::fromUtf8("Anulación enviada")
                          : QStringLiteral("Anulada");
        else if (TextoCab("ENVIADO") == QLatin1String("S"))
            palabra = QStringLiteral("Enviada");
        else if (TextoCab("CONFIRMADO") == QLatin1String("S"))
            palabra = QStringLiteral("Confirmada");
        if (!palabra.isEmpty())
            estado += (estado.isEmpty() ? QString() : QStringLiteral("/")) + palabra;
    }
    if (!estado.isEmpty())
        titulo += QStringLiteral(" [") + estado + u']';
    return titulo;
}

void TFormFacturaEmitida::AjustarPaneles() {
    // The line lists are there from the start.
    PanelLin()->show();
    TFormCabLinDet::AjustarPaneles();
    // The header's pages are laid out by Qt: the header is as high as its fullest page needs,
    // so that no row of the General page is squeezed over the next.
    int alto = 0;
    // The two XML pages do not count: their editors scroll and have no rows that could be
    // squeezed.
    for (int i = 0; i < PCCab()->count(); ++i) {
        QWidget* p = PCCab()->widget(i);
        if (p != tsTbai_ && p != tsTbaiAnulacion_ && p->layout())
            alto = qMax(alto, p->layout()->sizeHint().height());
    }
    alto += PCCab()->tabBar()->sizeHint().height() + 8;
    // The panel only grows here; one that is already higher keeps its height.
    if (PanelCab()->height() < alto)
        PanelCab()->setFixedHeight(alto);
    if (!EsVerifactu())
        return;
    for (const char* nombre : {"DBETBAI_OBLIGATORIO", "LBLTBAI_OBLIGATORIO"})
        if (auto* w = findChild<QWidget*>(QLatin1String(nombre)))
            w->hide();
    // Taking a tab away does not delete its page, so the editors still exist and CabAfterScroll
    // may go on filling them. On a second call indexOf gives -1 and nothing happens.
    for (QWidget* ts : {tsTbai_, tsTbaiAnulacion_})
        if (const int i = PCCab()->indexOf(ts); i >= 0)
            PCCab()->removeTab(i);
    if (QAction* a = Item(QStringLiteral("Destbai")))
        a->setVisible(false);
}

void TFormFacturaEmitida::ParamsInforme(const QString& sql, const QStringList& nombres,
                                        const QList<Variant>& valores, bool& automatico,
                                        bool& cerrar, TDicInterno* dic) {
    TFormCabLinDet::ParamsInforme(sql, nombres, valores, automatico, cerrar, dic);
    if (dic) {
        // Adds a yes/no question about the logos to the report's parameters, answered "S" unless
        // the user changes it. Without a dictionary there is nothing to add it to.
        TCampo* c = dic->Add();
        c->SetCampo(QStringLiteral("IMP_LOGO"));
        c->Etiqueta = QStringLiteral("Imp. logos");
        c->RDBFieldType = 14; // CHAR
        c->RDBFieldLength = 1;
        c->Anchura = 1;
        c->Sino = true;
        c->ValDefecto = QStringLiteral("S");
        c->ValorDefecto = Variant(QStringLiteral("S"));
    }
    // Set after the base's step, so that it overrules whatever that step answered.
    automatico = false;
}

void TFormFacturaEmitida::DoAfterScroll(TDataSet* dataSet) {
    TFormCabLinDet::DoAfterScroll(dataSet);
    if (dataSet == Cab())
        CabAfterScroll();
}

void TFormFacturaEmitida::DoAfterOpen(TDataSet* dataSet) {
    TFormCabLinDet::DoAfterOpen(dataSet);
    if (dataSet == Cab()) {
        // The lock is put on the fields as well as on the edits and boxes made in
        // ConstruirVentana, so that the header's list, which shows the same fields, cannot change
        // the state either.
        for (const char* c : kCamposEstado)
            if (TField* f = Cab()->FindField(QLatin1String(c)))
                f->SetReadOnly(true);
        // Captions and lists come after the opening because they depend on it: before it the
        // labels have no field to take a caption from.
        PonerEtiquetas();
        CargarListas();
        CabAfterScroll();
        qel::iva::ComprobarNIFAlTeclear(dataSet, "CP_NIF");
        // The header ends here; everything below concerns the line lists, whose key columns are
        // hidden.
        return;
    }
    // A further recipient's NIF is Spanish; a foreign one goes in its own columns.
    if (dataSet->objectName() == QLatin1String("LinDestinatario"))
        qel::iva::ComprobarNIFAlTeclear(dataSet, "NIF");
    if (dataSet == Lin())
        qel::iva::CalcularCuota(dataSet, "BASE_IMPONIBLE",
                                {{"NOEX_TIPO_IMPOSITIVO", "NOEX_CUOTA_REPERCUTIDA"},
                                 {"NOEX_TIPO_RECARGO_EQUIV", "NOEX_CUOTA_RECARGO_EQUIV"}},
                                nullptr, {"EXENTA_CAUSA", "NOSUJ_CAUSA"});
    // A line list shows the lines of the invoice above it: its key says nothing new.
    for (const char* clave : {"TIPO_REG", "NRO_FACTURA"})
        if (TField* f = dataSet->FindField(QLatin1String(clave)))
            f->SetVisible(false);
    // The line grids take the reopened list's new fields.
    for (auto* g : PanelLin()->findChildren<TQelDBGrid*>()) {
        TDataSource* s = g->GetDataSource();
        if (s && s->DataSet() == dataSet) {
            g->SetDataSource(nullptr);
            g->SetDataSource(s);
        }
    }
}

// Fills each code list once: a list that has entries is skipped, so reopening the header does not
// query again. Without a data module the lists stay empty and the next opening tries once more.
void TFormFacturaEmitida::CargarListas() {
    TDMPendrel* dm = DMPendrel();
    if (!dm || !dm->IBDBProd())
        return;
    for (QComboBox* c : PanelCab()->findChildren<QComboBox*>()) {
        if (!c->objectName().startsWith(QLatin1String("CBX")) || c->count() > 0)
            continue;
        // The name without its prefix is the column: CBXEMITIDA_POR_TERCEROS gives
        // EMITIDA_POR_TERCEROS, which TablaCombo looks up. The bytes are kept in a variable
        // because the lookup works on a pointer into them.
        const QByteArray campo = c->objectName().mid(3).toLatin1();
        const char* tabla = TablaCombo(campo.constData());
        if (!tabla)
            continue;
        QList<std::pair<QString, QString>> codigos;
        {
            // The block ends the query's lease before the control is filled.
            TIBTransaction* t = IBT();
            TQelQueryLease lease(*dm->IBDBProd(), t, TQelQueryKind::ReadOnly);
            TIBQuery* q = lease.Query();
            // The usual value first: an invoice issued by the company itself.
            q->SetSQLText(QStringLiteral("select CODIGO, DESCRIPCION from ") +
                          QLatin1String(tabla) +
                          QStringLiteral(" order by iif(CODIGO = 'N', 0, 1), CODIGO"));
            q->Open();
            for (; !q->Eof(); q->Next())
                codigos.append({q->FieldByName(QStringLiteral("CODIGO"))->AsString().trimmed(),
                                q->FieldByName(QStringLiteral("DESCRIPCION"))->AsString()});
            q->Close();
        }
        // The cast relies on the CBX prefix tested above, which Edits gives to ComboCodigo
        // controls.
        static_cast<ComboCodigo*>(c)->Cargar(codigos);
    }
}

void TFormFacturaEmitida::PonerEtiquetas() {
    // The header's pages label their columns with the dictionary's captions.
    for (QLabel* l : PanelCab()->findChildren<QLabel*>()) {
        if (!l->objectName().startsWith(QLatin1String("LBL")))
            continue;
        if (TField* f = Cab()->FindField(l->objectName().mid(3)))
            l->setText(f->DisplayLabel());
    }
    for (TQelDBCheckBox* c : PanelCab()->findChildren<TQelDBCheckBox*>())
        if (TField* f = c->GetField())
            c->setText(f->DisplayLabel());
}

void TFormFacturaEmitida::DoAfterInsert(TDataSet* dataSet) {
    TFormCabLinDet::DoAfterInsert(dataSet);
    // A row just begun needs this too: the lock and the XML of the invoice shown before must go,
    // or the new one could not be typed.
    if (dataSet == Cab())
        CabAfterScroll();
}

void TFormFacturaEmitida::DoAfterDelete(TDataSet* dataSet) {
    TFormCabLinDet::DoAfterDelete(dataSet);
    if (dataSet == Lin())
        PedirTotales();
}

void TFormFacturaEmitida::PedirTotales() {
    qel::iva::PedirTotalesDiferido(this, totalesPedidos_, Cab(), [this] { RecalcularTotales(); });
}

void TFormFacturaEmitida::RecalcularTotales() {
    // A header being typed keeps what the user typed (its save takes the lines' totals); a
    // confirmed one cannot change its lines.
    if (!CabConDatos() || Cab()->State() != dsBrowse || bloqueada_)
        return;
    qel::iva::MostrarTotales(this);
}

void TFormFacturaEmitida::PedirRecalculo() {
    // "RECALCULAR" = "S" makes the database compute the header again from its lines.
    qel::iva::RecalcularCabecera(Cab(), IBT());
}

void TFormFacturaEmitida::DoNewRecord(TDataSet* dataSet) {
    // The own check runs before the base's step, so a refusal in the consulted view throws before
    // that step has done anything.
    if (dataSet == Cab())
        CabInicRegistro();
    TFormCabLinDet::DoNewRecord(dataSet);
}

// Runs from OnNewRecord and again from DoNewRecord, so it has to bear repetition: it fills only
// columns that are null, and a value typed or set earlier stays.
void TFormFacturaEmitida::CabInicRegistro() {
    if (datosConsultados_)
        throw Exception(QString::fromUtf8("No se puede añadir datos consultados, desactive "
                                          "primero la opción \"Datos consultados\""));
    if (TField* f = Cab()->FindField(QStringLiteral("TIPO_REG")); f && f->IsNull())
        f->SetAsString(TipoRegPropio());
    // The invoice joins the chain of the connection's environment: without it, it could not be
    // confirmed with its record.
    const TContextoEnvio c = TContextoEnvio::De(DMPendrel());
    // Without an environment in the context, or with an empty code, the column is left null
    // instead of being filled with an empty text.
    if (TField* f = Cab()->FindField(QStringLiteral("COD_ENTORNO"));
        f && f->IsNull() && c.Entorno && !c.Entorno->CodEntorno().isEmpty())
        f->SetAsString(c.Entorno->CodEntorno());
}

// Locks or frees the header's controls and the line grids. An unchanged state ends at once, so
// moving between two locked invoices does no work. The flag has to change before the rest, because
// AjustarSoloLectura and the loop over the boxes both ask CampoSoloLectura, which reads it.
void TFormFacturaEmitida::Bloquear(bool bloqueada) {
    if (bloqueada == bloqueada_)
        return;
    bloqueada_ = bloqueada;
    AjustarSoloLectura();
    // The boxes are asked column by column and not simply set to the flag: when the invoice is
    // freed, the state columns must stay read-only.
    for (TQelDBCheckBox* c : findChildren<TQelDBCheckBox*>())
        if (c->GetDataSource() && c->GetDataSource()->DataSet() == Cab())
            c->SetReadOnly(CampoSoloLectura(c->GetDataField()));
    for (QComboBox* c : PanelCab()->findChildren<QComboBox*>())
        if (c->objectName().startsWith(QLatin1String("CBX")))
            c->setEnabled(!bloqueada);
    // The line lists; the header's own list keeps its rows of other invoices editable.
    for (TQelDBGrid* g : findChildren<TQelDBGrid*>())
        if (g->GetDataSource() && g->GetDataSource()->DataSet() != Cab())
            g->SetReadOnly(bloqueada);
}

// The one rule for the header's columns: everything while locked, the state columns at any time,
// and the key unless the row is being inserted. In a stored, unlocked invoice NRO_FACTURA is
// read-only and CP_NIF is not; in a new one both take typing. The name is put in capitals because
// the lists are compared exactly.
bool TFormFacturaEmitida::CampoSoloLectura(const QString& campo) const {
    const QByteArray c = campo.toUpper().toLatin1();
    return bloqueada_ || EsCampoEstado(c.constData()) ||
           (EsClave(c.constData()) && Cab()->State() != dsInsert);
}

void TFormFacturaEmitida::AjustarSoloLectura() {
    // Has to run at every change of the header's state, since the answer for the key depends on
    // dsInsert, and after every change of bloqueada_.
    qel::sololectura::Aplicar(*this, [this](const QString& c) { return CampoSoloLectura(c); });
}

// Brings all that is not a bound control in line with the current row: lock, XML pages, QR image,
// menu entries and title. A stored invoice gets all of it; a row being inserted gets empty but
// enabled pages and no change of menu or title; without a row the pages are cleared and disabled.
// It follows moves, openings, inserts and commands alike, so running it twice must do no harm.
void TFormFacturaEmitida::CabAfterScroll() {
    const bool insertando = Cab()->State() == dsInsert;
    // A row being inserted has no stored record, XML or image yet, so it counts as having no data.
    // The lock below also needs the number in TBAI_NRO: an invoice confirmed without a chained
    // record is not locked.
    const bool conDatos = CabConDatos() && !insertando;
    // The database refuses the change too; the window only keeps the user from typing it.
    Bloquear(conDatos && TextoCab("CONFIRMADO") == QLatin1String("S") &&
             !TextoCab("TBAI_NRO").isEmpty());
    if (!conDatos && !insertando) {
        for (QPlainTextEdit* e : {edTbai_, edTbaiAnulacion_}) {
            e->clear();
            e->setEnabled(false);
        }
        imgQr_->clear();
        return;
    }
    edTbai_->setEnabled(true);
    edTbaiAnulacion_->setEnabled(true);
    QString xml, xmlAnulacion;
    QByteArray imagen;
    if (conDatos) {
        // Unlike TextoCab it does not trim, so the XML appears as it is stored.
        auto texto = [this](const char* campo) {
            TField* f = Cab()->FindField(QLatin1String(campo));
            return f && !f->IsNull() ? f->AsString() : QString();
        };
        xml = texto("TBAI");
        xmlAnulacion = texto("TBAI_ANULACION");
        // The QR image lives in the chained record.
        const QString entorno = TextoCab("COD_ENTORNO");
        const QString nro = TextoCab("TBAI_NRO");
        TDMPendrel* dm = DMPendrel();
        // Environment and number together identify the chained record; with either of them empty
        // the query is not run and the image stays empty.
        if (dm && dm->IBDBProd() && !entorno.isEmpty() && !nro.isEmpty()) {
            TIBTransaction* t = IBT();
            TQelQueryLease lease(*dm->IBDBProd(), t, TQelQueryKind::ReadOnly);
            TIBQuery* q = lease.Query();
            q->SetSQLText(QStringLiteral("select TBAI_QR_IMG from SII_TBAI_NROS where COD_ENTORNO "
                                         "= :COD_ENTORNO and TBAI_NRO = :TBAI_NRO"));
            q->ParamByName(QStringLiteral("COD_ENTORNO"))->SetAsString(entorno);
            q->ParamByName(QStringLiteral("TBAI_NRO"))->SetAsInteger(nro.toInt());
            q->Open();
            if (!q->Eof()) {
                TField* img = q->FieldByName(QStringLiteral("TBAI_QR_IMG"));
                if (!img->IsNull())
                    imagen = img->AsBytes();
            }
            q->Close();
        }
    }
    // An unchanged text is not set again, because setting it would throw the reader's position and
    // selection back to the start.
    if (edTbai_->toPlainText() != xml)
        edTbai_->setPlainText(xml);
    if (edTbaiAnulacion_->toPlainText() != xmlAnulacion)
        edTbaiAnulacion_->setPlainText(xmlAnulacion);
    // A pixmap left empty clears the label, so the QR code of the invoice shown before does not
    // remain beside one that has none.
    QPixmap qr;
    if (!imagen.isEmpty())
        qr = QPixmap::fromImage(LeerImagen(imagen, "BMP").Imagen);
    imgQr_->setPixmap(qr);
    if (!conDatos)
        return;
    if (QAction* a = Item(QStringLiteral("Destbai")))
        a->setEnabled(TextoCab("TBAI_OBLIGATORIO") == QLatin1String("S"));
    // Enabled by the same test that MIEnviarClick repeats, so entry and command agree on what
    // counts as unsent.
    if (QAction* a = Item(QStringLiteral("MIEnviar")))
        a->setEnabled(PendienteDeEnvio());
    // One entry works in both directions. Its caption follows CONFIRMADO, the column by which
    // Confirmar1Click picks its branch, so the two must go on reading the same column.
    if (QAction* a = Item(QStringLiteral("Confirmar1")))
        a->setText(TextoCab("CONFIRMADO") == QLatin1String("S") ? QStringLiteral("Desconfirmar")
                   : EsVerifactu() ? QStringLiteral("Confirmar y enviar")
                                   : QStringLiteral("Confirmar"));
    PonerTitulo();
}

// ---- commands --------------------------------------------------------------------------------

int TFormFacturaEmitida::CrearHoja(const QString& tipoReg, const QString& nro) {
    const TContextoEnvio c = TContextoEnvio::De(DMPendrel());
    Variant salidas;
    // Committed with the record before anything is sent: a send that fails leaves the record
    // confirmed and its sheet ready to be sent again.
    ExecProc(IBT(), QStringLiteral("SII_ENVIO_CREA"),
             VarArrayOf({c.Entorno ? Variant(c.Entorno->CodEntorno()) : Variant::Null(),
                         Variant::Null(), Variant::Null(), Variant(tipoReg), Variant(nro)}),
             true, salidas);
    // Fixes the sheet while the transaction stays open for the form's datasets. From here on the
    // rollback in a caller's error handling no longer reaches the sheet, nor the confirmation or
    // annulment made before it in this transaction. The test is needed because the call may have
    // left no transaction running.
    if (IBT()->Active())
        IBT()->CommitRetaining();
    // The procedure's first output is the sheet's ID, with which the callers send it and open its
    // results.
    return VarToInt(salidas.GetElement(0));
}

int TFormFacturaEmitida::CrearHojaYEnviar(const QString& tipoReg, const QString& nro, int& id) {
    // Handed to the caller's variable before the send begins, so that the caller can open the
    // results of this sheet. The four counts are required by the call but not used here; the
    // returned value is what decides whether results are shown.
    id = CrearHoja(tipoReg, nro);
    int n = 0, ok = 0, err = 0, no = 0;
    return TFormEnvio::ConfirmarEnviar(this, IBT(), id, false, true, n, ok, err, no, false, true);
}

// The newest sheet of the invoice that has no date and was not accepted, or -1 without one or
// without a database. The left join keeps sheets that have no state yet: their ACEPTADO is null,
// is read as 'N' and so counts as not accepted.
int TFormFacturaEmitida::HojaPendiente(const QString& tipoReg, const QString& nro) {
    TDMPendrel* dm = DMPendrel();
    if (!dm || !dm->IBDBProd())
        return -1;
    TIBTransaction* t = IBT();
    TQelQueryLease lease(*dm->IBDBProd(), t);
    TIBQuery* q = lease.Query();
    q->SetSQLText(QStringLiteral(
        "select max(e.ID) from SII_ENVIO e left join SII_ESTADO_REG r on r.CODIGO = "
        "e.RES_ESTADO_REG where e.TIPO_REG = :TIPO_REG and e.NRO_FAC_VTA = :NRO_FACTURA and "
        "e.FECHA is null and coalesce(r.ACEPTADO, 'N') = 'N'"));
    q->ParamByName(QStringLiteral("TIPO_REG"))->SetAsString(tipoReg);
    q->ParamByName(QStringLiteral("NRO_FACTURA"))->SetAsString(nro);
    q->Open();
    // A max over no rows still returns one row, holding a null, so the null test is what
    // recognises "no sheet"; the end-of-data test alone would not.
    const int id = q->Eof() || q->Fields()[0]->IsNull() ? -1 : q->Fields()[0]->AsInteger();
    q->Close();
    return id;
}

// Two things can be waiting: the invoice's own record or its annulment. With ENVIADO "S", ANULADO
// "S", an annulment number and ENVIADO_ANULACION "N" the second part gives true. The number is
// required because without it there is no annulment record to send. Only confirmed invoices with
// TBAI_OBLIGATORIO "S" are considered.
bool TFormFacturaEmitida::PendienteDeEnvio() const {
    return CabConDatos() && TextoCab("CONFIRMADO") == QLatin1String("S") &&
           TextoCab("TBAI_OBLIGATORIO") == QLatin1String("S") &&
           (TextoCab("ENVIADO") == QLatin1String("N") ||
            (TextoCab("ANULADO") == QLatin1String("S") &&
             !TextoCab("TBAI_ANULACION_NRO").isEmpty() &&
             TextoCab("ENVIADO_ANULACION") == QLatin1String("N")));
}

// Sends what is already confirmed but unsent. It takes the sheet left by an earlier attempt if
// there is one and makes a new one otherwise, so repeated failures do not pile up sheets. Results
// open only when the send returned more than zero.
void TFormFacturaEmitida::MIEnviarClick() {
    if (!CabConDatos())
        return;
    const QString tipoReg = TextoCab("TIPO_REG");
    const QString nro = TextoCab("NRO_FACTURA");
    // Sending does not confirm: an unconfirmed invoice is an error for the caller, while one with
    // nothing left to send only gets a message.
    if (TextoCab("CONFIRMADO") != QLatin1String("S"))
        throw Exception(QStringLiteral("La factura ") + nro +
                        QString::fromUtf8(" no está confirmada: hay que confirmarla antes de "
                                          "enviarla."));
    if (!PendienteDeEnvio()) {
        ::MostrarMensaje(QStringLiteral("La factura ") + nro +
                         QString::fromUtf8(" no tiene registros sin enviar."));
        return;
    }
    if (!::Preguntar(QStringLiteral("¿Enviar la factura ") + nro + QStringLiteral("?")))
        return;
    int resultado = 0;
    int id = HojaPendiente(tipoReg, nro);
    try {
        if (id < 0)
            id = CrearHoja(tipoReg, nro); // a sheet of its own, before anything is asked or sent
        // A refusal here leaves the command without undoing anything. A sheet just made was
        // committed by CrearHoja, and HojaPendiente finds it the next time.
        if (!TFormEnvio::ConfirmarEnviarPosible(this, IBT(), id, false, true))
            return;
        {
            Espera espera(this);
            int n = 0, ok = 0, err = 0, no = 0;
            resultado = TFormEnvio::ConfirmarEnviar(this, IBT(), id, false, true, n, ok, err, no,
                                                    false, true);
        }
        RefrescarCab();
        if (resultado > 0)
            AbrirResultados(id);
    } catch (const std::exception& e) {
        // The order matters: the text is copied first, then what was not committed is undone, then
        // the window shows what remains, and only then does the error go on to the caller.
        // Refreshing before the rollback would show values that are about to vanish.
        const QString mensaje = MensajeDe(e);
        if (IBT()->Active())
            IBT()->RollbackRetaining();
        Trace(tlError, QStringLiteral("TFormFacturaEmitida.MIEnviarClick: ") + mensaje);
        RefrescarTrasError();
        throw Exception(mensaje);
    }
}

void TFormFacturaEmitida::AbrirResultados(int id) {
    AbrirFormularioDependiente(
        this, [](QObject* owner) -> TQelFormBase* { return new TFormEnvioResultado(owner); }, -1,
        QStringLiteral("ID==") + QString::number(id));
}

// Goes in both directions according to CONFIRMADO. Unconfirming calls SII_FAC_VTA_DESCONF twice:
// with two parameters to learn what it would take, and with four, after the questions, to do it.
// Confirming asks, creates the record through Confirmar and, in Verifactu mode, also makes the
// sheet and sends it.
void TFormFacturaEmitida::Confirmar1Click() {
    if (!CabConDatos())
        return;
    const QString tipoReg = TextoCab("TIPO_REG");
    const QString nro = TextoCab("NRO_FACTURA");
    Variant salidas;
    if (TextoCab("CONFIRMADO") == QLatin1String("S")) {
        {
            // The probe locks the invoice to read its chain: it only asks, so whatever it took
            // is given back before anything is asked or refused (a lock kept here would stop
            // the reply of a sheet holding the invoice from being stored).
            TDMPendrel* dm = DMPendrel();
            // Without a data module the point gets a null database and does nothing.
            TPuntoRetorno punto(dm ? dm->IBDBProd() : nullptr, IBT());
            ExecProc(IBT(), QStringLiteral("SII_FAC_VTA_DESCONF"),
                     VarArrayOf({Variant(tipoReg), Variant(nro)}), salidas);
            // Undone explicitly and not left to the destructor: a failure is then raised here,
            // while the destructor would only trace it. The answers are already in salidas and do
            // not depend on the rollback.
            punto.Deshacer();
        }
        if (VarIsEmptyOrNull(salidas) || VarIsNull(salidas.GetElement(0)))
            throw Exception(QStringLiteral("No se puede desconfirmar la factura ") + nro);
        // The probe's two answers: whether unconfirming has to be forced, and how many records
        // follow this one. The first is passed back unchanged in the second call.
        const QString forzar = Salida(salidas, 0);
        const int siguientes = VarToIntDef(salidas.GetElement(1), 0);
        QString incluir = QStringLiteral("N");
        bool preguntar = true;
        // With records behind it, the user is first asked about the invoice together with them. A
        // "no" does not end the command: preguntar stays true, and the second question offers the
        // invoice with incluir at "N". With siguientes = 3 the first question speaks of "y las 3
        // regs. siguientes".
        if (siguientes > 0) {
            QString texto = QStringLiteral("¿Quiere desconfirmar la factura ") + nro;
            if (siguientes > 1)
                texto += QStringLiteral(" y las ") + QString::number(siguientes) +
                         QStringLiteral(" regs. siguientes");
            texto += QStringLiteral("?") + kCrLf +
                     QString::fromUtf8("¡Se debería usar con cuidado esta función!");
            if (::Preguntar(texto)) {
                incluir = QStringLiteral("S");
                preguntar = false;
            }
        }
        // Reached when nothing follows or the first question was declined; only a "no" here leaves
        // the invoice confirmed. The wording warns when the probe asked for force.
        if (preguntar) {
            const QString texto =
                forzar == QLatin1String("S")
                    ? QString::fromUtf8("¿Forzar la desconfirmación de la factura ") + nro +
                          QStringLiteral("?") + kCrLf +
                          QStringLiteral("¡Usar con cuidado, normalmente se debe crear una "
                                         "factura sustitutiva!")
                    : QStringLiteral("¿Desconfirmar ") + nro + QStringLiteral("?");
            if (!::Preguntar(texto))
                return;
        }
        {
            Espera espera(this);
            ExecProc(
                IBT(), QStringLiteral("SII_FAC_VTA_DESCONF"),
                VarArrayOf({Variant(tipoReg), Variant(nro), Variant(forzar), Variant(incluir)}),
                salidas);
        }
        RefrescarCab();
        return;
    }

    const bool enviar = EsVerifactu();
    // In Verifactu mode one question covers both steps, since the send follows without asking
    // about the invoice again.
    QString texto =
        enviar ? QStringLiteral("¿Confirmar y luego enviar la factura ") + nro + QStringLiteral("?")
               : QStringLiteral("¿Confirmar la factura ") + nro + QStringLiteral("?");
    if (TextoCab("TBAI_OBLIGATORIO") == QLatin1String("S"))
        texto += kCrLf + QStringLiteral("Se procede a crear el fichero encadenado.") + kCrLf +
                 QString::fromUtf8("¡Después ya no se puede modificar la factura!");
    if (!::Preguntar(texto))
        return;
    // Checked before the record is created, because that step is hard to take back: a send known
    // to be impossible stops here with the invoice unchanged. The ID is -1 because no sheet exists
    // yet.
    if (enviar && !TFormEnvio::ConfirmarEnviarPosible(this, IBT(), -1, true, true))
        return;
    int resultado = 0, id = -1;
    try {
        {
            Espera espera(this);
            // Confirming comes first, since the sheet is made for the confirmed invoice. CrearHoja
            // then commits both, so an error in the send itself leaves a confirmed invoice that
            // "Enviar" can send later.
            Confirmar(DMPendrel(), IBT(), tipoReg, nro, -1);
            if (enviar)
                resultado = CrearHojaYEnviar(tipoReg, nro, id);
        }
        RefrescarCab();
        if (enviar && resultado > 0)
            AbrirResultados(id);
    } catch (const std::exception& e) {
        const QString mensaje = MensajeDe(e);
        // Undoes only what was not committed. After a failed send the confirmation is already
        // fixed, and RefrescarTrasError shows it.
        if (IBT()->Active())
            IBT()->RollbackRetaining();
        Trace(tlError, mensaje);
        RefrescarTrasError();
        throw Exception(mensaje);
    }
}

// Annuls the invoice, or takes the annulment back when it is already annulled, and in Verifactu
// mode sends the result. There are up to two attempts: the first also asks for the invoice to be
// credited in Brindel, and if that fails the user may try again without it. The flag cargar is
// passed on to Anular and changes the wording of the questions.
void TFormFacturaEmitida::AnularCargar(bool cargar) {
    if (!CabConDatos())
        return;
    const QString tipoReg = TextoCab("TIPO_REG");
    const QString nro = TextoCab("NRO_FACTURA");
    // Read once before the loop, so that both attempts go in the same direction.
    const bool anulada = TextoCab("ANULADO") == QLatin1String("S");
    const QString textoCargar = cargar ? QStringLiteral("y cargar ") : QString();
    const bool enviar = EsVerifactu();
    QString pregunta;
    if (anulada)
        pregunta = QStringLiteral("¿Desanular ") + nro + QStringLiteral("?");
    else
        pregunta = (enviar ? QStringLiteral("¿Anular y luego enviar la factura ")
                           : QStringLiteral("¿Anular la factura ")) +
                   nro + QStringLiteral("?") + kCrLf + QStringLiteral("Se intenta abonar ") +
                   textoCargar + QStringLiteral("la factura en Brindel.");
    QString resultado1, resultado2;
    // 1 and 2 are the attempts, 3 ends the loop after a success. A "no" leaves by break, and a
    // failure that is not tried again leaves by exception.
    int intento = 1;
    while (intento == 1 || intento == 2) {
        if (!::Preguntar(pregunta))
            break;
        // Only before the first attempt: the second is reached after this check has already
        // passed.
        if (intento == 1 && enviar &&
            !TFormEnvio::ConfirmarEnviarPosible(this, IBT(), -1, true, true))
            break;
        // True only while Anular runs, so the handler knows which step failed. A failed send must
        // not lead to a second annulment, because the first one has been done by then.
        bool enAnular = false;
        int enviados = 0, id = -1;
        try {
            {
                Espera espera(this);
                enAnular = true;
                Anular(DMPendrel(), IBT(), tipoReg, nro, anulada, intento == 1, cargar, resultado1,
                       resultado2, -1);
                enAnular = false;
                if (enviar)
                    enviados = CrearHojaYEnviar(tipoReg, nro, id);
            }
            RefrescarCab();
            intento = 3;
            if (enviar && enviados > 0)
                AbrirResultados(id);
        } catch (const std::exception& e) {
            const QString mensaje = MensajeDe(e);
            // Undoes what the failed attempt had written, so that the second one starts from the
            // same state as the first.
            if (IBT()->Active())
                IBT()->RollbackRetaining();
            Trace(tlError, QStringLiteral("TFormFacturaEmitida.AnularCargar ex: ") + mensaje);
            // When the first Anular throws, intento becomes 2 and the loop asks again, with the
            // error in the question. Saying yes calls Anular with its crediting argument false,
            // since intento == 1 no longer holds. A second failure does not pass this test and is
            // raised. Taking an annulment back is not tried again, as the crediting question
            // concerns annulling.
            if (enAnular && intento == 1 && !anulada) {
                intento = 2;
                pregunta = QStringLiteral("¿Quiere intentarlo otra vez SIN abonar ") + textoCargar +
                           QStringLiteral("la factura en Brindel?") + kCrLf +
                           QStringLiteral("ERROR:") + kCrLf + mensaje;
                continue;
            }
            RefrescarTrasError();
            throw Exception(mensaje);
        }
    }
    // When Anular left a number in resultado2, that invoice opens in a window of its own, with the
    // same record type as this one.
    if (!resultado2.isEmpty())
        AbrirFormulario(
            Propietario(this),
            [](QObject* owner) -> TQelFormBase* { return new TFormFacturaEmitida(owner); }, 0,
            QStringLiteral("TIPO_REG=") + tipoReg + QStringLiteral(";NRO_FACTURA=") + resultado2);
}

void TFormFacturaEmitida::DestbaiClick() {
    // An invoice already marked "N" has nothing to change, so the command ends without a question.
    if (!CabConDatos() || TextoCab("TBAI_OBLIGATORIO") == QLatin1String("N"))
        return;
    const QString nro = TextoCab("NRO_FACTURA");
    // The question says whether the invoice will also lose its confirmation, which depends on its
    // present state.
    const QString texto =
        (TextoCab("CONFIRMADO") == QLatin1String("S")
             ? QStringLiteral("¿Cambiar ") + nro +
                   QStringLiteral(" a factura sin TBAI y desconfirmarla?")
             : QStringLiteral("¿Cambiar ") + nro + QStringLiteral(" a factura sin TBAI?")) +
        kCrLf + QStringLiteral("Solamente se debería hacer para facturas que dieron problemas") +
        kCrLf + QString::fromUtf8("en el envío a hacienda para permitir su modificación.");
    if (!::Preguntar(texto))
        return;
    Variant salidas;
    ExecProc(IBT(), QStringLiteral("SII_FAC_VTA_DESTBAI"),
             VarArrayOf({Variant(TextoCab("TIPO_REG")), Variant(nro)}), salidas);
    RefrescarCab();
}

void TFormFacturaEmitida::MIMarcarrevisadaClick() {
    if (!CabConDatos())
        return;
    Variant salidas;
    // The procedure is told only the record type and the number; its other seven parameters go as
    // nulls.
    const Variant n = Variant::Null();
    ExecProc(IBT(), QStringLiteral("SII_DOC_REVISAR"),
             VarArrayOf({Variant(TextoCab("TIPO_REG")), Variant(TextoCab("NRO_FACTURA")), n, n, n,
                         n, n, n, n}),
             salidas);
    RefrescarCab();
}

// The input box takes its fields in threes, each with its caption and the value proposed. The
// proposal runs from 60 days back to tomorrow: on day 100 it is 40 to 101. The answers come back
// in the order of the fields, so element 0 is the start and element 1 the end of the period.
void TFormFacturaEmitida::Calcular1Click() {
    const Variant valores = QelInputBox(
        this, QStringLiteral("Introducir periodo"),
        QStringLiteral("Importar facturas emitidas de Brindel a QelvoPendrel.") + kCrLf +
            QString::fromUtf8("Introduzca el periodo de importación."),
        VarArrayOf({Variant(QStringLiteral("Fecha desde")), Variant::FromDate(IncDay(Date(), -60)),
                    Variant(0), Variant(QStringLiteral("Fecha hasta")),
                    Variant::FromDate(IncDay(Date(), 1)), Variant(0)}));
    // An empty answer means that no period was given, and nothing is imported.
    if (VarIsEmpty(valores))
        return;
    Variant salidas;
    ExecProc(IBT(), QStringLiteral("SII_ENVIO_GEN"),
             VarArrayOf({valores.GetElement(0), valores.GetElement(1), Variant::Null(),
                         Variant(QStringLiteral("S")), Variant(QStringLiteral("N")),
                         Variant(QStringLiteral("N"))}),
             salidas);
    // The list is reopened, because refreshing the current row would not bring in imported
    // invoices. The result is shown afterwards, when the new rows are already in the window.
    ReabrirDataSet(Cab(), true);
    qel::detail::MostrarResultadoImportacion(salidas);
}

void TFormFacturaEmitida::RefrescarClick() {
    if (!CabConDatos())
        return;
    if (!::Preguntar(QStringLiteral("¿Refrescar la ficha con los datos de Brindel?")))
        return;
    // The recalculation is asked for before the synchronisation, so that what is read afterwards
    // can include its result.
    PedirRecalculo();
    IniciarSincronizacion(Cab());
}

void TFormFacturaEmitida::DatosconsultadosClick() {
    datosConsultados_ = !datosConsultados_;
    if (QAction* a = Item(QStringLiteral("Datosconsultados")))
        a->setChecked(datosConsultados_);
    // Taken before the datasets are reopened, since that loses the current row. Locate then looks
    // for the same number in the other view; if it is not there, the row stays where the opening
    // left it.
    const QString nro = CabConDatos() ? TextoCab("NRO_FACTURA") : QString();
    DoAbrirDatasets();
    if (!nro.isEmpty() && Cab()->Active())
        Cab()->Locate(QStringLiteral("NRO_FACTURA"), Variant(nro));
    // Called directly because the other view may be empty, and then the XML and the image of the
    // former invoice must go. In that case CabAfterScroll returns before it sets the title, so the
    // title is set separately.
    CabAfterScroll();
    PonerTitulo();
}

void TFormFacturaEmitida::VerenviosClick() {
    if (!CabConDatos())
        return;
    TDMPendrel* dm = DMPendrel();
    if (!dm || !dm->IBDBProd())
        return;
    QStringList ids;
    {
        TIBTransaction* t = IBT();
        TQelQueryLease lease(*dm->IBDBProd(), t, TQelQueryKind::ReadOnly);
        TIBQuery* q = lease.Query();
        // The "|" makes the underscore after it literal; a bare underscore stands for any one
        // character. The pattern thus asks for one character, "40_1_" and anything after it:
        // "140_1_1" matches and "140_2_1" does not.
        q->SetSQLText(QStringLiteral("select ID from SII_ENVIO where COD_LIBRO like '_40|_1|_%' "
                                     "escape '|' and TIPO_REG = :tipoReg and NRO_FAC_VTA = "
                                     ":nroFactura "));
        q->ParamByName(QStringLiteral("tipoReg"))->SetAsString(TextoCab("TIPO_REG"));
        q->ParamByName(QStringLiteral("nroFactura"))->SetAsString(TextoCab("NRO_FACTURA"));
        q->Open();
        // Each ID gets an "=" in front and they are joined with "|" below, so the sheets 12 and 15
        // give "ID==12|=15".
        for (; !q->Eof(); q->Next())
            ids << u'=' + q->FieldByName(QStringLiteral("ID"))->AsString().trimmed();
        q->Close();
    }
    // An invoice without sheets opens no window; an empty list of IDs would not limit the sheets
    // to this invoice.
    if (ids.isEmpty())
        return;
    AbrirFormulario(
        Propietario(this), [](QObject* owner) -> TQelFormBase* { return new TFormEnvio(owner); },
        -1, QStringLiteral("ID=") + ids.join(u'|'));
}

void TFormFacturaEmitida::MIVerTBAIsClick() {
    if (!CabConDatos())
        return;
    AbrirFormulario(
        Propietario(this), [](QObject* owner) -> TQelFormBase* { return new TFormRegsTBAI(owner); },
        -1,
        QStringLiteral("TIPO_REG==") + TextoCab("TIPO_REG") + QStringLiteral(";NRO_FACTURA==") +
            TextoCab("NRO_FACTURA"));
}

// Draws the QR image again from the address stored in the chained record and stores it there. It
// does not work the address out anew, so a record without one is drawn from an empty text. The
// invoice needs a chained record, hence the check of its number first.
void TFormFacturaEmitida::GuardarimagenqrClick() {
    if (!CabConDatos())
        return;
    const QString nroReg = TextoCab("TBAI_NRO");
    if (nroReg.isEmpty())
        throw Exception(QStringLiteral("Factura sin TBAI, la tiene que confirmar primero."));
    const QString entorno = TextoCab("COD_ENTORNO");
    TDMPendrel* dm = DMPendrel();
    if (!dm || !dm->IBDBProd())
        return;
    TIBTransaction* t = IBT();
    TQelQueryLease lease(*dm->IBDBProd(), t);
    TIBQuery* q = lease.Query();
    q->SetSQLText(QStringLiteral("select TBAI_QR from SII_TBAI_NROS where COD_ENTORNO = "
                                 ":COD_ENTORNO and TBAI_NRO = :TBAI_NRO "));
    q->ParamByName(QStringLiteral("COD_ENTORNO"))->SetAsString(entorno);
    q->ParamByName(QStringLiteral("TBAI_NRO"))->SetAsInteger(nroReg.toInt());
    q->Open();
    if (q->Eof()) {
        // The query is closed before the error is raised.
        q->Close();
        throw Exception(QStringLiteral("Error interno: no existe el nro. TBAI ") + nroReg +
                        QStringLiteral(" en el entorno ") + entorno);
    }
    TField* f = q->FieldByName(QStringLiteral("TBAI_QR"));
    const QString url = f->IsNull() ? QString() : f->AsString();
    // Closed because the same query object is used again below with another statement; the address
    // has been copied by then.
    q->Close();
    const QByteArray imagen = ImagenQr(url);
    // Through a procedure: users hold no write grant on the chain.
    q->SetSQLText(QStringLiteral("execute procedure SII_TBAI_NROS_GUARDAR_QR_IMG :COD_ENTORNO, "
                                 ":TBAI_NRO, :TBAI_QR_IMG"));
    q->ParamByName(QStringLiteral("TBAI_QR_IMG"))->SetAsBlob(imagen);
    q->ParamByName(QStringLiteral("COD_ENTORNO"))->SetAsString(entorno);
    q->ParamByName(QStringLiteral("TBAI_NRO"))->SetAsInteger(nroReg.toInt());
    q->ExecSQL();
    // Given back before CabAfterScroll, which takes a lease of its own in the same transaction to
    // read the stored image and show it.
    lease.Release();
    CabAfterScroll();
}

// Has to run before a window of these classes is opened by name: the main window finds them
// through this registration, and an unregistered name ends in the framework's error.
void RegistrarFormulariosVentas() {
    RegisterClassOf<TFormFacturaEmitida>();
    RegisterClassOf<TFormEntorno>();
    RegisterClassOf<TFormRegsTBAI>();
}
