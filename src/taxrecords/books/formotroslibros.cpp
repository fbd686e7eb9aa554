/*
 * Shows and edits four tax books (received invoices, yearly cash receipts, collections and
 * payments) through one form class driven by a constant TLibroOtro per book. The constructor turns
 * that constant into Cab's SQL, pages and menu entries; PonerParams then supplies the record type
 * whenever Cab is opened. The confirm and annul handlers ask the user, call static workers that
 * run stored procedures inside EnTransaccion, and re-read the row. datosConsultados_ chooses
 * between own and consulted records, and opening, new rows and the title all depend on it. Edits
 * are locked from the row's state, so every change of row or state passes through
 * AjustarSoloLectura.
 */
#include "taxrecords/books/formotroslibros.h"

#include "taxrecords/app/formutils.h"

#include "base/qelclassesbase.h"
#include "base/trace.h"
#include "datasets/qeldatasource.h"
#include "datasets/qeldb.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelquery.h"
#include "dbutils/connection/qeldbutils.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/dialogs/dlginput.h"
#include "framework_ui/forms/qelformbase.h"
#include "platform/db/fields.h"
#include "platform/rtl/component.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/uiservice.h"
#include "taxrecords/app/dmpendrel.h"
#include "taxrecords/app/dmprincipalpendrel.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/books/reglasiva.h"
#include "taxrecords/books/sololectura.h"
#include "taxrecords/sending/formenvio.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <exception>

// What each book's window changes of the family's pattern.
struct TLibroOtro {
    // Branches compare the address of a TLibroOtro with the constants below, not its contents, so
    // the form must refer to the constant itself. A copy would match none of them and, in chains
    // such as ConfirmarRegistro's, would fall to the last branch and be treated as payments. A
    // further book needs its own constant and a look at each of those chains.
    const char* formName;
    const char* tabla;
    // Besides the Where of Cab's statements, this list locates the row again after a reopen and
    // decides which edits close once the row is saved. The update sets none of these columns, so a
    // saved key cannot be changed from here.
    QStringList clave;          // key columns of Cab
    const char* select;         // Cab's select
    // A column shown on a page but missing here is not sent by Cab's insert or update.
    // BASE_IMPONIBLE of the received invoice is such a case: it is displayed and left out of both
    // statements.
    QStringList columnas;       // the columns written by the update (and by the insert)
    QStringList paginaGeneral;  // columns of the first page
    QStringList paginasExtra;   // "Caption:COL,COL,..." pages between the first and "Control"
    bool controlAnulacion;      // "Control" shows NRO_FACTURA_ANULACION too
    const char* tituloLista;    // the title without a record
    bool femenino;              // state words "Anulada"... (received invoices) or "Anulado"...
    const char* promptCalcular; // null: "Calcular" is not available
    // Used as the row of the flag table in Calcular1Click, so it must be 0 to 2 whenever
    // promptCalcular is set. The -1 of a book with a null prompt is never looked up, because the
    // handler raises first.
    int libroImportar;          // 0 received invoices, 1 payments, 2 collections (SII_ENVIO_GEN)
    const char* anuladoYa;      // refusal of annulling an annulled record (null: asks to undo)
};

