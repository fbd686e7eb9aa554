// The query and report form on a company database: definitions found or created, parameters
// filled from the open text and the values handed over, the automatic print of the issued
// invoice's demo report to a PDF that poppler renders and whose QR code zbarimg reads back, the
// preview, the designer's template stored on closing, and the document form's report hook.
#include "companyforms.h"
#include "datasets/qeldatasetsinit.h"
#include "datasets/qelibdataset.h"
#include "datasets/qelmemorytable.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "framework_ui/controls/qeldbcheckbox.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbmemo.h"
#include "framework_ui/forms/formclasses.h"
#include "framework_ui/reports/formconsulta.h"
#include "framework_ui/reports/forminfoinforme.h"
#include "platform/db/fields.h"
#include "platform/report/frexport.h"
#include "platform/report/frpreview.h"
#include "platform/report/frprint.h"
#include "platform/report/frreport.h"
#include "platform/rtl/exceptions.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>

namespace {

// Decodes the literal as UTF-8, so accents and the euro sign in the expected texts compare equal
// to what the forms and the PDF give.
QString S(const char* t) {
    return QString::fromUtf8(t);
}

// Runs an external program and returns its standard output. A program that cannot start or takes
// more than 60 seconds gives an empty text; the exit code and standard error are not looked at, so
// callers notice a failure by the missing output.
QString Programa(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Used at both ends of the print test: stored as the record's TBAI_QR and expected back from the
// scanned page. It goes into the SQL between single quotes, so it must not hold one itself.
const char* const kUrl = "https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR?nif=B12345674&"
                         "numserie=T-0001&fecha=05-03-2024&importe=2140.60";

// Replaces the report engine's shared dialogs with callbacks that record what reached them, so a
// test sees previews, print dialogs and designs without a user. The base fixture supplies the
// database, the main window and the scripted answers.
class Consulta : public CompanyForms {
protected:
    void SetUp() override {
        CompanyForms::SetUp();
        RegisterFrameworkForms();
        RegisterDataSetHooks();
        // The copy must be taken before the assignments below: they change shared dialogs, and the
        // callbacks capture this fixture, so leaving them in place after the test would leave them
        // pointing at a destroyed object.
        guardados_ = frDialogs();
        // Stands in for the preview window: counts the call and keeps the text of the prepared
        // pages. Each preview overwrites texto_, while the count adds up over the whole test.
        frDialogs().ShowPreview = [this](TfrReport& r, QWidget*) {
            ++preliminares_;
            texto_ = frExportText(r.PreparedPages());
        };
        // Acts as a user who accepts the dialog after choosing a PDF file, so whatever is printed
        // through it ends up in Pdf().
        frDialogs().PrintDialog = [this](QPrinter& printer, QWidget*) {
            ++dialogos_;
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(Pdf());
            return true;
        };
        // Acts as the designer. With diseno_ set it loads that template and answers true, meaning
        // changed; with diseno_ empty it leaves the report alone and answers false.
        frDialogs().Design = [this](TfrReport& r, QWidget*) {
            if (!diseno_.isEmpty())
                r.LoadFromString(diseno_);
            return !diseno_.isEmpty();
        };
    }
    // The base class deletes the forms first, while the callbacks and the members they write to
    // still exist; the saved dialogs come back only afterwards.
    void TearDown() override {
        CompanyForms::TearDown();
        frDialogs() = guardados_;
    }
    // The directory belongs to the fixture, which is new for each test, so a file found here was
    // printed by the running test.
    QString Pdf() const { return dir_.filePath(QStringLiteral("informe.pdf")); }
    // The demo invoice T-0001 with a chained record whose QR address is kUrl.
    void FacturaConRegistro() {
        // Called before AbrirPrincipal; Sql commits on an attachment of its own, so the row is
        // already there when the program connects.
        Sql(S("insert into SII_TBAI_NROS (COD_ENTORNO, TBAI_NRO, TIPO, TIPO_REG, "
              "NRO_FACTURA, NIF_EMISOR, FECHA_EXPEDICION, FECHA_TXT, FECHA_HORA_HUSO, "
              "TBAI_ID, TBAI_QR) values ('VIV240', 1, 'A', 'P', 'T-0001', 'B12345674', "
              "'2024-03-05', '05-03-2024', '2024-03-05T10:15:00+01:00', "
              "'TBAI-B12345674-050324-ABCDEFGHIJKLM-123', '") +
            S(kUrl) + S("')"));
        // Ties the invoice to the record just inserted: both carry TBAI_NRO 1.
        Sql(S("update SII_FAC_VTA set TBAI_NRO = 1 where TIPO_REG = 'P' and "
              "NRO_FACTURA = 'T-0001'"));
    }
    // Needs AbrirPrincipal first: until then ventana_ is null, and GenFormConsulta throws when its
    // first argument is null.
    TFormConsulta* Abrir(const QString& informe, const QString& params,
                         const QList<Variant>& valores = {}) {
        return GenFormConsulta(ventana_.data(), informe, params, valores, false, nullptr);
    }

    QTemporaryDir dir_;
    TfrDialogs guardados_;
    // Running totals: a second preview in the same test is awaited as 2, not as 1.
    int preliminares_ = 0;
    int dialogos_ = 0;
    QString texto_;
    QString diseno_;
};

// Follows the invoice from its stored record to paper: the PDF's text is read with pdftotext, its
// page drawn with pdftoppm and the code scanned with zbarimg. The three programs must be on the
// path, or their empty output fails the checks.
TEST_F(Consulta, IssuedInvoicePrintsItselfToAPdfWhoseQrCodeReadsBack) {
    FacturaConRegistro();
    AbrirPrincipal();
    // The guarded pointer turns null when the form is deleted, which is how the test sees
    // AUTO_CIERRE at work. Waiting for that as well as for the file matters, because the file can
    // exist before printing has finished writing it.
    QPointer<TFormConsulta> f =
        Abrir(S("FACTURA_EMITIDA"), S("TIPO_REG=P;NRO_FACTURA=T-0001;AUTO_IMPRIMIR=S;"
                                      "IMPRESORA=No existe;AUTO_CIERRE=S"));
    ASSERT_FALSE(f.isNull());
    EXPECT_EQ(f->CodInforme(), S("FACTURA_EMITIDA"));
    // Every parameter had a value: the report runs once the form has opened, through the print
    // dialog (the printer named does not exist), and the form closes.
    ASSERT_TRUE(Esperar([&] { return QFile::exists(Pdf()) && f.isNull(); }, 20000));
    EXPECT_EQ(dialogos_, 1);
    // The final "-" sends the text to standard output, which is what Programa returns.
    const QString texto = Programa(QStringLiteral("pdftotext"),
                                   {QStringLiteral("-layout"), Pdf(), QStringLiteral("-")});
    EXPECT_TRUE(texto.contains(S("Factura T-0001"))) << texto.toStdString();
    EXPECT_TRUE(texto.contains(S("Página 1")));
    // The amount 2140.60 in Spanish notation: a point for the thousands, a comma for the decimals.
    EXPECT_TRUE(texto.contains(S("2.140,60 €")));
    EXPECT_TRUE(texto.contains(S("TBAI-B12345674-050324-ABCDEFGHIJKLM-123")));
    // pdftoppm renders the page (looked at while writing this test: header, QR code at the top
    // right, lines and totals); zbarimg reads the QR code in it.
    Programa(QStringLiteral("pdftoppm"),
             {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("150"), Pdf(),
              dir_.filePath(QStringLiteral("pagina"))});
    // pdftoppm adds the page number and the extension to the prefix it is given. It pads the
    // number to the width of the page count, so this name holds for a report of fewer than ten
    // pages.
    const QString png = dir_.filePath(QStringLiteral("pagina-1.png"));
    ASSERT_TRUE(QFile::exists(png));
    // zbarimg writes the kind of code before its content and ends with a line break. Comparing the
    // whole output also shows that no second code was read on the page.
    EXPECT_EQ(Programa(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), png}).trimmed(),
              S("QR-Code:") + S(kUrl));
}

