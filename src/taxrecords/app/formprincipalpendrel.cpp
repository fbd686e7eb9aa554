/*
 * Builds the application's menus on top of the framework's main window and turns menu items and
 * record requests into forms through constant tables. Item names are the link between the parts:
 * the constructor creates them, EjecutarMenu matches them and FormShow shows or hides them. The
 * environment code and the record type are asked from the data modules at the moment of use, so a
 * form opens on the current mode. The pending counts from one stored procedure feed both the
 * status bar and the question on closing. A separate tool rebuilds stored QR addresses and images.
 */
#include "taxrecords/app/formprincipalpendrel.h"

#include "base/qelutils.h"
#include "base/trace.h"
#include "datasets/qeldb.h"
#include "datasets/qelquery.h"
#include "dbutils/connection/qeldbutils.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "framework_ui/dialogs/dlgacercade.h"
#include "framework_ui/forms/qelformbase.h"
#include "framework_ui/reports/formconsulta.h"
#include "platform/db/fields.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/uiservice.h"
#include "taxrecords/app/dmpendrel.h"
#include "taxrecords/app/dmprincipalpendrel.h"
#include "taxrecords/app/formopcionespendrel.h"
#include "taxrecords/records/textosregistro.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QStatusBar>

namespace {

// For texts with accented letters: they are decoded as UTF-8, whereas QLatin1String, used for the
// plain names in the tables, would turn each accented letter into two wrong characters.
QString S(const char* text) {
    return QString::fromUtf8(text);
}

const QString kCrLf = QStringLiteral("\r\n");

// What the parameter text of a menu's form holds.
enum class TParamMenu { Fijo, Entorno, TipoReg };

// One row joins a menu item to the form it opens. With TParamMenu::TipoReg and the text
// "TIPO_REG=", a click in production mode passes "TIPO_REG=D" and in test mode "TIPO_REG=P".
struct TMenuForm {
    const char* item;
    const char* clase;
    TParamMenu param;
    const char* texto; // the fixed text, or the name before the environment code / record type
};

// An item must be named here exactly as CrearMenusPendrel names it. One without a row in this
// table or in kMenuInformes goes to the framework's EjecutarMenu.
const TMenuForm kMenuForms[] = {
    {"ConfEntorno", "TFormEntorno", TParamMenu::Entorno, "CODIGO="},
    {"ConfConfigEnvio", "TFormConfigEnvio", TParamMenu::Entorno, "COD_ENTORNO="},
    {"ConfMotivoAbonoFacVta", "TFormCabLinDet", TParamMenu::Fijo,
     "NOMBRE_TABLA=MOTIVO_ABONO_FRA_VTA;TIPO_FORM=REJILLA"},
    {"FormFacturasEmitidas", "TFormFacturaEmitida", TParamMenu::TipoReg, "TIPO_REG="},
    {"FormFacturasRecibidas", "TFormFacturaRecibida", TParamMenu::TipoReg, "TIPO_REG="},
    {"MIFormCobros", "TFormCobros", TParamMenu::TipoReg, "TIPO_REG="},
    {"MIFormPagos", "TFormPagos", TParamMenu::TipoReg, "TIPO_REG="},
    {"FormImportesMetalico", "TFormImpSup", TParamMenu::TipoReg, "TIPO_REG="},
    {"MIFormRegsTBAI", "TFormRegsTBAI", TParamMenu::Entorno, "COD_ENTORNO="},
    // The sheets a user made; an invoice's own sheet is reached from the invoice.
    {"FormEnvios", "TFormEnvio", TParamMenu::Fijo, "INTERNO=N"},
};

// Report items: the item, the report (table) and its parameter text.
struct TMenuInforme {
    const char* item;
    const char* informe;
    const char* params;
};

const TMenuInforme kMenuInformes[] = {
    {"InfFacturasEmitidas", "",
     "NOMBRE_TABLA=MAV_IMPRES_FACTURA_VENTA;COD_FORM_ORIGEN=FORMFACTURAEMITIDA"},
    {"InfDetalleFactEmitidas", "SII_FAC_VTA_INF_DET", "SII_FAC_VTA_INF_DET"},
    {"InfDetalleFactRecibidas", "SII_FAC_COM_INF_DET", "SII_FAC_COM_INF_DET"},
    {"InfComprobacion", "SII_COMPARAR", "SII_COMPARAR"},
};

// Record requests: the table, its form and whether the record type is made a plain pair.
struct TTablaForm {
    const char* tabla;
    const char* clase;
    bool tipoReg;
};

// The tables are written in upper case because AbrirFormTabla converts the requested name before
// comparing. The flag marks the forms whose parameter text goes through ParamsTipoReg first.
const TTablaForm kTablaForms[] = {
    {"SII_TBAI_NROS", "TFormRegsTBAI", false},    {"SII_ENVIO_CAB", "TFormEnvio", false},
    {"SII_FAC_VTA", "TFormFacturaEmitida", true}, {"SII_FAC_COM", "TFormFacturaRecibida", true},
    {"SII_FAC_VTA_COBRO", "TFormCobros", true},   {"SII_FAC_COM_PAGO", "TFormPagos", true},
};

// The menu items the main window hides in Verifactu mode.
const char* const kOcultosVerifactu[] = {"FormFacturasRecibidas",
                                         "MIFormCobros",
                                         "MIFormPagos",
                                         "FormBienesInversion",
                                         "FormOperacionesIntracom",
                                         "FormBienesConsigna",
                                         "FormImportesMetalico",
                                         "FormOperacionesSeguros",
                                         "FormAgenciasViajes",
                                         "InfDetalleFactRecibidas"};

// Reads one output of a stored procedure as a count. A result that is not an array, a NULL and a
// value that is no number all give 0, so the callers see "nothing pending" in those cases.
int Entero(const Variant& salidas, int i) {
    if (!VarIsArray(salidas))
        return 0;
    const Variant v = VarArrayGet(salidas, {i});
    return VarIsEmptyOrNull(v) ? 0 : VarToIntDef(v, 0);
}

} // namespace

