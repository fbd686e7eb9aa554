// A record the database refuses, on the two invoice windows of the demo company, by every way a
// user leaves it (F3, a click into the lines, Lista, closing): the
// program goes on, the message is the system's, what was typed stays in the form and the focus is
// on the field to mend. The errors are shown as a message box shows them: another window takes
// the focus while the message is up and gives it back when it closes. Esc on a new record and
// closing it ask before anything typed is thrown away or saved.
#include "taxrecords/books/formfacturaemitida.h"
#include "taxrecords/books/formotroslibros.h"
#include "ventanapendrel.h"

#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldb.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelquery.h"
#include "fbaccess/ibdatabase.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/forms/formcablindet.h"
#include "framework_ui/forms/formclasses.h"
#include "framework_ui/modules/formprincipal.h"
#include "platform/db/fields.h"
#include "platform/ui/uiservice.h"
#include "support/spinefixture.h"
#include "taxrecords/app/dmpendrel.h"
#include "taxrecords/app/dmprincipalpendrel.h"
#include "taxrecords/app/optionpendrel.h"
#include "taxrecords/sending/formenvio.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

std::string S(const QString& s) {
    return s.toStdString();
}

using Fabrica = std::function<TQelFormBase*(QObject*)>;

// The scripted answers, with each error shown as a modal box shows it: a window of its own takes
// the focus while it is up, and the window before gets it back.
class TUiConCaja : public TQelScriptedUIService {
public:
    void Error(const QString& text) override {
        TQelScriptedUIService::Error(text);
        QWidget* antes = QApplication::activeWindow();
        QWidget caja;
        auto* boton = new QPushButton(QStringLiteral("Aceptar"), &caja);
        caja.show();
        QApplication::setActiveWindow(&caja);
        boton->setFocus(Qt::ActiveWindowFocusReason);
        QCoreApplication::processEvents();
        caja.hide();
        if (antes)
            QApplication::setActiveWindow(antes);
        QCoreApplication::processEvents();
    }
};