// Opens the same report three times: with the invoice number missing, with both values given by
// position, and with the second position unassigned. Only the complete set runs by itself.
TEST_F(Consulta, AMissingParameterWaitsForTheUserAndAcceptRunsTheReport) {
    FacturaConRegistro();
    AbrirPrincipal();
    QPointer<TFormConsulta> f = Abrir(S("FACTURA_EMITIDA"), S("TIPO_REG=[P];AUTO_PRELIMINAR=S"));
    ASSERT_FALSE(f.isNull());
    ProcessEvents();
    // The automatic run would come with the events just processed, so a count of zero here means
    // it was held back for NRO_FACTURA.
    EXPECT_EQ(preliminares_, 0);
    ASSERT_EQ(f->TablasParams().size(), 1);
    TQelMemoryTable* params = f->TablasParams().first();
    EXPECT_EQ(params->objectName(), S("LinParams"));
    EXPECT_EQ(params->FieldByName(S("TIPO_REG"))->AsString(), S("P"));
    EXPECT_TRUE(params->FieldByName(S("TIPO_REG"))->ReadOnly()); // written in brackets
    EXPECT_TRUE(params->FieldByName(S("NRO_FACTURA"))->IsNull());
    // Fills in the missing value and posts it, so the parameter row is complete before the button
    // is pressed.
    params->Edit();
    params->FieldByName(S("NRO_FACTURA"))->SetAsString(S("T-0001"));
    params->Post();
    // The count is checked with no event processing in between: the run takes place inside the
    // click.
    f->BtnAceptar()->click();
    EXPECT_EQ(preliminares_, 1);
    EXPECT_TRUE(texto_.contains(S("Venta de material de oficina")));
    // Lets a pending close or deletion take effect first; otherwise the check that the form stays
    // could pass too early.
    ProcessEvents();
    EXPECT_FALSE(f.isNull()) << "no AUTO_CIERRE: the form stays";
    // The values handed over by position win; an unassigned one stops the automatic run.
    TFormConsulta* g = Abrir(S("FACTURA_EMITIDA"), S("AUTO_PRELIMINAR=S"),
                             {Variant(S("P")), Variant(S("T-0001"))});
    ASSERT_NE(g, nullptr);
    ASSERT_TRUE(Esperar([&] { return preliminares_ == 2; }));
    TFormConsulta* h =
        Abrir(S("FACTURA_EMITIDA"), S("AUTO_PRELIMINAR=S"), {Variant(S("P")), Variant()});
    ASSERT_NE(h, nullptr);
    // An automatic run would arrive with these events, so the count staying at 2 shows that the
    // unassigned value stopped it.
    ProcessEvents();
    EXPECT_EQ(preliminares_, 2);
}

