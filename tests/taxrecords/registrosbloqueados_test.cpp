// What a bookkeeper meets where a record cannot or must not change, driven as an ordinary user
// (PEPE through the role PENDREL_USUARIO) with real keys: a sent received invoice and the key of
// any saved one, received or issued, take no typing, and the lines keep following the invoice
// shown; a chained record typed over in the register's list is refused once and shows its stored
// value; a mistyped date is refused in Spanish. With QEL_CAPTURAS set to a folder each window is
// saved there as a PNG.
#include "taxrecords/books/formfacturaemitida.h"
#include "taxrecords/books/formotroslibros.h"
#include "taxrecords/books/formregstbai.h"
#include "ventanapendrel.h"

#include "datasets/qelibdataset.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/controls/qeldbgridmodel.h"
#include "framework_ui/forms/qelformbase.h"
#include "platform/db/fields.h"
#include "platform/ui/uiservice.h"
#include "support/progfiles.h"
#include "support/qeldbrows.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

std::string S(const QString& s) {
    return s.toStdString();
}

class RegistrosBloqueadosTest : public VentanaPendrelTest<TQelScriptedUIService> {
protected:
    void SetUp() override {
        VentanaPendrelTest::SetUp();
        for (const char* sql :
             {"insert into USUARIO (CODIGO) values ('PEPE')", "grant PENDREL_USUARIO to PEPE"})
            Sql(sql);
    }
    void Sql(const char* sql) { ExecSql(db_, QString::fromUtf8(sql)); }
    template <class F> static bool Esperar(F hecho, int ms = 10000) {
        QDeadlineTimer limite(ms);
        while (!hecho() && !limite.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return hecho();
    }
    static bool Sincronizada(TFormCabLinDet* f) {
        Procesar();
        return Esperar([f] { return !f->TimerSinc(0) || !f->TimerSinc(0)->isActive(); }, 5000);
    }
    // The window `T` opened by the user, out of list mode when `ficha`.
    template <class T> T* Ventana(bool ficha, const QString& code = QString()) {
        auto* f = qobject_cast<T*>(AbrirFormulario(
            ventana_.data(), [](QObject* o) -> TQelFormBase* { return new T(o); }, 0, code));
        EXPECT_NE(f, nullptr);
        if (!f)
            return nullptr;
        f->Ventana()->showMaximized();
        Procesar();
        if (f->GetModoLista() != !ficha) {
            f->SetModoLista(!ficha);
            Procesar();
        }
        return f;
    }
    TQelDBEdit* Edit(QWidget* f, const char* campo) {
        auto* e = f->findChild<TQelDBEdit*>(QStringLiteral("DBE") + QLatin1String(campo));
        EXPECT_NE(e, nullptr) << campo;
        return e;
    }
    // A click into the field and the caret at its end, as a user adding to what is there.
    void AlFinal(TQelDBEdit* e) {
        QTest::mouseClick(e, Qt::LeftButton);
        Procesar();
        ASSERT_TRUE(Esperar([e] { return QApplication::focusWidget() == e; }));
        QTest::keyClick(e, Qt::Key_End);
    }
    static QString Valor(TDataSet* ds, const char* campo) {
        TField* f = ds->FindField(QLatin1String(campo));
        return f && !f->IsNull() ? f->AsString().trimmed() : QString();
    }
    // A received invoice of two lines; `enviada` as the sending leaves it.
    void Recibida(const char* nro, bool enviada) {
        Sql(QStringLiteral("insert into SII_FAC_COM (TIPO_REG, NRO_FACTURA, COD_ENTORNO, "
                           "NRO_FACTURA_EMISOR, FECHA_EXPEDICION, DESC_OPERACION, CP_RAZON_SOCIAL, "
                           "CP_NIF) values ('P', '%1', 'VIV240', 'E-%1', '2024-03-01', 'Compra', "
                           "'Proveedor, S.L.', 'B00000018')")
                .arg(QLatin1String(nro))
                .toUtf8()
                .constData());
        for (const char* linea : {"100, 21, 21", "50, 10, 5"})
            Sql(QStringLiteral("insert into SII_FAC_COM_DGL (TIPO_REG, NRO_FACTURA, "
                               "BASE_IMPONIBLE, TIPO_IMPOSITIVO, CUOTA_SOPORTADA) values ('P', "
                               "'%1', %2)")
                    .arg(QLatin1String(nro), QLatin1String(linea))
                    .toUtf8()
                    .constData());
        if (enviada)
            Sql(QStringLiteral("update SII_FAC_COM set CONFIRMADO = 'S', ENVIADO = 'S', "
                               "REFRESCAR = 'S' where NRO_FACTURA = '%1'")
                    .arg(QLatin1String(nro))
                    .toUtf8()
                    .constData());
    }
    // An issued invoice of two breakdown lines, not confirmed.
    void Emitida(const char* nro) {
        Sql(QStringLiteral("insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, "
                           "FECHA_EXPEDICION, DESC_OPERACION) values ('P', '%1', 'VIV240', "
                           "'2024-03-01', 'Venta')")
                .arg(QLatin1String(nro))
                .toUtf8()
                .constData());
        for (const char* linea : {"100, 'S1', 21, 21", "50, 'S1', 10, 5"})
            Sql(QStringLiteral("insert into SII_FAC_VTA_DGL (TIPO_REG, NRO_FACTURA, "
                               "BASE_IMPONIBLE, NOEX_TIPO, NOEX_TIPO_IMPOSITIVO, "
                               "NOEX_CUOTA_REPERCUTIDA) values ('P', '%1', %2)")
                    .arg(QLatin1String(nro), QLatin1String(linea))
                    .toUtf8()
                    .constData());
    }
    // The received-invoice window on invoice `nro`, its two lines read.
    TFormFacturaRecibida* EnFactura(TFormFacturaRecibida* f, const char* nro) {
        EXPECT_TRUE(f->Cab()->Locate(QStringLiteral("NRO_FACTURA"), Variant(QLatin1String(nro))));
        EXPECT_TRUE(Sincronizada(f));
        EXPECT_TRUE(Esperar([f] { return f->Lin()->Active() && f->Lin()->RecordCount() == 2; }))
            << nro;
        return f;
    }
};

// A sent received invoice: a key typed at the end of its number is not taken, Esc leaves what
// was shown, its other fields and lines take nothing, and its lines stay with it, after
// "Refrescar" too. An unsent one keeps its number as well (the update never writes a key) but
// takes its other fields, and Esc gives them up; a new one takes the number typed.
TEST_F(RegistrosBloqueadosTest, ASentReceivedInvoiceAndTheKeyOfASavedOneTakeNoTyping) {
    Recibida("R-ENV", true);
    Recibida("R-LIB", false);
    Abrir("PEPE", "PENDREL_USUARIO");
    auto* f = Ventana<TFormFacturaRecibida>(true);
    ASSERT_NE(f, nullptr);
    EnFactura(f, "R-ENV");
    EXPECT_TRUE(f->GetTitulo().endsWith(QStringLiteral("[Enviada]"))) << S(f->GetTitulo());
    EXPECT_TRUE(f->RegistroBloqueado());

    TQelDBEdit* nro = Edit(f, "NRO_FACTURA");
    ASSERT_NE(nro, nullptr);
    EXPECT_TRUE(nro->isReadOnly());
    AlFinal(nro);
    QTest::keyClicks(QApplication::focusWidget(), "9");
    Procesar();
    EXPECT_EQ(S(nro->text()), "R-ENV");
    EXPECT_EQ(f->Cab()->State(), dsBrowse);
    Captura(f->Ventana(), "recibida_enviada.png");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    Procesar();
    EXPECT_EQ(S(Valor(f->Cab(), "NRO_FACTURA")), "R-ENV");
    EXPECT_EQ(S(nro->text()), "R-ENV");
    EXPECT_TRUE(Sincronizada(f));
    EXPECT_EQ(f->Lin()->RecordCount(), 2);
    EXPECT_TRUE(Edit(f, "DESC_OPERACION")->isReadOnly());
    auto* g = f->findChild<TQelDBGrid*>(QStringLiteral("GridLinGeneral"));
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->ReadOnly());

