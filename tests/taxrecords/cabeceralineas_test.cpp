// A header never disagrees with its lines, on the demo company (TicketBAI test environment) with
// real keys and clicks: every way a line is saved or deleted from the issued- and the
// received-invoice window (the close question, the list, F3, Esc, the grid's own save, a
// deletion) leaves the header with its lines' totals, stored and shown; an invoice whose header
// an administrator's statement put out of step is refused when it is confirmed, alone or on a
// sheet, with a message that names both figures; a breakdown line whose exemption or not-subject
// cause is chosen after its rate loses its tax on screen and when saved. With QEL_CAPTURAS set
// to a folder the window after the close question is reopened and saved there as a PNG.
#include "taxrecords/books/formfacturaemitida.h"
#include "taxrecords/books/formotroslibros.h"
#include "ventanapendrel.h"

#include "base/qelutils.h"
#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldb.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelquery.h"
#include "dbutils/connection/qeldbutils.h"
#include "fbaccess/ibdatabase.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/forms/formclasses.h"
#include "framework_ui/forms/qelformbase.h"
#include "framework_ui/modules/formprincipal.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/uiservice.h"
#include "support/errorof.h"
#include "support/progfiles.h"
#include "support/spinefixture.h"
#include "taxrecords/app/dmpendrel.h"
#include "taxrecords/app/dmprincipalpendrel.h"
#include "taxrecords/app/optionpendrel.h"
#include "taxrecords/sending/formenvio.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

std::string S(const QString& s) {
    return s.toStdString();
}

std::string Motivo(const QString& error) {
    return S(MotivoSii(error));
}

using Fabrica = std::function<TQelFormBase*(QObject*)>;

// One invoice window: how an invoice of two lines (100 at 21 %, 50 at 10 %) is made, the grid
// column of a line's rate and the statement that gives "header|lines" totals of an invoice.
struct Ventana {
    const char* nombre;
    Fabrica fabrica;
    const char* tabla;
    const char* cabecera; // insert of the header, %1 the number
    const char* linea;    // insert of a line, %1 number, %2 base, %3 rate, %4 tax
    const char* tipo;     // the rate column of the lines
    const char* cuadre;   // header's and lines' base, tax and total, %1 the number
};

const Ventana kVentanas[] = {
    {"factura emitida", [](QObject* o) -> TQelFormBase* { return new TFormFacturaEmitida(o); },
     "SII_FAC_VTA",
     "insert into SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, FECHA_EXPEDICION, "
     "DESC_OPERACION) values ('P', '%1', 'VIV240', '2024-03-01', 'Cuadre')",
     "insert into SII_FAC_VTA_DGL (TIPO_REG, NRO_FACTURA, BASE_IMPONIBLE, NOEX_TIPO, "
     "NOEX_TIPO_IMPOSITIVO, NOEX_CUOTA_REPERCUTIDA, TRG_OFF) values ('P', '%1', %2, 'S1', %3, "
     "%4, '%5')",
     "NOEX_TIPO_IMPOSITIVO",
     "select f.BASE_IMPONIBLE || '/' || f.CUOTA_TOTAL || '/' || f.IMPORTE_TOTAL, "
     "t.S_BASE_IMPONIBLE || '/' || t.S_CUOTA_TOTAL || '/' || t.S_IMPORTE_TOTAL from SII_FAC_VTA f "
     "cross join SII_FAC_VTA_TOTALES(f.TIPO_REG, f.NRO_FACTURA) t where f.NRO_FACTURA = '%1'"},
    {"factura recibida", [](QObject* o) -> TQelFormBase* { return new TFormFacturaRecibida(o); },
     "SII_FAC_COM",
     "insert into SII_FAC_COM (TIPO_REG, NRO_FACTURA, COD_ENTORNO, NRO_FACTURA_EMISOR, "
     "FECHA_EXPEDICION, DESC_OPERACION, CP_RAZON_SOCIAL, CP_NIF) values ('P', '%1', 'VIV240', "
     "'E-%1', '2024-03-01', 'Cuadre', 'Proveedor, S.L.', 'B00000018')",
     "insert into SII_FAC_COM_DGL (TIPO_REG, NRO_FACTURA, BASE_IMPONIBLE, TIPO_IMPOSITIVO, "
     "CUOTA_SOPORTADA, CUOTA_DEDUCIBLE, TRG_OFF) values ('P', '%1', %2, %3, %4, %4, '%5')",
     "TIPO_IMPOSITIVO",
     "select f.BASE_IMPONIBLE || '/' || f.CUOTA_SOPORTADA || '/' || f.IMPORTE_TOTAL, "
     "t.S_BASE_IMPONIBLE || '/' || t.S_CUOTA_SOPORTADA || '/' || t.S_IMPORTE_TOTAL from "
     "SII_FAC_COM f cross join SII_FAC_COM_TOTALES(f.TIPO_REG, f.NRO_FACTURA) t where "
     "f.NRO_FACTURA = '%1'"},
};