// The user starts typing in the first parameter; the header is laid out again when the data
// pages of a run come.
TEST_F(Consulta, TheFirstParameterHasTheFocusAndTheHeaderLayoutStaysPending) {
    FacturaConRegistro();
    AbrirPrincipal();
    // Qt reports a focus widget only for the active window; without this line focusWidget() could
    // be null.
    QApplication::setActiveWindow(ventana_);
    QPointer<TFormConsulta> f = Abrir(S("FACTURA_EMITIDA"), S("AUTO_PRELIMINAR=S"));
    ASSERT_FALSE(f.isNull());
    ProcessEvents();
    QWidget* foco = QApplication::focusWidget();
    ASSERT_NE(foco, nullptr);
    EXPECT_TRUE(f->PCCab()->isAncestorOf(foco)) << foco->metaObject()->className();
    auto* edit = qobject_cast<TQelDBEdit*>(foco);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->GetDataField(), S("TIPO_REG"));
    // Typing with no click beforehand shows that the field accepts input as soon as the form
    // opens.
    QTest::keyClicks(foco, S("P"));
    EXPECT_EQ(edit->text(), S("P"));

    // Laid out once the code was set, and pending again for the pages a run builds.
    EXPECT_TRUE(f->PanelesPendientes());
    // Doing the pending layout by hand must clear the mark, or the header would count as pending
    // for good.
    f->AjustarPaneles();
    EXPECT_FALSE(f->PanelesPendientes());
}