    // "Refrescar" asks the database for the invoice again; the lines stay with it.
    ui_->respuestas.push_back(true);
    f->RefrescarClick();
    EXPECT_TRUE(Sincronizada(f));
    EXPECT_TRUE(Esperar([f] { return f->Lin()->Active() && f->Lin()->RecordCount() == 2; }));
    EXPECT_EQ(S(Valor(f->Cab(), "NRO_FACTURA")), "R-ENV");
    EXPECT_EQ(Filas("select count(*) from SII_FAC_COM where NRO_FACTURA starting with 'R-ENV'"),
              "1");

    // An unsent invoice: its number stays, its description is typed and given up with Esc.
    EnFactura(f, "R-LIB");
    EXPECT_FALSE(f->RegistroBloqueado());
    EXPECT_FALSE(g->ReadOnly());
    EXPECT_TRUE(nro->isReadOnly());
    AlFinal(nro);
    QTest::keyClicks(QApplication::focusWidget(), "9");
    Procesar();
    EXPECT_EQ(S(nro->text()), "R-LIB");
    TQelDBEdit* desc = Edit(f, "DESC_OPERACION");
    EXPECT_FALSE(desc->isReadOnly());
    AlFinal(desc);
    QTest::keyClicks(QApplication::focusWidget(), " urgente");
    Procesar();
    EXPECT_EQ(f->Cab()->State(), dsEdit);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    Procesar();
    EXPECT_EQ(f->Cab()->State(), dsBrowse);
    EXPECT_EQ(S(desc->text()), "Compra");
    EXPECT_TRUE(Sincronizada(f));
    EXPECT_EQ(f->Lin()->RecordCount(), 2);