// The menus are added after the base constructor has run, because CrearMenusPendrel extends menus
// that the framework's window already has.
TFormPrincipalPendrel::TFormPrincipalPendrel(QObject* owner) : TFormPrincipal(owner) {
    setObjectName(QStringLiteral("FormPrincipalPendrel"));
    setWindowTitle(QStringLiteral("QelvoPendrel"));
    resize(1000, 700);
    CrearMenusPendrel();
}

// The object names given here are used again by EjecutarMenu, FormShow and the tables above.
// Renaming an item means changing it in each of those places.
void TFormPrincipalPendrel::CrearMenusPendrel() {
    QMenu* conf = Menu(QStringLiteral("Configuracion"));
    QMenu* forms = Menu(QStringLiteral("Formularios"));
    QMenu* herr = Menu(QStringLiteral("Herramientas"));
    QMenu* ayuda = Menu(QStringLiteral("Ayuda"));
    conf->menuAction()->setVisible(true);
    forms->menuAction()->setVisible(true);
    AddItem(conf, QStringLiteral("ConfEntorno"), S("Entorno"));
    AddItem(conf, QStringLiteral("ConfConfigEnvio"), S("Config. envío"));
    AddItem(conf, QStringLiteral("ConfMotivoAbonoFacVta"), S("Motivo abono factura venta"));

    AddItem(forms, QStringLiteral("FormFacturasEmitidas"), S("Facturas emitidas"));
    AddItem(forms, QStringLiteral("FormFacturasRecibidas"), S("Facturas recibidas"));
    AddItem(forms, QStringLiteral("MIFormCobros"), S("Cobros"));
    AddItem(forms, QStringLiteral("MIFormPagos"), S("Pagos"));
    // The items disabled in this menu have no row in kMenuForms: they show in the menu but open
    // nothing.
    AddItem(forms, QStringLiteral("FormBienesInversion"), S("Bienes de inversión"))
        ->setEnabled(false);
    AddItem(forms, QStringLiteral("FormOperacionesIntracom"), S("Operaciones intracomunitarias"))
        ->setEnabled(false);
    AddItem(forms, QStringLiteral("FormBienesConsigna"), S("Ventas bienes en consigna"))
        ->setEnabled(false);
    AddItem(forms, QStringLiteral("FormImportesMetalico"),
            S("Importes >6000 percibidos en metálico"));
    AddItem(forms, QStringLiteral("FormOperacionesSeguros"), S("Operaciones de seguros"))
        ->setEnabled(false);
    AddItem(forms, QStringLiteral("FormAgenciasViajes"), S("Agencias de viajes"))
        ->setEnabled(false);
    AddItem(forms, QStringLiteral("FormulariosN1"), S("-"));
    AddItem(forms, QStringLiteral("MIFormRegsTBAI"), S("Regs. encadenados"));
    AddItem(forms, QStringLiteral("FormulariosN2"), S("-"));
    AddItem(forms, QStringLiteral("FormEnvios"), S("Envíos"));

    // The reports menu stands before the help menu.
    QMenu* inf = AddMenu(QStringLiteral("Informes"), S("Informes"), 3);
    // The menu is taken out and put back before the help menu's action, so its final place depends
    // on where "Ayuda" stands and not on the position given to AddMenu.
    MainMenu()->removeAction(inf->menuAction());
    MainMenu()->insertAction(ayuda->menuAction(), inf->menuAction());
    AddItem(inf, QStringLiteral("InfFacturasEmitidas"), S("Facturas emitidas"));
    AddItem(inf, QStringLiteral("InfDetalleFactEmitidas"), S("Detalle fact. emitidas"));
    AddItem(inf, QStringLiteral("InfDetalleFactRecibidas"), S("Detalle fact. recibidas"));
    AddItem(inf, QStringLiteral("InformesN1"), S("-"));
    AddItem(inf, QStringLiteral("InfComprobacion"), S("Comprobación"));

    // This item has its own handler and no row in the tables, so its click does not depend on
    // EjecutarMenu.
    connect(AddItem(herr, QStringLiteral("Prueba1"), S("Prueba"), false), &QAction::triggered, this,
            [this] { Prueba1Click(); });

    // After the user guide.
    QAction* guia = Item(QStringLiteral("MIAyudaGuiaUsu"));
    auto* decl = new QAction(S("Declaración responsable"), ayuda);
    decl->setObjectName(QStringLiteral("MIAyudaDeclResp"));
    const QList<QAction*> acciones = ayuda->actions();
    // Qt inserts before a given action and appends when that is null. With the guide at index 0 of
    // three actions, the new one goes before index 1; with the guide last, or not found (-1), it
    // goes to the end.
    const qsizetype pos = acciones.indexOf(guia);
    ayuda->insertAction(pos >= 0 && pos + 1 < acciones.size() ? acciones[pos + 1] : nullptr, decl);
    connect(decl, &QAction::triggered, this, [this] { MIAyudaDeclRespClick(); });

    // The about item shows the application's own text.
    if (QAction* acerca = Item(QStringLiteral("AcercaDe"))) {
        // This drops every connection from the item's signal to this window, so the framework's
        // about box does not open as well. It has to come before the connect below, which it would
        // otherwise undo too.
        disconnect(acerca, &QAction::triggered, this, nullptr);
        connect(acerca, &QAction::triggered, this, [this] { AcercaDeClick(); });
    }
}