class CabeceraLineasTest : public VentanaPendrelTest<TQelScriptedUIService> {
protected:
    using VentanaPendrelTest::Abrir;
    // The window on invoice `nro`, out of list mode, its lines read.
    TFormCabLinDet* Abrir(const Ventana& v, const QString& nro, int lineas = 2) {
        auto* f = qobject_cast<TFormCabLinDet*>(
            AbrirFormulario(ventana_.data(), v.fabrica, 0, QString()));
        EXPECT_NE(f, nullptr);
        if (!f)
            return nullptr;
        f->Ventana()->showMaximized();
        Procesar();
        if (f->GetModoLista()) {
            f->SetModoLista(false);
            Procesar();
        }
        EXPECT_TRUE(f->Cab()->Locate(QStringLiteral("NRO_FACTURA"), Variant(nro)));
        EXPECT_TRUE(Sincronizada(f));
        EXPECT_TRUE(Esperar(
            [f, lineas] { return f->Lin()->Active() && f->Lin()->RecordCount() == lineas; }));
        return f;
    }
    template <class F> static bool Esperar(F hecho, int ms = 10000) {
        QDeadlineTimer limite(ms);
        while (!hecho() && !limite.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return hecho();
    }
    static bool FocoEn(const QWidget* w) {
        QWidget* foco = QApplication::focusWidget();
        return foco && (foco == w || w->isAncestorOf(foco));
    }
    static bool Sincronizada(TFormCabLinDet* f) {
        Procesar();
        QDeadlineTimer limite(5000);
        while (f->TimerSinc(0) && f->TimerSinc(0)->isActive() && !limite.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        Procesar();
        return !f->TimerSinc(0) || !f->TimerSinc(0)->isActive();
    }
    // A click into the line list; F3 there begins a line.
    void NuevaLinea(TFormCabLinDet* f, TQelDBGrid* g) {
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        Procesar();
        ASSERT_TRUE(Esperar([g] { return FocoEn(g); }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
        Procesar();
        ASSERT_EQ(f->Lin()->State(), dsInsert);
    }
    // Types a cell of the focused grid's current row, then Tab to the next cell.
    void Celda(TQelDBGrid* g, const char* campo, const QString& texto) {
        int col = -1;
        for (int i = 0; i < g->ColumnCount(); ++i)
            if (g->Column(i)->Field() && g->Column(i)->Field()->FieldName() == QLatin1String(campo))
                col = i;
        ASSERT_GE(col, 0) << campo;
        g->SetSelectedIndex(col);
        Procesar();
        for (const QChar c : texto) {
            QTest::keyClicks(QApplication::focusWidget(), QString(c));
            Procesar();
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        Procesar();
    }
    // The committed "header|lines" totals of invoice `nro`.
    std::string Cuadre(const Ventana& v, const QString& nro) {
        return Filas(QString::fromLatin1(v.cuadre).arg(nro));
    }
    void Sql(const QString& sql) { ExecSql(db_, sql); }
    // A line of invoice `nro`: base, rate, tax and TRG_OFF.
    void Linea(const Ventana& v, const QString& nro, const char* base, const char* tipo,
               const char* cuota, const char* trgOff) {
        Sql(QString::fromLatin1(v.linea).arg(nro, QLatin1String(base), QLatin1String(tipo),
                                             QLatin1String(cuota), QLatin1String(trgOff)));
    }
    // A new invoice of window `v` with lines 100 at 21 % and 50 at 10 %; the header follows.
    void Factura(const Ventana& v, const QString& nro) {
        Sql(QString::fromLatin1(v.cabecera).arg(nro));
        Linea(v, nro, "100", "21", "21", "N");
        Linea(v, nro, "50", "10", "5", "N");
    }
};

// Lines 100 at 21 % and 50 at 10 % (header 150 / 26 / 176), a third line 200 at 21 % typed and,
// without leaving it, each way out: the header stored and shown is what the stored lines add
// up to. Where the line is saved, that is 350 / 68 / 418; a deleted first line leaves 50 / 5 / 55.
TEST_F(CabeceraLineasTest, EveryWayALineIsSavedOrDeletedLeavesTheHeaderWithItsLinesTotals) {
    enum class Via { Cerrar, Lista, F3, Esc, Rejilla, Borrar };
    struct Caso {
        const char* nombre;
        Via via;
        const char* lineas; // the stored lines' totals, null when the way may keep or drop it
    };
    const Caso casos[] = {
        {"la pregunta al cerrar", Via::Cerrar, "350.00/68.00/418.00"},
        {"la lista (F5)", Via::Lista, nullptr},
        {"F3 en la rejilla", Via::F3, "350.00/68.00/418.00"},
        {"Esc en la rejilla", Via::Esc, nullptr},
        {"la rejilla al dejar la línea", Via::Rejilla, "350.00/68.00/418.00"},
        {"una línea borrada (F4)", Via::Borrar, "50.00/5.00/55.00"},
    };
    Abrir();
    int n = 0;
    for (const Ventana& v : kVentanas) {
        for (const Caso& c : casos) {
            SCOPED_TRACE(std::string(v.nombre) + ", " + c.nombre);
            const QString nro = QStringLiteral("Z-%1").arg(++n, 4, 10, QLatin1Char('0'));
            Factura(v, nro);
            ASSERT_EQ(Cuadre(v, nro), "150.00/26.00/176.00|150.00/26.00/176.00");
            QPointer<TFormCabLinDet> f = Abrir(v, nro);
            ASSERT_FALSE(f.isNull());
            auto* g = f->findChild<TQelDBGrid*>(QStringLiteral("GridLinGeneral"));
            ASSERT_NE(g, nullptr);
            ui_->registro.clear();
            if (c.via == Via::Borrar) {
                QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
                Procesar();
                ASSERT_TRUE(Esperar([g] { return FocoEn(g); }));
                f->Lin()->First();
                ui_->respuestas = {true};
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_F4);
            } else {
                NuevaLinea(f, g);
                Celda(g, "BASE_IMPONIBLE", QStringLiteral("200"));
                Celda(g, v.tipo, QStringLiteral("21"));
                ASSERT_EQ(f->Lin()->State(), dsInsert) << "the line is still being typed";
                ui_->respuestas = {true};
                switch (c.via) {
                case Via::Cerrar:
                    f->Ventana()->close();
                    break;
                case Via::Lista:
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
                    break;
                case Via::F3:
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
                    break;
                case Via::Esc:
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
                    break;
                case Via::Rejilla:
                    // A click on the header leaves the line: the grid saves it.
                    for (QWidget* w :
                         f->PanelCab()->findChildren<QWidget*>(QStringLiteral("DBEDESC_OPERACION")))
                        if (w->isVisible()) {
                            QTest::mouseClick(w, Qt::LeftButton);
                            break;
                        }
                    break;
                case Via::Borrar:
                    break;
                }
            }
            Procesar();
            if (!f.isNull()) {
                ASSERT_TRUE(Sincronizada(f));
                // What the window shows is what its transaction holds, committed for the check.
                if (f->IBT()->Active())
                    f->IBT()->CommitRetaining();
            }
            const std::string cuadre = Cuadre(v, nro);
            const auto barra = cuadre.find('|');
            ASSERT_NE(barra, std::string::npos) << cuadre;
            EXPECT_EQ(cuadre.substr(0, barra), cuadre.substr(barra + 1))
                << "the header agrees with its lines";
            if (c.lineas) {
                EXPECT_EQ(cuadre.substr(barra + 1), c.lineas);
            }
            if (!f.isNull()) {
                if (f->Cab()->State() == dsBrowse) {
                    // The header on screen shows the stored totals.
                    TField* total = f->Cab()->FieldByName(QStringLiteral("IMPORTE_TOTAL"));
                    EXPECT_EQ(S(QStringLiteral("%1").arg(total->AsFloat(), 0, 'f', 2)),
                              cuadre.substr(cuadre.rfind('/') + 1));
                }
                ui_->respuestas = {false, false, false};
                delete f->Ventana();
                Procesar();
            } else if (c.via == Via::Cerrar && &v == &kVentanas[0]) {
                // The invoice the closed window saved, as the user sees it on opening it again.
                QPointer<TFormCabLinDet> otra = Abrir(v, nro, 3);
                if (!otra.isNull()) {
                    Captura(otra->Ventana(), "cabecera_tras_cerrar.png");
                    delete otra->Ventana();
                    Procesar();
                }
            }
        }
    }
}

// A breakdown line typed in the issued-invoice window, 200 at 21 %: its tax follows its base and
// rate (42); an exemption or a not-subject cause chosen afterwards (as its selection window puts
// it) empties the tax on screen, removing the cause gives it back, and the line saved with its
// cause stores no tax: the header stored and shown counts the line's base or amount and no tax.
TEST_F(CabeceraLineasTest, ACauseChosenAfterTheRateLeavesTheLineWithoutTax) {
    struct Caso {
        const char* campo;
        const char* causa;
        const char* cuadre; // the header's and the lines' base, total tax and total
    };
    const Caso casos[] = {
        {"EXENTA_CAUSA", "E1", "350.00/26.00/376.00|350.00/26.00/376.00"},
        {"NOSUJ_CAUSA", "N1", "150.00/26.00/376.00|150.00/26.00/376.00"},
    };
    Abrir();
    const Ventana& v = kVentanas[0];
    int n = 300;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.campo);
        const QString nro = QStringLiteral("Z-%1").arg(++n, 4, 10, QLatin1Char('0'));
        Factura(v, nro);
        QPointer<TFormCabLinDet> f = Abrir(v, nro);
        ASSERT_FALSE(f.isNull());
        auto* g = f->findChild<TQelDBGrid*>(QStringLiteral("GridLinGeneral"));
        ASSERT_NE(g, nullptr);
        NuevaLinea(f, g);
        Celda(g, "BASE_IMPONIBLE", QStringLiteral("200"));
        Celda(g, "NOEX_TIPO_IMPOSITIVO", QStringLiteral("21"));
        TField* cuota = f->Lin()->FieldByName(QStringLiteral("NOEX_CUOTA_REPERCUTIDA"));
        TField* causa = f->Lin()->FieldByName(QLatin1String(c.campo));
        ASSERT_EQ(f->Lin()->State(), dsInsert);
        EXPECT_EQ(cuota->AsFloat(), 42.0);
        causa->SetAsString(QLatin1String(c.causa));
        EXPECT_TRUE(cuota->IsNull()) << S(cuota->AsString());
        causa->Clear();
        EXPECT_EQ(cuota->AsFloat(), 42.0);
        causa->SetAsString(QLatin1String(c.causa));
        EXPECT_TRUE(cuota->IsNull()) << S(cuota->AsString());
        // A click on the header leaves the line: the grid saves it.
        for (QWidget* w :
             f->PanelCab()->findChildren<QWidget*>(QStringLiteral("DBEDESC_OPERACION")))
            if (w->isVisible()) {
                QTest::mouseClick(w, Qt::LeftButton);
                break;
            }
        Procesar();
        ASSERT_TRUE(Sincronizada(f));
        ASSERT_EQ(f->Lin()->State(), dsBrowse) << S(ui_->registro.join(u'\n'));
        if (f->IBT()->Active())
            f->IBT()->CommitRetaining();
        EXPECT_EQ(Cuadre(v, nro), c.cuadre);
        EXPECT_EQ(
            Filas(QStringLiteral("select %1, iif(NOEX_CUOTA_REPERCUTIDA is null, 'sin cuota', "
                                 "'con cuota') from SII_FAC_VTA_DGL where NRO_FACTURA = "
                                 "'%2' and BASE_IMPONIBLE = 200")
                      .arg(QLatin1String(c.campo), nro)),
            std::string(c.causa) + "|sin cuota");
        ASSERT_TRUE(Esperar([&] { return f->Cab()->State() == dsBrowse; }));
        EXPECT_EQ(f->Cab()->FieldByName(QStringLiteral("IMPORTE_TOTAL"))->AsFloat(), 376.0);
        ui_->respuestas = {false, false, false};
        delete f->Ventana();
        Procesar();
    }
}

// An invoice whose header a statement of the administrator put out of step with its lines (a
// line written as an import's, which leaves the header alone) is not confirmed: the check names
// the invoice and both figures, and so does the confirmation of a received invoice and of a
// sheet of the books that are not chained. Nothing is confirmed. Once the lines are saved again
// the header follows and the confirmation goes through.
TEST_F(CabeceraLineasTest, AHeaderOutOfStepWithItsLinesIsNotConfirmed) {
    Abrir();
    for (const Ventana& v : kVentanas)
        Factura(v, QStringLiteral("Z-0100"));
    // 200 at 21 % as an import writes it: the header stays 150 / 26 / 176.
    for (const Ventana& v : kVentanas)
        Linea(v, QStringLiteral("Z-0100"), "200", "21", "42", "S");
    const std::string vta = "No se puede confirmar la factura Z-0100: su cabecera (base 150.00, "
                            "cuota 26.00, recargo 0.00, cuota total 26.00, total 176.00) no cuadra "
                            "con sus líneas (base 350.00, cuota 68.00, recargo 0.00, cuota total "
                            "68.00, total 418.00).";
    const std::string com = "No se puede confirmar la factura Z-0100: su cabecera (base 150.00, "
                            "cuota 26.00, total 176.00) no cuadra con sus líneas (base 350.00, "
                            "cuota 68.00, total 418.00).";
    TIBTransaction* tr = dm_->IBDBProd()->RWTransaction();
    if (tr->Active())
        tr->Commit();
    Variant salidas;
    EXPECT_EQ(Motivo(ErrorOf([&] {
                  ExecProc(
                      tr, QStringLiteral("SII_FAC_VTA_CUADRE"),
                      VarArrayOf({Variant(QStringLiteral("P")), Variant(QStringLiteral("Z-0100"))}),
                      salidas);
              })),
              vta);
    if (tr->Active())
        tr->Rollback();
    EXPECT_EQ(Motivo(ErrorOf([&] { TFormFacturaRecibida::Confirmar(dm_, tr, "P", "Z-0100"); })),
              com);
    if (tr->Active())
        tr->Rollback();

    // A sheet of each book that is not chained, with the invoice on it.
    struct Hoja {
        int id;
        const char* libro;
        const char* columna;
        const std::string* mensaje;
    };
    const Hoja hojas[] = {{9001, "240_1_2", "NRO_FAC_VTA", &vta},
                          {9002, "240_2", "NRO_FAC_COM", &com}};
    for (const Hoja& h : hojas) {
        SCOPED_TRACE(h.libro);
        Sql(QStringLiteral("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, NOMBRE, LIBROS, TIPO_REG) "
                           "values (%1, 'VIV240', 'Cuadre', '%2', 'P')")
                .arg(h.id)
                .arg(QLatin1String(h.libro)));
        Sql(QStringLiteral("insert into SII_ENVIO (ID, COD_LIBRO, NRO_LINEA, TIPO_OPER, TIPO_REG, "
                           "%3, COD_ENTORNO) values (%1, '%2', 1, 'A00', 'P', 'Z-0100', 'VIV240')")
                .arg(h.id)
                .arg(QLatin1String(h.libro), QLatin1String(h.columna)));
        EXPECT_EQ(Motivo(ErrorOf([&] {
                      ExecProc(tr, QStringLiteral("SII_ENVIO_CONF"),
                               VarArrayOf({Variant(h.id), Variant(QStringLiteral("S"))}), salidas);
                  })),
                  *h.mensaje);
        if (tr->Active())
            tr->Rollback();
        EXPECT_EQ(
            Filas(QStringLiteral("select CONFIRMADO from SII_ENVIO_CAB where ID = %1").arg(h.id)),
            "N");
    }
    EXPECT_EQ(Filas("select CONFIRMADO from SII_FAC_VTA where NRO_FACTURA = 'Z-0100' union all "
                    "select CONFIRMADO from SII_FAC_COM where NRO_FACTURA = 'Z-0100'"),
              "N;N");

    // The line saved again (by the window or a statement) brings the header back in step.
    Sql("update SII_FAC_VTA_DGL set TRG_OFF = 'N' where NRO_FACTURA = 'Z-0100'");
    Sql("update SII_FAC_COM_DGL set TRG_OFF = 'N' where NRO_FACTURA = 'Z-0100'");
    for (const Ventana& v : kVentanas)
        EXPECT_EQ(Cuadre(v, QStringLiteral("Z-0100")), "350.00/68.00/418.00|350.00/68.00/418.00")
            << v.nombre;
    ExecProc(tr, QStringLiteral("SII_FAC_VTA_CUADRE"),
             VarArrayOf({Variant(QStringLiteral("P")), Variant(QStringLiteral("Z-0100"))}),
             salidas);
    TFormFacturaRecibida::Confirmar(dm_, tr, "P", "Z-0100");
    if (tr->Active())
        tr->Commit();
    ExecProc(tr, QStringLiteral("SII_ENVIO_CONF"),
             VarArrayOf({Variant(9001), Variant(QStringLiteral("S"))}), salidas);
    if (tr->Active())
        tr->Commit();
    EXPECT_EQ(Filas("select CONFIRMADO from SII_FAC_VTA where NRO_FACTURA = 'Z-0100' union all "
                    "select CONFIRMADO from SII_FAC_COM where NRO_FACTURA = 'Z-0100'"),
              "S;S");
}

} // namespace
