// The data-aware picture and what the shared clipboard and file actions do with it, with a blob
// column of a grid and with the grid's rows: the keys of a child form on the offscreen platform
// reach the main data module's actions.
#include "companyforms.h"

#include "datasets/qeldatasetsinit.h"
#include "datasets/qeldatasource.h"
#include "datasets/qelmemorytable.h"
#include "framework_ui/controls/qelbuttons.h"
#include "framework_ui/controls/qelcamposwin.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/controls/qeldbimage.h"
#include "framework_ui/dialogs/dlginput.h"
#include "framework_ui/forms/formchild.h"
#include "framework_ui/forms/seleccion.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "support/pngtrozos.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QColorSpace>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <climits>
#include <gtest/gtest.h>

namespace {

// Literals with accents or "¿" are read as UTF-8, so they match the Unicode messages and filters
// they are compared with.
QString S(const char* text) {
    return QString::fromUtf8(text);
}

QImage Cuadro(int ancho, int alto, QColor color) {
    QImage i(ancho, alto, QImage::Format_RGB32);
    i.fill(color);
    return i;
}

// The scripted service that also keeps the filters the file choosers were given.
class ServicioConFiltros : public TQelScriptedUIService {
public:
    // The filter is noted before the base class gives the scripted answer, so a test can check
    // both what was offered and what was done with the chosen path.
    QString ElegirFicheroAbrir(const QString& caption, const QString& folder,
                               const QString& filter) override {
        filtros << filter;
        return TQelScriptedUIService::ElegirFicheroAbrir(caption, folder, filter);
    }
    QString ElegirFicheroGuardar(const QString& caption, const QString& folder,
                                 const QString& filter) override {
        filtros << filter;
        return TQelScriptedUIService::ElegirFicheroGuardar(caption, folder, filter);
    }
    QStringList filtros;
};

// Runs `action` on the first shown input dialog; cancels one left open after a while.
class AlMostrarInput {
public:
    // The watcher must exist before the key that opens the dialog is sent: the dialog runs its own
    // event loop inside that key click, and only a timer already started can act there.
    explicit AlMostrarInput(std::function<void(TDlgInput*)> action) : action_(std::move(action)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Mirar(); });
        timer_.start();
    }
    // dlg_ is a guarded pointer that goes null when the dialog is destroyed, so visto_ keeps the
    // answer for a test that asks after the dialog has closed.
    bool Visto() const { return dlg_ != nullptr || visto_; }

private:
    void Mirar() {
        // With a dialog already taken, a tick only watches for the five-second limit. Without it a
        // dialog that the action failed to close would block the test for good.
        if (dlg_) {
            if (dlg_->isVisible() && reloj_.hasExpired(5000)) {
                ADD_FAILURE() << "the dialog was still open; cancelled";
                dlg_->Cancelar();
            }
            return;
        }
        for (TQelFormBase* f : TQelFormBase::Formularios())
            if (auto* d = qobject_cast<TDlgInput*>(f); d && d->isVisible()) {
                // The dialog is recorded and the clock started before the action runs. The action
                // sends keys and may process events, and a tick arriving meanwhile must find dlg_
                // set or it would run the action again.
                dlg_ = d;
                visto_ = true;
                reloj_.start();
                QApplication::setActiveWindow(d);
                action_(d);
                return;
            }
    }
    std::function<void(TDlgInput*)> action_;
    QTimer timer_;
    QElapsedTimer reloj_;
    QPointer<TDlgInput> dlg_;
    bool visto_ = false;
};