// Null when there is no data module or it is of another class, which is why the callers test the
// result before using it.
TDMPendrel* TFormPrincipalPendrel::DMPendrel() const {
    return qobject_cast<TDMPendrel*>(DataModule());
}

TDMPrincipalPendrel* TFormPrincipalPendrel::DMPrincipalPendrel() const {
    return qobject_cast<TDMPrincipalPendrel*>(DMPrincipal());
}

// Empty while no environment exists, so a menu form opened then receives its parameter name with
// nothing after the "=".
QString TFormPrincipalPendrel::CodEntorno() const {
    TDMPendrel* dm = DMPendrel();
    return dm && dm->Entorno() ? dm->Entorno()->CodEntorno() : QString();
}

QString TFormPrincipalPendrel::TipoReg() const {
    TDMPrincipalPendrel* dmp = DMPrincipalPendrel();
    return dmp ? dmp->TipoReg() : QString();
}

// Makes a doubled sign a plain pair. "TIPO_REG" has 8 characters, so i + 8 is the first "=":
// "X=1;TIPO_REG==P" is found at 4, loses the character at 12 and becomes "X=1;TIPO_REG=P". Only
// the first occurrence is changed, and a text without it returns as it came.
QString TFormPrincipalPendrel::ParamsTipoReg(const QString& params) {
    QString r = params;
    const qsizetype i = r.indexOf(QLatin1String("TIPO_REG=="));
    if (i >= 0)
        r.remove(i + 8, 1);
    return r;
}