namespace {

// Fields of the "Control" page, the same for all books. COD_ENTORNO, RECALCULAR, TRG_OFF and
// TRG_OFF_PUESTO are written with the common columns but get no edit here.
const QStringList kComunesControl = {
    "PRES_FECHA_ALTA", "PRES_NIF_MODIF", "PRES_FECHA_MODIF", "PRES_MODO_MODIF", "RES_ESTADO_REG",
    "RES_COD_ERROR",   "RES_DESC_ERROR", "FECHA_CREA",       "USUARIO_CREA",    "FECHA_MODIF",
    "USUARIO_MODIF",   "CONFIRMADO",     "ENVIADO",          "ANULADO",         "ENVIADO_ANULACION",
    "REFRESCAR",       "REGISTRADO"};

// The columns every book writes after its own: COD_ENTORNO to REFRESCAR.
const QStringList kComunes = {
    "COD_ENTORNO",    "PRES_FECHA_ALTA", "PRES_NIF_MODIF",    "PRES_FECHA_MODIF", "PRES_MODO_MODIF",
    "RES_ESTADO_REG", "RES_COD_ERROR",   "RES_DESC_ERROR",    "FECHA_CREA",       "USUARIO_CREA",
    "FECHA_MODIF",    "USUARIO_MODIF",   "TRG_OFF",           "TRG_OFF_PUESTO",   "CONFIRMADO",
    "ENVIADO",        "ANULADO",         "ENVIADO_ANULACION", "RECALCULAR",       "REGISTRADO",
    "REFRESCAR"};

// Takes the first list by value, so the caller's list stays as it was. It runs while the constants
// below are being initialised, and kComunes must stay defined above them: within one source file
// such objects are built from top to bottom.
QStringList Mas(QStringList a, const QStringList& b) {
    a += b;
    return a;
}

// The tail of its columns repeats kComunes by hand, with CAMPO_LIN_MODIF between RECALCULAR and
// REGISTRADO, so a column added to kComunes does not reach this book by itself. The null anuladoYa
// goes with the branch of MIAnularClick that offers to undo instead of refusing.
const TLibroOtro kFacturaRecibida = {
    "FormFacturaRecibida",
    "SII_FAC_COM",
    {"TIPO_REG", "NRO_FACTURA"},
    "select *\nfrom SII_FAC_COM a\nwhere a.TIPO_REG = :TipoReg",
    {"NRO_FACTURA_EMISOR",
     "FECHA_EXPEDICION",
     "FECHA_OPERACION",
     "FECHA_RECEPCION",
     "FECHA_REG_CONTABLE",
     "DESC_OPERACION",
     "NRO_FACTURA_FIN",
     "NRO_FACTURA_EMISOR_FIN",
     "SERIE_FACTURA",
     "CP_TIPO_TERCERO",
     "CP_COD_TERCERO",
     "CP_RAZON_SOCIAL",
     "CP_NIF",
     "CP_OTRO_COD_PAIS",
     "CP_OTRO_ID_TYPE",
     "CP_OTRO_ID",
     "TIPO_FACTURA",
     "RECTIF_TIPO_FACT",
     "RECTIF_TIPO",
     "RECTIV_NRO_FACTURA_SUST",
     "IMPORTE_TOTAL",
     "BASE_IMPONIBLE_A_COSTE",
     "CLAVE_REG_ESP_1",
     "CLAVE_REG_ESP_2",
     "CLAVE_REG_ESP_3",
     "NUM_REG_ACUERDO_FACTURACION",
     "REF_EXTERNA",
     "ENTIDAD_SUCEDIDA_NOMBRE_RAZON",
     "ENTIDAD_SUCEDIDA_NIF",
     "COD_ENTORNO",
     "PRES_FECHA_ALTA",
     "PRES_NIF_MODIF",
     "PRES_FECHA_MODIF",
     "PRES_MODO_MODIF",
     "RES_ESTADO_REG",
     "RES_COD_ERROR",
     "RES_DESC_ERROR",
     "FECHA_CREA",
     "USUARIO_CREA",
     "FECHA_MODIF",
     "USUARIO_MODIF",
     "TRG_OFF",
     "TRG_OFF_PUESTO",
     "CONFIRMADO",
     "ENVIADO",
     "ANULADO",
     "ENVIADO_ANULACION",
     "RECALCULAR",
     "CAMPO_LIN_MODIF",
     "REGISTRADO",
     "REFRESCAR"},
    {"NRO_FACTURA",
     "NRO_FACTURA_EMISOR",
     "SERIE_FACTURA",
     "FECHA_EXPEDICION",
     "FECHA_OPERACION",
     "FECHA_RECEPCION",
     "FECHA_REG_CONTABLE",
     "DESC_OPERACION",
     "NRO_FACTURA_FIN",
     "NRO_FACTURA_EMISOR_FIN",
     "IMPORTE_TOTAL",
     "BASE_IMPONIBLE",
     "TIPO_IMPOSITIVO",
     "CUOTA_SOPORTADA",
     "BASE_IMPONIBLE_A_COSTE",
     "REF_EXTERNA",
     "RECTIF_TIPO",
     "RECTIF_TIPO_FACT",
     "RECTIV_NRO_FACTURA_SUST",
     "ENTIDAD_SUCEDIDA_NIF",
     "ENTIDAD_SUCEDIDA_NOMBRE_RAZON"},
    {"Proveedor:CP_TIPO_TERCERO,CP_COD_TERCERO,CP_RAZON_SOCIAL,CP_NIF,CP_OTRO_COD_PAIS,"
     "CP_OTRO_ID_TYPE,CP_OTRO_ID",
     "Fiscalidad:CLAVE_REG_ESP_1,CLAVE_REG_ESP_2,CLAVE_REG_ESP_3,NUM_REG_ACUERDO_FACTURACION"},
    true,
    "Facturas recibidas",
    true,
    "Las facturas de compra normalmente pasan automáticamente de Brindel a QelvoPendrel.",
    0,
    nullptr};

// Its key and its select both hold COD_LIBRO, which PonerParams and the new-row code fill from
// CodLibroCab. With no extra pages, the header has just the first page and "Control".
const TLibroOtro kImpSup = {
    "FormImpSup",
    "SII_OPER_ANUAL",
    {"COD_LIBRO", "TIPO_REG", "CP_TIPO_TERCERO", "CP_COD_TERCERO", "ANO"},
    "Select *\nFrom SII_OPER_ANUAL a\nwhere a.COD_LIBRO = :CodLibro\nand a.TIPO_REG = :TipoReg",
    Mas({"DECL_RAZON_SOCIAL", "DECL_NIF_REPRESENTANTE", "DECL_NIF", "DECL_OTRO_COD_PAIS",
         "DECL_OTRO_ID_TYPE", "DECL_OTRO_ID", "CLAVE_OPERACION_SEGURO", "IMPORTE_TOTAL",
         "ENTIDAD_SUCEDIDA_NOMBRE_RAZON", "ENTIDAD_SUCEDIDA_NIF"},
        kComunes),
    {"CP_TIPO_TERCERO", "CP_COD_TERCERO", "ANO", "DECL_RAZON_SOCIAL", "DECL_NIF",
     "DECL_NIF_REPRESENTANTE", "DECL_OTRO_COD_PAIS", "DECL_OTRO_ID_TYPE", "DECL_OTRO_ID",
     "CLAVE_OPERACION_SEGURO", "IMPORTE_TOTAL", "ENTIDAD_SUCEDIDA_NIF",
     "ENTIDAD_SUCEDIDA_NOMBRE_RAZON"},
    {},
    false,
    "Importes percibidos en metálico",
    false,
    nullptr,
    -1,
    "La declaración ya se ha anulado."};

// A collection is identified by invoice number and date within its record type. Two collections of
// one invoice on different days are separate rows; on the same day the update and the delete could
// not tell them apart.
const TLibroOtro kCobros = {
    "FormCobros",
    "SII_FAC_VTA_COBRO",
    {"TIPO_REG", "NRO_FACTURA", "FECHA"},
    "Select *\nFrom SII_FAC_VTA_COBRO a\nwhere a.TIPO_REG = :TipoReg",
    Mas({"IMPORTE", "CUOTA_DEVENGADA", "COD_FORMA_PAGO", "DESC_FORMA_PAGO"}, kComunes),
    {"NRO_FACTURA", "FECHA", "IMPORTE", "COD_FORMA_PAGO", "DESC_FORMA_PAGO", "CUOTA_DEVENGADA"},
    {},
    false,
    "Cobros",
    false,
    "Por favor, introducir la fecha desde y la fecha hasta.",
    2,
    "El cobro ya se ha anulado."};

// Same shape as collections, with two tax amount columns instead of one and its own row of the
// import flags.
const TLibroOtro kPagos = {
    "FormPagos",
    "SII_FAC_COM_PAGO",
    {"TIPO_REG", "NRO_FACTURA", "FECHA"},
    "Select *\nFrom SII_FAC_COM_PAGO a\nwhere a.TIPO_REG = :TipoReg",
    Mas({"IMPORTE", "CUOTA_SOPORTADA", "CUOTA_DEDUCIBLE", "COD_FORMA_PAGO", "DESC_FORMA_PAGO"},
        kComunes),
    {"NRO_FACTURA", "FECHA", "IMPORTE", "CUOTA_SOPORTADA", "CUOTA_DEDUCIBLE", "COD_FORMA_PAGO",
     "DESC_FORMA_PAGO"},
    {},
    false,
    "Pagos",
    false,
    "Por favor, introducir la fecha desde y la fecha hasta.",
    1,
    "El pago ya se ha anulado."};

// One function for the whole program, not one per form. As a local static it is built on first
// use, so it can be set from other initialisation code without depending on the order of source
// files.
TFormOtroLibro::TPedirValores& PedirValores() {
    static TFormOtroLibro::TPedirValores pedir;
    return pedir;
}

// Builds the Set list of an update, each parameter named after its column: IMPORTE and TRG_OFF
// give "IMPORTE = :IMPORTE,\n  TRG_OFF = :TRG_OFF".
QString Asignaciones(const QStringList& columnas) {
    QStringList a;
    for (const QString& c : columnas)
        a << c + QStringLiteral(" = :") + c;
    return a.join(QStringLiteral(",\n  "));
}

// Builds a key condition on the alias A, which the statement must therefore declare. With the
// prefix OLD_, TIPO_REG and FECHA give "A.TIPO_REG = :OLD_TIPO_REG AND A.FECHA = :OLD_FECHA"; OLD_
// is the naming by which IBX datasets bind the value from before the edit.
QString Condicion(const QStringList& clave, const QString& prefijo) {
    QStringList a;
    for (const QString& c : clave)
        a << QStringLiteral("A.") + c + QStringLiteral(" = :") + prefijo + c;
    return a.join(QStringLiteral(" AND "));
}

// The names must come in the same order as the column list of the insert, since Values matches by
// position: TIPO_REG and FECHA give ":TIPO_REG, :FECHA".
QString ListaParams(const QStringList& columnas) {
    QStringList a;
    for (const QString& c : columnas)
        a << u':' + c;
    return a.join(QStringLiteral(", "));
}

// A page of edits: a label and a data-aware edit per column, two pairs a row.
void Edits(QWidget* pagina, TDataSource* source, const QStringList& campos) {
    // The layout is installed on the page itself, so the page must not have one yet. The layout
    // and the widgets belong to the page and go with it.
    auto* rejilla = new QGridLayout(pagina);
    int i = 0;
    for (const QString& campo : campos) {
        // The label starts with the bare column name. DoAfterOpen finds it by its LBL prefix and
        // replaces the text once the dataset can give a display label; the DBE names serve the
        // constructor and ConstruirPaginas in the same way.
        auto* label = new QLabel(campo, pagina);
        label->setObjectName(QStringLiteral("LBL") + campo);
        auto* edit = new TQelDBEdit(pagina);
        edit->setObjectName(QStringLiteral("DBE") + campo);
        edit->SetDataSource(source);
        edit->SetDataField(campo);
        // Even positions go to grid columns 0 and 1, odd ones to 2 and 3. The fourth field has i =
        // 3: row 1, label in column 2, edit in column 3.
        rejilla->addWidget(label, i / 2, (i % 2) * 2);
        rejilla->addWidget(edit, i / 2, (i % 2) * 2 + 1);
        ++i;
    }
    // An empty row below the last one takes the spare height, so the edits stay together at the
    // top. With 13 fields the last used row is 6 and the stretch goes to row 7.
    rejilla->setRowStretch(i / 2 + 1, 1);
}

using qel::detail::NuevaEntrada;

// Reports a caller's mistake, not a user's. It does not return, so the workers can go on after
// their check as if all the arguments were present.
[[noreturn]] void FaltaParametro(const char* rutina) {
    throw Exception(QLatin1String(rutina) +
                    QStringLiteral(" error interno: falta pasar algún parámetro."));
}

// Runs `cuerpo` in the caller's transaction and ends the transaction while it is still active:
// commit (retaining when it was active on entry), or on failure roll back the same way and
// raise again.
template <class F> void EnTransaccion(TIBTransaction* transaccion, const char* rutina, F&& cuerpo) {
    // Read before the body runs, as it decides how the transaction ends. The retaining forms keep
    // a transaction that the caller had open usable afterwards. They still settle everything
    // pending in it: a refusal raised by the body also rolls back earlier uncommitted work of the
    // caller.
    const bool activa = transaccion->Active();
    try {
        cuerpo();
        // Asked again because the body may have ended the transaction itself, and then there is
        // nothing left to commit.
        if (transaccion->Active()) {
            if (activa)
                transaccion->CommitRetaining();
            else
                transaccion->Commit();
        }
    } catch (...) {
        // Kept aside before the rollback, so that the caller receives the error that made the body
        // fail; a std::exception raised by the rollback goes to the trace instead of replacing it.
        const std::exception_ptr error = std::current_exception();
        try {
            if (transaccion->Active()) {
                if (activa)
                    transaccion->RollbackRetaining();
                else
                    transaccion->Rollback();
            }
        } catch (const std::exception& e) {
            Trace(tlError,
                  QLatin1String(rutina) + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
        std::rethrow_exception(error);
    }
}

// Gives null without a data module, so that callers can test module and database in one condition.
TQelDB* DbDe(TDMPendrel* dm) {
    return dm ? dm->IBDBProd() : nullptr;
}

// The ANULADO of the row that `sql` reads with the parameters, or raises `noExiste`.
QString AnuladoDe(TQelDB& db, TIBTransaction* transaccion, const QString& sql,
                  const QList<std::pair<QString, Variant>>& params, const QString& noExiste) {
    TIBTransaction* tr = transaccion;
    TQelQueryLease lease(db, tr);
    TIBQuery* q = lease.Query();
    q->SetSQLText(sql);
    for (const auto& [nombre, valor] : params)
        q->ParamByName(nombre)->SetValue(valor);
    q->Open();
    // At the end straight after opening means that no row has this key. The query is closed before
    // raising.
    if (q->Eof()) {
        q->Close();
        throw Exception(noExiste);
    }
    // A missing or null ANULADO is returned as an empty string, which callers treat as not
    // annulled because they compare with "S". The trim removes the padding of a fixed-width
    // column.
    TField* f = q->FieldByName(QStringLiteral("ANULADO"));
    const QString anulado = f && !f->IsNull() ? f->AsString().trimmed() : QString();
    q->Close();
    return anulado;
}

// Day first, for messages only; values for the database go through FechaVariant.
QString FechaTexto(const QDateTime& fecha) {
    return fecha.date().toString(QStringLiteral("dd/MM/yyyy"));
}

// Drops the time of day, so that FECHA = :FECHA compares whole days: 5 March 2024 17:40 is passed
// as 5 March 2024 00:00.
Variant FechaVariant(const QDateTime& fecha) {
    return Variant::FromDate(FromQDateTime(QDateTime(fecha.date(), QTime(0, 0))));
}

// The workers of collections and payments, which differ by table, procedures and words.
struct TLibroFecha {
    // Separate from TLibroOtro because the workers are static and run without a form. The class
    // name only builds the routine name shown in errors, and the table is only read when
    // annulling.
    const char* clase;
    const char* tabla;
    const char* conf;
    const char* anular;
    const char* nombre; // "el cobro", "el pago"
    const char* anuladoYa;
};

const TLibroFecha kWorkerCobros = {"TFormCobros",
                                   "SII_FAC_VTA_COBRO",
                                   "SII_FAC_VTA_COBRO_CONF",
                                   "SII_FAC_VTA_COBRO_ANULAR",
                                   "cobro",
                                   "El cobro ya se ha anulado."};
const TLibroFecha kWorkerPagos = {
    "TFormPagos", "SII_FAC_COM_PAGO",         "SII_FAC_COM_PAGO_CONF", "SII_FAC_COM_PAGO_ANULAR",
    "pago",       "El pago ya se ha anulado."};

void ConfirmarFecha(const TLibroFecha& l, TDMPendrel* dm, TIBTransaction* transaccion,
                    const QString& tipoReg, const QString& nroFactura, const QDateTime& fecha) {
    // Must live until EnTransaccion returns, since that function works with the pointer obtained
    // from constData and does not copy it.
    const QByteArray rutina = QByteArray(l.clase) + ".Confirmar";
    if (!DbDe(dm) || !transaccion || tipoReg.isEmpty() || nroFactura.isEmpty() || !fecha.isValid())
        FaltaParametro(rutina.constData());
    // The call is the same for confirming and for undoing it: nothing in the arguments says which
    // is wanted, so the direction is left to the procedure.
    EnTransaccion(transaccion, rutina.constData(), [&] {
        Variant ignorado;
        ExecProc(transaccion, QLatin1String(l.conf),
                 VarArrayOf({Variant(tipoReg), Variant(nroFactura), FechaVariant(fecha)}),
                 ignorado);
    });
}

// Checks the row and annuls it inside one transaction, so the refusal and the procedure look at
// the same state. There is no way to undo from here, unlike for received invoices.
void AnularFecha(const TLibroFecha& l, TDMPendrel* dm, TIBTransaction* transaccion,
                 const QString& tipoReg, const QString& nroFactura, const QDateTime& fecha) {
    const QByteArray rutina = QByteArray(l.clase) + ".Anular";
    if (!DbDe(dm) || !transaccion || tipoReg.isEmpty() || nroFactura.isEmpty() || !fecha.isValid())
        FaltaParametro(rutina.constData());
    EnTransaccion(transaccion, rutina.constData(), [&] {
        // Raises with the number, date and type when the row does not exist, before the procedure
        // is called.
        const QString anulado = AnuladoDe(
            *DbDe(dm), transaccion,
            QStringLiteral("select * from ") + QLatin1String(l.tabla) +
                QStringLiteral(" where TIPO_REG = :TIPO_REG and NRO_FACTURA = :NRO_FACTURA and "
                               "FECHA = :FECHA "),
            {{QStringLiteral("TIPO_REG"), Variant(tipoReg)},
             {QStringLiteral("NRO_FACTURA"), Variant(nroFactura)},
             {QStringLiteral("FECHA"), FechaVariant(fecha)}},
            QStringLiteral("No existe el ") + QLatin1String(l.nombre) + u' ' + nroFactura + u'/' +
                FechaTexto(fecha) + QStringLiteral(" de tipo ") + tipoReg);
        // Raising inside the body makes EnTransaccion roll back and pass this message on to the
        // caller.
        if (anulado == QLatin1String("S"))
            throw Exception(QString::fromUtf8(l.anuladoYa));
        Variant ignorado;
        ExecProc(transaccion, QLatin1String(l.anular),
                 VarArrayOf({Variant(tipoReg), Variant(nroFactura), FechaVariant(fecha)}),
                 ignorado);
    });
}

} // namespace

// ---- TFormOtroLibro --------------------------------------------------------------------------

TFormOtroLibro::TFormOtroLibro(QObject* owner, const TLibroOtro& libro)
    : TFormCabLinDet(owner), libro_(libro) {
    setObjectName(QLatin1String(libro.formName));
    // A sheet sent from another window changes the document's state: the notice reopens it.
    SetRefrescarDatasets(true);
    TQelIBDataSet* cab = Cab();
    cab->SetSelectSQL(QString::fromUtf8(libro.select));
    // A saved new document takes its place among the others at once, not where it was typed.
    cab->ReleerAlInsertar = true;
    // A new row writes what was typed into it, not only its key.
    const QStringList insertadas = Mas(libro.clave, libro.columnas);
    // For collections this gives "Insert Into SII_FAC_VTA_COBRO(TIPO_REG, NRO_FACTURA, FECHA,
    // IMPORTE, ...)" with the parameters in the same order. Both halves come from the same list,
    // so they cannot drift apart.
    cab->SetInsertSQL(QStringLiteral("Insert Into ") + QLatin1String(libro.tabla) + u'(' +
                      insertadas.join(QStringLiteral(", ")) + QStringLiteral(")\nValues(") +
                      ListaParams(insertadas) + u')');
    // Delete and refresh find the row by its current key, without the OLD_ prefix that the update
    // uses.
    cab->SetDeleteSQL(QStringLiteral("Delete From ") + QLatin1String(libro.tabla) +
                      QStringLiteral(" A\nWhere ") + Condicion(libro.clave, QString()));
    cab->SetRefreshSQL(QStringLiteral("Select *\nFrom ") + QLatin1String(libro.tabla) +
                       QStringLiteral(" A\nWhere ") + Condicion(libro.clave, QString()));
    // Sets every column of the book whether it changed or not, and finds the row by the key it had
    // before the edit.
    cab->SetModifySQL(QStringLiteral("Update ") + QLatin1String(libro.tabla) +
                      QStringLiteral(" A Set\n  ") + Asignaciones(libro.columnas) +
                      QStringLiteral("\nWhere ") + Condicion(libro.clave, QStringLiteral("OLD_")));
    // The record type (and book) of a new row is known from the start, so that a lookup of a
    // field that depends on it lists the rows of that type while the row is typed.
    cab->OnNewRecord = [this](TDataSet* d) {
        // Consulted records cannot be added: DoNewRecord raises for them, so nothing is filled in
        // here.
        if (datosConsultados_)
            return;
        // Empty when there is no book code to give; COD_LIBRO is then left as it is.
        const QString codLibro = CodLibroCab();
        if (TField* f = d->FindField(QStringLiteral("COD_LIBRO")); f && !codLibro.isEmpty())
            f->SetAsString(codLibro);
        if (TField* f = d->FindField(QStringLiteral("TIPO_REG")))
            f->SetAsString(TipoRegPropio());
    };

    // The other three books define no SQL for the lines. This comparison uses the constructor's
    // parameter, which is the same object that libro_ was given.
    if (&libro == &kFacturaRecibida) {
        TQelIBDataSet* lin = Lin();
        // The parameters are named after the header's dataset and field, which ties the lines to
        // the invoice shown in Cab.
        lin->SetSelectSQL(QStringLiteral(
            "select *\nfrom SII_FAC_COM_DGL a\nwhere a.TIPO_REG = :\"Cab.TIPO_REG\" and "
            "a.NRO_FACTURA = :\"Cab.NRO_FACTURA\"\norder by a.NRO_LINEA"));
        lin->SetInsertSQL(QStringLiteral(
            "Insert Into SII_FAC_COM_DGL(TIPO_REG, NRO_FACTURA, NRO_LINEA, TIPO_DESGLOSE, "
            "INV_SUJ_PASIVO, BASE_IMPONIBLE, TIPO_IMPOSITIVO, CUOTA_SOPORTADA, CUOTA_DEDUCIBLE, "
            "PORC_COMPENSACION_REAGYP, IMPORTE_COMPENSACION_REAGYP, TRG_OFF)\nValues(:TIPO_REG, "
            ":NRO_FACTURA, :NRO_LINEA, :TIPO_DESGLOSE, :INV_SUJ_PASIVO, :BASE_IMPONIBLE, "
            ":TIPO_IMPOSITIVO, :CUOTA_SOPORTADA, :CUOTA_DEDUCIBLE, :PORC_COMPENSACION_REAGYP, "
            ":IMPORTE_COMPENSACION_REAGYP, :TRG_OFF)"));
        // The header's key plus the line number; it identifies a line in the delete, the refresh
        // and the update.
        const QStringList claveLin = {"TIPO_REG", "NRO_FACTURA", "NRO_LINEA"};
        lin->SetDeleteSQL(QStringLiteral("Delete From SII_FAC_COM_DGL A\nWhere ") +
                          Condicion(claveLin, QString()));
        lin->SetRefreshSQL(QStringLiteral("Select *\nFrom SII_FAC_COM_DGL A\nWhere ") +
                           Condicion(claveLin, QString()));
        // The key columns are left out of the Set list, so an edited line keeps its invoice and
        // its number.
        lin->SetModifySQL(
            QStringLiteral("Update SII_FAC_COM_DGL A Set\n  ") +
            Asignaciones({"TIPO_DESGLOSE", "INV_SUJ_PASIVO", "BASE_IMPONIBLE", "TIPO_IMPOSITIVO",
                          "CUOTA_SOPORTADA", "CUOTA_DEDUCIBLE", "PORC_COMPENSACION_REAGYP",
                          "IMPORTE_COMPENSACION_REAGYP", "TRG_OFF"}) +
            QStringLiteral("\nWhere ") + Condicion(claveLin, QStringLiteral("OLD_")));
        // A saved line changes the invoice's totals. Deleted lines reach the same method through
        // DoAfterDelete.
        lin->AfterPost = [this](TDataSet*) { PedirTotales(); };
        lin->ClaveAuto = true;
        // The line number is known before the post: the line is saved when the user leaves
        // it, with what was typed, not as an empty row the moment it is created.
        lin->PostSoloAlCambiar = true;
        lin->CampoInc = QStringLiteral("NRO_LINEA");
        PCLin()->setTabText(0, QStringLiteral("Desglose"));
        QWidget* ts = PCLin()->widget(0);
        if (!ts->findChild<QWidget*>(QStringLiteral("GridLinGeneral"))) {
            // The document form makes its grid only when the grid class is registered.
            if (!ts->layout()) {
                auto* l = new QVBoxLayout(ts);
                l->setContentsMargins(0, 0, 0, 0);
            }
            auto* g = new TQelDBGrid(ts);
            g->setObjectName(QStringLiteral("GridLinGeneral"));
            g->SetDataSource(DSLin());
            ts->layout()->addWidget(g);
        }
    }
    // Has to come before the read-only settings below, which look up by name the edits that this
    // call creates.
    ConstruirPaginas();
    // The header's VAT is its lines' sum: the database writes it, nobody types it.
    if (&libro == &kFacturaRecibida)
        for (const char* c : {"BASE_IMPONIBLE", "TIPO_IMPOSITIVO", "CUOTA_SOPORTADA"})
            if (auto* e = findChild<TQelDBEdit*>(QStringLiteral("DBE") + QLatin1String(c)))
                e->SetReadOnly(true);
    // Records which edits are read-only by design while no state-driven locking has been applied
    // yet. Done any later, an edit locked only because its row was sent would be taken as fixed
    // and would stay closed for all rows. Names are kept in upper case, the form in which
    // CampoSoloLectura looks them up.
    for (TQelDBEdit* e : PanelCab()->findChildren<TQelDBEdit*>())
        if (e->GetReadOnly() && e->GetDataSource() == DSCab())
            soloLecturaFija_.insert(e->GetDataField().toUpper());
    // The edits follow the record shown and its state: a new record takes its key, a saved one
    // does not; a sent one takes nothing.
    TQelDataSource* dsCab = DSCab();
    // The handlers already installed are kept and called first from the new ones; the destructor
    // puts them back.
    estadoPrevio_ = dsCab->OnStateChange;
    datosPrevio_ = dsCab->OnDataChange;
    dsCab->OnStateChange = [this](TDataSource* s) {
        if (estadoPrevio_)
            estadoPrevio_(s);
        AjustarSoloLectura();
    };
    dsCab->OnDataChange = [this](TDataSource* s, TField* f) {
        if (datosPrevio_)
            datosPrevio_(s, f);
        // A null field means that the record as a whole changed. A change to a single field does
        // not alter what may be edited, so it is skipped.
        if (!f)
            AjustarSoloLectura();
    };
    // Has the locking recomputed when the list reports a change too; the destructor ends this with
    // Dejar.
    qel::sololectura::SeguirLista(*this, [this] { AjustarSoloLectura(); });

    // Without this menu the four entries are not created. The names given here are the ones used
    // below to attach the handlers and later to find the "Datos consultados" entry and its check
    // mark.
    if (QMenu* registro = findChild<QMenu*>(QStringLiteral("Registro1"))) {
        QAction* refrescar = NuevaEntrada(this, registro, "Refrescar", QStringLiteral("Refrescar"));
        refrescar->setShortcut(QKeySequence(QStringLiteral("Ctrl+F10")));
        NuevaEntrada(this, registro, "MIAnular", QStringLiteral("Anular"));
        registro->addSeparator();
        QAction* consultados =
            NuevaEntrada(this, registro, "Datosconsultados", QStringLiteral("Datos consultados"));
        consultados->setCheckable(true);
        NuevaEntrada(this, registro, "Verenvios", QStringLiteral("Ver envíos"));
    }
    // Calcular1 and Confirmar1 are not created in this constructor, unlike the other four names.
    AsignarHandler(QStringLiteral("Calcular1"), [this] { Calcular1Click(); });
    AsignarHandler(QStringLiteral("Confirmar1"), [this] { Confirmar1Click(); });
    AsignarHandler(QStringLiteral("Refrescar"), [this] { RefrescarClick(); });
    AsignarHandler(QStringLiteral("MIAnular"), [this] { MIAnularClick(); });
    AsignarHandler(QStringLiteral("Datosconsultados"), [this] { DatosconsultadosClick(); });
    AsignarHandler(QStringLiteral("Verenvios"), [this] { VerenviosClick(); });
}

TFormOtroLibro::~TFormOtroLibro() {
    // The base closes the datasets after this part of the form is gone.
    qel::sololectura::Dejar(*this);
    // The handlers installed by the constructor capture this form. Left in place, they would run
    // while the base closes the datasets and touch members that no longer exist.
    if (TQelDataSource* dsCab = DSCab()) {
        dsCab->OnStateChange = estadoPrevio_;
        dsCab->OnDataChange = datosPrevio_;
    }
}

// Replaces the dialog that asks for the import period, for all forms at once. Passing an empty
// function brings back QelInputBox.
void TFormOtroLibro::SetPedirValores(TPedirValores pedir) {
    PedirValores() = std::move(pedir);
}

// The first page already exists and is only filled; the others are created here. "Control" is
// added last so that it follows the book's own pages.
void TFormOtroLibro::ConstruirPaginas() {
    QWidget* general = PCCab()->widget(0);
    Edits(general, DSCab(), libro_.paginaGeneral);
    auto pagina = [this](const QString& nombre, const QString& texto) {
        auto* p = new QWidget(PCCab());
        p->setObjectName(nombre);
        PCCab()->addTab(p, texto);
        return p;
    };
    // "Fiscalidad:CLAVE_REG_ESP_1,CLAVE_REG_ESP_2" gives a page with the caption "Fiscalidad", the
    // object name TSCabFiscalidad and two edits. The text before the first colon is the caption;
    // the rest is split at the commas.
    for (const QString& extra : libro_.paginasExtra) {
        const QString texto = extra.section(u':', 0, 0);
        Edits(pagina(QStringLiteral("TSCab") + texto, texto), DSCab(),
              extra.section(u':', 1).split(u','));
    }
    QStringList control = kComunesControl;
    if (libro_.controlAnulacion)
        control << QStringLiteral("NRO_FACTURA_ANULACION");
    Edits(pagina(QStringLiteral("TSCabControl"), QStringLiteral("Control")), DSCab(), control);
    // Read-only from the start, so the constructor later records it among the fixed ones. The edit
    // exists only for a book with controlAnulacion.
    if (auto* e = findChild<TQelDBEdit*>(QStringLiteral("DBENRO_FACTURA_ANULACION")))
        e->SetReadOnly(true);
}

// Null when the form has no data module or one of another class; callers have to allow for it.
TDMPendrel* TFormOtroLibro::DMPendrel() const {
    return dynamic_cast<TDMPendrel*>(GetDM());
}

namespace {
// The result points into the main data module, which owns it. It is meant for immediate use and is
// null when either module is missing.
const TModoPendrel* ModoDe(TDMPendrel* dm) {
    if (!dm)
        return nullptr;
    auto* principal = qobject_cast<TDMPrincipalPendrel*>(dm->DMPrincipal());
    return principal ? &principal->Modo() : nullptr;
}
} // namespace

// Record type of the company's own records, the one given to new rows. "D" serves when no mode can
// be reached.
QString TFormOtroLibro::TipoRegPropio() const {
    const TModoPendrel* m = ModoDe(DMPendrel());
    return m ? m->TipoReg() : QStringLiteral("D");
}

// Record type of the records shown as consulted data, with "DC" when there is no mode. It must
// differ from TipoRegPropio, or PonerCode would take a consulted type for an own one.
QString TFormOtroLibro::TipoRegConsulta() const {
    const TModoPendrel* m = ModoDe(DMPendrel());
    return m ? m->TipoRegConsulta() : QStringLiteral("DC");
}

// Empty without a mode, and GetCodLibro then finds no book either.
QString TFormOtroLibro::CodModelo() const {
    const TModoPendrel* m = ModoDe(DMPendrel());
    return m ? m->CodModelo() : QString();
}

// Reads the current row of the header. A missing column and a null both give an empty string, so
// tests such as Texto("ENVIADO") == "S" simply fail for them.
QString TFormOtroLibro::Texto(const char* campo) const {
    TField* f = Cab()->FindField(QLatin1String(campo));
    return f && !f->IsNull() ? f->AsString().trimmed() : QString();
}

// Fixed day/month/year form for the questions put to the user, whatever format the field itself
// displays.
QString TFormOtroLibro::TextoFecha(const char* campo) const {
    TField* f = Cab()->FindField(QLatin1String(campo));
    if (!f || f->IsNull())
        return QString();
    return ToQDateTime(f->AsDateTime()).date().toString(QStringLiteral("dd/MM/yyyy"));
}

// Set before the base runs, because anything opened in that step takes its record type from this
// flag.
void TFormOtroLibro::FormCreate() {
    datosConsultados_ = false;
    TFormCabLinDet::FormCreate();
}

// Turns a TIPO_REG in the opening code into the own or consulted mode. With "DC" as consulted
// type, the value "=DC" loses its equals sign, matches TipoRegConsulta and sets datosConsultados_.
// A code with no TIPO_REG, or with an empty one, leaves the mode as it was.
void TFormOtroLibro::PonerCode(const QString& code) {
    TFormCabLinDet::PonerCode(code);
    TStringList& params = CodeParams();
    const int i = params.IndexOfName(QStringLiteral("TIPO_REG"));
    if (i < 0)
        return;
    QString valor = params.ValueFromIndex(i);
    if (valor.isEmpty())
        return;
    if (valor.startsWith(u'='))
        valor.remove(0, 1);
    // Only the two types of the current mode are accepted. Any other raises, since the form would
    // otherwise open showing records of a type that was not asked for.
    if (valor == TipoRegPropio())
        datosConsultados_ = false;
    else if (valor == TipoRegConsulta())
        datosConsultados_ = true;
    else
        throw Exception(QStringLiteral("Error interno en ") + objectName() +
                        QStringLiteral(": Tipo de registro \"") + valor +
                        QStringLiteral("\" no permitido en el entorno actual."));
    if (QAction* a = Item(QStringLiteral("Datosconsultados")))
        a->setChecked(datosConsultados_);
    // Taken out because the flag now carries it: PonerParams passes the type as TipoReg, and a
    // later switch of mode must not meet the old value here.
    params.Delete(i);
}

QString TFormOtroLibro::NombreFormulario() {
    return QString::fromUtf8(libro_.tituloLista);
}

// Joins the book or document name with its state in brackets. A sent invoice 15 viewed as
// consulted data reads "Factura recibida nº 15 [Consulta/Enviada]"; with nothing to say about the
// state, the brackets are left out.
QString TFormOtroLibro::GetTitulo() {
    QString estado = datosConsultados_ ? QStringLiteral("Consulta") : QString();
    QString titulo = QString::fromUtf8(libro_.tituloLista);
    if (Cab()->Active() && !Cab()->IsEmpty()) {
        if (&libro_ == &kFacturaRecibida)
            titulo = QStringLiteral("Factura recibida nº ") + Texto("NRO_FACTURA");
        else if (&libro_ == &kImpSup)
            titulo = QStringLiteral("Importe perc. en metálico de ") + Texto("CP_COD_TERCERO") +
                     QStringLiteral(" del ") + Texto("ANO");
        else
            titulo =
                (&libro_ == &kCobros ? QStringLiteral("Cobro de ") : QStringLiteral("Pago de ")) +
                Texto("NRO_FACTURA") + QStringLiteral(" del ") + Texto("FECHA");
        // Only the furthest state is named: annulled goes before sent, and sent before confirmed.
        // An annulled record whose annulment was also sent has wording of its own, the same for
        // both genders.
        const bool f = libro_.femenino;
        QString palabra;
        if (Texto("ANULADO") == QLatin1String("S"))
            palabra = Texto("ENVIADO_ANULACION") == QLatin1String("S")
                          ? QStringLiteral("Anulación enviada")
                          : (f ? QStringLiteral("Anulada") : QStringLiteral("Anulado"));
        else if (Texto("ENVIADO") == QLatin1String("S"))
            palabra = f ? QStringLiteral("Enviada") : QStringLiteral("Enviado");
        else if (Texto("CONFIRMADO") == QLatin1String("S"))
            palabra = f ? QStringLiteral("Confirmada") : QStringLiteral("Confirmado");
        if (!palabra.isEmpty())
            estado = estado.isEmpty() ? palabra : estado + u'/' + palabra;
    }
    if (!estado.isEmpty())
        titulo += QStringLiteral(" [") + estado + u']';
    return titulo;
}

// Runs after the base has set its parameters, so these values win. Names are compared without
// regard to case, and a select without CodLibro is simply not given one.
void TFormOtroLibro::PonerParams(TDataSet* dataSet) {
    TFormCabLinDet::PonerParams(dataSet);
    if (dataSet != Cab())
        return;
    TIBXSQLDA& params = Cab()->Params();
    for (int i = 0; i < params.Count(); ++i) {
        TIBXSQLVAR& p = params[i];
        if (p.Name().compare(QLatin1String("TipoReg"), Qt::CaseInsensitive) == 0)
            p.SetAsString(datosConsultados_ ? TipoRegConsulta() : TipoRegPropio());
        else if (p.Name().compare(QLatin1String("CodLibro"), Qt::CaseInsensitive) == 0)
            p.SetAsString(CodLibroCab());
    }
}

void TFormOtroLibro::DoNewRecord(TDataSet* dataSet) {
    TFormCabLinDet::DoNewRecord(dataSet);
    if (dataSet == Cab()) {
        // Refuses the new row while consulted data is shown. The caption comes from the menu
        // entry, so the message names the option as the user sees it; the fixed text is for a form
        // without that entry.
        if (datosConsultados_) {
            const QString caption = Item(QStringLiteral("Datosconsultados"))
                                        ? Item(QStringLiteral("Datosconsultados"))->text()
                                        : QStringLiteral("Datos consultados");
            throw Exception((&libro_ == &kFacturaRecibida
                                 ? QStringLiteral("No se puede añadir datos consultados, "
                                                  "desactive primero la opción \"")
                                 : QStringLiteral("No se pueden añadir datos consultados, "
                                                  "desactive primero la opción \"")) +
                            caption + u'"');
        }
        const QString libro = CodLibroCab();
        if (!libro.isEmpty())
            if (TField* f = dataSet->FindField(QStringLiteral("COD_LIBRO")))
                f->SetAsString(libro);
        if (TField* f = dataSet->FindField(QStringLiteral("TIPO_REG")))
            f->SetAsString(TipoRegPropio());
    } else if (dataSet == Lin() && &libro_ == &kFacturaRecibida && Cab()->Active() &&
               !Cab()->IsEmpty()) {
        // A new line takes the invoice's key only where it is still null, so a value set earlier
        // by the base is kept. Without a header row there is no key to copy.
        for (const char* c : {"TIPO_REG", "NRO_FACTURA"})
            if (TField* f = dataSet->FindField(QLatin1String(c)); f && f->IsNull())
                f->SetAsString(Texto(c));
    }
}

void TFormOtroLibro::DoAfterOpen(TDataSet* dataSet) {
    TFormCabLinDet::DoAfterOpen(dataSet);
    // Passes the column names of the line's base, rate, charged tax and deductible tax to the
    // shared VAT rules each time the lines are opened.
    if (&libro_ == &kFacturaRecibida && dataSet == Lin())
        qel::iva::CalcularCuota(dataSet, "BASE_IMPONIBLE", {{"TIPO_IMPOSITIVO", "CUOTA_SOPORTADA"}},
                                "CUOTA_DEDUCIBLE");
    // What follows concerns the header. A label whose column is not in the dataset keeps the
    // column name given by Edits; LBLCP_NIF stands for the field CP_NIF.
    if (dataSet != Cab())
        return;
    if (&libro_ == &kFacturaRecibida)
        qel::iva::ComprobarNIFAlTeclear(dataSet, "CP_NIF");
    // The pages show the dictionary's captions.
    for (QLabel* l : PanelCab()->findChildren<QLabel*>())
        if (l->objectName().startsWith(QLatin1String("LBL")))
            if (TField* f = dataSet->FindField(l->objectName().mid(3)))
                l->setText(f->DisplayLabel());
}

void TFormOtroLibro::DoAfterDelete(TDataSet* dataSet) {
    TFormCabLinDet::DoAfterDelete(dataSet);
    if (&libro_ == &kFacturaRecibida && dataSet == Lin())
        PedirTotales();
}

// The conditions sit inside the deferred function, so they are judged when the totals are about to
// be shown, not when a line asked for them. By then the user may have moved to another record or
// begun editing the header. A confirmed invoice is left alone too.
void TFormOtroLibro::PedirTotales() {
    qel::iva::PedirTotalesDiferido(this, totalesPedidos_, Cab(), [this] {
        // A header being typed keeps what the user typed; consulted data is not ours.
        if (!Cab()->Active() || Cab()->IsEmpty() || Cab()->State() != dsBrowse ||
            datosConsultados_ || Texto("CONFIRMADO") == QLatin1String("S"))
            return;
        qel::iva::MostrarTotales(this);
    });
}

// Three reasons close a field: the whole row is locked, the field is read-only by design, or it
// belongs to the key of a row that is not being inserted. In collections FECHA can be typed in a
// new row and is closed once that row is saved.
bool TFormOtroLibro::CampoSoloLectura(const QString& campo) const {
    return bloqueado_ || soloLecturaFija_.contains(campo.toUpper()) ||
           (libro_.clave.contains(campo, Qt::CaseInsensitive) && Cab()->State() != dsInsert);
}

// Works out the lock again from the current row. Called on state changes, record changes and list
// changes, so it must give the same result when repeated.
void TFormOtroLibro::AjustarSoloLectura() {
    TQelIBDataSet* cab = Cab();
    const bool insertando = cab->State() == dsInsert;
    const bool guardado = !insertando && cab->Active() && !cab->IsEmpty();
    // Set before Aplicar, whose test reads it through CampoSoloLectura. A row being inserted is
    // not locked, and neither is an empty or closed dataset.
    bloqueado_ = guardado && (Texto("ENVIADO") == QLatin1String("S") ||
                              Texto("ENVIADO_ANULACION") == QLatin1String("S"));
    qel::sololectura::Aplicar(*this, [this](const QString& c) { return CampoSoloLectura(c); });
    // The lines of a sent invoice are what the tax service holds too.
    for (TQelDBGrid* g : PanelLin()->findChildren<TQelDBGrid*>())
        if (g->ReadOnly() != bloqueado_)
            g->SetReadOnly(bloqueado_);
}

// The lines panel is shown before the base arranges the panels and the header's height is fixed
// afterwards, so that the base's arrangement does not undo it. A first page asking for 300 with a
// tab bar of 28 gives 300 + 28 + 12 = 340.
void TFormOtroLibro::AjustarPaneles() {
    // The breakdown is there from the start, under a header of the height of its pages.
    if (&libro_ == &kFacturaRecibida)
        PanelLin()->show();
    TFormCabLinDet::AjustarPaneles();
    if (&libro_ == &kFacturaRecibida)
        PanelCab()->setFixedHeight(PCCab()->widget(0)->sizeHint().height() +
                                   PCCab()->tabBar()->sizeHint().height() + 12);
}

// Keeps the menu and the title in step with the current row. Confirmar1Click and MIAnularClick
// call it directly, because after their Refresh the row is the same but its state is not.
void TFormOtroLibro::DoAfterScroll(TDataSet* dataSet) {
    TFormCabLinDet::DoAfterScroll(dataSet);
    if (dataSet != Cab() || !Cab()->Active() || Cab()->IsEmpty())
        return;
    // The entry names the action that a click would perform, so a confirmed record offers to undo
    // it.
    if (QAction* a = Item(QStringLiteral("Confirmar1")))
        a->setText(Texto("CONFIRMADO") == QLatin1String("S") ? QStringLiteral("Desconfirmar")
                                                             : QStringLiteral("Confirmar"));
    PonerTitulo();
}

// ---- handlers --------------------------------------------------------------------------------

void TFormOtroLibro::Calcular1Click() {
    // Also protects the lookup further down: the book with a null prompt has -1 as libroImportar,
    // which must not be used as an index.
    if (!libro_.promptCalcular)
        throw Exception(
            QStringLiteral("Función no implementada, tiene que meter los datos manualmente."));
    QString mensaje = QString::fromUtf8(libro_.promptCalcular);
    if (libro_.libroImportar == 0)
        mensaje += QStringLiteral("\r\nEn casos excepcionales puede pasarlos manualmente para un "
                                  "periodo específico.");
    // The dialog takes three values per field: caption, default and a number. On 10 March 2024 the
    // defaults are 10 January and 11 March.
    const TDateTime hoy = Date();
    const Variant campos = VarArrayOf(
        {Variant(QStringLiteral("Fecha desde")), Variant::FromDate(hoy - 60), Variant(0),
         Variant(QStringLiteral("Fecha hasta")), Variant::FromDate(hoy + 1), Variant(0)});
    const QString caption = QStringLiteral("Introducir periodo");
    // The answer holds one value per field, the first date and then the last, not the triples
    // passed in.
    const Variant r = PedirValores() ? PedirValores()(this, caption, mensaje, campos)
                                     : QelInputBox(this, caption, mensaje, campos);
    // No array means that the dialog gave no answer, and nothing is imported.
    if (VarIsEmpty(r) || !VarIsArray(r))
        return;
    const Variant desde = VarArrayGet(r, {0});
    const Variant hasta = VarArrayGet(r, {1});
    // The inputs go to the procedure by position, so the null and the "N" have to keep their
    // places before the book flags.
    std::vector<Variant> entradas = {desde, hasta, Variant::Null(), Variant(QStringLiteral("N"))};
    // One row per book, with "S" at the book to import. Collections use row 2, so the call ends in
    // N, N, S. The first row stops at a null, which is skipped: received invoices pass six inputs
    // and the other two books seven.
    const char* const libros[3][3] = {{"S", "N", nullptr}, {"N", "S", "N"}, {"N", "N", "S"}};
    for (const char* sn : libros[libro_.libroImportar])
        if (sn)
            entradas.push_back(Variant(QLatin1String(sn)));
    Variant importado;
    ExecProc(IBT(), QStringLiteral("SII_ENVIO_GEN"), VarArrayOf(entradas), true, importado);
    // Reopened on the same record, found again by its key.
    QStringList nombres;
    std::vector<Variant> valores;
    // The key is copied before closing, because the fields have no row to read once the dataset is
    // closed. Each key has at least two columns, so the values can go to Locate as an array.
    const bool conFila = Cab()->Active() && !Cab()->IsEmpty();
    if (conFila)
        for (const QString& c : libro_.clave) {
            nombres << c;
            TField* f = Cab()->FieldByName(c);
            valores.push_back(f->IsNull() ? Variant::Null() : f->Value());
        }
    // A full reopen instead of a refresh, as the import may have added rows that the open list
    // does not contain.
    Cab()->Close();
    Cab()->Open();
    if (conFila)
        Cab()->Locate(nombres.join(u';'), VarArrayOf(valores));
    // Shown last, when the window behind the message already displays the imported rows.
    qel::detail::MostrarResultadoImportacion(importado);
}

// Asks for the record to be filled again from the source program. It does not copy the data
// itself: it marks the row and leaves the rest to whatever reads that mark.
void TFormOtroLibro::RefrescarClick() {
    // Only a row whose REFRESCAR is "S" can be refreshed; for any other the entry does nothing.
    if (!Cab()->Active() || Cab()->IsEmpty() || Texto("REFRESCAR") != QLatin1String("S"))
        return;
    if (!Preguntar(QStringLiteral("¿Refrescar la ficha con los datos de Brindel?")))
        return;
    Cab()->Edit();
    // The mark reaches the database only because RECALCULAR is among the columns of the update.
    Cab()->FieldByName(QStringLiteral("RECALCULAR"))->SetAsString(QStringLiteral("S"));
    Cab()->Post();
    // Makes the mark visible to other transactions while keeping this one and its open datasets.
    // The row is read again afterwards, so the synchronisation starts from what was stored.
    IBT()->CommitRetaining();
    Cab()->Refresh();
    IniciarSincronizacion(Cab());
}

// Finds the submissions of the current record that have a result state and opens them in
// TFormEnvio. Each book has its own condition, because SII_ENVIO refers to the record through
// different columns.
void TFormOtroLibro::VerenviosClick() {
    if (!Cab()->Active() || Cab()->IsEmpty())
        return;
    TQelDB* db = DbDe(DMPendrel());
    if (!db)
        return;
    QString sql;
    QList<std::pair<QString, Variant>> params = {
        {QStringLiteral("tipoReg"), Variant(Texto("TIPO_REG"))}};
    // A null date stays null. In SQL the comparison FECHA = null holds for no row, so no
    // submission is found.
    auto fecha = [this] {
        TField* f = Cab()->FieldByName(QStringLiteral("FECHA"));
        return f->IsNull() ? Variant::Null() : Variant::FromDate(f->AsDateTime());
    };
    if (&libro_ == &kFacturaRecibida) {
        // In the pattern a bare underscore stands for any one character, while "|_" is a real
        // underscore. "140_2_1" and "240_2_1" both match; "140_5_1" does not.
        sql = QStringLiteral("select ID from SII_ENVIO where COD_LIBRO like '_40|_2%' escape '|' "
                             "and TIPO_REG = :tipoReg and NRO_FAC_COM = :nroFactura and "
                             "RES_ESTADO_REG is not null ");
        params.append({QStringLiteral("nroFactura"), Variant(Texto("NRO_FACTURA"))});
    } else if (&libro_ == &kImpSup) {
        // The two codes are those that GetCodLibro gives for models 140 and 240; a new model has
        // to be added in both places.
        sql = QStringLiteral("select ID from SII_ENVIO where COD_LIBRO in ('140_7_4', '240_6_1') "
                             "and TIPO_REG = :tipoReg and TIPO_TERCERO = :tipoTercero and "
                             "COD_TERCERO = :codTercero and ANO = :ano and RES_ESTADO_REG is not "
                             "null ");
        params.append({QStringLiteral("tipoTercero"), Variant(Texto("CP_TIPO_TERCERO"))});
        params.append({QStringLiteral("codTercero"), Variant(Texto("CP_COD_TERCERO"))});
        params.append({QStringLiteral("ano"),
                       Variant(Cab()->FieldByName(QStringLiteral("ANO"))->AsInteger())});
    } else if (&libro_ == &kCobros) {
        // Matches exactly the codes "140_5_1" and "240_5_1", since this pattern has no percent
        // sign at its end. Payments use the same form ending in 2.
        sql = QStringLiteral("select ID from SII_ENVIO where COD_LIBRO like '_40|_5|_1' escape "
                             "'|' and TIPO_REG = :tipoReg and NRO_FAC_VTA = :nroFactura and "
                             "FECHA = :fecha and RES_ESTADO_REG is not null ");
        params.append({QStringLiteral("nroFactura"), Variant(Texto("NRO_FACTURA"))});
        params.append({QStringLiteral("fecha"), fecha()});
    } else {
        sql = QStringLiteral("select ID from SII_ENVIO where COD_LIBRO like '_40|_5|_2' escape "
                             "'|' and TIPO_REG = :tipoReg and NRO_FAC_COM = :nroFactura and "
                             "FECHA = :fecha and RES_ESTADO_REG is not null ");
        params.append({QStringLiteral("nroFactura"), Variant(Texto("NRO_FACTURA"))});
        params.append({QStringLiteral("fecha"), fecha()});
    }
    QStringList ids;
    {
        // The inner block gives the query back before the submissions window is opened.
        TIBTransaction* tr = IBT();
        TQelQueryLease lease(*db, tr);
        TIBQuery* q = lease.Query();
        q->SetSQLText(sql);
        for (const auto& [nombre, valor] : params)
            q->ParamByName(nombre)->SetValue(valor);
        q->Open();
        // Every identifier carries its own equals sign, so 12 and 15 become "ID==12|=15" in the
        // code passed to the form.
        for (; !q->Eof(); q->Next())
            ids << u'=' + q->Fields()[0]->AsString().trimmed();
        q->Close();
    }
    // A record with no answered submission opens nothing and shows no message.
    if (ids.isEmpty())
        return;
    AbrirFormulario(
        this, [](QObject* o) -> TQelFormBase* { return new TFormEnvio(o); }, -1,
        QStringLiteral("ID=") + ids.join(u'|'));
}

// One entry confirms and undoes it. The current CONFIRMADO only chooses the wording of the
// question; the worker is then called the same way in both cases.
void TFormOtroLibro::Confirmar1Click() {
    if (!Cab()->Active() || Cab()->IsEmpty())
        return;
    const bool confirmado = Texto("CONFIRMADO") == QLatin1String("S");
    QString pregunta;
    if (&libro_ == &kImpSup)
        pregunta = (confirmado ? QStringLiteral("¿Desconfirmar declaración para ")
                               : QStringLiteral("¿Confirmar declaración para ")) +
                   Texto("CP_COD_TERCERO") + QStringLiteral(" del año ") + Texto("ANO") + u'?';
    else if (&libro_ == &kFacturaRecibida)
        pregunta = (confirmado ? QStringLiteral("¿Desconfirmar ") : QStringLiteral("¿Confirmar ")) +
                   Texto("NRO_FACTURA") + u'?';
    else
        pregunta = (confirmado ? QStringLiteral("¿Desconfirmar ") : QStringLiteral("¿Confirmar ")) +
                   Texto("NRO_FACTURA") + u'/' + TextoFecha("FECHA") + u'?';
    if (!Preguntar(pregunta))
        return;
    // The procedure changes the row without Cab knowing, hence the Refresh that follows. If the
    // worker raises, the row on screen and the menu text stay as they were.
    ConfirmarRegistro();
    Cab()->Refresh();
    DoAfterScroll(Cab());
}

// Reads the key from the current row and passes it to the worker of the book. The record type is
// the row's own, not the one of the current mode.
void TFormOtroLibro::ConfirmarRegistro() {
    TDMPendrel* dm = DMPendrel();
    const QString tipoReg = Texto("TIPO_REG");
    if (&libro_ == &kFacturaRecibida) {
        // The tax number is checked only on the way to confirmed, so a record with a bad one can
        // still have its confirmation undone.
        if (Texto("CONFIRMADO") != QLatin1String("S"))
            qel::iva::ComprobarNIFAlConfirmar(Texto("NRO_FACTURA"), Texto("CP_NIF"));
        TFormFacturaRecibida::Confirmar(dm, IBT(), tipoReg, Texto("NRO_FACTURA"));
    } else if (&libro_ == &kImpSup) {
        TFormImpSup::Confirmar(dm, IBT(), tipoReg, Texto("CP_TIPO_TERCERO"),
                               Texto("CP_COD_TERCERO"),
                               qint16(Cab()->FieldByName(QStringLiteral("ANO"))->AsInteger()));
    } else {
        // Only collections and payments get here; the other two books have no FECHA in their key.
        const QDateTime fecha =
            ToQDateTime(Cab()->FieldByName(QStringLiteral("FECHA"))->AsDateTime());
        if (&libro_ == &kCobros)
            TFormCobros::Confirmar(dm, IBT(), tipoReg, Texto("NRO_FACTURA"), fecha);
        else
            TFormPagos::Confirmar(dm, IBT(), tipoReg, Texto("NRO_FACTURA"), fecha);
    }
}

// Whether the record's environment withdraws the book's annulled records from the tax service:
// one without withdrawal keeps a record it holds after the company annuls it.
bool TFormOtroLibro::ServicioConBaja() {
    // Without a database nothing can be asked, and true keeps MIAnularClick from showing its
    // warning.
    TQelDB* db = DbDe(DMPendrel());
    if (!db)
        return true;
    const char* libro = &libro_ == &kFacturaRecibida ? "FAC_COM"
                        : &libro_ == &kImpSup        ? "IMP_SUP"
                        : &libro_ == &kCobros        ? "COBRO"
                                                     : "PAGO";
    TIBTransaction* tr = IBT();
    TQelQueryLease lease(*db, tr);
    TIBQuery* q = lease.Query();
    // An environment with no model is treated as model 240. The book word chosen above is
    // translated into that model's book code before the question is put.
    q->SetSQLText(QStringLiteral(
        "select SII_ENVIO_CON_BAJA(e.CODIGO, SII_COD_LIBRO(coalesce(e.COD_MODELO, '240'), "
        ":libro)) from SII_ENTORNO e where e.CODIGO = :entorno"));
    q->ParamByName(QStringLiteral("libro"))->SetValue(Variant(QLatin1String(libro)));
    q->ParamByName(QStringLiteral("entorno"))->SetValue(Variant(Texto("COD_ENTORNO")));
    q->Open();
    // Only an explicit "N" means that records cannot be withdrawn. An unknown environment or a
    // null answer counts as having withdrawal, so no warning is given.
    const bool conBaja = q->Eof() || q->Fields()[0]->AsString() != QLatin1String("N");
    q->Close();
    return conBaja;
}

// For received invoices the entry works both ways; the other books can annul but not undo, and
// raise their own message when the record is already annulled.
void TFormOtroLibro::MIAnularClick() {
    if (!Cab()->Active() || Cab()->IsEmpty())
        return;
    const bool anulado = Texto("ANULADO") == QLatin1String("S");
    QString pregunta;
    if (&libro_ == &kFacturaRecibida) {
        pregunta = (anulado ? QStringLiteral("¿Desanular ") : QStringLiteral("¿Anular ")) +
                   Texto("NRO_FACTURA") + u'?';
    } else {
        if (anulado)
            throw Exception(QString::fromUtf8(libro_.anuladoYa));
        if (&libro_ == &kImpSup)
            pregunta = QStringLiteral("¿Anular declaración para ") + Texto("CP_COD_TERCERO") +
                       QStringLiteral(" del año ") + Texto("ANO") + u'?';
        else
            pregunta = QStringLiteral("¿Anular ") + Texto("NRO_FACTURA") + u'/' +
                       TextoFecha("FECHA") + u'?';
    }
    // A record the tax service holds stays there when its environment has no withdrawal for the
    // book (collections and payments never have one): the user must know it before annulling.
    if (!anulado && Texto("ENVIADO") == QLatin1String("S") && !ServicioConBaja()) {
        if (&libro_ == &kCobros)
            pregunta += QStringLiteral("\r\nEl cobro ya se ha enviado y el servicio de Hacienda no "
                                       "admite la baja de cobros: lo seguirá teniendo aunque lo "
                                       "anule aquí.");
        else if (&libro_ == &kPagos)
            pregunta += QStringLiteral("\r\nEl pago ya se ha enviado y el servicio de Hacienda no "
                                       "admite la baja de pagos: lo seguirá teniendo aunque lo "
                                       "anule aquí.");
        else if (&libro_ == &kFacturaRecibida)
            pregunta += QStringLiteral("\r\nLa factura ya se ha enviado y el servicio de Hacienda "
                                       "de este entorno no admite la baja de facturas recibidas: "
                                       "la seguirá teniendo aunque la anule aquí.");
        else
            pregunta += QStringLiteral("\r\nLa declaración ya se ha enviado y el servicio de "
                                       "Hacienda de este entorno no admite la baja de "
                                       "declaraciones: la seguirá teniendo aunque la anule aquí.");
    }
    if (!Preguntar(pregunta))
        return;
    // The state read before the question becomes the direction: an annulled record is to be
    // restored, any other annulled. The worker reads the row again, so a change made meanwhile is
    // refused.
    AnularRegistro(anulado);
    Cab()->Refresh();
    DoAfterScroll(Cab());
}

// The flag matters only for received invoices. The other workers take no direction, which fits
// with MIAnularClick having refused annulled records before this point.
void TFormOtroLibro::AnularRegistro(bool desanular) {
    TDMPendrel* dm = DMPendrel();
    const QString tipoReg = Texto("TIPO_REG");
    if (&libro_ == &kFacturaRecibida) {
        TFormFacturaRecibida::Anular(dm, IBT(), tipoReg, Texto("NRO_FACTURA"), desanular);
    } else if (&libro_ == &kImpSup) {
        TFormImpSup::Anular(dm, IBT(), tipoReg, Texto("CP_TIPO_TERCERO"), Texto("CP_COD_TERCERO"),
                            qint16(Cab()->FieldByName(QStringLiteral("ANO"))->AsInteger()));
    } else {
        const QDateTime fecha =
            ToQDateTime(Cab()->FieldByName(QStringLiteral("FECHA"))->AsDateTime());
        if (&libro_ == &kCobros)
            TFormCobros::Anular(dm, IBT(), tipoReg, Texto("NRO_FACTURA"), fecha);
        else
            TFormPagos::Anular(dm, IBT(), tipoReg, Texto("NRO_FACTURA"), fecha);
    }
}

// Switches between own and consulted records and tries to stay on the same document. The flag
// changes before the datasets are opened, since PonerParams reads it then to choose the record
// type.
void TFormOtroLibro::DatosconsultadosClick() {
    datosConsultados_ = !datosConsultados_;
    if (QAction* a = Item(QStringLiteral("Datosconsultados")))
        a->setChecked(datosConsultados_);
    QStringList nombres;
    std::vector<Variant> valores;
    const bool conFila = Cab()->Active() && !Cab()->IsEmpty();
    if (conFila)
        for (const QString& c : libro_.clave) {
            // These two are left out of the search: TIPO_REG differs between the two modes, so no
            // row would match with the old value, and COD_LIBRO is already fixed by the select.
            if (c == QLatin1String("TIPO_REG") || c == QLatin1String("COD_LIBRO"))
                continue;
            nombres << c;
            TField* f = Cab()->FieldByName(c);
            valores.push_back(f->IsNull() ? Variant::Null() : f->Value());
        }
    // Invoices are left with NRO_FACTURA alone, which Locate gets as a plain value; collections
    // keep number and date, passed as an array. The values were copied above, before this call
    // replaces the rows.
    DoAbrirDatasets();
    if (conFila && Cab()->Active())
        Cab()->Locate(nombres.join(u';'),
                      valores.size() == 1 ? valores.front() : VarArrayOf(valores));
    PonerTitulo();
}

// ---- the four books --------------------------------------------------------------------------

TFormFacturaRecibida::TFormFacturaRecibida(QObject* owner)
    : TFormOtroLibro(owner, kFacturaRecibida) {}

// Needs no form, only the data module, a transaction and the key, so other parts of the program
// can confirm an invoice too. The tax number is not checked here but in ConfirmarRegistro.
void TFormFacturaRecibida::Confirmar(TDMPendrel* dm, TIBTransaction* transaccion,
                                     const QString& tipoReg, const QString& nroFactura) {
    const char* rutina = "TFormFacturaRecibida.Confirmar";
    if (!DbDe(dm) || !transaccion || tipoReg.isEmpty() || nroFactura.isEmpty())
        FaltaParametro(rutina);
    EnTransaccion(transaccion, rutina, [&] {
        Variant ignorado;
        ExecProc(transaccion, QStringLiteral("SII_FAC_COM_CONF"),
                 VarArrayOf({Variant(tipoReg), Variant(nroFactura)}), ignorado);
    });
}

// Annuls an invoice or, with desanular, restores it. The invoice must exist and be in the opposite
// state; otherwise it raises before the procedure runs, and EnTransaccion rolls back.
void TFormFacturaRecibida::Anular(TDMPendrel* dm, TIBTransaction* transaccion,
                                  const QString& tipoReg, const QString& nroFactura,
                                  bool desanular) {
    const char* rutina = "TFormFacturaRecibida.Anular";
    if (!DbDe(dm) || !transaccion || tipoReg.isEmpty() || nroFactura.isEmpty())
        FaltaParametro(rutina);
    EnTransaccion(transaccion, rutina, [&] {
        const QString anulado =
            AnuladoDe(*DbDe(dm), transaccion,
                      QStringLiteral("select * from SII_FAC_COM where TIPO_REG = :TIPO_REG and "
                                     "NRO_FACTURA = :NRO_FACTURA "),
                      {{QStringLiteral("TIPO_REG"), Variant(tipoReg)},
                       {QStringLiteral("NRO_FACTURA"), Variant(nroFactura)}},
                      QStringLiteral("No existe la factura ") + nroFactura +
                          QStringLiteral(" de tipo ") + tipoReg);
        if (desanular && anulado != QLatin1String("S"))
            throw Exception(QStringLiteral("La factura no está anulada."));
        if (!desanular && anulado == QLatin1String("S"))
            throw Exception(QStringLiteral("La factura ya se ha anulado."));
        Variant ignorado;
        // The third input carries the direction: "S" restores the invoice and "N" annuls it.
        ExecProc(transaccion, QStringLiteral("SII_FAC_COM_ANULAR"),
                 VarArrayOf({Variant(tipoReg), Variant(nroFactura),
                             Variant(desanular ? QStringLiteral("S") : QStringLiteral("N"))}),
                 ignorado);
    });
}

TFormImpSup::TFormImpSup(QObject* owner) : TFormOtroLibro(owner, kImpSup) {
    setWindowTitle(QStringLiteral("Importes sup. 6000"));
}

// The book code depends on the tax model. A model other than these two has no such book and gives
// an empty string.
QString TFormImpSup::GetCodLibro(const QString& codModelo) {
    if (codModelo == QLatin1String("140"))
        return QStringLiteral("140_7_4");
    if (codModelo == QLatin1String("240"))
        return QStringLiteral("240_6_1");
    return QString();
}

// Takes the model from the mode of the main data module; empty when that cannot be reached.
QString TFormImpSup::GetCodLibro(TDMPendrel* dm) {
    const TModoPendrel* m = ModoDe(dm);
    return m ? GetCodLibro(m->CodModelo()) : QString();
}

// Feeds the header's CodLibro parameter and the COD_LIBRO of new rows, so a row typed here belongs
// to the book being listed.
QString TFormImpSup::CodLibroCab() const {
    return GetCodLibro(CodModelo());
}

// Turns an opening request into a code for this form, or returns an empty string when the request
// names another book or none. "COD_LIBRO==140_7_4;TIPO_REG==D;ANO=2024" becomes
// "TIPO_REG=D;ANO=2024". Semicolons and line breaks both separate pairs, and blank ones are
// dropped.
QString TFormImpSup::CodeDePeticion(const QString& params) {
    QStringList pares;
    for (const QString& linea :
         params.split(QRegularExpression(QStringLiteral("[;\\r\\n]")), Qt::SkipEmptyParts))
        if (!linea.trimmed().isEmpty())
            pares << linea.trimmed();
    QString libro;
    bool hay = false;
    for (qsizetype i = 0; i < pares.size(); ++i) {
        const qsizetype igual = pares[i].indexOf(u'=');
        if (igual < 0 || pares[i].left(igual).trimmed().compare(QLatin1String("COD_LIBRO"),
                                                                Qt::CaseInsensitive) != 0)
            continue;
        // The value may begin with a second equals sign, as in "=240_6_1", which has to go before
        // the comparison below. The pair is removed, as the form works out the book by itself;
        // only the first COD_LIBRO is looked at.
        libro = pares[i].mid(igual + 1);
        if (libro.startsWith(u'='))
            libro.remove(0, 1);
        libro = libro.trimmed();
        pares.removeAt(i);
        hay = true;
        break;
    }
    if (!hay || (libro != QLatin1String("140_7_4") && libro != QLatin1String("240_6_1")))
        return QString();
    QString code = pares.join(u';');
    // Reduces the double equals sign of the record type to a single one. The 10 is the length of
    // "TIPO_REG==", and only its first occurrence, in capitals, is replaced.
    const qsizetype tipo = code.indexOf(QLatin1String("TIPO_REG=="));
    if (tipo >= 0)
        code.replace(tipo, 10, QStringLiteral("TIPO_REG="));
    return code;
}

// The key has no book argument: it is taken from the data module's model, so the declaration
// confirmed is one of the current model. A year of 0 counts as a missing argument.
void TFormImpSup::Confirmar(TDMPendrel* dm, TIBTransaction* transaccion, const QString& tipoReg,
                            const QString& tipoTercero, const QString& codTercero, qint16 ano) {
    const char* rutina = "TFormImpSup.Confirmar";
    if (!DbDe(dm) || !transaccion || tipoReg.isEmpty() || tipoTercero.isEmpty() ||
        codTercero.isEmpty() || ano == 0)
        FaltaParametro(rutina);
    EnTransaccion(transaccion, rutina, [&] {
        Variant ignorado;
        ExecProc(transaccion, QStringLiteral("SII_OPER_ANUAL_CONF"),
                 VarArrayOf({Variant(GetCodLibro(dm)), Variant(tipoReg), Variant(tipoTercero),
                             Variant(codTercero), Variant(short(ano))}),
                 ignorado);
    });
}

void TFormImpSup::Anular(TDMPendrel* dm, TIBTransaction* transaccion, const QString& tipoReg,
                         const QString& tipoTercero, const QString& codTercero, qint16 ano) {
    const char* rutina = "TFormImpSup.Anular";
    if (!DbDe(dm) || !transaccion || tipoReg.isEmpty() || tipoTercero.isEmpty() ||
        codTercero.isEmpty() || ano == 0)
        FaltaParametro(rutina);
    // Worked out once and used for both the check and the procedure, so that both refer to the
    // same declaration.
    const QString libro = GetCodLibro(dm);
    EnTransaccion(transaccion, rutina, [&] {
        const QString anulado = AnuladoDe(
            *DbDe(dm), transaccion,
            QStringLiteral("select * from SII_OPER_ANUAL where COD_LIBRO = :COD_LIBRO and "
                           "TIPO_REG = :TIPO_REG and CP_TIPO_TERCERO = :CP_TIPO_TERCERO and "
                           "CP_COD_TERCERO = :CP_COD_TERCERO and ANO = :ANO "),
            {{QStringLiteral("COD_LIBRO"), Variant(libro)},
             {QStringLiteral("TIPO_REG"), Variant(tipoReg)},
             {QStringLiteral("CP_TIPO_TERCERO"), Variant(tipoTercero)},
             {QStringLiteral("CP_COD_TERCERO"), Variant(codTercero)},
             {QStringLiteral("ANO"), Variant(int(ano))}},
            QStringLiteral("No existe la declaración de ") + codTercero +
                QStringLiteral(" del año ") + QString::number(ano));
        // A declaration already annulled is refused, since this worker has no way of restoring
        // one.
        if (anulado == QLatin1String("S"))
            throw Exception(QStringLiteral("La declaración ya se ha anulado."));
        Variant ignorado;
        ExecProc(transaccion, QStringLiteral("SII_OPER_ANUAL_ANULAR"),
                 VarArrayOf({Variant(libro), Variant(tipoReg), Variant(tipoTercero),
                             Variant(codTercero), Variant(short(ano))}),
                 ignorado);
    });
}

TFormCobros::TFormCobros(QObject* owner) : TFormOtroLibro(owner, kCobros) {}

// Shares its steps with payments; the constant passed supplies the procedure and the routine name
// used in errors.
void TFormCobros::Confirmar(TDMPendrel* dm, TIBTransaction* transaccion, const QString& tipoReg,
                            const QString& nroFactura, const QDateTime& fecha) {
    ConfirmarFecha(kWorkerCobros, dm, transaccion, tipoReg, nroFactura, fecha);
}

void TFormCobros::Anular(TDMPendrel* dm, TIBTransaction* transaccion, const QString& tipoReg,
                         const QString& nroFactura, const QDateTime& fecha) {
    AnularFecha(kWorkerCobros, dm, transaccion, tipoReg, nroFactura, fecha);
}

TFormPagos::TFormPagos(QObject* owner) : TFormOtroLibro(owner, kPagos) {}

void TFormPagos::Confirmar(TDMPendrel* dm, TIBTransaction* transaccion, const QString& tipoReg,
                           const QString& nroFactura, const QDateTime& fecha) {
    ConfirmarFecha(kWorkerPagos, dm, transaccion, tipoReg, nroFactura, fecha);
}

// The order of table and procedures in kWorkerPagos matters here: its fields are filled by
// position, and a swapped pair would call the wrong procedure.
void TFormPagos::Anular(TDMPendrel* dm, TIBTransaction* transaccion, const QString& tipoReg,
                        const QString& nroFactura, const QDateTime& fecha) {
    AnularFecha(kWorkerPagos, dm, transaccion, tipoReg, nroFactura, fecha);
}

// Must run before code that looks these windows up among the registered classes. The common base
// is left out, as it cannot be built from an owner alone: it also needs the constant of a book.
void RegistrarFormulariosOtrosLibros() {
    RegisterClassOf<TFormFacturaRecibida>();
    RegisterClassOf<TFormImpSup>();
    RegisterClassOf<TFormCobros>();
    RegisterClassOf<TFormPagos>();
}