// Each time the window shows again the first parameter takes the focus, not the field the user
// left: Qt alone would give it back to that field, or to the form's button.
TEST_F(Consulta, TheFirstParameterTakesTheFocusEachTimeTheWindowShowsAgain) {
    FacturaConRegistro();
    AbrirPrincipal();
    ventana_->show();
    QApplication::setActiveWindow(ventana_);
    QPointer<TFormConsulta> f = Abrir(S("FACTURA_EMITIDA"), QString());
    ASSERT_FALSE(f.isNull());
    ProcessEvents();
    // Looks the second parameter up by its data field, so the test does not depend on control
    // names or on their order.
    TQelDBEdit* segundo = nullptr;
    for (auto* e : f->PCCab()->findChildren<TQelDBEdit*>())
        if (e->GetDataField() == S("NRO_FACTURA"))
            segundo = e;
    ASSERT_NE(segundo, nullptr);
    // The window that is hidden or minimized is the one wrapping the form, not the form itself.
    QWidget* sub = f->Ventana();
    ASSERT_NE(sub, f.data()) << "an MDI child";

    // Both ways of leaving and coming back must end in the same place, so the checks after the
    // branch are shared.
    for (const bool minimizar : {false, true}) {
        SCOPED_TRACE(minimizar ? "minimized and restored" : "hidden and shown");
        // Puts the focus on the second field, which is the one Qt would remember and restore. The
        // assertion below confirms that starting point; without it the test could pass with the
        // focus never having moved.
        QTest::mouseClick(segundo, Qt::LeftButton);
        ProcessEvents();
        ASSERT_EQ(QApplication::focusWidget(), segundo);
        if (minimizar) {
            sub->showMinimized();
            ProcessEvents();
            sub->showNormal();
        } else {
            sub->hide();
            ProcessEvents();
            sub->show();
        }
        ProcessEvents();
        auto* edit = qobject_cast<TQelDBEdit*>(QApplication::focusWidget());
        ASSERT_NE(edit, nullptr) << (QApplication::focusWidget()
                                         ? QApplication::focusWidget()->metaObject()->className()
                                         : "no focus");
        EXPECT_EQ(edit->GetDataField(), S("TIPO_REG"));
        // The key goes to whatever holds the focus. The first field may still hold the X of the
        // earlier round, so only the end of its text is checked; the second field must never
        // receive one.
        QTest::keyClicks(QApplication::focusWidget(), S("X"));
        EXPECT_TRUE(edit->text().endsWith(S("X"))) << edit->text().toStdString();
        EXPECT_FALSE(segundo->text().contains(S("X")));
    }
}