class RechazosTest : public VentanaPendrelTest<TUiConCaja> {
protected:
    void SetUp() override {
        VentanaPendrelTest::SetUp();
        Abrir();
    }
    TFormCabLinDet* Form(const Fabrica& fabrica) {
        auto* f =
            qobject_cast<TFormCabLinDet*>(AbrirFormulario(ventana_.data(), fabrica, 0, QString()));
        EXPECT_NE(f, nullptr);
        if (f) {
            f->Ventana()->showMaximized();
            Procesar();
            if (f->GetModoLista()) {
                f->SetModoLista(false);
                Procesar();
            }
        }
        return f;
    }
    template <class F> static bool Esperar(F hecho, int ms = 10000) {
        QDeadlineTimer limite(ms);
        while (!hecho() && !limite.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return hecho();
    }
    static TQelDBEdit* Edit(QWidget* f, const QString& campo) {
        return f->findChild<TQelDBEdit*>(QStringLiteral("DBE") + campo);
    }
    // The edit shown: its page's tab clicked first.
    static void MostrarPagina(TQelDBEdit* e) {
        for (QWidget* w = e->parentWidget(); w; w = w->parentWidget())
            if (auto* tabs = qobject_cast<QTabWidget*>(
                    w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr);
                tabs && tabs->indexOf(w) >= 0 && tabs->currentWidget() != w) {
                QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {},
                                  tabs->tabBar()->tabRect(tabs->indexOf(w)).center());
                Procesar();
            }
    }
    void Escribir(QWidget* f, const QString& campo, const QString& texto) {
        TQelDBEdit* e = Edit(f, campo);
        ASSERT_NE(e, nullptr) << S(campo);
        MostrarPagina(e);
        if (QApplication::focusWidget() != e) {
            QTest::mouseClick(e, Qt::LeftButton);
            Procesar();
        }
        ASSERT_TRUE(Esperar([e] { return QApplication::focusWidget() == e; })) << S(campo);
        QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(e, texto);
        Procesar();
    }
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
    static bool Sincronizada(TFormCabLinDet* f) {
        Procesar();
        QDeadlineTimer limite(5000);
        while (f->TimerSinc(0) && f->TimerSinc(0)->isActive() && !limite.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        Procesar();
        return !f->TimerSinc(0) || !f->TimerSinc(0)->isActive();
    }
};

struct Ventana {
    const char* nombre;
    Fabrica fabrica;
    std::vector<std::pair<QString, QString>> campos; // typed, in this order
    QString falta;                                   // the required field left empty
    QString tabla;
    QString clave; // NRO_FACTURA typed
};

const std::vector<Ventana>& Ventanas() {
    static const std::vector<Ventana> v = {
        {"emitida",
         [](QObject* o) -> TQelFormBase* { return new TFormFacturaEmitida(o); },
         {{"NRO_FACTURA", "T-0999"}, {"DESC_OPERACION", "Sin fecha"}},
         "FECHA_EXPEDICION",
         "SII_FAC_VTA",
         "T-0999"},
        {"recibida",
         [](QObject* o) -> TQelFormBase* { return new TFormFacturaRecibida(o); },
         {{"NRO_FACTURA", "FR-0999"},
          {"FECHA_EXPEDICION", "10/12/2026"},
          {"CP_NIF", "B12345674"},
          {"CP_RAZON_SOCIAL", "Papeleria Norte, S.L."},
          {"DESC_OPERACION", "Sin numero del proveedor"}},
         "NRO_FACTURA_EMISOR",
         "SII_FAC_COM",
         "FR-0999"},
    };
    return v;
}

// Every way out of a new invoice with a required field empty: one message, the system's, naming
// the field; the record still in insert with all that was typed; the focus on the empty field.
TEST_F(RechazosTest, ARefusedPostByAnyRouteKeepsTheRecordAndNamesTheField) {
    struct Ruta {
        const char* nombre;
        std::function<void(TFormCabLinDet*)> salir;
    };
    const Ruta rutas[] = {
        {"F3",
         [](TFormCabLinDet*) {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
             Procesar();
         }},
        {"clic en las líneas",
         [](TFormCabLinDet* f) {
             auto* g = f->findChild<TQelDBGrid*>(QStringLiteral("GridLinGeneral"));
             ASSERT_NE(g, nullptr);
             QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
             Procesar();
         }},
        {"Lista",
         [](TFormCabLinDet*) {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
             Procesar();
         }},
        {"Tab",
         [](TFormCabLinDet* f) {
             // Out of the header's last field, on whatever page it lies.
             TQelDBEdit* ultimo = nullptr;
             for (TQelDBEdit* e : f->PanelCab()->findChildren<TQelDBEdit*>())
                 if (e->isEnabled() && !e->isReadOnly())
                     ultimo = e;
             ASSERT_NE(ultimo, nullptr);
             MostrarPagina(ultimo);
             QTest::mouseClick(ultimo, Qt::LeftButton);
             Procesar();
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
             Procesar();
         }},
        {"cerrar",
         [this](TFormCabLinDet* f) {
             ui_->respuestas = {true}; // "¿Quiere guardar los cambios?" Sí
             f->Ventana()->close();
             Procesar();
         }},
    };
    for (const Ventana& v : Ventanas()) {
        for (const Ruta& r : rutas) {
            SCOPED_TRACE(std::string(v.nombre) + " / " + r.nombre);
            TFormCabLinDet* f = Form(v.fabrica);
            ASSERT_NE(f, nullptr);
            Insertar(f);
            for (const auto& [campo, texto] : v.campos)
                Escribir(f, campo, texto);
            ui_->registro.clear();
            r.salir(f);
            Procesar();
            // The process is alive (this line runs) and the window still shows the record.
            QPointer<TFormCabLinDet> vivo(f);
            ASSERT_FALSE(vivo.isNull());
            EXPECT_TRUE(f->Ventana()->isVisible());
            // Closing asks first ("Sí" to saving); then the refusal. Tab out of the last field may
            // leave the new record open as typed, with no message: nothing is refused then.
            const bool cerrar = QLatin1String(r.nombre) == QLatin1String("cerrar");
            const bool abierto =
                QLatin1String(r.nombre) == QLatin1String("Tab") && ui_->registro.isEmpty();
            if (!abierto) {
                ASSERT_EQ(ui_->registro.size(), cerrar ? 2 : 1) << S(ui_->registro.join(u'\n'));
            }
            if (cerrar) {
                EXPECT_EQ(S(ui_->registro.first()), "Pregunta: ¿Quiere guardar los cambios?");
            }
            const QString msg = abierto ? QString() : ui_->registro.last();
            EXPECT_TRUE(abierto ||
                        (msg.startsWith(QString::fromUtf8("Error: Falta el valor del campo '")) &&
                         msg.endsWith(QString::fromUtf8("': no puede quedar vacío."))))
                << S(msg);
            if (!abierto && v.falta == QLatin1String("FECHA_EXPEDICION")) {
                EXPECT_EQ(S(msg), "Error: Falta el valor del campo 'Fecha expedición': no puede "
                                  "quedar vacío.");
            }
            EXPECT_EQ(f->Cab()->State(), dsInsert);
            Captura(f->Ventana(),
                    (std::string("rechazo_") + v.nombre + "_" + r.nombre + ".png").c_str());
            for (const auto& [campo, texto] : v.campos) {
                TQelDBEdit* e = Edit(f, campo);
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(S(e->text()), S(texto)) << S(campo);
            }
            TQelDBEdit* falta = Edit(f, v.falta);
            ASSERT_NE(falta, nullptr);
            EXPECT_TRUE(abierto ||
                        Esperar([falta] { return QApplication::focusWidget() == falta; }))
                << "focus on "
                << (QApplication::focusWidget() ? S(QApplication::focusWidget()->objectName())
                                                : std::string("none"));
            EXPECT_EQ(Filas(QStringLiteral("select count(*) from ") + v.tabla +
                            QStringLiteral(" where NRO_FACTURA = '") + v.clave +
                            QStringLiteral("'")),
                      "0");
            // Mended, the record is saved as typed.
            ui_->registro.clear();
            Escribir(f, v.falta,
                     v.falta == QLatin1String("FECHA_EXPEDICION") ? QStringLiteral("14/12/2026")
                                                                  : QStringLiteral("P-77"));
            f->Cab()->Post();
            TIBTransaction* t = f->Cab()->Transaction();
            ASSERT_NE(t, nullptr);
            t->CommitRetaining();
            EXPECT_EQ(Filas(QStringLiteral("select DESC_OPERACION from ") + v.tabla +
                            QStringLiteral(" where NRO_FACTURA = '") + v.clave +
                            QStringLiteral("'")),
                      S(v.campos.back().second));
            f->Cab()->Delete();
            t->CommitRetaining();
            delete f->Ventana();
            Procesar();
        }
    }
}

// Esc on a new received invoice with typed fields asks first; "No" gives it up and the lines
// shown are those of the invoice the window is back on; "Sí" saves it.
TEST_F(RechazosTest, EscOnATypedNewRecordAsksAndTheLinesFollowTheHeaderShown) {
    TFormCabLinDet* f =
        Form([](QObject* o) -> TQelFormBase* { return new TFormFacturaRecibida(o); });
    ASSERT_NE(f, nullptr);
    for (const bool guardar : {false, true}) {
        SCOPED_TRACE(guardar ? "Sí" : "No");
        ASSERT_TRUE(Sincronizada(f));
        Insertar(f);
        Escribir(f, "NRO_FACTURA", "FR-0300");
        Escribir(f, "NRO_FACTURA_EMISOR", "A-300");
        Escribir(f, "FECHA_EXPEDICION", "10/12/2026");
        Escribir(f, "DESC_OPERACION", "Compra tecleada");
        Escribir(f, "CP_NIF", "B12345674");
        Escribir(f, "CP_RAZON_SOCIAL", QString::fromUtf8("Papeleria Norte, S.L."));
        ui_->registro.clear();
        ui_->respuestas = {guardar};
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        Procesar();
        EXPECT_EQ(ui_->registro,
                  QStringList{QString::fromUtf8("Pregunta: ¿Quiere guardar los cambios?")});
        EXPECT_EQ(f->Cab()->State(), dsBrowse);
        Captura(f->Ventana(), guardar ? "esc_si.png" : "esc_no.png");
        EXPECT_EQ(Filas("select count(*) from SII_FAC_COM where NRO_FACTURA = 'FR-0300'"),
                  guardar ? "1" : "0");
        ASSERT_TRUE(Sincronizada(f));
        // The lines shown are the header's own.
        const QString nro = f->Cab()->FieldByName(QStringLiteral("NRO_FACTURA"))->AsString();
        EXPECT_EQ(QString::number(f->Lin()->RecordCount()).toStdString(),
                  Filas(QStringLiteral("select count(*) from SII_FAC_COM_DGL where NRO_FACTURA "
                                       "= '") +
                        nro.trimmed() + QStringLiteral("'")))
            << S(nro);
    }
    // Esc on a new record with nothing typed gives it up without a question.
    Insertar(f);
    ui_->registro.clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    Procesar();
    EXPECT_TRUE(ui_->registro.isEmpty()) << S(ui_->registro.join(u'\n'));
    EXPECT_EQ(f->Cab()->State(), dsBrowse);
}

// Closing a window whose new header has typed fields asks, as a typed line does; "No" stores
// nothing.
TEST_F(RechazosTest, ClosingATypedNewHeaderAsks) {
    for (const Ventana& v : Ventanas()) {
        SCOPED_TRACE(v.nombre);
        TFormCabLinDet* f = Form(v.fabrica);
        ASSERT_NE(f, nullptr);
        // A new header typed, then closed: the question, and "No" stores nothing.
        Insertar(f);
        for (const auto& [campo, texto] : v.campos)
            Escribir(f, campo, texto);
        ui_->registro.clear();
        ui_->respuestas = {false};
        auto* sub = qobject_cast<QMdiSubWindow*>(f->Ventana());
        ASSERT_NE(sub, nullptr);
        sub->close();
        Procesar();
        EXPECT_EQ(ui_->registro,
                  QStringList{QString::fromUtf8("Pregunta: ¿Quiere guardar los cambios?")});
        EXPECT_EQ(Filas(QStringLiteral("select count(*) from ") + v.tabla +
                        QStringLiteral(" where NRO_FACTURA = '") + v.clave + QStringLiteral("'")),
                  "0");
        CerrarFormulariosSalvo(ventana_.data());
        Procesar();
    }
}

} // namespace