// A child form with a picture on FOTO and a grid over a memory table FICHA: CODIGO, NOMBRE,
// OCULTO (not visible), FOTO (graphic) and CANT.
class Imagenes : public CompanyForms {
protected:
    void SetUp() override {
        CompanyForms::SetUp();
        // servicio_ is the base fixture's pointer, turned here to the new service so that its
        // answers and log are the ones in use. filtros_ is the same object under its own type.
        // Ownership goes to scope2_; both pointers only borrow it.
        servicio_ = new ServicioConFiltros;
        filtros_ = static_cast<ServicioConFiltros*>(servicio_);
        scope2_ = std::make_unique<TQelUIServiceScope>(std::unique_ptr<TQelUIService>(servicio_));
        RegisterDataSetHooks();
        AbrirPrincipal();
        ventana_->resize(900, 600);
        ventana_->show();
        QApplication::setActiveWindow(ventana_);
        form_ = qobject_cast<TFormChild*>(AbrirFormulario(
            ventana_.data(), [](QObject* o) -> TQelFormBase* { return new TFormChild(o); }, 0,
            QString()));
        ASSERT_NE(form_, nullptr);
        // The table and the data source are children of the form, and the picture and grid
        // children of its panel, so the fixture deletes none of them.
        ds_ = new TQelMemoryTable(form_);
        ds_->setObjectName(QStringLiteral("FICHA"));
        ds_->FieldDefs().Add("CODIGO", ftString, 10);
        ds_->FieldDefs().Add("NOMBRE", ftString, 20);
        ds_->FieldDefs().Add("OCULTO", ftString, 20);
        ds_->FieldDefs().Add("FOTO", ftGraphic);
        ds_->FieldDefs().Add("CANT", ftInteger);
        ds_->Open();
        // Hiding one field that has a value lets the column tests tell a copy of the visible
        // columns from a copy of every field.
        ds_->FieldByName("OCULTO")->SetVisible(false);
        // The encoded bytes are kept because JPEG loses detail: encoding the square again is no
        // sound comparison, so tests check the field against these very bytes.
        rojo_ = pngtrozos::Codificar(Cuadro(40, 20, Qt::red), "JPG");
        ds_->Append();
        ds_->FieldByName("CODIGO")->SetAsString("A1");
        ds_->FieldByName("NOMBRE")->SetAsString("uno");
        ds_->FieldByName("OCULTO")->SetAsString("secreto");
        ds_->FieldByName("FOTO")->SetAsBytes(rojo_);
        ds_->FieldByName("CANT")->SetAsInteger(77);
        ds_->Post();
        ds_->First();
        src_ = new TQelDataSource(form_);
        src_->SetDataSet(ds_);
        imagen_ = new TQelDBImage(form_->PanelCenter());
        imagen_->SetDataSource(src_);
        imagen_->SetDataField("FOTO");
        imagen_->setGeometry(10, 10, 120, 80);
        grid_ = new TQelDBGrid(form_->PanelCenter());
        grid_->SetDataSource(src_);
        grid_->setGeometry(10, 100, 600, 200);
        imagen_->show();
        grid_->show();
        form_->Ventana()->resize(700, 400);
        ProcessEvents();
        // The shared actions are called without a target and work on the focused control. Tests of
        // the picture rely on the focus left here; those of the grid move it first.
        Enfocar(imagen_);
        // The clipboard belongs to the application and outlives a test, so it is emptied to keep
        // one test from passing on what an earlier one copied.
        QApplication::clipboard()->clear();
    }
    void TearDown() override {
        scope2_.reset(); // before the company's own service, which it replaced
        CompanyForms::TearDown();
    }
    // Columns are matched by their field, not by a fixed position. A field without a column gives
    // -1, which callers pass on unchecked to SetSelectedIndex, so they ask only for fields the
    // grid shows.
    int ColumnaDe(const char* campo) const {
        for (int i = 0; i < grid_->ColumnCount(); ++i)
            if (grid_->Column(i)->Field() == ds_->FieldByName(campo))
                return i;
        return -1;
    }
    // The window is activated first because a widget of an inactive window does not get the
    // keyboard focus until its window is active; the events are then processed so that the change
    // is complete on return.
    void Enfocar(QWidget* w) {
        QApplication::setActiveWindow(ventana_);
        w->setFocus(Qt::OtherFocusReason);
        ProcessEvents();
    }
    // Reads the current record, including an edit not yet posted. Tests of a refused load
    // therefore cancel the edit before they compare.
    QByteArray Foto() const { return ds_->FieldByName("FOTO")->AsBytes(); }