// ---- Menus ---------------------------------------------------------------------------------

bool TFormPrincipalPendrel::EjecutarMenu(QObject* sender) {
    // Tested before the framework gets the click, so that the options item opens this
    // application's window. The class is looked up by name, which needs
    // RegistrarFormulariosPrincipal to have run. The answer is true whether or not a window was
    // opened.
    if (EsMenuItem(sender, Item(QStringLiteral("Opciones")))) {
        AbrirFormulario(this, FormClass(QStringLiteral("TFormOpcionesPendrel")), 0, QString());
        return true;
    }
    for (const TMenuForm& m : kMenuForms) {
        if (!EsMenuItem(sender, Item(QLatin1String(m.item))))
            continue;
        // The parameter is put together at each click. On environment VIV240, for example,
        // "ConfEntorno" passes "CODIGO=VIV240".
        QString code = QLatin1String(m.texto);
        if (m.param == TParamMenu::Entorno)
            code += CodEntorno();
        else if (m.param == TParamMenu::TipoReg)
            code += TipoReg();
        // A matched item ends the search even when no form could be opened: false is returned and
        // the framework is not asked.
        return AbrirFormulario(this, FormClass(QLatin1String(m.clase)), 0, code) != nullptr;
    }
    for (const TMenuInforme& m : kMenuInformes) {
        if (!EsMenuItem(sender, Item(QLatin1String(m.item))))
            continue;
        return GenFormConsulta(this, QLatin1String(m.informe), QLatin1String(m.params), {}, false,
                               nullptr) != nullptr;
    }
    // Whatever the tables do not name keeps the framework's own behaviour.
    return TFormPrincipal::EjecutarMenu(sender);
}

// Opens the form that belongs to a table's record. Null tells the caller that this window has no
// form for the request, or that the form was not opened.
TQelFormBase* TFormPrincipalPendrel::AbrirFormTabla(TQelFormBase*, const QString& tabla,
                                                    const QString&, const QString&, bool, int id,
                                                    const QString& params) {
    // Spaces around the name and its case do not matter: " sii_fac_vta " finds the row of
    // SII_FAC_VTA.
    const QString t = tabla.trimmed().toUpper();
    for (const TTablaForm& m : kTablaForms) {
        if (t != QLatin1String(m.tabla))
            continue;
        return AbrirFormulario(this, FormClass(QLatin1String(m.clase)), id,
                               m.tipoReg ? ParamsTipoReg(params) : params);
    }
    if (t != QLatin1String("SII_OPER_ANUAL"))
        return nullptr;
    // The annual operations: only the books of the cash amounts have a form. The request's pairs
    // are separated by ";" and the book is one of them.
    QStringList pares = params.split(QLatin1Char(';'));
    QString libro;
    for (qsizetype i = 0; i < pares.size(); ++i) {
        const qsizetype igual = pares[i].indexOf(QLatin1Char('='));
        // A piece without "=" cannot be the book and stays in the list untouched, as does every
        // pair with another name.
        if (igual < 0 || pares[i].left(igual).trimmed().toUpper() != QLatin1String("COD_LIBRO"))
            continue;
        // Both forms of the pair are accepted. In "COD_LIBRO==140_7_4" the first "=" is at 9, the
        // rest is "=140_7_4", and dropping the leading sign leaves "140_7_4".
        QString valor = pares[i].mid(igual + 1);
        if (valor.startsWith(QLatin1Char('=')))
            valor.remove(0, 1);
        libro = valor.trimmed();
        // The pair served only to choose the form, so it is left out of the parameters passed on.
        // The loop ends at once, which keeps the index valid after the removal.
        pares.removeAt(i);
        break;
    }
    // A request without COD_LIBRO leaves libro empty and is turned down here too.
    if (libro != QLatin1String("140_7_4") && libro != QLatin1String("240_6_1"))
        return nullptr;
    return AbrirFormulario(this, FormClass(QStringLiteral("TFormImpSup")), id,
                           ParamsTipoReg(pares.join(QLatin1Char(';'))));
}

