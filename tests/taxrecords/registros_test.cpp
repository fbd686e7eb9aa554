// New records typed into every book with real keys and clicks on the demo company (TicketBAI
// test environment): a new record is saved as a whole when the user leaves it, the columns left
// empty take the database's defaults, an error keeps what was typed and names the field in
// Spanish; a confirmed invoice with its chained record is refused by the database and shown
// read-only. With QEL_CAPTURAS set to a folder the new invoice is also saved there as a PNG.
#include "taxrecords/books/formentorno.h"
#include "taxrecords/books/formfacturaemitida.h"
#include "taxrecords/books/formotroslibros.h"
#include "ventanapendrel.h"

#include "base/qelutils.h"
#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldb.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelquery.h"
#include "fbaccess/ibdatabase.h"
#include "framework_ui/controls/qeldbcheckbox.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/controls/qeldbgridmodel.h"
#include "framework_ui/forms/formclasses.h"
#include "framework_ui/forms/qelformbase.h"
#include "framework_ui/modules/formprincipal.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/uiservice.h"
#include "support/errorof.h"
#include "support/spinefixture.h"
#include "taxrecords/app/dmpendrel.h"
#include "taxrecords/app/dmprincipalpendrel.h"
#include "taxrecords/app/entornopendrel.h"
#include "taxrecords/app/optionpendrel.h"
#include "taxrecords/sending/formenvio.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

std::string S(const QString& s) {
    return s.toStdString();
}

using Fabrica = std::function<TQelFormBase*(QObject*)>;

