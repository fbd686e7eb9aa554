// The windows of the other books on the offscreen platform, on the demo company with the
// program's main window and data modules (TicketBAI test environment: own records "P",
// consulted "PC"): one table of the four windows run through the same commands, the record
// type of the open parameters, the consulted records, the received invoice's breakdown and
// un-annulling, and the workers' transaction rule. With QEL_CAPTURAS set to a folder the
// received-invoice window is also saved there as a PNG image.
#include "taxrecords/books/formotroslibros.h"
#include "ventanas.h"

#include "base/qelutils.h"
#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldb.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelquery.h"
#include "fbaccess/ibdatabase.h"
#include "framework_ui/forms/qelformbase.h"
#include "framework_ui/modules/formprincipal.h"
#include "platform/db/fields.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/uiservice.h"
#include "support/errorof.h"
#include "support/spinefixture.h"
#include "taxrecords/app/dmpendrel.h"
#include "taxrecords/app/dmprincipalpendrel.h"
#include "taxrecords/app/optionpendrel.h"
#include "taxrecords/sending/formenvio.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPointer>
#include <QTabWidget>

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

using Fabrica = std::function<TQelFormBase*(QObject*)>;

std::string S(const QString& s) {
    return s.toStdString();
}

class OtrosLibrosTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui_ = new TQelScriptedUIService;
        scope_ = std::make_unique<TQelUIServiceScope>(std::unique_ptr<TQelUIService>(ui_));
        RegisterDataSetHooks();
        RegistrarFormulariosEnvio();
        RegistrarFormulariosOtrosLibros();
    }
    void TearDown() override {
        TFormOtroLibro::SetPedirValores({});
        CerrarFormulariosSalvo(ventana_.data());
        dmp_.reset();
        delete ventana_.data();
        Procesar();
        app_.reset();
        scope_.reset();
    }
    void Abrir() {
        app_ = env_.Start<TQelAppOptPendrel>(db_.connectionString());
        auto* opt = qobject_cast<TQelAppOptPendrel*>(app_->PrgOpt());
        ASSERT_NE(opt, nullptr);
        opt->InterfazPendrel()->SetEntorno(QStringLiteral("VIV240"));
        ventana_ = new TFormPrincipal();
        ventana_->AfterConstruction();
        dmp_ = TDMPrincipal::Create<TDMPrincipalPendrel>(nullptr, app_.get());
        Procesar();
        dm_ = qobject_cast<TDMPendrel*>(dmp_->DMAt(0));
        ASSERT_NE(dm_, nullptr);
    }
    TFormOtroLibro* Form(const Fabrica& fabrica, const QString& code = QString()) {
        auto* f = qobject_cast<TFormOtroLibro*>(AbrirFormulario(ventana_.data(), fabrica, 0, code));
        Procesar();
        return f;
    }
    static QString Texto(TDataSet* ds, const char* campo) {
        TField* f = ds->FindField(QLatin1String(campo));
        return f && !f->IsNull() ? f->AsString().trimmed() : QString();
    }
    static int Filas(TDataSet* ds) {
        if (!ds->Active())
            return -1;
        int n = 0;
        for (ds->First(); !ds->Eof(); ds->Next())
            ++n;
        ds->First();
        return n;
    }
    // Runs a menu handler and answers its question with `si`; the question asked (empty: none).
    QString Click(TFormOtroLibro* f, void (TFormOtroLibro::*handler)(), bool si = true) {
        const qsizetype antes = ui_->registro.size();
        ui_->respuestas.push_back(si);
        struct Limpiar {
            TQelScriptedUIService* ui;
            ~Limpiar() { ui->respuestas.clear(); }
        } limpiar{ui_};
        (f->*handler)();
        Procesar();
        if (ui_->registro.size() == antes)
            return QString();
        QString pregunta = ui_->registro.last();
        return pregunta.startsWith(QLatin1String("Pregunta: ")) ? pregunta.mid(10) : pregunta;
    }
    void Sql(const QString& sql) { ExecSql(db_, sql); }
    QString Valor(const QString& sql) {
        TQelQueryLease lease(*dm_->IBDBProd());
        lease->SetSQLText(sql);
        lease->Open();
        QStringList filas;
        for (; !lease->Eof(); lease->Next()) {
            QStringList c;
            for (int i = 0; i < lease->FieldCount(); ++i)
                c << (lease->Fields()[i]->IsNull() ? QStringLiteral("-")
                                                   : lease->Fields()[i]->AsString().trimmed());
            filas << c.join(u'|');
        }
        lease->Close();
        return filas.join(u';');
    }

    TestDatabase db_;
    SpineEnv env_;
    TQelScriptedUIService* ui_ = nullptr;
    std::unique_ptr<TQelUIServiceScope> scope_;
    std::unique_ptr<TInitAppBase> app_;
    QPointer<TFormPrincipal> ventana_;
    std::unique_ptr<TDMPrincipal> dmp_;
    TDMPendrel* dm_ = nullptr;
};