// ---- Status bar and closing ----------------------------------------------------------------

void TFormPrincipalPendrel::PonerColorBarra(bool rojo) {
    // The state is stored as well as painted, so enRojo_ always tells the colour last asked for.
    enRojo_ = rojo;
    QStatusBar* barra = StatusBar();
    if (rojo) {
        QPalette p = barra->palette();
        p.setColor(QPalette::Window, QColor(255, 0, 0));
        barra->setPalette(p);
        // The palette colour is painted as a background only with auto-fill on. Going back, an
        // empty palette makes the bar inherit its colours again.
        barra->setAutoFillBackground(true);
    } else {
        barra->setPalette(QPalette());
        barra->setAutoFillBackground(false);
    }
}

// Reads how many records are unsent and how many invoices need correcting in the current
// environment. False means the read failed: the error is traced under the name in `quien`, both
// outputs keep their values, and the caller decides what to do without them.
bool TFormPrincipalPendrel::Pendientes(const QString& quien, int& sinEnviar, int& subsanar) {
    // The counts SII_ENVIO_TEST gives without a sheet, from the procedure that holds them alone
    // (compiling the sheet's counts too cost the first refresh of every start), by a statement
    // that names its input: the generic call would first read it from the catalogue.
    Variant salidas;
    try {
        ExecProcSQL(IBT(), QStringLiteral("execute procedure SII_ENVIO_PENDIENTES(:COD_ENTORNO)"),
                    VarArrayOf({Variant(CodEntorno())}), salidas);
    } catch (const Exception& e) {
        Trace(tlError, S("TFormPrincipalPendrel.") + quien + S(": ") + e.Message());
        return false;
    }
    // The outputs are taken by position: index 0 holds the unsent records and index 1 the invoices
    // to correct.
    sinEnviar = Entero(salidas, 0);
    subsanar = Entero(salidas, 1);
    return true;
}

// A text given by the caller is shown as it is, without asking the database. An empty one stands
// for "show what is pending".
bool TFormPrincipalPendrel::RefrescarBarraEstado(const QString& texto) {
    TDMPendrel* dm = DMPendrel();
    if (!dm)
        return false;
    Trace(tlTrace, S("TFormPrincipalPendrel.RefrescarBarraEstado(") + texto + S(")..."));
    QString t = texto;
    if (t.isEmpty()) {
        // A failed read leaves the counts for the next refresh; the timer must not retry it.
        int sinEnviar = 0, subsanar = 0;
        // With counts 3 and 2 the bar reads "3 regs. sin enviar. 2 fact. a subsanar."; with 0 and
        // 2 only the second part appears.
        if (Pendientes(S("RefrescarBarraEstado"), sinEnviar, subsanar)) {
            if (sinEnviar > 0)
                t = QString::number(sinEnviar) + S(" regs. sin enviar. ");
            if (subsanar > 0)
                t += QString::number(subsanar) + S(" fact. a subsanar.");
        }
    }
    // Any text turns the bar red, the caller's own included. No pending work and a failed read
    // both leave it empty and in its normal colour.
    PonerColorBarra(!t.isEmpty());
    return TFormPrincipal::RefrescarBarraEstado(t);
}