class RegistrosTest : public VentanaPendrelTest<TQelScriptedUIService> {
protected:
    template <class T> T* Form(const Fabrica& fabrica) {
        auto* f = qobject_cast<T*>(AbrirFormulario(ventana_.data(), fabrica, 0, QString()));
        EXPECT_NE(f, nullptr);
        if (f) {
            f->Ventana()->showMaximized();
            Procesar();
            // The tests type into the document: a window that opened as a list shows it.
            if (auto* d = qobject_cast<TFormCabLinDet*>(f); d && d->GetModoLista()) {
                d->SetModoLista(false);
                Procesar();
            }
        }
        return f;
    }
    // Runs the event loop until `hecho` or ten seconds; whether `hecho` holds. A loaded machine
    // delivers the focus and the posted work later than an idle one.
    template <class F> static bool Esperar(F hecho, int ms = 10000) {
        QDeadlineTimer limite(ms);
        while (!hecho() && !limite.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return hecho();
    }
    // The focus is on `w` or on a control inside it (a grid's cell editor).
    static bool FocoEn(const QWidget* w) {
        QWidget* foco = QApplication::focusWidget();
        return foco && (foco == w || w->isAncestorOf(foco));
    }
    // A click into a grid's rows, once the grid has the focus.
    static void ClicEnRejilla(TQelDBGrid* g) {
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        Procesar();
        Esperar([g] { return FocoEn(g); });
    }
    // The issued-invoice window on invoice `nro`.
    TFormFacturaEmitida* Factura(const char* nro) {
        auto* f = Form<TFormFacturaEmitida>(
            [](QObject* o) -> TQelFormBase* { return new TFormFacturaEmitida(o); });
        if (f) {
            EXPECT_TRUE(
                f->Cab()->Locate(QStringLiteral("NRO_FACTURA"), Variant(QLatin1String(nro))));
        }
        return f;
    }
    TQelDBEdit* Edit(QWidget* f, const char* campo) {
        auto* e = f->findChild<TQelDBEdit*>(QStringLiteral("DBE") + QLatin1String(campo));
        EXPECT_NE(e, nullptr) << campo;
        return e;
    }
    // A click into the field, its text selected and replaced by `texto` typed key by key.
    void Escribir(QWidget* f, const char* campo, const QString& texto) {
        TQelDBEdit* e = Edit(f, campo);
        if (!e)
            return;
        // A field on another page: a click on its tab first.
        for (QWidget* w = e->parentWidget(); w; w = w->parentWidget())
            if (auto* tabs = qobject_cast<QTabWidget*>(
                    w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr);
                tabs && tabs->indexOf(w) >= 0 && tabs->currentWidget() != w) {
                QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {},
                                  tabs->tabBar()->tabRect(tabs->indexOf(w)).center());
                Procesar();
            }
        if (QApplication::focusWidget() != e) {
            QTest::mouseClick(e, Qt::LeftButton);
            Procesar();
        }
        ASSERT_TRUE(Esperar([e] { return QApplication::focusWidget() == e; })) << campo;
        QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(e, texto);
        Procesar();
    }
    // F3 from the first visible edit of the header: a new record.
    void Insertar(TFormCabLinDet* f) {
        TQelDBEdit* primero = nullptr;
        for (TQelDBEdit* e : f->PanelCab()->findChildren<TQelDBEdit*>())
            if (e->isVisible()) {
                primero = e;
                break;
            }
        ASSERT_NE(primero, nullptr);
        QTest::mouseClick(primero, Qt::LeftButton);
        Procesar();
        ASSERT_TRUE(Esperar([primero] { return QApplication::focusWidget() == primero; }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
        Procesar();
        ASSERT_TRUE(Esperar([f] { return f->Cab()->State() == dsInsert; }));
    }
    // Enter through the fields until the last one saves the record (or an error stops it).
    void Guardar(TFormCabLinDet* f) {
        for (int i = 0; i < 40 && f->Cab()->State() == dsInsert && ui_->registro.isEmpty(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            Procesar();
        }
    }
    // A click into the line list saves the header being typed; once the lines follow it, F3 in
    // the list begins a line.
    void NuevaLinea(TFormCabLinDet* f, TQelDBGrid* g) {
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        Procesar();
        ASSERT_EQ(f->Cab()->State(), dsBrowse) << S(ui_->registro.join(u'\n'));
        ASSERT_TRUE(Sincronizada(f));
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        Procesar();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
        Procesar();
        ASSERT_EQ(f->Lin()->State(), dsInsert);
    }
    // Types a cell of the focused grid's current row: the column selected, the text typed into
    // the cell editor the first key opens, Tab to the next cell.
    void Celda(TQelDBGrid* g, const char* campo, const QString& texto) {
        int col = -1;
        for (int i = 0; i < g->ColumnCount(); ++i)
            if (g->Column(i)->Field() && g->Column(i)->Field()->FieldName() == QLatin1String(campo))
                col = i;
        ASSERT_GE(col, 0) << campo;
        g->SetSelectedIndex(col);
        Procesar();
        Teclear(texto);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        Procesar();
    }
    // Keys typed one by one where the focus is, as a keyboard does (the first character of a cell
    // opens its editor, which takes the rest).
    static void Teclear(const QString& texto) {
        for (const QChar c : texto) {
            QTest::keyClicks(QApplication::focusWidget(), QString(c));
            Procesar();
        }
    }
    static bool Sincronizada(TFormCabLinDet* f) {
        Procesar();
        QDeadlineTimer limite(5000);
        while (f->TimerSinc(0) && f->TimerSinc(0)->isActive() && !limite.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        Procesar();
        return !f->TimerSinc(0) || !f->TimerSinc(0)->isActive();
    }
    static QString Texto(TDataSet* ds, const char* campo) {
        TField* f = ds->FindField(QLatin1String(campo));
        return f && !f->IsNull() ? f->AsString().trimmed() : QString();
    }
    void Sql(const QString& sql) { ExecSql(db_, sql); }
    // What the program does whenever it waits for the user (it re-titles the active form).
    void Ocioso() {
        QApplication::setActiveWindow(ventana_);
        dmp_->ApplicationIdle();
    }
};

// An invoice typed field by field: nothing reaches the database while the user moves among its
// fields; clicking into the breakdown saves it with the defaults of the columns left empty.
TEST_F(RegistrosTest, ANewInvoiceIsSavedWhenLeftWithTheDefaults) {
    Abrir();
    auto* f = Form<TFormFacturaEmitida>(
        [](QObject* o) -> TQelFormBase* { return new TFormFacturaEmitida(o); });
    ASSERT_NE(f, nullptr);
    // The title follows the record being typed, not the one browsed before it.
    ASSERT_TRUE(f->windowTitle().contains(QString::fromUtf8("nº T-0")));
    Insertar(f);
    Ocioso();
    EXPECT_FALSE(f->windowTitle().contains(QString::fromUtf8("nº T-0"))) << S(f->windowTitle());
    Escribir(f, "NRO_FACTURA", "T-0100");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    Ocioso();
    EXPECT_TRUE(f->windowTitle().contains(QString::fromUtf8("nº T-0100"))) << S(f->windowTitle());
    Escribir(f, "FECHA_EXPEDICION", "14/12/2026");
    Escribir(f, "DESC_OPERACION", "Venta de prueba");
    Escribir(f, "IMPORTE_TOTAL", "121");
    Escribir(f, "COD_ENTORNO", "VIV240");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    Procesar();
    EXPECT_EQ(f->Cab()->State(), dsInsert) << "moving among the fields posts nothing";
    EXPECT_EQ(Filas("select count(*) from SII_FAC_VTA where NRO_FACTURA = 'T-0100'"), "0");
    EXPECT_TRUE(ui_->registro.isEmpty()) << S(ui_->registro.join(u'\n'));
    Captura(f->Ventana(), "factura_nueva_tecleada.png");

    auto* g = f->findChild<TQelDBGrid*>(QStringLiteral("GridLinGeneral"));
    ASSERT_NE(g, nullptr);
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    Procesar();
    EXPECT_TRUE(ui_->registro.isEmpty()) << S(ui_->registro.join(u'\n'));
    EXPECT_EQ(f->Cab()->State(), dsBrowse);
    EXPECT_EQ(Filas("select TIPO_REG, FECHA_EXPEDICION, HORA_EXPEDICION, TIPO_FACT, "
                    "DESC_OPERACION, IMPORTE_TOTAL, CUOTA_TOTAL, TBAI_OBLIGATORIO, CONFIRMADO, "
                    "ENVIADO from "
                    "SII_FAC_VTA where NRO_FACTURA = 'T-0100'"),
              "P|14/12/2026|00:00:00|F1|Venta de prueba|121|0|S|N|N");

    f->PCLin()->setCurrentIndex(0);
    Captura(f->Ventana(), "factura_nueva_guardada.png");
}

// A record that the database refuses stays in insert with everything typed; the message is
// Spanish and names the field by its caption; once mended, the record is saved as typed (a
// collection of 50,00 was saved as 0,00).
TEST_F(RegistrosTest, ARefusedNewRecordKeepsWhatWasTypedAndNamesTheField) {
    struct Caso {
        const char* nombre;
        Fabrica fabrica;
        std::vector<std::pair<const char*, const char*>> campos;
        const char* falta;   // field left empty first
        const char* valor;   // its value typed afterwards
        const char* mensaje; // the error while it is empty
        const char* sql;     // the saved row
        const char* fila;
    };
    const Caso casos[] = {
        {"factura emitida",
         [](QObject* o) -> TQelFormBase* { return new TFormFacturaEmitida(o); },
         {{"NRO_FACTURA", "T-0101"}, {"DESC_OPERACION", "Sin fecha"}, {"IMPORTE_TOTAL", "50,00"}},
         "FECHA_EXPEDICION",
         "14/12/2026",
         "Falta el valor del campo 'Fecha expedición': no puede quedar vacío.",
         "select DESC_OPERACION, IMPORTE_TOTAL, TIPO_FACT from SII_FAC_VTA where NRO_FACTURA = "
         "'T-0101'",
         "Sin fecha|50|F1"},
        {"cobro",
         [](QObject* o) -> TQelFormBase* { return new TFormCobros(o); },
         {{"NRO_FACTURA", "T-0002"}, {"IMPORTE", "50,00"}},
         "FECHA",
         "14/12/2026",
         "Falta el valor del campo 'Fecha': no puede quedar vacío.",
         "select IMPORTE, MEDIO, CONFIRMADO from SII_FAC_VTA_COBRO where NRO_FACTURA = 'T-0002' "
         "and FECHA = '2026-12-14'",
         "50|01|N"},
        {"pago",
         [](QObject* o) -> TQelFormBase* { return new TFormPagos(o); },
         {{"NRO_FACTURA", "FR-2024-001"}, {"IMPORTE", "75,50"}},
         "FECHA",
         "15/12/2026",
         "Falta el valor del campo 'Fecha': no puede quedar vacío.",
         "select IMPORTE, MEDIO, CONFIRMADO from SII_FAC_COM_PAGO where NRO_FACTURA = "
         "'FR-2024-001' "
         "and FECHA = '2026-12-15'",
         "75,5|01|N"},
        {"importes anuales",
         [](QObject* o) -> TQelFormBase* { return new TFormImpSup(o); },
         {{"CP_TIPO_TERCERO", "C"},
          {"CP_COD_TERCERO", "C001"},
          {"DECL_RAZON_SOCIAL", "Cliente Anual, S.L."},
          {"DECL_NIF", "B12345674"},
          {"IMPORTE_TOTAL", "3500,00"}},
         "ANO",
         "2026",
         "Falta el valor del campo 'Año': no puede quedar vacío.",
         "select DECL_RAZON_SOCIAL, IMPORTE_TOTAL, CONFIRMADO from SII_OPER_ANUAL where "
         "DECL_NIF = 'B12345674' and ANO = 2026",
         "Cliente Anual, S.L.|3500|N"},
    };
    Abrir();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        auto* f = Form<TFormCabLinDet>(c.fabrica);
        ASSERT_NE(f, nullptr);
        Insertar(f);
        for (const auto& [campo, texto] : c.campos)
            Escribir(f, campo, QString::fromUtf8(texto));
        ui_->registro.clear();
        Guardar(f);
        ASSERT_FALSE(ui_->registro.isEmpty()) << "the record without " << c.falta << " is refused";
        EXPECT_EQ(S(ui_->registro.value(0)), std::string("Error: ") + c.mensaje);
        EXPECT_EQ(f->Cab()->State(), dsInsert) << "nothing typed is lost";
        for (const auto& [campo, texto] : c.campos)
            EXPECT_EQ(S(Edit(f, campo)->text()), texto) << campo;
        ui_->registro.clear();
        Escribir(f, c.falta, QString::fromUtf8(c.valor));
        Guardar(f);
        EXPECT_TRUE(ui_->registro.isEmpty()) << S(ui_->registro.join(u'\n'));
        EXPECT_EQ(f->Cab()->State(), dsBrowse);
        EXPECT_EQ(Filas(QString::fromUtf8(c.sql)), c.fila);
        delete f->Ventana();
        Procesar();
    }
}

// A confirmed invoice with its chained record: the database refuses any change of its content
// and lines (and its deletion) while the procedures still set its state columns and unconfirm
// it; the window shows it read-only, and an unconfirmed one editable again.
TEST_F(RegistrosTest, AConfirmedChainedInvoiceCannotBeChanged) {
    Sql("insert into SII_TBAI_NROS (COD_ENTORNO, TBAI_NRO, TIPO, TIPO_REG, NRO_FACTURA, "
        "NIF_EMISOR, FECHA_EXPEDICION, FECHA_TXT, FECHA_HORA_HUSO, TBAI_ID, TBAI_QR) values "
        "('VIV240', 1, 'A', 'P', 'T-0001', 'B12345674', '2024-03-05', '05-03-2024', "
        "'2024-03-05T10:15:00+01:00', 'TBAI-B12345674-050324-ABCDEFGHIJKLM-123', 'http://qr')");
    Sql("update SII_FAC_VTA set CONFIRMADO = 'S', TBAI_NRO = 1 where NRO_FACTURA = 'T-0001'");
    // The engine text as the test connection decodes it: compared on its plain part.
    const char* negado = "confirmada y tiene registro encadenado";
    struct Cambio {
        const char* sql;
        bool refusado;
    };
    const Cambio cambios[] = {
        {"update SII_FAC_VTA set IMPORTE_TOTAL = 1 where NRO_FACTURA = 'T-0001'", true},
        {"update SII_FAC_VTA set DESC_OPERACION = 'otra' where NRO_FACTURA = 'T-0001'", true},
        {"update SII_FAC_VTA set NRO_FACTURA = 'T-0999' where NRO_FACTURA = 'T-0001'", true},
        {"delete from SII_FAC_VTA where NRO_FACTURA = 'T-0001'", true},
        {"update SII_FAC_VTA_DGL set BASE_IMPONIBLE = 1 where NRO_FACTURA = 'T-0001'", true},
        {"delete from SII_FAC_VTA_LIN where NRO_FACTURA = 'T-0001'", true},
        {"insert into SII_FAC_VTA_LIN (TIPO_REG, NRO_FACTURA, NRO_LINEA, DESCRIPCION) values ('P', "
         "'T-0001', 99, 'x')",
         true},
        {"update SII_FAC_VTA set REGISTRADO = 'S', REFRESCAR = 'S', RECALCULAR = 'S', ID_ENVIO = "
         "7 where NRO_FACTURA = 'T-0001'",
         false},
        {"update SII_FAC_VTA set DESC_OPERACION = 'otra' where NRO_FACTURA = 'T-0002'", false},
    };
    for (const Cambio& c : cambios) {
        SCOPED_TRACE(c.sql);
        const QString error = ErrorOf([&] { Sql(QString::fromUtf8(c.sql)); });
        EXPECT_EQ(error.contains(QString::fromUtf8(negado)), c.refusado) << S(error);
    }
    EXPECT_EQ(Filas("select DESC_OPERACION, IMPORTE_TOTAL, REGISTRADO, ID_ENVIO from SII_FAC_VTA "
                    "where NRO_FACTURA = 'T-0001'"),
              "Venta de material de oficina|2140,6|S|7");

    Abrir();
    auto* f = Form<TFormFacturaEmitida>(
        [](QObject* o) -> TQelFormBase* { return new TFormFacturaEmitida(o); });
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->Cab()->Locate(QStringLiteral("NRO_FACTURA"), Variant(QStringLiteral("T-0001"))));
    ASSERT_TRUE(Sincronizada(f));
    EXPECT_TRUE(f->FacturaBloqueada());
    TQelDBEdit* desc = Edit(f, "DESC_OPERACION");
    EXPECT_TRUE(desc->isReadOnly());
    QTest::mouseClick(desc, Qt::LeftButton);
    QTest::keyClick(desc, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(desc, "cambiada");
    Procesar();
    EXPECT_EQ(f->Cab()->State(), dsBrowse);
    EXPECT_EQ(S(Texto(f->Cab(), "DESC_OPERACION")), "Venta de material de oficina");
    auto* g = f->findChild<TQelDBGrid*>(QStringLiteral("GridLinGeneral"));
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->ReadOnly());
    // A change that reaches the database anyway is refused in Spanish.
    f->Cab()->Edit();
    f->Cab()->FieldByName(QStringLiteral("IMPORTE_TOTAL"))->SetAsFloat(1);
    const QString error = ErrorOf([&] { f->Cab()->Post(); });
    EXPECT_TRUE(dm_->IBDBProd()->TraducirError(error).startsWith(
        QString::fromUtf8("La factura T-0001 está confirmada y tiene registro encadenado: no se "
                          "puede modificar.")))
        << S(error);
    f->Cab()->Cancel();

    // Another invoice is editable; so is this one once unconfirmed through its procedure.
    f->Cab()->Next();
    ASSERT_TRUE(Sincronizada(f));
    EXPECT_FALSE(f->FacturaBloqueada());
    EXPECT_FALSE(Edit(f, "DESC_OPERACION")->isReadOnly());
    EXPECT_FALSE(g->ReadOnly());
    delete f->Ventana();
    Procesar();
    Sql("execute procedure SII_FAC_VTA_DESCONF 'P', 'T-0001', 'S', 'S'");
    EXPECT_EQ(Filas("select CONFIRMADO, TBAI_NRO from SII_FAC_VTA where NRO_FACTURA = 'T-0001'"),
              "N|null");
    Sql("update SII_FAC_VTA set DESC_OPERACION = 'corregida' where NRO_FACTURA = 'T-0001'");
}

// The invoice's state is the procedures': on the "Control" page a click on its boxes and keys in
// its edits change nothing, and saving the invoice (a real change typed beside them) writes none
// of it back.
TEST_F(RegistrosTest, TheInvoiceStateCannotBeChangedFromTheWindow) {
    Abrir();
    auto* f = Form<TFormFacturaEmitida>(
        [](QObject* o) -> TQelFormBase* { return new TFormFacturaEmitida(o); });
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->Cab()->Locate(QStringLiteral("NRO_FACTURA"), Variant(QStringLiteral("T-0002"))));
    ASSERT_TRUE(Sincronizada(f));
    Escribir(f, "DESC_OPERACION", QStringLiteral("Cambiada"));
    ASSERT_EQ(f->Cab()->State(), dsEdit);
    auto* paginas = f->PCCab();
    QWidget* control = f->findChild<QWidget*>(QStringLiteral("TSCabControl"));
    ASSERT_NE(control, nullptr);
    QTest::mouseClick(paginas->tabBar(), Qt::LeftButton, {},
                      paginas->tabBar()->tabRect(paginas->indexOf(control)).center());
    Procesar();
    ASSERT_EQ(paginas->currentWidget(), control);
    const char* marcas[] = {"CONFIRMADO", "ENVIADO", "ANULADO", "ENVIADO_ANULACION", "REGISTRADO"};
    for (const char* campo : marcas) {
        SCOPED_TRACE(campo);
        auto* box = f->findChild<TQelDBCheckBox*>(QStringLiteral("DBE") + QLatin1String(campo));
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(box->isVisible());
        QTest::mouseClick(box, Qt::LeftButton);
        Procesar();
        QTest::keyClick(box, Qt::Key_Space);
        Procesar();
        EXPECT_EQ(S(Texto(f->Cab(), campo)), "N");
        EXPECT_EQ(box->checkState(), Qt::Unchecked);
    }
    const char* edits[] = {"TBAI_NRO", "TBAI_ANULACION_NRO", "ID_ENVIO", "RES_ESTADO_REG",
                           "RES_COD_ERROR"};
    for (const char* campo : edits) {
        SCOPED_TRACE(campo);
        TQelDBEdit* e = Edit(f, campo);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(e->isReadOnly());
        QTest::mouseClick(e, Qt::LeftButton);
        QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(e, "77");
        QTest::keyClick(e, Qt::Key_Tab);
        Procesar();
        EXPECT_EQ(S(Texto(f->Cab(), campo)), "");
    }
    EXPECT_TRUE(ui_->registro.isEmpty()) << S(ui_->registro.join(u'\n'));
    Captura(f->Ventana(), "factura_control_estado.png");
    if (f->Cab()->State() == dsEdit)
        f->Cab()->Post();
    f->IBT()->CommitRetaining();
    EXPECT_EQ(Filas("select DESC_OPERACION, CONFIRMADO, ENVIADO, ANULADO, ENVIADO_ANULACION, "
                    "REGISTRADO, TBAI_NRO, TBAI_ANULACION_NRO, ID_ENVIO, RES_ESTADO_REG from "
                    "SII_FAC_VTA where NRO_FACTURA = 'T-0002'"),
              "Cambiada|N|N|N|N|N|null|null|null|null");
    delete f->Ventana();
    Procesar();
}

// The tool bar acts on the invoice once it is confirmed: the confirmation's question closes over a
// window whose fields went read-only, and Qt leaves the focus on the sub-window itself; the shared
// actions (Preliminar among them) still take the invoice's form for the active one.
TEST_F(RegistrosTest, TheToolBarActsOnTheInvoiceWhenItsSubWindowHasTheFocus) {
    Abrir();
    auto* f = Form<TFormFacturaEmitida>(
        [](QObject* o) -> TQelFormBase* { return new TFormFacturaEmitida(o); });
    ASSERT_NE(f, nullptr);
    auto* sub = qobject_cast<QMdiSubWindow*>(f->Ventana());
    ASSERT_NE(sub, nullptr);
    QTest::mouseClick(Edit(f, "NRO_FACTURA"), Qt::LeftButton);
    Procesar();
    EXPECT_EQ(dmp_->FormActivo(), f);
    // As when the focused control goes read-only under the question: the form keeps no focused
    // control and the sub-window takes the focus.
    f->setEnabled(false);
    sub->setFocus(Qt::OtherFocusReason);
    f->setEnabled(true);
    Procesar();
    ASSERT_EQ(QApplication::focusWidget(), sub)
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                        : "none");
    EXPECT_EQ(dmp_->FormActivo(), f);
}