// What each window shows of the demo company and asks for its first record.
struct Caso {
    const char* nombre;
    Fabrica fabrica;
    int filas;
    const char* titulo;    // of the first record (unconfirmed unless said)
    const char* confirmar; // the question of "Confirmar"
    const char* anular;    // the question of "Anular"
    const char* anuladoYa; // refusal of a second annulment (null: asks to un-annul)
    const char* estado;    // the table's state of the first record after confirming
    const char* gen;       // inputs 4 to 7 of SII_ENVIO_GEN (null: "Calcular" refuses)
    const char* enviosSql; // a sheet line of the first record
};

TEST_F(OtrosLibrosTest, TheFourWindowsRunTheirCommandsOnTheirBook) {
    // The import procedure writes what it was given, the sheets 7 and 9 carry each record.
    Sql("create table T_GEN (DESDE date, HASTA date, ENTORNO varchar(20), V char(1), C char(1), "
        "P char(1), CO char(1))");
    Sql("create or alter procedure SII_ENVIO_GEN (FECHA_DESDE DATE, FECHA_HASTA DATE, "
        "COD_ENTORNO VARCHAR(20) = NULL, FAC_VTA CHAR(1) = 'N', FAC_COM CHAR(1) = 'N', PAGOS "
        "CHAR(1) = 'N', COBROS CHAR(1) = 'N') returns (S_MENSAJE varchar(250)) as begin insert "
        "into T_GEN values (:FECHA_DESDE, :FECHA_HASTA, :COD_ENTORNO, :FAC_VTA, :FAC_COM, "
        ":PAGOS, :COBROS); end");
    Sql("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, NOMBRE) values (7, 'VIV240', 'Siete')");
    Sql("insert into SII_ENVIO_CAB (ID, COD_ENTORNO, NOMBRE) values (9, 'VIV240', 'Nueve')");
    Abrir();
    const Caso casos[] = {
        {"FormFacturaRecibida",
         [](QObject* o) -> TQelFormBase* { return new TFormFacturaRecibida(o); }, 2,
         "Factura recibida nº FR-2024-001 [Enviada]", "¿Desconfirmar FR-2024-001?",
         "¿Anular FR-2024-001?", nullptr, "S", "N|S|N|N",
         "'240_2', 1, 'A00', 'P', null, 'FR-2024-001', null, null, null, null"},
        {"FormImpSup", [](QObject* o) -> TQelFormBase* { return new TFormImpSup(o); }, 1,
         "Importe perc. en metálico de 000123 del 2024",
         "¿Confirmar declaración para 000123 del "
         "año 2024?",
         "¿Anular declaración para 000123 del año 2024?", "La declaración ya se ha anulado.", "S",
         nullptr, "'240_6_1', 1, 'A00', 'P', null, null, 'CLI', '000123', 2024, null"},
        {"FormCobros", [](QObject* o) -> TQelFormBase* { return new TFormCobros(o); }, 3,
         "Cobro de T-0001 del 05/04/2024", "¿Confirmar T-0001/05/04/2024?",
         "¿Anular T-0001/05/04/2024?", "El cobro ya se ha anulado.", "S", "N|N|N|S",
         "'240_5_1', 1, 'A00', 'P', 'T-0001', null, null, null, null, '2024-04-05'"},
        {"FormPagos", [](QObject* o) -> TQelFormBase* { return new TFormPagos(o); }, 1,
         "Pago de FR-2024-001 del 01/04/2024", "¿Confirmar FR-2024-001/01/04/2024?",
         "¿Anular FR-2024-001/01/04/2024?", "El pago ya se ha anulado.", "S", "N|N|S|N",
         "'240_5_2', 1, 'A00', 'P', null, 'FR-2024-001', null, null, null, '2024-04-01'"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        TFormOtroLibro* f = Form(c.fabrica);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(S(f->objectName()), c.nombre);
        TQelIBDataSet* cab = f->Cab();
        ASSERT_TRUE(cab->Active());
        EXPECT_EQ(Filas(cab), c.filas);
        EXPECT_FALSE(f->DatosConsultados());
        EXPECT_FALSE(f->Item("Datosconsultados")->isChecked());
        EXPECT_EQ(S(f->GetTitulo()), c.titulo);
        EXPECT_EQ(S(f->windowTitle()), c.titulo);
        const bool recibida = c.anuladoYa == nullptr;
        EXPECT_EQ(S(f->Item("Confirmar1")->text()), recibida ? "Desconfirmar" : "Confirmar");

        // Confirming asks, calls the procedure and shows the new state; no answer changes
        // nothing.
        EXPECT_EQ(S(Click(f, &TFormOtroLibro::Confirmar1Click, false)), c.confirmar);
        EXPECT_EQ(S(Texto(cab, "CONFIRMADO")), recibida ? "S" : "N");
        if (recibida) {
            // A record the service holds is not unconfirmed: the procedure's error reaches the
            // user and the form's transaction stays open.
            const QString e = ErrorOf([&] { Click(f, &TFormOtroLibro::Confirmar1Click); });
            EXPECT_TRUE(e.contains("ya se ha enviado")) << S(e);
            EXPECT_TRUE(f->IBT()->Active());
            EXPECT_EQ(S(Texto(cab, "CONFIRMADO")), "S");
        } else {
            EXPECT_EQ(S(Click(f, &TFormOtroLibro::Confirmar1Click)), c.confirmar);
            EXPECT_EQ(S(Texto(cab, "CONFIRMADO")), c.estado);
            EXPECT_EQ(S(f->Item("Confirmar1")->text()), "Desconfirmar");
            EXPECT_TRUE(f->GetTitulo().endsWith(" [Confirmado]")) << S(f->GetTitulo());
            EXPECT_TRUE(Click(f, &TFormOtroLibro::Confirmar1Click).startsWith("¿Desconfirmar "));
            EXPECT_EQ(S(Texto(cab, "CONFIRMADO")), "N");
            EXPECT_EQ(S(f->Item("Confirmar1")->text()), "Confirmar");
        }

        // Annulling, then the second annulment: refused before any question, or un-annulled.
        EXPECT_EQ(S(Click(f, &TFormOtroLibro::MIAnularClick)), c.anular);
        EXPECT_EQ(S(Texto(cab, "ANULADO")), "S");
        EXPECT_TRUE(f->GetTitulo().contains(recibida ? "Anulada" : "Anulado")) << S(f->GetTitulo());
        if (recibida) {
            EXPECT_EQ(S(Click(f, &TFormOtroLibro::MIAnularClick)), "¿Desanular FR-2024-001?");
            EXPECT_EQ(S(Texto(cab, "ANULADO")), "N");
        } else {
            const qsizetype preguntas = ui_->registro.size();
            EXPECT_EQ(S(ErrorOf([&] { f->MIAnularClick(); })), c.anuladoYa);
            EXPECT_EQ(ui_->registro.size(), preguntas);
        }

        // "Refrescar" of a record without a pending refresh asks nothing; with one it asks,
        // and the database clears the request.
        EXPECT_EQ(S(Click(f, &TFormOtroLibro::RefrescarClick)), "");
        cab->Edit();
        cab->FieldByName("REFRESCAR")->SetAsString("S");
        cab->Post();
        EXPECT_EQ(S(Click(f, &TFormOtroLibro::RefrescarClick)),
                  "¿Refrescar la ficha con los datos de Brindel?");
        EXPECT_EQ(S(Texto(cab, "REFRESCAR")), "N");
        EXPECT_EQ(S(Texto(cab, "RECALCULAR")), "N");

        // "Calcular": the period dialog cancelled runs nothing; accepted, the import runs with
        // the book's inputs and the window stays on its record.
        Sql("delete from T_GEN");
        if (!c.gen) {
            EXPECT_EQ(S(ErrorOf([&] { f->Calcular1Click(); })),
                      "Función no implementada, tiene que meter los datos manualmente.");
        } else {
            QString mensaje;
            Variant campos;
            TFormOtroLibro::SetPedirValores(
                [&](QObject*, const QString&, const QString& m, const Variant& cs) {
                    mensaje = m;
                    campos = cs;
                    return Variant();
                });
            f->Calcular1Click();
            EXPECT_EQ(S(Valor("select count(*) from T_GEN")), "0");
            EXPECT_EQ(VarToDateTime(VarArrayGet(campos, {1})), Date() - 60);
            EXPECT_EQ(VarToDateTime(VarArrayGet(campos, {4})), Date() + 1);
            EXPECT_EQ(S(mensaje.section("\r\n", 0, 0)),
                      recibida ? "Las facturas de compra normalmente pasan automáticamente de "
                                 "Brindel a QelvoPendrel."
                               : "Por favor, introducir la fecha desde y la fecha hasta.");
            TFormOtroLibro::SetPedirValores(
                [](QObject*, const QString&, const QString&, const Variant&) {
                    return VarArrayOf({Variant::FromDate(EncodeDate(2024, 1, 1)),
                                       Variant::FromDate(EncodeDate(2024, 3, 31))});
                });
            cab->Next();
            const QString segundo = Texto(cab, "NRO_FACTURA");
            f->Calcular1Click();
            EXPECT_EQ(S(Valor("select DESDE, HASTA, ENTORNO, V, C, P, CO from T_GEN")),
                      "01/01/2024|31/03/2024|-|" + std::string(c.gen));
            EXPECT_EQ(Texto(cab, "NRO_FACTURA"), segundo);
            cab->First();
        }

        // "Ver envíos": no sheet opens nothing; sheets 7 and 9 open the submission window
        // with them.
        f->VerenviosClick();
        EXPECT_EQ(TQelFormBase::Formularios().size(), 2);
        for (int id : {7, 9})
            Sql(QStringLiteral("insert into SII_ENVIO (ID, COD_LIBRO, NRO_LINEA, TIPO_OPER, "
                               "TIPO_REG, NRO_FAC_VTA, NRO_FAC_COM, TIPO_TERCERO, COD_TERCERO, "
                               "ANO, FECHA, RES_ESTADO_REG) values (%1, %2, 'CORRECTO')")
                    .arg(id)
                    .arg(QString::fromUtf8(c.enviosSql)));
        f->VerenviosClick();
        Procesar();
        TFormEnvio* hojas = nullptr;
        for (TQelFormBase* g : TQelFormBase::Formularios())
            if (auto* e = qobject_cast<TFormEnvio*>(g))
                hojas = e;
        ASSERT_NE(hojas, nullptr);
        EXPECT_EQ(S(hojas->Code()), "ID==7|=9");
        delete hojas->Ventana();
        Sql("delete from SII_ENVIO");
        Procesar();
        delete f->Ventana();
        Procesar();
    }
}

// The open parameter TIPO_REG: the consulted type shows the consulted records, ticked and
// titled "Consulta"; "=" before the value counts as no sign; another type is refused; no
// parameter shows the own records. Toggling keeps the invoice, and a new row is refused while
// the consulted records are shown and gets the own type afterwards.
// The tax service has no withdrawal of collections and payments: annulling one it holds says in
// the question that it keeps it, and nothing changes until the user answers yes. A cash amount
// it holds is withdrawn by the next sheet, and is asked about as any record.
TEST_F(OtrosLibrosTest, AnnullingASentCollectionOrPaymentSaysThatTheServiceKeepsIt) {
    Sql("update SII_FAC_VTA_COBRO set CONFIRMADO = 'S', ENVIADO = 'S' where NRO_FACTURA = "
        "'T-0001' and FECHA = '2024-04-05'");
    Sql("update SII_FAC_COM_PAGO set CONFIRMADO = 'S', ENVIADO = 'S'");
    Sql("update SII_OPER_ANUAL set CONFIRMADO = 'S', ENVIADO = 'S'");
    Abrir();
    const struct {
        const char* nombre;
        Fabrica fabrica;
        const char* pregunta;
    } casos[] = {
        {"FormCobros", [](QObject* o) -> TQelFormBase* { return new TFormCobros(o); },
         "¿Anular T-0001/05/04/2024?\r\nEl cobro ya se ha enviado y el servicio de Hacienda no "
         "admite la baja de cobros: lo seguirá teniendo aunque lo anule aquí."},
        {"FormPagos", [](QObject* o) -> TQelFormBase* { return new TFormPagos(o); },
         "¿Anular FR-2024-001/01/04/2024?\r\nEl pago ya se ha enviado y el servicio de Hacienda "
         "no admite la baja de pagos: lo seguirá teniendo aunque lo anule aquí."},
        {"FormImpSup", [](QObject* o) -> TQelFormBase* { return new TFormImpSup(o); },
         "¿Anular declaración para 000123 del año 2024?"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        TFormOtroLibro* f = Form(c.fabrica);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(S(Click(f, &TFormOtroLibro::MIAnularClick, false)), c.pregunta);
        EXPECT_EQ(S(Texto(f->Cab(), "ANULADO")), "N");
        EXPECT_EQ(S(Click(f, &TFormOtroLibro::MIAnularClick)), c.pregunta);
        EXPECT_EQ(S(Texto(f->Cab(), "ANULADO")), "S");
    }
}

// Any record the tax service holds stays there when its environment has no withdrawal for the
// book: the annul question says so for received invoices and cash amounts too (here VIV240
// without their withdrawals). A record never sent, and un-annulling, ask as before.
TEST_F(OtrosLibrosTest, AnnullingASentRecordOfABookWithoutWithdrawalSaysThatTheServiceKeepsIt) {
    Sql("delete from SII_ENVIO_CONFIG where COD_ENTORNO = 'VIV240' and TIPO_OPER = 'AN0' and "
        "COD_LIBRO in ('240_2', '240_6_1')");
    Sql("update SII_FAC_COM set ENVIADO = 'N', REGISTRADO = 'N', RES_ESTADO_REG = null where "
        "TIPO_REG = 'P' and NRO_FACTURA = 'FR-2024-002'");
    Sql("update SII_OPER_ANUAL set CONFIRMADO = 'S', ENVIADO = 'S'");
    Abrir();
    const QString recibidaEnviada =
        QStringLiteral("¿Anular FR-2024-001?\r\nLa factura ya se ha enviado y el servicio de "
                       "Hacienda de este entorno no admite la baja de facturas recibidas: la "
                       "seguirá teniendo aunque la anule aquí.");
    TFormOtroLibro* f =
        Form([](QObject* o) -> TQelFormBase* { return new TFormFacturaRecibida(o); });
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->Cab()->Locate("NRO_FACTURA", Variant("FR-2024-001")));
    EXPECT_EQ(S(Click(f, &TFormOtroLibro::MIAnularClick, false)), S(recibidaEnviada));
    EXPECT_EQ(S(Texto(f->Cab(), "ANULADO")), "N");
    EXPECT_EQ(S(Click(f, &TFormOtroLibro::MIAnularClick)), S(recibidaEnviada));
    EXPECT_EQ(S(Texto(f->Cab(), "ANULADO")), "S");
    EXPECT_EQ(S(Click(f, &TFormOtroLibro::MIAnularClick)), "¿Desanular FR-2024-001?");
    EXPECT_EQ(S(Texto(f->Cab(), "ANULADO")), "N");
    ASSERT_TRUE(f->Cab()->Locate("NRO_FACTURA", Variant("FR-2024-002")));
    EXPECT_EQ(S(Click(f, &TFormOtroLibro::MIAnularClick)), "¿Anular FR-2024-002?");
    EXPECT_EQ(S(Texto(f->Cab(), "ANULADO")), "S");

    TFormOtroLibro* m = Form([](QObject* o) -> TQelFormBase* { return new TFormImpSup(o); });
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(S(Click(m, &TFormOtroLibro::MIAnularClick)),
              "¿Anular declaración para 000123 del año 2024?\r\nLa declaración ya se ha enviado "
              "y el servicio de Hacienda de este entorno no admite la baja de declaraciones: la "
              "seguirá teniendo aunque la anule aquí.");
    EXPECT_EQ(S(Texto(m->Cab(), "ANULADO")), "S");
}

TEST_F(OtrosLibrosTest, RecordTypeOfTheOpenParametersAndConsultedRecords) {
    Sql("insert into SII_FAC_COM (TIPO_REG, NRO_FACTURA, COD_ENTORNO, NRO_FACTURA_EMISOR, "
        "FECHA_EXPEDICION, DESC_OPERACION, CP_RAZON_SOCIAL, CP_NIF) values ('PC', 'FR-2024-002', "
        "'VIV240', 'LT-2024-0893', '2024-03-08', 'Libros', 'Libreria Tecnica Vasca, S.L.', "
        "'B95000006')");
    Abrir();
    const auto recibidas = [](QObject* o) -> TQelFormBase* { return new TFormFacturaRecibida(o); };
    TFormOtroLibro* f = Form(recibidas, "TIPO_REG=PC");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->DatosConsultados());
    EXPECT_TRUE(f->Item("Datosconsultados")->isChecked());
    EXPECT_EQ(Filas(f->Cab()), 2);
    EXPECT_EQ(S(Texto(f->Cab(), "TIPO_REG")), "PC");
    EXPECT_EQ(S(f->GetTitulo()), "Factura recibida nº FR-2024-001 [Consulta/Enviada]");
    EXPECT_EQ(f->CodeParams().IndexOfName("TIPO_REG"), -1);
    // A new row is refused while the consulted records are shown.
    f->Cab()->Append();
    f->Cab()->FieldByName("NRO_FACTURA")->SetAsString("FR-2024-009");
    EXPECT_EQ(S(ErrorOf([&] { f->Cab()->Post(); })),
              "No se puede añadir datos consultados, desactive primero la opción \"Datos "
              "consultados\"");
    f->Cab()->Cancel();
    EXPECT_EQ(S(Valor("select count(*) from SII_FAC_COM where NRO_FACTURA = 'FR-2024-009'")), "0");

    // Toggling keeps the invoice when the other type has it.
    f->Cab()->Last();
    EXPECT_EQ(S(Texto(f->Cab(), "NRO_FACTURA")), "FR-2024-002");
    f->DatosconsultadosClick();
    EXPECT_FALSE(f->DatosConsultados());
    EXPECT_FALSE(f->Item("Datosconsultados")->isChecked());
    EXPECT_EQ(Filas(f->Cab()), 2);
    EXPECT_EQ(S(Texto(f->Cab(), "TIPO_REG")), "P");
    f->Cab()->Locate("NRO_FACTURA", Variant("FR-2024-002"));
    EXPECT_EQ(S(f->GetTitulo()), "Factura recibida nº FR-2024-002 [Enviada]");
    f->DatosconsultadosClick();
    EXPECT_EQ(S(Texto(f->Cab(), "NRO_FACTURA")), "FR-2024-002");
    EXPECT_EQ(S(Texto(f->Cab(), "TIPO_REG")), "PC");
    f->DatosconsultadosClick();
    EXPECT_EQ(S(Texto(f->Cab(), "NRO_FACTURA")), "FR-2024-002");

    // A new row takes the own type; what was typed into it is written.
    f->Cab()->Append();
    f->Cab()->FieldByName("NRO_FACTURA")->SetAsString("FR-2024-003");
    f->Cab()->FieldByName("NRO_FACTURA_EMISOR")->SetAsString("X-1");
    f->Cab()->FieldByName("FECHA_EXPEDICION")->SetAsDateTime(EncodeDate(2024, 4, 2));
    f->Cab()->FieldByName("DESC_OPERACION")->SetAsString("Reparación");
    f->Cab()->FieldByName("CP_RAZON_SOCIAL")->SetAsString("Taller Uno, S.L.");
    f->Cab()->FieldByName("CP_NIF")->SetAsString("B95000006");
    f->Cab()->Post();
    f->IBT()->CommitRetaining();
    EXPECT_EQ(S(Texto(f->Cab(), "TIPO_REG")), "P");
    EXPECT_EQ(S(Valor("select TIPO_REG, NRO_FACTURA_EMISOR, COD_ENTORNO, TIPO_FACTURA, "
                      "CONFIRMADO, USUARIO_CREA from SII_FAC_COM where NRO_FACTURA = "
                      "'FR-2024-003'")),
              "P|X-1|VIV240|F1|N|SYSDBA");
    delete f->Ventana();
    Procesar();

    f = Form(recibidas, "TIPO_REG==P");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->DatosConsultados());
    EXPECT_EQ(Filas(f->Cab()), 3);
    delete f->Ventana();
    Procesar();

    const QString error = ErrorOf([&] { Form(recibidas, "TIPO_REG=D"); });
    EXPECT_EQ(S(error), "Error interno en FormFacturaRecibida: Tipo de registro \"D\" no "
                        "permitido en el entorno actual.");

    // The cash amounts: a new row gets the model's book.
    f = Form([](QObject* o) -> TQelFormBase* { return new TFormImpSup(o); });
    ASSERT_NE(f, nullptr);
    f->Cab()->Append();
    f->Cab()->FieldByName("CP_TIPO_TERCERO")->SetAsString("CLI");
    f->Cab()->FieldByName("CP_COD_TERCERO")->SetAsString("000200");
    f->Cab()->FieldByName("ANO")->SetAsInteger(2024);
    f->Cab()->FieldByName("DECL_RAZON_SOCIAL")->SetAsString("Cliente Dos");
    f->Cab()->FieldByName("DECL_NIF")->SetAsString("12345678Z");
    f->Cab()->Post();
    f->IBT()->CommitRetaining();
    EXPECT_EQ(S(Valor("select COD_LIBRO, TIPO_REG, COD_ENTORNO, IMPORTE_TOTAL from "
                      "SII_OPER_ANUAL where CP_COD_TERCERO = '000200'")),
              "240_6_1|P|VIV240|0");
}