    // A new invoice takes the number typed.
    f->Cab()->Insert();
    Procesar();
    EXPECT_FALSE(nro->isReadOnly());
    f->Cab()->Cancel();
    Procesar();
    EXPECT_TRUE(nro->isReadOnly());
    EXPECT_TRUE(ui_->registro.filter(QStringLiteral("Error")).isEmpty())
        << S(ui_->registro.join(u'\n'));
}

// An issued invoice saved and not confirmed: a key typed at the end of its number and Tab leave
// the number it has, the one the database keeps (the update never writes a key), and its lines
// with it; Esc and "Refrescar" show the same invoice with its two lines. Its other fields take
// what is typed and give it up with Esc; a new invoice takes the number typed.
TEST_F(RegistrosBloqueadosTest, TheNumberOfASavedIssuedInvoiceTakesNoTypingAndItsLinesStay) {
    Emitida("E-LIB");
    Abrir("PEPE", "PENDREL_USUARIO");
    auto* f = Ventana<TFormFacturaEmitida>(true);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->Cab()->Locate(QStringLiteral("NRO_FACTURA"), Variant(QStringLiteral("E-LIB"))));
    EXPECT_TRUE(Sincronizada(f));
    auto lineas = [f] { return f->Lin()->Active() ? f->Lin()->RecordCount() : -1; };
    ASSERT_TRUE(Esperar([&] { return lineas() == 2; }));
    EXPECT_FALSE(f->FacturaBloqueada());
    auto* g = f->findChild<TQelDBGrid*>(QStringLiteral("GridLinGeneral"));
    ASSERT_NE(g, nullptr);

    TQelDBEdit* nro = Edit(f, "NRO_FACTURA");
    ASSERT_NE(nro, nullptr);
    EXPECT_TRUE(nro->isReadOnly());
    AlFinal(nro);
    QTest::keyClicks(QApplication::focusWidget(), "9");
    Procesar();
    EXPECT_EQ(S(nro->text()), "E-LIB");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(Sincronizada(f));
    EXPECT_EQ(S(Valor(f->Cab(), "NRO_FACTURA")), "E-LIB");
    EXPECT_EQ(lineas(), 2);
    EXPECT_EQ(g->model()->rowCount(), 2);
    Captura(f->Ventana(), "emitida_numero.png");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(Sincronizada(f));
    EXPECT_EQ(f->Cab()->State(), dsBrowse);
    EXPECT_EQ(S(nro->text()), "E-LIB");
    EXPECT_EQ(S(Valor(f->Cab(), "NRO_FACTURA")), "E-LIB");
    EXPECT_EQ(lineas(), 2);

    // "Refrescar" saves the invoice to have it computed again and reads it back with its lines.
    ui_->respuestas.push_back(true);
    f->RefrescarClick();
    EXPECT_TRUE(Sincronizada(f));
    EXPECT_TRUE(Esperar([&] { return lineas() == 2; }));
    EXPECT_EQ(S(Valor(f->Cab(), "NRO_FACTURA")), "E-LIB");
    EXPECT_EQ(g->model()->rowCount(), 2);
    EXPECT_EQ(Filas("select NRO_FACTURA from SII_FAC_VTA where NRO_FACTURA starting with 'E-LIB'"),
              "E-LIB");
    EXPECT_EQ(Filas("select count(*) from SII_FAC_VTA_DGL where NRO_FACTURA = 'E-LIB'"), "2");

    // Its description is typed, and given up with Esc.
    TQelDBEdit* desc = Edit(f, "DESC_OPERACION");
    ASSERT_NE(desc, nullptr);
    EXPECT_FALSE(desc->isReadOnly());
    AlFinal(desc);
    QTest::keyClicks(QApplication::focusWidget(), " urgente");
    Procesar();
    EXPECT_EQ(f->Cab()->State(), dsEdit);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    Procesar();
    EXPECT_EQ(f->Cab()->State(), dsBrowse);
    EXPECT_EQ(S(desc->text()), "Venta");
    EXPECT_TRUE(Sincronizada(f));
    EXPECT_EQ(lineas(), 2);

    // A new invoice takes the number typed; given up, the saved one's number is read-only again.
    f->Cab()->Insert();
    Procesar();
    EXPECT_FALSE(nro->isReadOnly());
    AlFinal(nro);
    QTest::keyClicks(QApplication::focusWidget(), "E-NUEVA");
    Procesar();
    EXPECT_EQ(S(nro->text()), "E-NUEVA");
    f->Cab()->Cancel();
    Procesar();
    EXPECT_TRUE(nro->isReadOnly());
    EXPECT_TRUE(ui_->registro.filter(QStringLiteral("Error")).isEmpty())
        << S(ui_->registro.join(u'\n'));
}