// The engine's messages in the user's words, the column named by its dictionary caption.
TEST_F(RegistrosTest, EngineErrorsAreShownInSpanish) {
    Abrir();
    TQelDB* db = dm_->IBDBProd();
    const std::pair<const char*, const char*> casos[] = {
        {"validation error for column \"SII_FAC_VTA_COBRO\".\"FECHA\", value \"*** null ***\"",
         "Falta el valor del campo 'Fecha': no puede quedar vacío."},
        {"validation error for column \"SII_FAC_VTA\".\"XX\", value \"*** null ***\"",
         "Falta el valor del campo 'XX': no puede quedar vacío."},
        {"violation of PRIMARY or UNIQUE KEY constraint \"PK_SII_FAC_VTA_COBRO\" on table "
         "\"SII_FAC_VTA_COBRO\"\r\nProblematic key value is (\"TIPO_REG\" = 'P', "
         "\"NRO_FACTURA\" = 'T-0001', \"FECHA\" = '2024-03-05')",
         "Ya existe un registro con la misma clave en la tabla 'Cobros de facturas emitidas' (Tipo "
         "reg.: "
         "'P', Nº factura: 'T-0001', Fecha: '2024-03-05')."},
        {"arithmetic exception, numeric overflow, or string truncation\r\nstring right "
         "truncation\r\nexpected length 2, actual 5",
         "Un texto es más largo de lo que admite su campo (admite 2 caracteres y tiene 5)."},
        {"arithmetic exception, numeric overflow, or string truncation\r\nnumeric value is out "
         "of range",
         "Un número es mayor de lo que admite su campo."},
        {"conversion error from string \"abc\"",
         "El valor \"abc\" no es válido para el tipo de su campo."},
        {"exception 3\r\nSII_ERROR\r\nLa factura T-0001 no está confirmada.\r\nAt procedure "
         "'SII_FAC_VTA_DESCONF' line: 12, col: 5",
         "La factura T-0001 no está confirmada."},
        {"lock conflict on no wait transaction\r\nupdate conflicts with concurrent update",
         "Otro usuario está modificando el mismo registro. Vuelva a intentarlo cuando termine."},
        {"Operation violates CHECK constraint CK_SII_FAC_VTA_SN on view or table SII_FAC_VTA",
         "El registro no cumple la condición CK_SII_FAC_VTA_SN de la tabla 'Facturas emitidas'."},
        {"Un texto nuestro.", "Un texto nuestro."},
    };
    for (const auto& [motor, texto] : casos)
        EXPECT_EQ(S(db->TraducirError(QString::fromUtf8(motor))), texto) << motor;
    // A real refusal of the engine, through the program's exception handler.
    ui_->registro.clear();
    try {
        Sql("update SII_FAC_VTA set TIPO_FACT = 'F12345' where NRO_FACTURA = 'T-0001'");
    } catch (...) {
        dmp_->ApplicationException(std::current_exception());
    }
    EXPECT_EQ(S(ui_->registro.join(u'\n')),
              "Error: Un texto es más largo de lo que admite su campo (admite 2 caracteres y "
              "tiene 6).");
}