// The received invoice's breakdown is read with its header.
TEST_F(OtrosLibrosTest, ReceivedInvoiceShowsItsBreakdown) {
    Abrir();
    TFormOtroLibro* f =
        Form([](QObject* o) -> TQelFormBase* { return new TFormFacturaRecibida(o); });
    ASSERT_NE(f, nullptr);
    f->Cab()->Last();
    QDeadlineTimer limite(5000);
    while (!limite.hasExpired() && !(f->Lin()->Active() && Filas(f->Lin()) == 2))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(Filas(f->Lin()), 2);
    EXPECT_EQ(S(Texto(f->Lin(), "TIPO_IMPOSITIVO")), "4");
    EXPECT_EQ(S(f->PCLin()->tabText(0)), "Desglose");
    const QByteArray dir = qgetenv("QEL_CAPTURAS");
    if (!dir.isEmpty()) {
        f->Ventana()->resize(1100, 760);
        Procesar();
        f->Ventana()->grab().save(
            QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("factura_recibida.png")));
    }
}

// The workers end a transaction only while it is active: one the call started and committed
// is left alone (the success stands); an active one is committed retaining its context; a
// failure rolls back and keeps an active transaction open. Missing arguments are refused by
// name.
TEST_F(OtrosLibrosTest, WorkersEndOnlyAnActiveTransaction) {
    Abrir();
    TIBTransaction* tr = dm_->IBDBProd()->RWTransaction();
    if (tr->Active())
        tr->Commit();
    const QDateTime fecha(QDate(2024, 4, 5), QTime(0, 0));
    TFormCobros::Confirmar(dm_, tr, "P", "T-0001", fecha);
    EXPECT_FALSE(tr->Active());
    EXPECT_EQ(S(Valor("select CONFIRMADO from SII_FAC_VTA_COBRO where FECHA = '2024-04-05'")), "S");
    if (tr->Active())
        tr->Commit();

    tr->StartTransaction();
    TFormPagos::Anular(dm_, tr, "P", "FR-2024-001", QDateTime(QDate(2024, 4, 1), QTime(0, 0)));
    EXPECT_TRUE(tr->Active());
    EXPECT_EQ(S(ErrorOf([&] {
                  TFormPagos::Anular(dm_, tr, "P", "FR-2024-001",
                                     QDateTime(QDate(2024, 4, 1), QTime(0, 0)));
              })),
              "El pago ya se ha anulado.");
    EXPECT_TRUE(tr->Active());
    EXPECT_EQ(S(ErrorOf([&] { TFormCobros::Anular(dm_, tr, "P", "T-0009", fecha); })),
              "No existe el cobro T-0009/05/04/2024 de tipo P");
    EXPECT_EQ(S(ErrorOf([&] { TFormImpSup::Anular(dm_, tr, "P", "CLI", "999", 2023); })),
              "No existe la declaración de 999 del año 2023");
    EXPECT_EQ(S(ErrorOf([&] { TFormFacturaRecibida::Anular(dm_, tr, "P", "FR-2024-002", true); })),
              "La factura no está anulada.");
    EXPECT_TRUE(tr->Active());
    tr->Commit();

    struct Falta {
        const char* esperado;
        std::function<void()> llamada;
    };
    const Falta faltas[] = {
        {"TFormFacturaRecibida.Confirmar",
         [&] { TFormFacturaRecibida::Confirmar(dm_, tr, "P", ""); }},
        {"TFormFacturaRecibida.Anular",
         [&] { TFormFacturaRecibida::Anular(nullptr, tr, "P", "X", false); }},
        {"TFormImpSup.Confirmar", [&] { TFormImpSup::Confirmar(dm_, tr, "P", "CLI", "1", 0); }},
        {"TFormImpSup.Anular", [&] { TFormImpSup::Anular(dm_, nullptr, "P", "CLI", "1", 2024); }},
        {"TFormCobros.Confirmar", [&] { TFormCobros::Confirmar(dm_, tr, "P", "T-0001", {}); }},
        {"TFormCobros.Anular", [&] { TFormCobros::Anular(dm_, tr, "", "T-0001", fecha); }},
        {"TFormPagos.Confirmar", [&] { TFormPagos::Confirmar(dm_, tr, "P", "", fecha); }},
        {"TFormPagos.Anular", [&] { TFormPagos::Anular(dm_, nullptr, "P", "X", fecha); }},
    };
    for (const Falta& f : faltas)
        EXPECT_EQ(S(ErrorOf(f.llamada)),
                  std::string(f.esperado) + " error interno: falta pasar algún parámetro.");
}