// Tries the ways a definition is chosen when no code is given: by command, then by originating
// form, and failing both a new row. The created definition then serves for the information window
// and for the error of a report with no template.
TEST_F(Consulta, DefinitionsAreFoundByCommandBeforeFormOrCreated) {
    Sql(S("insert into TPV_INFORME (CODIGO, ID_COMANDO) values ('POR_CMD', 3)"));
    Sql(S("insert into TPV_INFORME (CODIGO, COD_FORM) values ('POR_FORM', 'MIFORM')"));
    AbrirPrincipal();
    const QString sql = S("SQL=\"select * from DS_PAISES where COD_PAIS = :COD_PAIS\"");
    // Both inserted rows match this text, POR_CMD by its command and POR_FORM by its form, so the
    // answer shows which one wins.
    TFormConsulta* f = Abrir(QString(), sql + S(";ID_COMANDO=3;COD_FORM_ORIGEN=MIFORM"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->CodInforme(), S("POR_CMD"));
    TFormConsulta* g = Abrir(QString(), sql + S(";COD_FORM_ORIGEN=MIFORM"));
    EXPECT_EQ(g->CodInforme(), S("POR_FORM"));
    // No inserted row names OTROFORM, so a definition has to be created, and its generated code
    // must not be empty.
    TFormConsulta* h = Abrir(QString(), sql + S(";COD_FORM_ORIGEN=OTROFORM"));
    ASSERT_FALSE(h->CodInforme().isEmpty());
    // Valor returns a single column, hence the joined text. A null in any of the three would make
    // the whole result null and fail the comparison.
    EXPECT_EQ(Valor(S("select DESCRIPCION || '|' || COD_FORM || '|' || NOMBRE_CLASE from "
                      "VW_TPV_INFORME_FR where CODIGO = '") +
                    h->CodInforme() + S("'")),
              S("Inf. FR para formulario OTROFORM|OTROFORM|TFormConsulta"));
    // "Info. informe" shows the definition's row.
    h->MIInfoInformeClick();
    ProcessEvents();
    TFormInfoInforme* info = nullptr;
    for (TQelFormBase* x : TQelFormBase::Formularios())
        if (auto* i = qobject_cast<TFormInfoInforme*>(x))
            info = i;
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->windowTitle().contains(S("Información informe")));
    ASSERT_TRUE(info->Cab()->Active());
    EXPECT_EQ(info->Cab()->RecordCount(), 1);
    EXPECT_EQ(info->Cab()->FieldByName(S("CODIGO"))->AsString(), h->CodInforme());
    // "Es fijo" shows "N" unticked, with its caption right of the box; a click writes "S",
    // which the table's check accepts, and posts it.
    auto* fijo = info->findChild<TQelDBCheckBox*>(S("QelDBCheckBox1"));
    ASSERT_NE(fijo, nullptr);
    EXPECT_EQ(fijo->text(), S("Es fijo"));
    EXPECT_EQ(fijo->checkState(), Qt::Unchecked);
    EXPECT_EQ(fijo->layoutDirection(), Qt::LeftToRight);
    // Looks only at widgets sharing the check box's parent, since geometries compare only within
    // one parent. The box itself and hidden widgets are passed over.
    for (auto* w :
         fijo->parentWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(w == fijo || w->isHidden() || !w->geometry().intersects(fijo->geometry()))
            << w->objectName().toStdString();
    // The template is on a page of its own, not over the fields.
    auto* plantilla = info->findChild<TQelDBMemo*>(S("PLANTILLA"));
    ASSERT_NE(plantilla, nullptr);
    EXPECT_NE(plantilla->parentWidget(), fijo->parentWidget());
    EXPECT_NE(info->PCCab()->indexOf(plantilla->parentWidget()), -1);
    info->activateWindow();
    // Clicks near the left edge at half height, where the box is drawn in a left-to-right layout.
    QTest::mouseClick(fijo, Qt::LeftButton, {}, QPoint(8, fijo->height() / 2));
    ProcessEvents();
    EXPECT_EQ(fijo->checkState(), Qt::Checked);
    // Browse state means the click also posted the row. The query that follows uses another
    // attachment, so it sees "S" only if the change was committed too.
    EXPECT_EQ(info->Cab()->State(), dsBrowse);
    EXPECT_EQ(
        Valor(S("select ES_FIJO from TPV_INFORME where CODIGO = '") + h->CodInforme() + S("'")),
        S("S"));
    // With QEL_SCREENSHOT_DIR set (a run under xvfb-run), the window is saved there as PNG.
    if (const QString dir = qEnvironmentVariable("QEL_SCREENSHOT_DIR"); !dir.isEmpty()) {
        ventana_->resize(900, 650);
        ventana_->show();
        info->Ventana()->setGeometry(0, 0, 640, 420);
        ProcessEvents();
        QTest::qWait(200);
        ventana_->grab().save(dir + S("/informacion_informe_es_fijo.png"));
    }
    // A definition without a template.
    try {
        // ADD_FAILURE is reached only when nothing is thrown, so a run that quietly does nothing
        // fails as well. The later blocks work the same way.
        h->EjecutarInforme(false);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), S("No se ha definido ningún diseño para el informe actual."));
    }
    try {
        // The code has 22 characters, two over the limit.
        Abrir(S("UN_CODIGO_DE_MAS_DE_20"), sql);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(
            e.Message(),
            S("El código del informe no puede superar 20 carácteres (UN_CODIGO_DE_MAS_DE_20)"));
    }
    try {
        // With no window to start from there is no way to reach a data module, and the call must
        // fail with a message rather than go on.
        GenFormConsulta(nullptr, QString(), sql, {}, false, nullptr);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), S("unitformconsulta.GenFormConsulta error interno: No se puede "
                                 "averiguar el datamodule."));
    }
}