// Lines typed by key into the empty breakdown of a new invoice: F3 with no cell selected inserts
// a line and puts the cursor in its first editable cell; the typed line is saved with the
// defaults of the cells left empty.
TEST_F(RegistrosTest, F3InAnEmptyLineListInsertsALine) {
    Abrir();
    auto* f = Form<TFormFacturaEmitida>(
        [](QObject* o) -> TQelFormBase* { return new TFormFacturaEmitida(o); });
    ASSERT_NE(f, nullptr);
    Insertar(f);
    Escribir(f, "NRO_FACTURA", "T-0102");
    Escribir(f, "FECHA_EXPEDICION", "14/12/2026");
    Escribir(f, "DESC_OPERACION", "Con lineas");
    Escribir(f, "IMPORTE_TOTAL", "121");
    auto* g = f->findChild<TQelDBGrid*>(QStringLiteral("GridLinGeneral"));
    ASSERT_NE(g, nullptr);
    ClicEnRejilla(g);
    ASSERT_TRUE(Esperar([&] { return f->Cab()->State() == dsBrowse || !ui_->registro.isEmpty(); }));
    ASSERT_EQ(f->Cab()->State(), dsBrowse) << S(ui_->registro.join(u'\n'));
    // The lines follow the saved header once the synchronisation's timer has run.
    ASSERT_TRUE(Sincronizada(f));
    ASSERT_TRUE(f->Lin()->IsEmpty());
    // A click into the empty list once the header is saved.
    ClicEnRejilla(g);
    ASSERT_EQ(QApplication::focusWidget(), g);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
    Procesar();
    ASSERT_TRUE(Esperar([f] { return f->Lin()->State() == dsInsert; }));
    ASSERT_TRUE(Esperar([g] { return FocoEn(g); }));
    QWidget* foco = QApplication::focusWidget();
    ASSERT_NE(foco, nullptr);
    EXPECT_TRUE(foco == g || g->isAncestorOf(foco)) << foco->metaObject()->className();
    TField* campo = g->SelectedField();
    ASSERT_NE(campo, nullptr);
    EXPECT_EQ(S(campo->FieldName()), "TIPO_DESGLOSE");
    EXPECT_FALSE(campo->ReadOnly());

    Celda(g, "NOEX_TIPO_IMPOSITIVO", "21");
    // The header's read-back after a save arms the lines' synchronisation; on a slow machine it
    // runs while the next line is being typed, and the line must stay as typed.
    ASSERT_NE(f->TimerSinc(0), nullptr);
    f->TimerSinc(0)->start(0);
    Procesar();
    ASSERT_EQ(f->Lin()->State(), dsInsert);
    Celda(g, "BASE_IMPONIBLE", "100");
    Celda(g, "NOEX_CUOTA_REPERCUTIDA", "21");
    // Leaving the new line for the header saves it.
    QTest::mouseClick(Edit(f, "NRO_FACTURA"), Qt::LeftButton);
    Procesar();
    Esperar([&] { return f->Lin()->State() == dsBrowse || !ui_->registro.isEmpty(); });
    EXPECT_TRUE(ui_->registro.isEmpty()) << S(ui_->registro.join(u'\n'));
    EXPECT_EQ(
        Filas("select TIPO_REG, IMPUESTO, CLAVE_REGIMEN, NOEX_TIPO_IMPOSITIVO, BASE_IMPONIBLE, "
              "NOEX_CUOTA_REPERCUTIDA from "
              "SII_FAC_VTA_DGL where NRO_FACTURA = 'T-0102' and NRO_LINEA > 0"),
        "P|01|null|21|100|21");
}

// A line typed across its cells with Tab, as a user types it, is saved once and whole when the
// user leaves it: moving among its cells stores nothing (a recipient needs its name and its NIF,
// which later cells hold; the breakdown here is given a required column in its last cell, so any
// half line stored on the way would have been refused). A line refused when left stays with what
// was typed, the message naming the field; once mended it is saved as typed.
TEST_F(RegistrosTest, ALineIsSavedWholeWhenTheUserLeavesItNotCellByCell) {
    Sql(QStringLiteral("alter table SII_FAC_VTA_DGL add constraint CK_PRUEBA_CUOTA check "
                       "(NOEX_CUOTA_REPERCUTIDA is not null)"));
    struct Caso {
        const char* lista; // the page of the line lists
        const char* rejilla;
        std::vector<std::pair<const char*, const char*>> celdas; // in the grid's order
        const char* sql;
        const char* fila;
    };
    const Caso casos[] = {
        {"Desglose",
         "GridLinGeneral",
         {{"BASE_IMPONIBLE", "100"},
          {"NOEX_TIPO_IMPOSITIVO", "21"},
          {"NOEX_CUOTA_REPERCUTIDA", "21"}},
         "select BASE_IMPONIBLE, NOEX_TIPO_IMPOSITIVO, NOEX_CUOTA_REPERCUTIDA, IMPUESTO from "
         "SII_FAC_VTA_DGL where NRO_FACTURA = 'T-0104'",
         "100|21|21|01"},
        {"Destinatarios",
         "GridLinDestinatario",
         {{"RAZON_SOCIAL", "Segundo Cliente, S.L."}, {"NIF", "B12345674"}},
         "select RAZON_SOCIAL, NIF from SII_FAC_VTA_DESTINATARIO where NRO_FACTURA = 'T-0104'",
         "Segundo Cliente, S.L.|B12345674"},
    };
    Abrir();
    auto* f = Form<TFormFacturaEmitida>(
        [](QObject* o) -> TQelFormBase* { return new TFormFacturaEmitida(o); });
    ASSERT_NE(f, nullptr);
    Insertar(f);
    Escribir(f, "NRO_FACTURA", "T-0104");
    Escribir(f, "FECHA_EXPEDICION", "14/12/2026");
    Escribir(f, "DESC_OPERACION", "Lineas enteras");
    auto* general = f->findChild<TQelDBGrid*>(QStringLiteral("GridLinGeneral"));
    ASSERT_NE(general, nullptr);
    ClicEnRejilla(general);
    ASSERT_TRUE(Esperar([&] { return f->Cab()->State() == dsBrowse || !ui_->registro.isEmpty(); }));
    ASSERT_EQ(f->Cab()->State(), dsBrowse) << S(ui_->registro.join(u'\n'));
    ASSERT_TRUE(Sincronizada(f));

    // F3 in the list, then from the line's first cell to its last by Tab, typing the cells named.
    auto teclear = [&](TQelDBGrid* g, const Caso& c) {
        ClicEnRejilla(g);
        ASSERT_TRUE(FocoEn(g));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
        Procesar();
        TDataSet* ds = g->DataSet();
        ASSERT_TRUE(Esperar([ds] { return ds->State() == dsInsert; }));
        size_t siguiente = 0;
        for (int paso = 0; paso < g->ColumnCount() && siguiente < c.celdas.size(); ++paso) {
            TField* campo = g->SelectedField();
            ASSERT_NE(campo, nullptr);
            if (campo->FieldName() == QLatin1String(c.celdas[siguiente].first)) {
                Teclear(QString::fromUtf8(c.celdas[siguiente].second));
                ++siguiente;
            }
            if (siguiente == c.celdas.size())
                break;
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            Procesar();
            ASSERT_TRUE(ui_->registro.isEmpty())
                << "Tab after " << S(campo->FieldName()) << ": " << S(ui_->registro.join(u'\n'));
            ASSERT_EQ(ds->State(), dsInsert) << "Tab after " << S(campo->FieldName());
        }
        ASSERT_EQ(siguiente, c.celdas.size()) << "the grid's cells in another order";
    };

    for (const Caso& c : casos) {
        SCOPED_TRACE(c.lista);
        for (int i = 0; i < f->PCLin()->count(); ++i)
            if (f->PCLin()->tabText(i) == QLatin1String(c.lista))
                QTest::mouseClick(f->PCLin()->tabBar(), Qt::LeftButton, {},
                                  f->PCLin()->tabBar()->tabRect(i).center());
        Procesar();
        auto* g = f->findChild<TQelDBGrid*>(QLatin1String(c.rejilla));
        ASSERT_NE(g, nullptr);
        ASSERT_TRUE(g->isVisible());
        teclear(g, c);
        EXPECT_EQ(Filas(QString::fromUtf8(c.sql)), "") << "nothing stored while in the line";
        // Leaving the line for the header saves it.
        QTest::mouseClick(Edit(f, "DESC_OPERACION"), Qt::LeftButton);
        Procesar();
        Esperar([&] { return g->DataSet()->State() == dsBrowse || !ui_->registro.isEmpty(); });
        EXPECT_TRUE(ui_->registro.isEmpty()) << S(ui_->registro.join(u'\n'));
        EXPECT_EQ(g->DataSet()->State(), dsBrowse);
        EXPECT_EQ(Filas(QString::fromUtf8(c.sql)), c.fila);
    }

    // A recipient without its name: refused when left, kept with its NIF, saved once mended.
    auto* g = f->findChild<TQelDBGrid*>(QStringLiteral("GridLinDestinatario"));
    ASSERT_NE(g, nullptr);
    teclear(g, {"Destinatarios", "GridLinDestinatario", {{"NIF", "A58818501"}}, "", ""});
    ui_->registro.clear();
    QTest::mouseClick(Edit(f, "DESC_OPERACION"), Qt::LeftButton);
    Procesar();
    Esperar([&] { return !ui_->registro.isEmpty(); });
    EXPECT_EQ(S(ui_->registro.join(u'\n')),
              S(QString::fromUtf8(
                  "Error: Falta el valor del campo 'Razón social': no puede quedar vacío.")));
    EXPECT_EQ(g->DataSet()->State(), dsInsert) << "nothing typed is lost";
    EXPECT_EQ(S(Texto(g->DataSet(), "NIF")), "A58818501");
    EXPECT_TRUE(Esperar([g] { return FocoEn(g); })) << "the focus is back on the line";
    ui_->registro.clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    Procesar();
    ASSERT_NE(g->SelectedField(), nullptr);
    ASSERT_EQ(S(g->SelectedField()->FieldName()), "RAZON_SOCIAL");
    Teclear(QStringLiteral("Tercer Cliente, S.A."));
    QTest::mouseClick(Edit(f, "DESC_OPERACION"), Qt::LeftButton);
    Procesar();
    Esperar([&] { return g->DataSet()->State() == dsBrowse || !ui_->registro.isEmpty(); });
    EXPECT_TRUE(ui_->registro.isEmpty()) << S(ui_->registro.join(u'\n'));
    EXPECT_EQ(Filas("select RAZON_SOCIAL, NIF from SII_FAC_VTA_DESTINATARIO where NRO_FACTURA = "
                    "'T-0104' order by RAZON_SOCIAL"),
              "Segundo Cliente, S.L.|B12345674;Tercer Cliente, S.A.|A58818501");
}