    ServicioConFiltros* filtros_ = nullptr;
    std::unique_ptr<TQelUIServiceScope> scope2_;
    QPointer<TFormChild> form_;
    TQelMemoryTable* ds_ = nullptr;
    TQelDataSource* src_ = nullptr;
    TQelDBImage* imagen_ = nullptr;
    TQelDBGrid* grid_ = nullptr;
    QByteArray rojo_;
};

TEST_F(Imagenes, ThePictureShowsTheFieldAndFollowsTheRecord) {
    EXPECT_EQ(imagen_->Picture().size(), QSize(40, 20));
    EXPECT_EQ(imagen_->Clase(), cgJPEG);
    // Drawn inside the control, proportions kept, never larger than it is.
    const QImage vista = imagen_->grab().toImage();
    const QColor centro = vista.pixelColor(vista.rect().center());
    // The centre of the control must be covered by the picture. The limits are loose because JPEG
    // does not give back pure red (255, 0, 0) exactly.
    EXPECT_GT(centro.red(), 200);
    EXPECT_LT(centro.green(), 60);
    // A record without a picture shows none; a text is no picture either.
    ds_->Append();
    // Append makes the new record the current one, so the picture has to drop the red square
    // without being told.
    ds_->FieldByName("CODIGO")->SetAsString("B2");
    ds_->Post();
    EXPECT_TRUE(imagen_->Picture().isNull());
    EXPECT_EQ(imagen_->Clase(), cgNinguna);
    ds_->Edit();
    // The field is not empty here, so showing nothing depends on the content being rejected and
    // not on a test for missing data.
    ds_->FieldByName("FOTO")->SetAsBytes("no es un dibujo");
    ds_->Post();
    EXPECT_TRUE(imagen_->Picture().isNull());
    ds_->First();
    EXPECT_EQ(imagen_->Picture().size(), QSize(40, 20));
}

TEST_F(Imagenes, PasteTakesTheClipboardPictureIntoTheRecordAndPostsIt) {
    QApplication::clipboard()->setImage(Cuadro(8, 6, Qt::blue));
    // The key goes to the picture, yet the paste is done by the main data module's action, which
    // must put the table in edit, store the picture and post it.
    QTest::keyClick(imagen_, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(ds_->State(), dsBrowse) << "posted";
    const QImage guardada = QImage::fromData(Foto());
    ASSERT_FALSE(guardada.isNull());
    EXPECT_EQ(guardada.size(), QSize(8, 6));
    EXPECT_EQ(ClaseGraficoDeBytes(Foto()), cgPNG) << "a pasted picture is stored as PNG";
    EXPECT_EQ(imagen_->Picture().size(), QSize(8, 6));
    // A clipboard without a picture changes nothing.
    QApplication::clipboard()->setText("texto");
    // Comparing the bytes, not just the size, also shows that the stored picture was not encoded
    // again.
    const QByteArray antes = Foto();
    QTest::keyClick(imagen_, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Foto(), antes);
}

TEST_F(Imagenes, CopyAsksForHexAndCutCopiesWithoutRemoving) {
    // No: the picture itself.
    servicio_->respuestas = {false};
    QTest::keyClick(imagen_, Qt::Key_C, Qt::ControlModifier);
    // The whole log is compared, so the copy must ask this one question and nothing else.
    EXPECT_EQ(servicio_->registro, QStringList{S("Pregunta: ¿Copiar en formato HEX?")});
    EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(40, 20));
    // Yes: the bytes in hexadecimal, 80 characters a line.
    servicio_->respuestas = {true};
    QTest::keyClick(imagen_, Qt::Key_C, Qt::ControlModifier);
    const QStringList lineas =
        QApplication::clipboard()->text().split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts);
    // More than one line is required first, since a single line would also be the last and could
    // be shorter than 80. A full line of 80 digits holds 40 bytes.
    ASSERT_GT(lineas.size(), 1);
    EXPECT_EQ(lineas[0].size(), 80);
    EXPECT_EQ(QByteArray::fromHex(lineas.join(QString()).toLatin1()), rojo_);
    // Cut leaves the field as it was and the record posted.
    QApplication::clipboard()->clear();
    QTest::keyClick(imagen_, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(40, 20));
    EXPECT_EQ(Foto(), rojo_);
    EXPECT_EQ(ds_->State(), dsBrowse);
}