// True lets the window close. The user is asked only in Verifactu mode and only when something is
// pending.
bool TFormPrincipalPendrel::FormCloseQuery() {
    TDMPendrel* dm = DMPendrel();
    TDMPrincipalPendrel* dmp = DMPrincipalPendrel();
    // In TicketBAI mode unsent records wait for the next sheet without harm: closing asks nothing.
    if (!dm || !dmp || !dmp->EsVerifactu())
        return true;
    // A database that cannot answer does not keep the program open.
    int sinEnviar = 0, subsanar = 0;
    if (!Pendientes(S("FormCloseQuery"), sinEnviar, subsanar))
        return true;
    // Each count above 0 adds its own line; the line break goes in only when the first one is
    // there.
    QString texto;
    if (sinEnviar > 0)
        texto = Contar(sinEnviar, S("registro encadenado"), S("registros encadenados")) +
                S(" sin enviar.");
    if (subsanar > 0) {
        if (!texto.isEmpty())
            texto += kCrLf;
        texto +=
            Contar(subsanar, S("factura pendiente"), S("facturas pendientes")) + S(" de subsanar.");
    }
    // With both counts at 0 the text is empty and the condition stops there, so no question
    // appears.
    return texto.isEmpty() || Preguntar(texto + kCrLf + S("¿Cerrar de todos modos?"));
}

void TFormPrincipalPendrel::closeEvent(QCloseEvent* e) {
    // Ignoring the event is how Qt is told to keep the window open. The framework's own closing
    // runs only once the answer is yes.
    if (!FormCloseQuery()) {
        e->ignore();
        return;
    }
    TFormPrincipal::closeEvent(e);
}

// ---- Visibility ----------------------------------------------------------------------------

void TFormPrincipalPendrel::FormShow() {
    // Visibility is set after the framework's own handling, so what is decided here has the last
    // word. It is worked out from the mode in force when the window is shown.
    TFormPrincipal::FormShow();
    TDMPendrel* dm = DMPendrel();
    const bool admin = dm && dm->EsAdministrador();
    // The result of Item is used directly, so every name here and in kOcultosVerifactu must be one
    // that CrearMenusPendrel has created.
    Item(QStringLiteral("ConfConfigEnvio"))->setVisible(admin);
    Item(QStringLiteral("Prueba1"))->setVisible(admin);
    TDMPrincipalPendrel* dmp = DMPrincipalPendrel();
    // Without the main data module this is false: the book items stay visible and the declaration
    // item is hidden.
    const bool verifactu = dmp && dmp->EsVerifactu();
    for (const char* nombre : kOcultosVerifactu)
        Item(QLatin1String(nombre))->setVisible(!verifactu);
    Item(QStringLiteral("MIAyudaDeclResp"))->setVisible(verifactu);
}

// ---- Help ----------------------------------------------------------------------------------

void TFormPrincipalPendrel::AcercaDeClick() {
    TDMPendrel* dm = DMPendrel();
    const TEntornoPendrel* e = dm ? dm->Entorno() : nullptr;
    QString texto;
    if (e)
        texto = e->EjecNombre() + kCrLf + S("Versión ") + e->EjecVersion() + kCrLf +
                S("desarrollado por") + kCrLf + e->EntidadDesarrolladoraNombre() + kCrLf +
                S("CIF ") + e->EntidadDesarrolladoraNif();
    // When there is no environment the text is passed empty.
    MostrarAcercaDe(this, texto, QString());
}

void TFormPrincipalPendrel::MIAyudaDeclRespClick() {
    TDMPendrel* dm = DMPendrel();
    // An environment that names no document makes the click do nothing, without a message.
    if (!dm || !dm->Entorno() || dm->Entorno()->CodDocDeclResp().isEmpty())
        return;
    AbrirDocumentoPerfil(dm, dm->Entorno()->CodDocDeclResp());
}

// ---- Re-stamping tool ----------------------------------------------------------------------