// A received invoice typed through its form field by field, its supplier on its own tab and a
// line of its breakdown typed into the empty list after F3: both saved as typed, with the
// database's defaults for the rest.
TEST_F(RegistrosTest, AReceivedInvoiceIsTypedAndSaved) {
    Abrir();
    auto* f = Form<TFormFacturaRecibida>(
        [](QObject* o) -> TQelFormBase* { return new TFormFacturaRecibida(o); });
    ASSERT_NE(f, nullptr);
    Insertar(f);
    Escribir(f, "NRO_FACTURA", "FR-2026-050");
    Escribir(f, "NRO_FACTURA_EMISOR", "A-77");
    Escribir(f, "FECHA_EXPEDICION", "10/12/2026");
    Escribir(f, "DESC_OPERACION", QString::fromUtf8("Compra de material de oficina"));
    Escribir(f, "IMPORTE_TOTAL", "242");
    Escribir(f, "CP_NIF", "B12345674");
    Escribir(f, "CP_RAZON_SOCIAL", QString::fromUtf8("Papeleria Norte, S.L."));
    EXPECT_EQ(f->Cab()->State(), dsInsert);
    EXPECT_EQ(Filas("select count(*) from SII_FAC_COM where NRO_FACTURA = 'FR-2026-050'"), "0");

    auto* g = f->findChild<TQelDBGrid*>(QStringLiteral("GridLinGeneral"));
    ASSERT_NE(g, nullptr);
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    Procesar();
    ASSERT_TRUE(ui_->registro.isEmpty()) << S(ui_->registro.join(u'\n'));
    ASSERT_EQ(f->Cab()->State(), dsBrowse);
    ASSERT_TRUE(Sincronizada(f));
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    Procesar();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
    Procesar();
    ASSERT_EQ(f->Lin()->State(), dsInsert);
    Celda(g, "BASE_IMPONIBLE", "200");
    Celda(g, "TIPO_IMPOSITIVO", "21");
    Celda(g, "CUOTA_SOPORTADA", "42");
    QTest::mouseClick(Edit(f, "DESC_OPERACION"), Qt::LeftButton);
    Procesar();
    EXPECT_TRUE(ui_->registro.isEmpty()) << S(ui_->registro.join(u'\n'));
    EXPECT_EQ(Filas("select TIPO_REG, NRO_FACTURA_EMISOR, FECHA_EXPEDICION, DESC_OPERACION, "
                    "IMPORTE_TOTAL, CP_NIF, CP_RAZON_SOCIAL, TIPO_FACTURA, CONFIRMADO from "
                    "SII_FAC_COM where NRO_FACTURA = 'FR-2026-050'"),
              S(QString::fromUtf8("P|A-77|10/12/2026|Compra de material de oficina|242|B12345674|"
                                  "Papeleria Norte, S.L.|F1|N")));
    EXPECT_EQ(Filas("select TIPO_DESGLOSE, BASE_IMPONIBLE, TIPO_IMPOSITIVO, CUOTA_SOPORTADA from "
                    "SII_FAC_COM_DGL where NRO_FACTURA = 'FR-2026-050'"),
              "S1|200|21|42");
}

// F11 in a field of the invoice runs Registro > Confirmar, which asks first (the key reached no
// item of the form's own menu).
TEST_F(RegistrosTest, F11InAFieldAsksToConfirmTheInvoice) {
    Abrir();
    auto* f = Factura("T-0003");
    ASSERT_NE(f, nullptr);
    Procesar();
    QTest::mouseClick(Edit(f, "NRO_FACTURA"), Qt::LeftButton);
    Procesar();
    ui_->respuestas = {false};
    ui_->registro.clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F11);
    Procesar();
    ASSERT_FALSE(ui_->registro.isEmpty());
    EXPECT_TRUE(ui_->registro.first().startsWith(
        QString::fromUtf8("Pregunta: ¿Confirmar la factura T-0003?")))
        << S(ui_->registro.join(u'\n'));
    EXPECT_EQ(Filas("select CONFIRMADO from SII_FAC_VTA where NRO_FACTURA = 'T-0003'"), "N");
}

// The header's totals follow its breakdown in the window: after each line is saved (or deleted
// with F4) the Fiscalidad page shows the totals the database computed from the lines, and a later
// save of the header does not write the old totals back.
TEST_F(RegistrosTest, TheHeaderShowsTheTotalsOfItsLinesAfterEachLineIsSaved) {
    Abrir();
    auto* f = Form<TFormFacturaEmitida>(
        [](QObject* o) -> TQelFormBase* { return new TFormFacturaEmitida(o); });
    ASSERT_NE(f, nullptr);
    Insertar(f);
    Escribir(f, "NRO_FACTURA", "T-0103");
    Escribir(f, "FECHA_EXPEDICION", "14/12/2026");
    Escribir(f, "DESC_OPERACION", "Totales");
    auto* g = f->findChild<TQelDBGrid*>(QStringLiteral("GridLinGeneral"));
    ASSERT_NE(g, nullptr);
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    Procesar();
    ASSERT_EQ(f->Cab()->State(), dsBrowse) << S(ui_->registro.join(u'\n'));
    ASSERT_TRUE(Sincronizada(f));
    const char* totales = "select BASE_IMPONIBLE, CUOTA_IVA, CUOTA_TOTAL, IMPORTE_TOTAL from "
                          "SII_FAC_VTA where NRO_FACTURA = 'T-0103'";
    ASSERT_EQ(Filas(totales), "0|0|0|0");
    // What the header's fields show, in the same order.
    auto enVentana = [&] {
        QStringList v;
        for (const char* c : {"BASE_IMPONIBLE", "CUOTA_IVA", "CUOTA_TOTAL", "IMPORTE_TOTAL"})
            v << (Edit(f, c) ? Edit(f, c)->text() : QString());
        return S(v.join(u'|'));
    };

    struct Linea {
        const char* base;
        const char* tipo;
        const char* cuota;
        const char* filas;
        const char* ventana;
    };
    const Linea lineas[] = {{"100", "21", "21", "100|21|21|121", "100,00|21,00|21,00|121,00"},
                            {"50", "10", "5", "150|26|26|176", "150,00|26,00|26,00|176,00"}};
    for (const Linea& l : lineas) {
        SCOPED_TRACE(l.base);
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        Procesar();
        QWidget* foco = QApplication::focusWidget();
        ASSERT_TRUE(foco == g || g->isAncestorOf(foco));
        QTest::keyClick(foco, Qt::Key_F3);

        Procesar();
        ASSERT_EQ(f->Lin()->State(), dsInsert);
        Celda(g, "NOEX_TIPO_IMPOSITIVO", QLatin1String(l.tipo));
        Celda(g, "BASE_IMPONIBLE", QLatin1String(l.base));
        Celda(g, "NOEX_CUOTA_REPERCUTIDA", QLatin1String(l.cuota));
        // Leaving the line for the header saves it.
        QTest::mouseClick(Edit(f, "NRO_FACTURA"), Qt::LeftButton);
        Procesar();
        ASSERT_TRUE(ui_->registro.isEmpty()) << S(ui_->registro.join(u'\n'));
        EXPECT_EQ(Filas(totales), l.filas);
        EXPECT_EQ(enVentana(), l.ventana);
        EXPECT_EQ(f->Cab()->State(), dsBrowse);
    }

    // F3 in a list with lines stored no empty line of its own.
    EXPECT_EQ(Filas("select count(*) from SII_FAC_VTA_DGL where NRO_FACTURA = 'T-0103'"), "2");

    // A change of the header saved afterwards keeps the computed totals.
    Escribir(f, "DESC_OPERACION", "Totales revisados");
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    Procesar();
    ASSERT_TRUE(ui_->registro.isEmpty()) << S(ui_->registro.join(u'\n'));
    EXPECT_EQ(Filas("select DESC_OPERACION from SII_FAC_VTA where NRO_FACTURA = 'T-0103'"),
              "Totales revisados");
    EXPECT_EQ(Filas(totales), "150|26|26|176");

    // F4 on the second line deletes it after the question: the totals are the first line's.
    ASSERT_TRUE(Sincronizada(f));
    for (int fila = 0; fila < 2 && Texto(f->Lin(), "BASE_IMPONIBLE") != QLatin1String("50");
         ++fila) {
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {},
                          g->visualRect(g->model()->index(fila, 3)).center());
        Procesar();
    }
    ASSERT_EQ(S(Texto(f->Lin(), "BASE_IMPONIBLE")), "50");
    ui_->respuestas = {true};
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F4);
    Procesar();
    EXPECT_EQ(Filas("select count(*) from SII_FAC_VTA_DGL where NRO_FACTURA = 'T-0103'"), "1");
    EXPECT_EQ(Filas(totales), "100|21|21|121");
    EXPECT_EQ(enVentana(), "100,00|21,00|21,00|121,00");
}