TEST_F(Imagenes, ImportLoadsAPictureFileAndRefusesAnotherFile) {
    QTemporaryDir dir;
    const QString png = dir.filePath("azul.png");
    const QByteArray azul = pngtrozos::Codificar(Cuadro(5, 5, Qt::blue), "PNG");
    {
        // The inner block closes the file, which writes its buffered bytes to disk before the
        // import reads it.
        QFile f(png);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(azul);
    }
    // The path the scripted chooser will return. Its .png extension is in none of the named
    // patterns of the first filter, so the load has to go by the content.
    servicio_->ficheros = {png};
    EXPECT_TRUE(dmp_->EjecutarAccion("Importar"));
    EXPECT_EQ(filtros_->filtros,
              QStringList{S("Ficheros gráficos (*.bmp *.jpg *.emf);;Todos los ficheros (*)")});
    EXPECT_EQ(Foto(), azul) << "the file's own bytes";
    EXPECT_EQ(ds_->State(), dsBrowse);
    EXPECT_EQ(imagen_->Picture().size(), QSize(5, 5));

    const QString texto = dir.filePath("nota.txt");
    {
        QFile f(texto);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("hola");
    }
    servicio_->ficheros = {texto};
    try {
        dmp_->EjecutarAccion("Abrir");
        ADD_FAILURE() << "a text file was taken as a picture";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "El fichero " + texto + S(" no contiene un gráfico reconocible"));
    }
    // A refused load may leave the record in edit. Cancelling brings back the stored values, so
    // the comparison below is with what was posted.
    if (ds_->State() != dsBrowse)
        ds_->Cancel();
    EXPECT_EQ(Foto(), azul);
}

// A picture stored in the database is read within the budget of every picture: one whose pixels
// would take gigabytes shows why it is not shown, one with a colour profile and texts shows
// without them; a file of such a picture is refused and the field kept.
TEST_F(Imagenes, APictureIsShownAndLoadedWithinTheBudget) {
    // At four bytes a pixel, 30000 x 30000 takes 3,600,000,000 bytes, or 3433.2 MB of 1,048,576
    // bytes, which the message rounds up to 3434.
    const QString demasiado =
        S("La imagen es demasiado grande: 30000 x 30000 píxeles ocupan 3434 MB en memoria y se "
          "admiten como mucho 128 MB.");
    ds_->Edit();
    ds_->FieldByName("FOTO")->SetAsBytes(pngtrozos::Cabecera(30000, 30000));
    ds_->Post();
    EXPECT_TRUE(imagen_->Picture().isNull());
    EXPECT_EQ(imagen_->Aviso(), demasiado);
    // The kind is still recognised although the pixels are not read, and the control must be able
    // to paint itself in this state too.
    EXPECT_EQ(imagen_->Clase(), cgPNG);
    EXPECT_FALSE(imagen_->grab().isNull());

    // A valid 5 x 5 picture carrying a colour profile made with size 1 MB and a text of 4 MB: the
    // extras are large, the pixels are few, so it must be shown.
    const QByteArray cargada = pngtrozos::ConTrozos(
        pngtrozos::Codificar(Cuadro(5, 5, Qt::blue), "PNG"),
        pngtrozos::TrozoIcc(pngtrozos::PerfilIcc(1 << 20)) +
            pngtrozos::Trozo("tEXt", QByteArray("C") + '\0' + QByteArray(4 << 20, 'x')));
    ds_->Edit();
    ds_->FieldByName("FOTO")->SetAsBytes(cargada);
    ds_->Post();
    EXPECT_EQ(imagen_->Picture().size(), QSize(5, 5));
    EXPECT_TRUE(imagen_->Picture().textKeys().isEmpty());
    EXPECT_TRUE(imagen_->Picture().colorSpace().iccProfile().isEmpty());
    EXPECT_TRUE(imagen_->Aviso().isEmpty());

    QTemporaryDir dir;
    const QString enorme = dir.filePath("enorme.png");
    {
        QFile f(enorme);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(pngtrozos::Cabecera(30000, 30000));
    }
    servicio_->ficheros = {enorme};
    try {
        dmp_->EjecutarAccion("Importar");
        ADD_FAILURE() << "a picture of 3 GB was taken";
    } catch (const Exception& e) {
        // The reason is the same text the control shows for a stored picture, preceded by the
        // file's name.
        EXPECT_EQ(e.Message(), S("No se puede cargar el fichero ") + enorme + S(": ") + demasiado);
    }
    if (ds_->State() != dsBrowse)
        ds_->Cancel();
    // The extras are left out only of the picture shown; the field still holds every byte it was
    // given.
    EXPECT_EQ(Foto(), cargada);
}