// A date typed wrong is refused with a Spanish message that quotes it, and the record keeps the
// date it had once the user gives the change up.
TEST_F(RegistrosBloqueadosTest, AMistypedDateIsRefusedInSpanish) {
    Recibida("R-LIB", false);
    Abrir("PEPE", "PENDREL_USUARIO");
    auto* f = Ventana<TFormFacturaRecibida>(true);
    ASSERT_NE(f, nullptr);
    EnFactura(f, "R-LIB");
    TQelDBEdit* fecha = Edit(f, "FECHA_EXPEDICION");
    ASSERT_NE(fecha, nullptr);
    QTest::mouseClick(fecha, Qt::LeftButton);
    Procesar();
    ASSERT_TRUE(Esperar([fecha] { return QApplication::focusWidget() == fecha; }));
    QTest::keyClick(fecha, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(fecha, "14/12/20269");
    QTest::keyClick(fecha, Qt::Key_Tab);
    Procesar();
    ASSERT_TRUE(Esperar([this] { return !ui_->registro.isEmpty(); }));
    EXPECT_EQ(S(ui_->registro.join(u'\n')),
              S(QString::fromUtf8("Error: '14/12/20269' no es una fecha válida")));
    Captura(f->Ventana(), "recibida_fecha_erronea.png");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    Procesar();
    EXPECT_EQ(f->Cab()->State(), dsBrowse);
    EXPECT_EQ(S(fecha->text()), "01/03/2024");
}

// The register of chained records lists them read-only: typing over a cell its modify statement
// writes and moving down shows the refusal once, and the cell and the record keep the stored
// value (a cell it does not write takes no typing at all).
TEST_F(RegistrosBloqueadosTest, TypingOverAChainedRecordIsRefusedOnceAndTheCellShowsTheRecord) {
    Sql("insert into SII_TBAI_NROS (COD_ENTORNO, TBAI_NRO, TIPO, TIPO_REG, NRO_FACTURA, "
        "NIF_EMISOR, FECHA_EXPEDICION, FECHA_TXT, FECHA_HORA_HUSO, TBAI_ID, TBAI_QR) values "
        "('VIV240', 1, 'A', 'P', 'T-0001', 'B12345674', '2024-03-05', '05-03-2024', "
        "'2024-03-05T10:15:00+01:00', 'TBAI-B12345674-050324-ABCDEFGHIJKLM-123', 'http://qr')");
    Sql("insert into SII_TBAI_NROS (COD_ENTORNO, TBAI_NRO, TIPO, TIPO_REG, NRO_FACTURA, "
        "NIF_EMISOR, FECHA_EXPEDICION, FECHA_TXT, FECHA_HORA_HUSO, TBAI_ID, TBAI_QR) values "
        "('VIV240', 2, 'A', 'P', 'T-0002', 'B12345674', '2024-03-06', '06-03-2024', "
        "'2024-03-06T10:15:00+01:00', 'TBAI-B12345674-060324-ABCDEFGHIJKLM-456', 'http://qr')");
    Abrir("PEPE", "PENDREL_USUARIO");
    auto* f = Ventana<TFormRegsTBAI>(false);
    ASSERT_NE(f, nullptr);
    TQelDBGrid* g = nullptr;
    for (TQelDBGrid* c : f->findChildren<TQelDBGrid*>())
        if (c->isVisible() && c->DataSet() == f->Cab())
            g = c;
    ASSERT_NE(g, nullptr);
    ASSERT_TRUE(Esperar([f] { return f->Cab()->Active() && f->Cab()->RecordCount() == 2; }));
    int col = -1;
    for (int i = 0; i < g->ColumnCount(); ++i)
        if (g->Column(i)->Field() &&
            g->Column(i)->Field()->FieldName() == QLatin1String("NRO_FACTURA"))
            col = i;
    ASSERT_GE(col, 0);
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {},
                      g->visualRect(g->model()->index(0, col)).center());
    Procesar();
    ASSERT_TRUE(Esperar([g] {
        QWidget* foco = QApplication::focusWidget();
        return foco && (foco == g || g->isAncestorOf(foco));
    }));
    g->SetSelectedIndex(col);
    Procesar();
    QTest::keyClicks(QApplication::focusWidget(), "X");
    Procesar();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    Procesar();
    EXPECT_EQ(S(ui_->registro.join(u'\n')),
              "Error: No se permiten cambios en los registros encadenados.");
    EXPECT_EQ(f->Cab()->State(), dsBrowse);
    if (QWidget* e = g->EditorAbierto()) {
        if (auto* texto = qobject_cast<QLineEdit*>(e->focusProxy() ? e->focusProxy() : e)) {
            // An editor left open shows a stored number (of the row it is on), not the typing.
            EXPECT_TRUE(texto->text() == "T-0001" || texto->text() == "T-0002") << S(texto->text());
        }
    }
    EXPECT_EQ(S(g->model()->index(0, col).data().toString()), "T-0001");
    Captura(f->Ventana(), "registros_encadenados.png");
    EXPECT_EQ(Filas("select NRO_FACTURA from SII_TBAI_NROS where TBAI_NRO = 1"), "T-0001");
}