// A sheet of one month takes and confirms the documents of that month only: the demo's drafts of
// March 2024 stay drafts (a sheet for December used to list and chain every draft of the
// environment). F10 computes the sheet typed into the form; F11 asks first, naming the sheet,
// how many records it lists and the drafts that confirming chains for good.
TEST_F(RegistrosTest, ASheetConfirmsOnlyTheDocumentsOfItsPeriodAndNamesThemFirst) {
    for (const char* n : {"N-0002", "N-0003"})
        Sql(QStringLiteral("insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, "
                           "FECHA_EXPEDICION, SERIE_FACTURA, NUM_FACTURA, DESC_OPERACION, "
                           "CP_RAZON_SOCIAL, CP_NIF, IMPORTE_TOTAL) values ('P', '%1', 'VIV240', "
                           "'2026-12-14', 'N', '%2', 'Borrador de diciembre', 'Cliente', "
                           "'B95123451', 121)")
                .arg(QLatin1String(n), QLatin1String(n + 2)));
    const char* borradores2024 = "select count(*) from SII_FAC_VTA where CONFIRMADO = 'N' and "
                                 "FECHA_EXPEDICION < '2025-01-01' and COD_ENTORNO = 'VIV240'";
    const std::string antes = Filas(borradores2024);
    ASSERT_NE(antes, "0");
    Abrir();
    auto* f = Form<TFormEnvio>([](QObject* o) -> TQelFormBase* { return new TFormEnvio(o); });
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Sincronizada(f));
    QTest::mouseClick(Edit(f, "NOMBRE"), Qt::LeftButton);
    Procesar();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
    Procesar();
    // The new sheet is stored at once (its key comes from the database), then typed into.
    ASSERT_TRUE(Sincronizada(f));
    ASSERT_TRUE(ui_->registro.isEmpty()) << S(ui_->registro.join(u'\n'));
    Escribir(f, "NOMBRE", "Diciembre");
    Escribir(f, "PERIODO_IMPOSITIVO_ANO", "2026");
    Escribir(f, "PERIODO_IMPOSITIVO_MES", "12");
    // Leaving the header for its lines saves it.
    QTest::mouseClick(f->GridLibro(0), Qt::LeftButton, {}, QPoint(5, 5));
    Procesar();
    ASSERT_EQ(f->Cab()->State(), dsBrowse) << S(ui_->registro.join(u'\n'));
    ASSERT_TRUE(Sincronizada(f));
    const QString id = Texto(f->Cab(), "ID");
    ASSERT_FALSE(id.isEmpty());

    QTest::mouseClick(Edit(f, "NOMBRE"), Qt::LeftButton);
    Procesar();
    ui_->registro.clear();
    ui_->respuestas = {true};
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10);
    ASSERT_TRUE(Sincronizada(f));
    ASSERT_TRUE(ui_->registro.value(0).startsWith(QString::fromUtf8("Pregunta: ¿Calcular")))
        << S(ui_->registro.join(u'\n'));
    EXPECT_EQ(Filas("select NRO_FAC_VTA from SII_ENVIO where ID = " + id + " order by NRO_LINEA"),
              "N-0002;N-0003");

    // "No" confirms nothing; the question says what "yes" would do.
    ui_->registro.clear();
    ui_->respuestas = {false};
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F11);
    Procesar();
    EXPECT_EQ(S(ui_->registro.join(u'\n')),
              S(QString::fromUtf8("Pregunta: ¿Confirmar los documentos no confirmados de la "
                                  "hoja %1 \"Diciembre\" (periodo 12/2026)?\r\nLa hoja lista 2 "
                                  "registros; se confirman los 2 documentos sin confirmar: "
                                  "N-0002, N-0003.")
                    .arg(id)));
    EXPECT_EQ(Filas("select count(*) from SII_FAC_VTA where CONFIRMADO = 'S'"), "0");

    ui_->registro.clear();
    ui_->respuestas = {true};
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F11);
    ASSERT_TRUE(Sincronizada(f));
    EXPECT_EQ(S(ui_->registro.value(1)),
              "Mensaje: De un total de 2 registros se han\r\nconfirmado 2 registros");
    EXPECT_EQ(Filas("select NRO_FACTURA, TBAI_NRO from SII_FAC_VTA where CONFIRMADO = 'S' order "
                    "by TBAI_NRO"),
              "N-0002|1;N-0003|2");
    EXPECT_EQ(Filas(borradores2024), antes) << "no draft of another period is chained";
}