TEST_F(Imagenes, ExportSavesTheStoredBytesUnderTheirKindsExtension) {
    QTemporaryDir dir;
    // The name has no extension, so "foto" must become "foto.jpg", from the kind found in the
    // stored bytes.
    servicio_->ficheros = {dir.filePath("foto")};
    EXPECT_TRUE(dmp_->EjecutarAccion("Exportar"));
    EXPECT_EQ(filtros_->filtros, QStringList{S("JPEG (*.jpg *.jpeg);;Todos los ficheros (*)")});
    QFile f(dir.filePath("foto.jpg"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "a name without extension takes the picture's";
    EXPECT_EQ(f.readAll(), rojo_);
    // A cancelled chooser writes nothing.
    servicio_->ficheros = {QString()};
    EXPECT_TRUE(dmp_->EjecutarAccion("Guardar"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

// ---- The grid's blob column and rows ---------------------------------------------------------

TEST_F(Imagenes, ABlobCellCopiesAsHexOrAsItsBytes) {
    Enfocar(grid_);
    grid_->SetSelectedIndex(ColumnaDe("FOTO"));
    ProcessEvents();
    ASSERT_EQ(grid_->SelectedField(), ds_->FieldByName("FOTO"));
    ds_->Edit();
    // Three known bytes make both forms easy to check: "abc" as text, and 61 62 63 in hexadecimal.
    ds_->FieldByName("FOTO")->SetAsBytes("abc");
    ds_->Post();
    servicio_->respuestas = {false};
    // The key is sent to whatever widget has the focus, which need not be the grid object itself.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "abc");
    servicio_->respuestas = {true};
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().trimmed(), "616263");
    EXPECT_EQ(servicio_->registro.count(S("Pregunta: ¿Copiar en formato HEX?")), 2);
}

// One case of the column question. The name becomes part of the test's name, so it must be unique
// and made of letters, digits or underscores.
struct ColumnaCaso {
    const char* nombre;
    int respuesta;      // typed into "Columna"; INT_MIN cancels the question
    QStringList dentro; // texts the clipboard holds
    QStringList fuera;  // texts it does not
};

class ColumnaCopiar : public Imagenes, public ::testing::WithParamInterface<ColumnaCaso> {};

TEST_P(ColumnaCopiar, TheQuestionDecidesTheColumnsOfTheCopy) {
    const ColumnaCaso& c = GetParam();
    Enfocar(grid_);
    grid_->SetSelectedIndex(ColumnaDe("NOMBRE"));
    ProcessEvents();
    // A known text beforehand lets the cancelled case show that the clipboard was left alone.
    QApplication::clipboard()->setText("antes");
    QString caption;
    QString inicial;
    AlMostrarInput vigia([&](TDlgInput* d) {
        caption = d->windowTitle();
        auto* edit = d->findChild<TQelDBEdit*>();
        // A failed assertion here leaves only the lambda, not the test; the dialog stays open
        // until the watcher's time limit cancels it.
        ASSERT_NE(edit, nullptr);
        inicial = edit->text();
        edit->setFocus();
        if (c.respuesta == INT_MIN) {
            // The first Escape may be used up by the edit and leave the dialog open, so a second
            // is sent only if it is still visible.
            QTest::keyClick(edit, Qt::Key_Escape);
            if (d->isVisible())
                QTest::keyClick(edit, Qt::Key_Escape);
            return;
        }
        // Text set from code is not typing, so the steps are done by hand: start the edit, set the
        // text, mark it as changed, and only then accept with Return.
        edit->DataLink()->Edit();
        edit->setText(QString::number(c.respuesta));
        edit->DataLink()->Modified();
        QTest::keyClick(edit, Qt::Key_Return);
    });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(vigia.Visto());
    EXPECT_EQ(caption, "Seleccionar columna");
    EXPECT_EQ(inicial, "2") << "the selected column, counted from 1";
    const QString texto = QApplication::clipboard()->text();
    for (const QString& s : c.dentro)
        EXPECT_TRUE(texto.contains(s)) << s.toStdString() << " in " << texto.toStdString();
    for (const QString& s : c.fuera)
        EXPECT_FALSE(texto.contains(s)) << s.toStdString() << " in " << texto.toStdString();
}

// The visible fields run CODIGO, NOMBRE, FOTO, CANT. An answer of 2 thus takes "A1" and "uno" and
// leaves out "77", while only -1 reaches the hidden "secreto".
INSTANTIATE_TEST_SUITE_P(
    Tabla, ColumnaCopiar,
    ::testing::Values(
        ColumnaCaso{"ZeroCopiesTheVisibleColumns", 0, {"A1", "uno", "77"}, {"secreto"}},
        ColumnaCaso{"MinusOneCopiesEveryField", -1, {"A1", "uno", "secreto", "77"}, {}},
        ColumnaCaso{"TwoCopiesTheFirstTwoColumns", 2, {"A1", "uno"}, {"77", "secreto"}},
        ColumnaCaso{"CancellingCopiesNothing", INT_MIN, {"antes"}, {"A1"}}),
    [](const auto& p) { return std::string(p.param.nombre); });

// ---- Input fields ----------------------------------------------------------------------------

TEST_F(Imagenes, AGraphicFieldGetsAPictureOnAPageOfItsOwn) {
    auto* pc = new QTabWidget(form_->PanelCenter());
    int ancho = 0, alto = 0;
    CrearCamposFromDataset(src_, pc, false, 1000, 240, ancho, alto, false);
    // The control is found by its object name, which is the field's name.
    auto* foto = pc->findChild<TQelDBImage*>("FOTO");
    ASSERT_NE(foto, nullptr);
    EXPECT_EQ(foto->GetDataField(), "FOTO");
    EXPECT_EQ(foto->Picture().size(), QSize(40, 20));
    QStringList paginas;
    for (int i = 0; i < pc->count(); ++i)
        paginas << pc->tabText(i);
    EXPECT_TRUE(paginas.contains("FOTO")) << paginas.join(",").toStdString();
    EXPECT_NE(foto->parentWidget(), pc->widget(0)) << "not over the edits of the first page";
    // With QEL_SCREENSHOT_DIR set (a run under xvfb-run), the main window with the form on the
    // picture's page is saved there as PNG.
    if (const QString dir = qEnvironmentVariable("QEL_SCREENSHOT_DIR"); !dir.isEmpty()) {
        // A gradient with red growing to the right and blue downwards, so a flipped or cropped
        // picture would be noticed in the saved image.
        QImage dibujo(160, 100, QImage::Format_RGB32);
        for (int y = 0; y < dibujo.height(); ++y)
            for (int x = 0; x < dibujo.width(); ++x)
                dibujo.setPixelColor(x, y, QColor(255 * x / 160, 80, 255 * y / 100));
        ds_->Edit();
        ds_->FieldByName("FOTO")->SetAsBytes(pngtrozos::Codificar(dibujo, "PNG"));
        ds_->Post();
        // The fixture's own picture and grid share the panel that the tabs are about to fill.
        imagen_->hide();
        grid_->hide();
        pc->setGeometry(form_->PanelCenter()->rect());
        pc->show();
        pc->setCurrentWidget(foto->parentWidget());
        form_->setWindowTitle(QStringLiteral("Ficha con imagen"));
        QTest::qWait(300);
        ventana_->grab().save(dir + QStringLiteral("/campo_imagen.png"));
    }
}

} // namespace

// "Ojear" on a picture field takes the chosen file through the picture reader: a 60-byte PNG
// whose compressed text chunk claims 2 GB, or a picture over the budget, is refused with its
// message and the field keeps its bytes; a picture is stored as a bitmap, without its texts.
TEST_F(Imagenes, OjearTakesTheChosenFileThroughThePictureReader) {
    QTemporaryDir dir;
    // Returns the path of the written file; the local QFile closes on return, so the bytes are on
    // disk before the path is used.
    const auto escribir = [&dir](const char* nombre, const QByteArray& bytes) {
        const QString f = dir.filePath(QLatin1String(nombre));
        QFile out(f);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return f;
    };
    // The 8 signature bytes, the 25 of the header chunk (length 4, type 4, data 13, checksum 4),
    // then a chunk announcing 2,147,483,632 bytes with just 19 behind it: 8 + 25 + 4 + 4 + 19 =
    // 60.
    const QByteArray bomba = QByteArray("\x89PNG\r\n\x1a\n", 8) +
                             pngtrozos::Cabecera(1, 1).mid(8, 25) + pngtrozos::Be32(0x7ffffff0) +
                             "zTXt" + QByteArray(19, 'z');
    ASSERT_EQ(bomba.size(), 60);
    // An empty message means that the error names the file and gives no further reason.
    const struct {
        QString fichero;
        QString mensaje;
    } refusados[] = {
        {escribir("bomba.png", bomba), QString()},
        {escribir("enorme.png", pngtrozos::Cabecera(30000, 30000)),
         S(": La imagen es demasiado grande: 30000 x 30000 píxeles ocupan 3434 MB en memoria y "
           "se admiten como mucho 128 MB.")},
    };
    for (const auto& r : refusados) {
        servicio_->ficheros = {r.fichero};
        try {
            AbrirOjear(form_, ds_->FieldByName("FOTO"), false, nullptr, QString());
            ADD_FAILURE() << "taken: " << r.fichero.toStdString();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), S("No se puede leer la imagen ") + r.fichero + r.mensaje);
        }
        if (ds_->State() != dsBrowse)
            ds_->Cancel();
        EXPECT_EQ(Foto(), rojo_);
    }

    // The text chunk is a keyword, a zero that ends it, a zero for the compression method and the
    // compressed data: 16 MB of one letter, which pack into a small file.
    const QByteArray conTexto = pngtrozos::ConTrozos(
        pngtrozos::Codificar(Cuadro(5, 3, Qt::blue), "PNG"),
        pngtrozos::Trozo("zTXt", QByteArray("C") + '\0' + '\0' +
                                     pngtrozos::Zlib(QByteArray(16 << 20, 'x'))));
    servicio_->ficheros = {escribir("azul.png", conTexto)};
    EXPECT_TRUE(AbrirOjear(form_, ds_->FieldByName("FOTO"), false, nullptr, QString()));
    EXPECT_TRUE(Foto().startsWith("BM"));
    // A 5 x 3 bitmap needs about a hundred bytes: 54 of headers and, at 24 bits, three rows of 15
    // padded to 16. Anything near the text's size would show that it was kept.
    EXPECT_LT(Foto().size(), 1024);
    const QImage guardada = QImage::fromData(Foto(), "BMP");
    EXPECT_EQ(guardada.size(), QSize(5, 3));
    // Neither PNG nor BMP loses colour here, so the middle pixel can be compared exactly, unlike
    // in the JPEG test.
    EXPECT_EQ(guardada.pixel(2, 1), QColor(Qt::blue).rgb());
}