// A record request for SII_OPER_ANUAL: pairs by ";" (or by lines), its book taken out.
TEST(OtrosLibros, CashAmountRecordRequest) {
    const std::pair<const char*, const char*> casos[] = {
        {"COD_LIBRO==240_6_1;TIPO_REG==P;CP_TIPO_TERCERO==CLI;CP_COD_TERCERO==000123;ANO==2024",
         "TIPO_REG=P;CP_TIPO_TERCERO==CLI;CP_COD_TERCERO==000123;ANO==2024"},
        {"TIPO_REG==D\nCOD_LIBRO==140_7_4\nANO==2023", "TIPO_REG=D;ANO==2023"},
        {"COD_LIBRO==240_2;TIPO_REG==P", ""},
        {"TIPO_REG==P;ANO==2024", ""},
    };
    for (const auto& [peticion, code] : casos)
        EXPECT_EQ(S(TFormImpSup::CodeDePeticion(QString::fromUtf8(peticion))), code) << peticion;
    EXPECT_EQ(S(TFormImpSup::GetCodLibro("140")), "140_7_4");
    EXPECT_EQ(S(TFormImpSup::GetCodLibro("240")), "240_6_1");
    EXPECT_EQ(S(TFormImpSup::GetCodLibro("")), "");
}

} // namespace