// A line's tax follows its base and rate as they are typed (1000 at 21 % is 210), and once the
// line is saved the header's VAT and total are its lines', in the issued and in the received
// invoice alike; "Detalle fact. recibidas" reads the received invoice's.
TEST_F(RegistrosTest, ALinesTaxIsComputedAndTheHeaderCarriesItsLinesVat) {
    struct Caso {
        const char* nombre;
        Fabrica fabrica;
        std::vector<std::pair<const char*, const char*>> cabecera;
        const char* base;
        const char* tipo;
        std::vector<std::pair<const char*, const char*>> calculados; // the line's, as computed
        const char* totales;                                         // the header's, stored
        const char* fila;
        std::vector<const char*> enVentana; // the header's fields shown
        const char* ventana;
    };
    const Caso casos[] = {
        {"emitida",
         [](QObject* o) -> TQelFormBase* { return new TFormFacturaEmitida(o); },
         {{"NRO_FACTURA", "T-0110"},
          {"FECHA_EXPEDICION", "14/12/2026"},
          {"DESC_OPERACION", "Venta con IVA"}},
         "BASE_IMPONIBLE",
         "NOEX_TIPO_IMPOSITIVO",
         {{"NOEX_CUOTA_REPERCUTIDA", "210"}},
         "select BASE_IMPONIBLE, CUOTA_IVA, CUOTA_TOTAL, IMPORTE_TOTAL from SII_FAC_VTA where "
         "NRO_FACTURA = 'T-0110'",
         "1000|210|210|1210",
         {"BASE_IMPONIBLE", "CUOTA_IVA", "IMPORTE_TOTAL"},
         "1000,00|210,00|1210,00"},
        {"recibida",
         [](QObject* o) -> TQelFormBase* { return new TFormFacturaRecibida(o); },
         {{"NRO_FACTURA", "FR-0110"},
          {"NRO_FACTURA_EMISOR", "A-78"},
          {"FECHA_EXPEDICION", "10/12/2026"},
          {"DESC_OPERACION", "Compra con IVA"},
          {"CP_NIF", "B12345674"},
          {"CP_RAZON_SOCIAL", "Papeleria Norte, S.L."}},
         "BASE_IMPONIBLE",
         "TIPO_IMPOSITIVO",
         {{"CUOTA_SOPORTADA", "210"}, {"CUOTA_DEDUCIBLE", "210"}},
         "select BASE_IMPONIBLE, TIPO_IMPOSITIVO, CUOTA_SOPORTADA, IMPORTE_TOTAL from SII_FAC_COM "
         "where NRO_FACTURA = 'FR-0110'",
         "1000|21|210|1210",
         {"BASE_IMPONIBLE", "CUOTA_SOPORTADA", "IMPORTE_TOTAL"},
         "1000,00|210,00|1210,00"},
    };
    Abrir();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        auto* f = Form<TFormCabLinDet>(c.fabrica);
        ASSERT_NE(f, nullptr);
        Insertar(f);
        for (const auto& [campo, texto] : c.cabecera)
            Escribir(f, campo, QString::fromUtf8(texto));
        auto* g = f->findChild<TQelDBGrid*>(QStringLiteral("GridLinGeneral"));
        ASSERT_NE(g, nullptr);
        NuevaLinea(f, g);
        if (HasFatalFailure())
            return;
        Celda(g, c.base, "1000");
        Celda(g, c.tipo, "21");
        for (const auto& [campo, valor] : c.calculados)
            EXPECT_EQ(S(Texto(f->Lin(), campo)), valor) << campo;
        // Leaving the line for the header saves it; the header then shows its lines' VAT.
        QTest::mouseClick(Edit(f, "DESC_OPERACION"), Qt::LeftButton);
        Procesar();
        EXPECT_TRUE(ui_->registro.isEmpty()) << S(ui_->registro.join(u'\n'));
        EXPECT_EQ(Filas(QString::fromUtf8(c.totales)), c.fila);
        QStringList v;
        for (const char* campo : c.enVentana)
            v << (Edit(f, campo) ? Edit(f, campo)->text() : QString());
        EXPECT_EQ(S(v.join(u'|')), c.ventana);
        Captura(f->Ventana(), (std::string("iva_") + c.nombre + ".png").c_str());
        delete f->Ventana();
        Procesar();
    }
    EXPECT_EQ(Filas("select S_TIPO_IMPOSITIVO, S_BASE_IMPONIBLE, S_CUOTA_SOPORTADA, "
                    "S_IMPORTE_TOTAL from SII_FAC_COM_INF_DET('P', null, null, null) where "
                    "S_NRO_FACTURA = 'FR-0110'"),
              "21|1000|210|1210");
}

// A Spanish NIF with a wrong check character is refused as it is typed, saying why and what it
// would be; a foreign identifier is not checked as a Spanish one; an invoice that holds a wrong
// NIF anyway is not confirmed (its record, once signed, could not be mended).
TEST_F(RegistrosTest, AWrongSpanishNifIsRefusedBeforeItIsKeptOrConfirmed) {
    struct Caso {
        const char* nombre;
        Fabrica fabrica;
        const char* nif;
        const char* error; // empty: accepted
    };
    const char* mal = "Error: El NIF B95123453 no es válido: su carácter de control no "
                      "corresponde (sería B95123451).";
    const Caso casos[] = {
        {"emitida", [](QObject* o) -> TQelFormBase* { return new TFormFacturaEmitida(o); },
         "B95123453", mal},
        {"emitida", [](QObject* o) -> TQelFormBase* { return new TFormFacturaEmitida(o); },
         "FR1234567", ""},
        {"emitida", [](QObject* o) -> TQelFormBase* { return new TFormFacturaEmitida(o); },
         "B95123451", ""},
        {"recibida", [](QObject* o) -> TQelFormBase* { return new TFormFacturaRecibida(o); },
         "B95123453", mal},
        {"recibida", [](QObject* o) -> TQelFormBase* { return new TFormFacturaRecibida(o); },
         "PT5012345", ""},
    };
    // The NIF is typed into a received invoice not sent yet: a sent one takes no typing.
    Sql("update SII_FAC_COM set ENVIADO = 'N' where TIPO_REG = 'P'");
    Abrir();
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.nombre) + " " + c.nif);
        auto* f = Form<TFormCabLinDet>(c.fabrica);
        ASSERT_NE(f, nullptr);
        ui_->registro.clear();
        Escribir(f, "CP_NIF", QLatin1String(c.nif));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        Procesar();
        EXPECT_EQ(S(ui_->registro.join(u'\n')), S(QString::fromUtf8(c.error)));
        if (*c.error)
            EXPECT_NE(S(Texto(f->Cab(), "CP_NIF")), c.nif);
        else
            EXPECT_EQ(S(Texto(f->Cab(), "CP_NIF")), c.nif);
        if (f->Cab()->State() != dsBrowse)
            f->Cab()->Cancel();
        delete f->Ventana();
        Procesar();
    }

    Sql("update SII_FAC_VTA set CP_NIF = 'B95123453' where NRO_FACTURA = 'T-0003'");
    auto* f = Form<TFormFacturaEmitida>(
        [](QObject* o) -> TQelFormBase* { return new TFormFacturaEmitida(o); });
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->Cab()->Locate(QStringLiteral("NRO_FACTURA"), Variant(QStringLiteral("T-0003"))));
    ASSERT_TRUE(Sincronizada(f));
    QTest::mouseClick(Edit(f, "NRO_FACTURA"), Qt::LeftButton);
    Procesar();
    ui_->registro.clear();
    ui_->respuestas = {true};
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F11);
    Procesar();
    EXPECT_TRUE(ui_->registro.join(u'\n').contains(QString::fromUtf8(
        "No se puede confirmar la factura T-0003. El NIF B95123453 no es válido")))
        << S(ui_->registro.join(u'\n'));
    EXPECT_EQ(Filas("select CONFIRMADO, TBAI_NRO from SII_FAC_VTA where NRO_FACTURA = 'T-0003'"),
              "N|null");
}

} // namespace

// A new collection being typed is never saved nor lost behind the user's back: "Lista" and
// "Anterior" leave it as moving to another record does (saved); closing the window asks whether
// to save it, and a record with nothing typed goes without a question.
TEST_F(RegistrosTest, LeavingOrClosingANewRecordSavesItOnlyAsTheUserSays) {
    struct Caso {
        const char* nombre;
        bool teclear;                // something typed after F3
        std::deque<bool> respuestas; // to the questions asked
        std::function<void(TFormCabLinDet*)> orden;
        const char* pregunta; // the question asked, or none
        const char* guardado; // the collection stored afterwards
        bool cerrado;         // the window is gone
    };
    const auto tecla = [](Qt::Key k) {
        return [k](TFormCabLinDet*) { QTest::keyClick(QApplication::focusWidget(), k); };
    };
    const char* const pregunta = "Pregunta: ¿Quiere guardar los cambios?";
    const Caso casos[] = {
        {"Lista (F5)", true, {}, tecla(Qt::Key_F5), nullptr, "50", false},
        {"Lista (tool bar)",
         true,
         {},
         [](TFormCabLinDet* f) { f->Item(QStringLiteral("Lista1"))->trigger(); },
         nullptr,
         "50",
         false},
        {"Anterior (PgUp)", true, {}, tecla(Qt::Key_PageUp), nullptr, "50", false},
        {"closed, saved",
         true,
         {true},
         [](TFormCabLinDet* f) { f->Ventana()->close(); },
         pregunta,
         "50",
         true},
        {"closed, not saved",
         true,
         {false},
         [](TFormCabLinDet* f) { f->Ventana()->close(); },
         pregunta,
         "",
         true},
        {"Archivo > Cerrar, not saved",
         true,
         {false},
         [](TFormCabLinDet* f) { f->Item(QStringLiteral("Cerrar1"))->trigger(); },
         pregunta,
         "",
         true},
        {"closed with nothing typed",
         false,
         {},
         [](TFormCabLinDet* f) { f->Ventana()->close(); },
         nullptr,
         "",
         true},
    };
    const QString guardado = QStringLiteral(
        "select IMPORTE from SII_FAC_VTA_COBRO where NRO_FACTURA = 'T-0002' and FECHA = "
        "'2026-12-14'");
    Abrir();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        auto* f =
            Form<TFormCabLinDet>([](QObject* o) -> TQelFormBase* { return new TFormCobros(o); });
        ASSERT_NE(f, nullptr);
        QPointer<TFormCabLinDet> vivo(f);
        Insertar(f);
        if (c.teclear) {
            Escribir(f, "NRO_FACTURA", QStringLiteral("T-0002"));
            Escribir(f, "FECHA", QStringLiteral("14/12/2026"));
            Escribir(f, "IMPORTE", QStringLiteral("50,00"));
        }
        ui_->registro.clear();
        ui_->respuestas = c.respuestas;
        c.orden(f);
        Procesar();
        EXPECT_EQ(S(ui_->registro.join(u'\n')),
                  c.pregunta ? S(QString::fromUtf8(c.pregunta)) : std::string());
        EXPECT_EQ(Filas(guardado), c.guardado);
        EXPECT_EQ(Esperar([&] { return vivo.isNull(); }, c.cerrado ? 10000 : 0), c.cerrado);
        if (vivo) {
            EXPECT_EQ(f->Cab()->State(), dsBrowse);
            delete f->Ventana();
            Procesar();
        }
        Sql(QStringLiteral("delete from SII_FAC_VTA_COBRO where NRO_FACTURA = 'T-0002' and FECHA "
                           "= '2026-12-14'"));
    }
}