// AUTO_PRELIMINAR is given, yet no preview may come: with no parameters to fill, the form opens
// its data and leaves the run to the user.
TEST_F(Consulta, AStatementWithoutParametersOpensItsDataAndWaitsForTheUser) {
    AbrirPrincipal();
    TFormConsulta* f = Abrir(QString(), S("DS_PAISES;AUTO_PRELIMINAR=S"));
    ASSERT_NE(f, nullptr);
    ProcessEvents();
    EXPECT_TRUE(f->TablasParams().isEmpty());
    QList<TDataSet*> datos;
    // The call fills the list and returns its size; stopping here on any other count keeps first()
    // from being used on an empty list.
    ASSERT_EQ(f->GetDatasetsNivel(1, datos), 1);
    EXPECT_TRUE(datos.first()->Active());
    EXPECT_EQ(preliminares_, 0);
}

TEST_F(Consulta, TheSimulationParameterIsHiddenAndTakesTheConnectionsNumber) {
    AbrirPrincipal();
    // NOMBRE is an ordinary parameter next to SIMULACION, so the form still has a parameter table
    // to look into.
    TFormConsulta* f = Abrir(QString(), S("SQL=\"select CODIGO from EMPRESA where :SIMULACION > 0 "
                                          "and NOMBRE <> :NOMBRE\""));
    ASSERT_NE(f, nullptr);
    // value(0) gives null for an empty list, which the next line reports as a failure; first()
    // must not be called on an empty one.
    TQelMemoryTable* p = f->TablasParams().value(0);
    ASSERT_NE(p, nullptr);
    TField* sim = p->FieldByName(S("SIMULACION"));
    EXPECT_FALSE(sim->Visible());
    EXPECT_EQ(sim->AsInteger(), dm_->Simulacion());
}

// Follows a design from the designer to the database: it marks the form as changed, is used by the
// next run while still unsaved, and is stored once the question asked on closing is answered yes.
TEST_F(Consulta, AChangedDesignIsStoredWhenTheUserSaysSoOnClosing) {
    AbrirPrincipal();
    TFormConsulta* f = Abrir(S("NUEVO"), S("SQL=\"select * from DS_PAISES\""));
    ASSERT_NE(f, nullptr);
    // Must be set before Diseo1Click, because the designer callback reads it during that call.
    diseno_ = S("<report title=\"Paises\"><band type=\"MasterData\" dataset=\"frDSLinDatos\">"
                "<memo width=\"60\">[NOMBRE]</memo></band></report>");
    f->Diseo1Click();
    EXPECT_TRUE(f->DisenoCambiado());
    f->EjecutarInforme(false);
    EXPECT_EQ(preliminares_, 1);
    EXPECT_FALSE(texto_.isEmpty());
    // The answer has to be waiting before Close, which asks its question while it runs.
    servicio_->respuestas = {true};
    ASSERT_TRUE(f->Close());
    ProcessEvents();
    EXPECT_TRUE(servicio_->registro.contains(
        S("Pregunta: Ha cambiado el diseño del informe, ¿lo quiere guardar?")));
    // Read through a separate attachment, so the template is found only if closing committed it.
    EXPECT_TRUE(Valor(S("select PLANTILLA from VW_TPV_INFORME_FR where CODIGO = 'NUEVO'"))
                    .contains(S("title=\"Paises\"")));
}