void TFormPrincipalPendrel::Prueba1Click() {
    TDMPendrel* dm = DMPendrel();
    TDMPrincipalPendrel* dmp = DMPrincipalPendrel();
    if (!dm || !dm->IBDBProd() || !dm->Entorno())
        return;
    // A Verifactu record's QR is not a TicketBAI address: rebuilding it would spoil every one.
    if (dmp && dmp->EsVerifactu())
        throw Exception(S("La corrección de los códigos QR TicketBAI no se puede usar en modo "
                          "Verifactu."));
    const TEntornoPendrel& entorno = *dm->Entorno();
    const QString codEntorno = entorno.CodEntorno();
    // It rewrites stored records: nothing without the user's word.
    if (!Preguntar(S("¿Revisar los códigos QR TicketBAI de los registros del entorno ") +
                   codEntorno + S("?") + kCrLf +
                   S("Se vuelven a generar los que no coincidan con los datos de su factura.")))
        return;
    TIBTransaction* tr = IBT();
    // Remembered before the query can start the transaction, because the ending below depends on
    // who had it open.
    const bool activa = tr->Active();
    int corregidos = 0;
    {
        // The inner block releases the query and the update statement before the transaction is
        // ended.
        TQelQueryLease sel(*dm->IBDBProd(), tr);
        // The image goes as the bytes of a BLOB parameter.
        TIBSQL upd;
        upd.SetDatabase(dm->IBDBProd()->Connection());
        // The updates share the transaction of the select, so what is read and what is written
        // belong to the same unit of work.
        upd.SetTransaction(sel.Transaction());
        upd.SetSQLText(QStringLiteral(
            "update SII_TBAI_NROS set TBAI_QR = :TBAI_QR, TBAI_QR_IMG = :TBAI_QR_IMG where "
            "COD_ENTORNO = :COD_ENTORNO and TBAI_NRO = :TBAI_NRO "));
        sel->SetSQLText(QStringLiteral(
            "select a.TBAI_NRO, a.TBAI_ID, a.TBAI_QR, b.NRO_FACTURA, b.SERIE_FACTURA, "
            "b.IMPORTE_TOTAL from SII_TBAI_NROS a join SII_FAC_VTA b on b.COD_ENTORNO = "
            "a.COD_ENTORNO and b.TBAI_NRO = a.TBAI_NRO where a.COD_ENTORNO = :COD_ENTORNO "));
        sel->ParamByName(QStringLiteral("COD_ENTORNO"))->SetAsString(codEntorno);
        sel->Open();
        for (; !sel->Eof(); sel->Next()) {
            // Tested inside the loop, so an environment without matching records raises nothing.
            // The base address does not change during the loop, so an empty one stops at the first
            // record, before any update.
            if (entorno.UrlBaseQrTbai().isEmpty())
                throw Exception(S("Falta configurar en el entorno la URL base para el código QR"));
            // The confirmation's rule (series trimmed, no "s" when empty): the address of a
            // record already printed and sent stays as it was, and its series as the record's.
            const QString url = TbaiUrlQr(
                entorno.UrlBaseQrTbai(), sel->FieldByName(QStringLiteral("TBAI_ID"))->AsString(),
                sel->FieldByName(QStringLiteral("SERIE_FACTURA"))->AsString(),
                sel->FieldByName(QStringLiteral("NRO_FACTURA"))->AsString(),
                sel->FieldByName(QStringLiteral("IMPORTE_TOTAL"))->AsFloat(), false);
            // The comparison is exact. A matching record is neither written nor counted, so the
            // final number is that of the updates executed.
            if (url == sel->FieldByName(QStringLiteral("TBAI_QR"))->AsString())
                continue;
            upd.ParamByName(QStringLiteral("TBAI_QR")).SetAsString(url);
            // The image is drawn from the same address that goes into TBAI_QR, which keeps the two
            // columns in step.
            upd.ParamByName(QStringLiteral("TBAI_QR_IMG")).SetAsBytes(ImagenQr(url));
            upd.ParamByName(QStringLiteral("COD_ENTORNO")).SetAsString(codEntorno);
            upd.ParamByName(QStringLiteral("TBAI_NRO"))
                .SetAsInteger(sel->FieldByName(QStringLiteral("TBAI_NRO"))->AsInteger());
            upd.ExecQuery();
            ++corregidos;
        }
        sel->Close();
    }
    if (tr->Active()) {
        // A transaction that was already active is committed but stays usable for whoever had it
        // open; one started by this method is closed. An exception in the loop never gets here, so
        // it commits nothing.
        if (activa)
            tr->CommitRetaining();
        else
            tr->Commit();
    }
    ::MostrarMensaje(QString::number(corregidos) + S(" TBAIs corregidos."));
}

// Has to run before the options item is used, since EjecutarMenu knows the window only by its
// class name.
void RegistrarFormulariosPrincipal() {
    RegisterClassOf<TFormOpcionesPendrel>();
}