namespace {

// A new invoice typed from another one: before it is saved its breakdown shows none of the
// invoice it was typed from (which the user could take for its own and change).
TEST_F(RegistrosTest, ANewInvoiceShowsNoLinesOfTheOneItWasTypedFrom) {
    Abrir();
    auto* f = Factura("T-0001");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Sincronizada(f));
    ASSERT_FALSE(f->Lin()->IsEmpty()) << "T-0001 has its breakdown";
    Insertar(f);
    EXPECT_TRUE(Esperar([f] { return f->Lin()->Active() && f->Lin()->IsEmpty(); }));
    EXPECT_EQ(f->Cab()->State(), dsInsert);
}

// A new record typed while the first one is shown and saved by "Lista" (F5) takes the place a
// re-read of the list gives it, the cursor on it and every other record still listed (it stayed
// in front of the one it was typed from until the window was reopened).
TEST_F(RegistrosTest, ASavedNewRecordTakesItsPlaceInTheList) {
    struct Caso {
        const char* nombre;
        Fabrica fabrica;
        std::vector<std::pair<const char*, const char*>> campos;
        std::vector<const char*> clave; // the columns that tell the rows apart
        const char* fila;               // the new row's
        const char* lista;              // the re-read of its list: `clave`, in the list's order
    };
    const Caso casos[] = {
        {"factura",
         [](QObject* o) -> TQelFormBase* { return new TFormFacturaEmitida(o); },
         {{"NRO_FACTURA", "T-0100"},
          {"FECHA_EXPEDICION", "14/12/2026"},
          {"DESC_OPERACION", "Venta de prueba"},
          {"COD_ENTORNO", "VIV240"}},
         {"NRO_FACTURA"},
         "T-0100",
         "select NRO_FACTURA from SII_FAC_VTA where TIPO_REG = (select TIPO_REG from SII_FAC_VTA "
         "where NRO_FACTURA = 'T-0100')"},
        {"cobro",
         [](QObject* o) -> TQelFormBase* { return new TFormCobros(o); },
         {{"NRO_FACTURA", "T-0002"}, {"FECHA", "14/12/2026"}, {"IMPORTE", "50,00"}},
         {"NRO_FACTURA", "FECHA"},
         "T-0002|14/12/2026",
         "select NRO_FACTURA, FECHA from SII_FAC_VTA_COBRO where TIPO_REG = (select TIPO_REG from "
         "SII_FAC_VTA_COBRO where NRO_FACTURA = 'T-0002' and FECHA = '2026-12-14')"},
    };
    Abrir();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        auto* f = Form<TFormCabLinDet>(c.fabrica);
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(Sincronizada(f));
        ASSERT_EQ(f->Cab()->RecNo(), 1) << "typed from the first record";
        Insertar(f);
        for (const auto& [campo, valor] : c.campos)
            Escribir(f, campo, QString::fromUtf8(valor));
        ui_->registro.clear();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
        Procesar();
        ASSERT_TRUE(ui_->registro.isEmpty()) << S(ui_->registro.join(u'\n'));
        ASSERT_EQ(f->Cab()->State(), dsBrowse);

        const QStringList releida =
            QString::fromStdString(Filas(QString::fromUtf8(c.lista))).split(u';');
        ASSERT_TRUE(releida.contains(QString::fromUtf8(c.fila)));
        const auto actual = [&] {
            QStringList columnas;
            for (const char* col : c.clave)
                columnas << Texto(f->Cab(), col);
            return columnas.join(u'|');
        };
        EXPECT_EQ(actual(), QString::fromUtf8(c.fila)) << "the cursor stays on the new record";
        EXPECT_EQ(f->Cab()->RecNo(), releida.indexOf(QString::fromUtf8(c.fila)) + 1);
        QStringList lista;
        f->Cab()->DisableControls();
        for (f->Cab()->First(); !f->Cab()->Eof(); f->Cab()->Next())
            lista << actual();
        f->Cab()->EnableControls();
        EXPECT_EQ(lista, releida);
        delete f->Ventana();
        Procesar();
    }
}

// A Spanish NIF with a wrong check character is refused as the header's is, wherever else it is
// typed: a further recipient of an invoice and the holder of an environment; a foreign
// identifier, in its own columns, is not read as a Spanish one.
TEST_F(RegistrosTest, AWrongSpanishNifIsRefusedInTheRecipientsAndTheEnvironment) {
    struct Caso {
        const char* donde;
        const char* campo;
        const char* valor;
        const char* error; // empty: accepted
    };
    const char* mal = "Error: El NIF B95123453 no es válido: su carácter de control no "
                      "corresponde (sería B95123451).";
    const Caso casos[] = {
        {"destinatario", "NIF", "B95123453", mal},    {"destinatario", "NIF", "B95123451", ""},
        {"destinatario", "OTRO_ID", "FR1234567", ""}, {"entorno", "TITULAR_NIF", "B95123453", mal},
        {"entorno", "TITULAR_NIF", "B95123451", ""},
    };
    Abrir();
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.donde) + " " + c.campo + " " + c.valor);
        TDataSet* ds = nullptr;
        TQelFormBase* ventana = nullptr;
        ui_->registro.clear();
        if (std::string(c.donde) == "entorno") {
            auto* e = qobject_cast<TFormEntorno*>(AbrirFormulario(
                ventana_.data(), [](QObject* o) -> TQelFormBase* { return new TFormEntorno(o); }, 0,
                QStringLiteral("CODIGO=VIV240")));
            ASSERT_NE(e, nullptr);
            Procesar();
            ASSERT_TRUE(e->Cab()->Active());
            ventana = e;
            ds = e->Cab();
            Escribir(e, c.campo, QLatin1String(c.valor));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            Procesar();
        } else {
            auto* f = Factura("T-0001");
            ASSERT_NE(f, nullptr);
            ASSERT_TRUE(Sincronizada(f));
            ventana = f;
            for (int i = 0; i < f->PCLin()->count(); ++i)
                if (f->PCLin()->tabText(i) == QLatin1String("Destinatarios"))
                    QTest::mouseClick(f->PCLin()->tabBar(), Qt::LeftButton, {},
                                      f->PCLin()->tabBar()->tabRect(i).center());
            Procesar();
            auto* g = f->findChild<TQelDBGrid*>(QStringLiteral("GridLinDestinatario"));
            ASSERT_NE(g, nullptr);
            ASSERT_TRUE(g->isVisible());
            ClicEnRejilla(g);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
            Procesar();
            ds = g->DataSet();
            ASSERT_TRUE(Esperar([ds] { return ds->State() == dsInsert; }));
            // Named, so that a line left by Tab from its last cell is saved.
            Celda(g, "RAZON_SOCIAL", QStringLiteral("Cliente de prueba"));
            Celda(g, c.campo, QLatin1String(c.valor));
        }
        EXPECT_EQ(S(ui_->registro.join(u'\n')), S(QString::fromUtf8(c.error)));
        if (*c.error)
            EXPECT_NE(S(Texto(ds, c.campo)), c.valor);
        else
            EXPECT_EQ(S(Texto(ds, c.campo)), c.valor);
        if (ds->State() != dsBrowse)
            ds->Cancel();
        delete ventana->Ventana();
        Procesar();
    }
}

// "Insertar" (F3) three times on the first line of the demo invoice T-0001, whose breakdown lines
// are numbered 1, 2 and 3: each new line is saved before the one it was inserted on (the second
// used to land after the last line, and the third was refused at every save).
TEST_F(RegistrosTest, LinesInsertedOnTheFirstLineLandBeforeIt) {
    Abrir();
    auto* f = Factura("T-0001");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Sincronizada(f));
    auto* g = f->findChild<TQelDBGrid*>(QStringLiteral("GridLinGeneral"));
    ASSERT_NE(g, nullptr);
    for (const char* base : {"7", "8", "9"}) {
        SCOPED_TRACE(base);
        ClicEnRejilla(g);
        f->Lin()->First();
        Procesar();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
        Procesar();
        ASSERT_EQ(f->Lin()->State(), dsInsert) << S(ui_->registro.join(u'\n'));
        Celda(g, "BASE_IMPONIBLE", QLatin1String(base));
        // Leaving the line for the header saves it.
        QTest::mouseClick(Edit(f, "NRO_FACTURA"), Qt::LeftButton);
        Procesar();
        ASSERT_TRUE(ui_->registro.isEmpty()) << S(ui_->registro.join(u'\n'));
        ASSERT_EQ(f->Lin()->State(), dsBrowse);
    }
    EXPECT_EQ(Filas("select NRO_LINEA, BASE_IMPONIBLE from SII_FAC_VTA_DGL where NRO_FACTURA = "
                    "'T-0001' order by NRO_LINEA"),
              "-20000|9;-10000|8;0|7;1|1000;2|235;3|646,25");
}

} // namespace