TEST_F(Consulta, DocumentFormsRunTheirReportThroughTheQueryForm) {
    // COD_FORM is what links this report to the document form opened below, and its parameter has
    // the same name as the header's COD_PAIS field.
    Sql(S("insert into TPV_INFORME (CODIGO, COD_FORM, \"SQL\", PLANTILLA) values "
          "('PAIS', 'FORMCABLINDET', 'select * from DS_PAISES where COD_PAIS = "
          ":COD_PAIS', '<report><band type=\"MasterData\" dataset=\"frDSLinDatos\"><memo "
          "width=\"80\">País [NOMBRE]</memo></band></report>')"));
    AbrirPrincipal();
    TQelFormBase* doc = AbrirFormulario(
        ventana_.data(),
        [](QObject* o) -> TQelFormBase* {
            auto* f = new TFormCabLinDet(o);
            // The statement is set while the form is being created, so the header already has
            // something to open when the assertion below looks at it.
            f->Cab()->SelectSQL().SetText(S("select * from DS_PAISES order by COD_PAIS"));
            return f;
        },
        0, QString());
    auto* cab = qobject_cast<TFormCabLinDet*>(doc);
    ASSERT_NE(cab, nullptr);
    ASSERT_TRUE(cab->Cab()->Active());
    // Moves off the first country, so a report that ignored the current row and took the first
    // would print the wrong name.
    cab->Cab()->Next();
    const QString nombre = cab->Cab()->FieldByName(S("NOMBRE"))->AsString();
    cab->EjecutarInforme(false);
    // The header's value fills the report's parameter: the preview comes by itself and the
    // query form closes after it.
    ASSERT_TRUE(Esperar([&] { return preliminares_ == 1; }));
    // The whole text is compared: a statement run without its filter would print a line for every
    // country and fail.
    EXPECT_EQ(texto_.trimmed(), S("País ") + nombre);
}

} // namespace

// The program's preview asks for the prepared report to load, and tells why a file cannot be
// loaded, through the user-interface service like every other chooser and message.
TEST(ConsultaPreliminar, LoadAsksAndTellsThroughTheProgramsService) {
    // This test has no fixture and no database, so it registers the report forms itself.
    RegisterReportForms();
    QTemporaryDir dir;
    const QString malo = dir.filePath(QStringLiteral("malo.frp"));
    QFile f(malo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("no es un informe");
    // Closing writes the buffered text out, so the preview later reads the full, invalid content.
    f.close();
    // The scope takes ownership of the service; the plain pointer is kept to script it and read
    // its log, and is valid only while the scope lives.
    auto* servicio = new TQelScriptedUIService;
    TQelUIServiceScope scope{std::unique_ptr<TQelUIService>(servicio)};
    servicio->ficheros = {malo};
    TfrReport report;
    report.LoadFromString(QStringLiteral("<report><band type=\"ReportTitle\" height=\"10\">"
                                         "<memo width=\"50\" height=\"5\">Uno</memo></band>"
                                         "</report>"));
    ASSERT_TRUE(report.PrepareReport());
    // Declared after the report it points to, so it is destroyed before it.
    TfrPreview preview(&report);
    preview.show();
    auto* bar = preview.findChild<QToolBar*>(QStringLiteral("BarraPreliminar"));
    auto* abrir = preview.findChild<QAction*>(QStringLiteral("Abrir"));
    ASSERT_TRUE(bar && abrir);
    // Clicks the button the toolbar made for the action instead of triggering the action, so the
    // button itself is tested too.
    QTest::mouseClick(bar->widgetForAction(abrir), Qt::LeftButton);
    // The exact list shows one file request followed by one error, with no other message.
    EXPECT_EQ(
        servicio->registro,
        QStringList({QStringLiteral("Abrir: Abrir informe"),
                     QString::fromUtf8("Error: Fichero de informe preparado no válido: ") + malo}));
    // The failed load must leave the earlier page in place: still one page, with its text "Uno".
    // The size is asserted first because the next line indexes into the pages.
    ASSERT_EQ(report.PreparedPages().size(), 1u);
    EXPECT_EQ(report.PreparedPages()[0].Objects.at(0).Text, QStringLiteral("Uno"));
}