// The list of the issued and of the received invoices edits the invoice it stands on as the
// header does: a saved invoice's number takes no typing and no Delete, and an invoice the header
// keeps read-only (an issued one confirmed with its chained record, a received one sent) takes
// nothing in any cell. The cell keeps what the database holds once the user moves down, and
// "Refrescar" finds the invoice by it. The other cells of an open invoice are typed and saved.
TEST_F(RegistrosBloqueadosTest, TheListKeepsASavedNumberAndALockedInvoiceAsTheHeaderDoes) {
    Emitida("E-LIB");
    Emitida("E-CONF");
    Sql("insert into SII_TBAI_NROS (COD_ENTORNO, TBAI_NRO, TIPO, TIPO_REG, NRO_FACTURA, "
        "NIF_EMISOR, FECHA_EXPEDICION, FECHA_TXT, FECHA_HORA_HUSO, TBAI_ID, TBAI_QR) values "
        "('VIV240', 1, 'A', 'P', 'E-CONF', 'B12345674', '2024-03-01', '01-03-2024', "
        "'2024-03-01T10:15:00+01:00', 'TBAI-B12345674-010324-ABCDEFGHIJKLM-123', 'http://qr')");
    Sql("update SII_FAC_VTA set CONFIRMADO = 'S', TBAI_NRO = 1 where NRO_FACTURA = 'E-CONF'");
    Recibida("R-ENV", true);
    Recibida("R-LIB", false);
    Recibida("R-ZZZ", false); // R-LIB is not the last row: Down leaves it.
    Abrir("PEPE", "PENDREL_USUARIO");
    auto* emitidas = Ventana<TFormFacturaEmitida>(false);
    ASSERT_NE(emitidas, nullptr);
    auto* recibidas = Ventana<TFormFacturaRecibida>(false);
    ASSERT_NE(recibidas, nullptr);

    struct Caso {
        TFormCabLinDet* f;
        const char* tabla;
        const char* nro;
        const char* campo;
        bool borrar; // Delete instead of a typed "9"
        const char* guardado;
    };
    const Caso casos[] = {
        {emitidas, "SII_FAC_VTA", "E-LIB", "NRO_FACTURA", false, "E-LIB"},
        {emitidas, "SII_FAC_VTA", "E-LIB", "NRO_FACTURA", true, "E-LIB"},
        {emitidas, "SII_FAC_VTA", "E-CONF", "DESC_OPERACION", false, "Venta"},
        {emitidas, "SII_FAC_VTA", "E-LIB", "DESC_OPERACION", false, "9"},
        {recibidas, "SII_FAC_COM", "R-LIB", "NRO_FACTURA", false, "R-LIB"},
        {recibidas, "SII_FAC_COM", "R-LIB", "NRO_FACTURA", true, "R-LIB"},
        {recibidas, "SII_FAC_COM", "R-ENV", "DESC_OPERACION", false, "Compra"},
        {recibidas, "SII_FAC_COM", "R-ENV", "DESC_OPERACION", true, "Compra"},
        {recibidas, "SII_FAC_COM", "R-LIB", "DESC_OPERACION", false, "9"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.nro) + " " + c.campo + (c.borrar ? " Supr" : " 9"));
        TFormCabLinDet* f = c.f;
        f->Ventana()->raise();
        QApplication::setActiveWindow(f->Ventana());
        auto* g = qobject_cast<TQelDBGrid*>(f->GridLista());
        ASSERT_NE(g, nullptr);
        ASSERT_TRUE(f->GetModoLista());
        ASSERT_TRUE(Esperar([f] { return f->Cab()->Active() && f->Cab()->RecordCount() > 2; }));
        ASSERT_TRUE(f->Cab()->Locate(QStringLiteral("NRO_FACTURA"), Variant(QLatin1String(c.nro))));
        Procesar();
        // The lines follow the header shown once its sync timer has run; the click goes after.
        ASSERT_TRUE(Esperar([f] { return !f->TimerSinc(0) || !f->TimerSinc(0)->isActive(); }));
        int col = -1;
        for (int i = 0; i < g->ColumnCount(); ++i)
            if (g->Column(i)->Field() &&
                g->Column(i)->Field()->FieldName() == QLatin1String(c.campo))
                col = i;
        ASSERT_GE(col, 0);
        const int fila = g->currentIndex().row();
        g->scrollTo(g->model()->index(fila, col));
        Procesar();
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {},
                          g->visualRect(g->model()->index(fila, col)).center());
        Procesar();
        ASSERT_TRUE(Esperar([g] {
            QWidget* foco = QApplication::focusWidget();
            return foco && (foco == g || g->isAncestorOf(foco));
        }));
        g->SetSelectedIndex(col);
        Procesar();
        if (c.borrar)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        else
            QTest::keyClicks(QApplication::focusWidget(), "9");
        Procesar();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        Procesar();
        EXPECT_EQ(f->Cab()->State(), dsBrowse);
        EXPECT_EQ(S(g->model()->index(fila, col).data().toString()), c.guardado);
        EXPECT_EQ(
            Filas(QStringLiteral("select %1 from %2 where NRO_FACTURA = '%3'")
                      .arg(QLatin1String(c.campo), QLatin1String(c.tabla), QLatin1String(c.nro))),
            c.guardado);
        // "Refrescar" on the invoice finds it by the number shown and shows what it holds.
        ASSERT_TRUE(f->Cab()->Locate(QStringLiteral("NRO_FACTURA"), Variant(QLatin1String(c.nro))));
        Procesar();
        ui_->respuestas.push_back(true);
        if (auto* e = qobject_cast<TFormFacturaEmitida*>(f))
            e->RefrescarClick();
        else
            qobject_cast<TFormFacturaRecibida*>(f)->RefrescarClick();
        Procesar();
        ui_->respuestas.clear();
        EXPECT_EQ(S(Valor(f->Cab(), "NRO_FACTURA")), c.nro);
        EXPECT_EQ(S(Valor(f->Cab(), c.campo)), c.guardado);
        EXPECT_EQ(Filas(QStringLiteral("select count(*) from %1 where NRO_FACTURA starting with "
                                       "'%2'")
                            .arg(QLatin1String(c.tabla), QLatin1String(c.nro))),
                  "1");
    }
    Captura(emitidas->Ventana(), "lista_emitidas.png");
    Captura(recibidas->Ventana(), "lista_recibidas.png");
    EXPECT_TRUE(ui_->registro.filter(QStringLiteral("Error")).isEmpty())
        << S(ui_->registro.join(u'\n'));
}

} // namespace
