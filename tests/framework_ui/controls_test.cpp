// Entering containers, scrolling a control into view, typed property reads, keys delivered as
// real key events to a form, and the framework buttons.
#include "support.h"

#include "base/qelclassesbase.h"
#include "framework_ui/controls/qelbuttons.h"
#include "framework_ui/controls/qelvoutilswin.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/variant.h"
#include "support/tracecapture.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <gtest/gtest.h>

namespace {

// ---- EntrarEnControl -------------------------------------------------------------------------

QLineEdit* Campo(QWidget* parent, const char* name, int x, int y) {
    // The parent owns the edit and the coordinates are relative to that parent, so a field placed
    // in a panel moves with the panel. The object name is what the focus checks below compare.
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(x, y, 100, 20);
    return e;
}

// The expected field is neither the first created nor the highest on the panel: derechaAlta is
// both, at y 10. The column decides first (x 10 against 200), then the height within that column
// (y 40 against 80), which leaves izquierdaAlta.
TEST(EntrarEnControl, APanelOfTwoColumnsFocusesTheTopFieldOfTheLeftColumn) {
    QWidget form;
    form.resize(400, 300);
    auto* panel = new QWidget(&form);
    panel->setGeometry(0, 0, 400, 300);
    Campo(panel, "derechaAlta", 200, 10);
    Campo(panel, "izquierdaBaja", 10, 80);
    Campo(panel, "izquierdaAlta", 10, 40);
    // The form has to be visible before the call, because EntrarEnControl answers false on a
    // hidden form.
    form.show();
    EXPECT_TRUE(EntrarEnControl(panel));
    // The form's own focusWidget() is asked, not the application's, so the result does not depend
    // on the window being active. The assertion stops the test before a null pointer is read in
    // the next line.
    ASSERT_NE(form.focusWidget(), nullptr);
    EXPECT_EQ(form.focusWidget()->objectName(), QStringLiteral("izquierdaAlta"));
}

TEST(EntrarEnControl, ATabWidgetEntersTheFirstPageWhoseTabIsVisible) {
    QWidget form;
    form.resize(400, 300);
    auto* tabs = new QTabWidget(&form);
    tabs->setGeometry(0, 0, 400, 300);
    // The pages start without a parent; addTab gives them to the tab widget, which then owns them
    // together with their fields.
    auto* oculta = new QWidget;
    Campo(oculta, "enOculta", 10, 10);
    auto* segunda = new QWidget;
    Campo(segunda, "enSegunda", 10, 10);
    tabs->addTab(oculta, QStringLiteral("Oculta"));
    tabs->addTab(segunda, QStringLiteral("Segunda"));
    // The first page added becomes the current one, so hiding its tab makes index 0 the wrong
    // answer although that page has a field that could take the focus.
    tabs->setTabVisible(0, false);
    form.show();
    EXPECT_TRUE(EntrarEnControl(tabs));
    EXPECT_EQ(tabs->currentIndex(), 1);
    ASSERT_NE(form.focusWidget(), nullptr);
    EXPECT_EQ(form.focusWidget()->objectName(), QStringLiteral("enSegunda"));
}

// One field goes through three states: enabled on a hidden form, disabled on a visible one, then
// enabled and visible. The first two each break one condition, and the last shows that nothing
// else held the field back.
TEST(EntrarEnControl, NothingIsEnteredOnAHiddenFormOrADisabledControl) {
    QWidget form;
    auto* campo = Campo(&form, "campo", 10, 10);
    EXPECT_FALSE(EntrarEnControl(campo));
    form.show();
    campo->setEnabled(false);
    EXPECT_FALSE(EntrarEnControl(campo));
    campo->setEnabled(true);
    EXPECT_TRUE(EntrarEnControl(campo));
    EXPECT_EQ(form.focusWidget(), campo);
}

// ---- MostrarControlEnScroll ------------------------------------------------------------------

TEST(MostrarControlEnScroll, ScrollsForwardToTheFarEdgeAndBackToTheNearEdge) {
    QScrollArea area;
    area.resize(150, 150);
    auto* contenido = new QWidget;
    // A scroll area leaves its widget's size alone by default, so the 1000 pixels of height stay
    // and give the vertical bar its range.
    contenido->resize(130, 1000);
    auto* panel = new QWidget(contenido);
    panel->setGeometry(0, 500, 130, 400);
    auto* abajo = Campo(panel, "abajo", 10, 100); // at 600 in the content
    auto* arriba = Campo(contenido, "arriba", 10, 30);
    area.setWidget(contenido);
    area.show();
    QScrollBar* vb = area.verticalScrollBar();
    // The height is read from the viewport after showing, since the frame and a possible
    // horizontal bar take part of the 150 pixels.
    const int vista = area.viewport()->height();
    MostrarControlEnScroll(abajo);
    // The field covers 600 to 620 in the content: 500 from the panel, 100 inside it and 20 of
    // height. Scrolling forward stops when its lower edge meets the bottom of the view, hence 620
    // minus the view's height. Using the field's y within its panel (100) would give a wrong
    // value.
    EXPECT_EQ(vb->value(), 600 + 20 - vista);
    MostrarControlEnScroll(abajo); // already in view: nothing moves
    EXPECT_EQ(vb->value(), 600 + 20 - vista);
    MostrarControlEnScroll(arriba);
    // Going back, the upper edge is the one that counts: the field's top at 30 becomes the scroll
    // value.
    EXPECT_EQ(vb->value(), 30);
    // A null control has to be tolerated; the test passes this step if the call returns.
    MostrarControlEnScroll(nullptr);
}

// ---- WinControlCompat ------------------------------------------------------------------------

class Publicado : public QLineEdit {
    Q_OBJECT
    Q_PROPERTY(QString Texto MEMBER texto)
    Q_PROPERTY(int Numero MEMBER numero)
    Q_PROPERTY(bool TabStop MEMBER tabStop)
public:
    using QLineEdit::QLineEdit;
    // The three members are exposed through MEMBER properties, so a read by property name returns
    // whatever the member holds at that moment, without a setter or a signal.
    QString texto = QStringLiteral("abc");
    int numero = 5;
    // True by default, so the control takes part in the arrow moves until a test clears it.
    bool tabStop = true;
};

// The default does two jobs: it is the result when there is no object or no such property, and its
// type is the type the property's value is converted to.
TEST(WinControlCompat, ReadsConvertsOrFallsBackToTheDefault) {
    Publicado obj;
    obj.setObjectName(QStringLiteral("obj"));
    struct Caso {
        const QObject* objeto;
        Variant defecto;
        const char* propiedad;
        Variant esperado;
    };
    // Numero holds 5. With an integer default it comes back as 5, with a text default as "5", and
    // with a boolean default as true. A null object and an unknown property both give back the 7
    // that was passed in.
    const Caso casos[] = {
        {nullptr, Variant(7), "Numero", Variant(7)},
        {&obj, Variant(7), "NoExiste", Variant(7)},
        {&obj, Variant(7), "Numero", Variant(5)},
        {&obj, Variant(QStringLiteral("x")), "Numero", Variant(QStringLiteral("5"))},
        {&obj, Variant(false), "Numero", Variant(true)},
    };
    for (const Caso& c : casos) {
        Variant r;
        WinControlCompat(c.objeto, c.defecto, QLatin1String(c.propiedad), r);
        // Type and value are compared separately, so a 5 left as an integer where the default was
        // text fails here and names the property.
        EXPECT_EQ(r.VarType(), c.esperado.VarType()) << c.propiedad;
        EXPECT_TRUE(VarSameValue(r, c.esperado)) << c.propiedad;
    }
    Variant r;
    try {
        // "abc" has no integer form, so the conversion to the default's type must raise instead of
        // quietly returning the 7. FAIL() ends the test if the call returns normally.
        WinControlCompat(&obj, Variant(7), QStringLiteral("Texto"), r);
        FAIL() << "no error";
    } catch (const Exception& e) {
        // The message identifies the object by its object name and class, which is why the name
        // was set above. The default comes first in the brackets and the value read comes second.
        EXPECT_EQ(e.Message(), QStringLiteral("Error interno en WinControlCompat(obj[Publicado],"
                                              "Texto): [") +
                                   VarToDebugStr(Variant(7)) + QStringLiteral("]<>[") +
                                   VarToDebugStr(Variant(QStringLiteral("abc"))) +
                                   QLatin1Char(']'));
    }
}

// The three fields stand in one column at y 10, 40 and 70. Moving down from the first would reach
// the middle one next; with its TabStop false, the focus must land on the one at 70.
TEST(WinControlCompat, APublishedTabStopTakesAControlOutOfTheArrowMoves) {
    QWidget form;
    auto* a = Campo(&form, "a", 10, 10);
    auto* saltado = new Publicado(&form);
    saltado->setGeometry(10, 40, 100, 20);
    saltado->tabStop = false;
    auto* b = Campo(&form, "b", 10, 70);
    form.resize(200, 200);
    form.show();
    a->setFocus();
    EXPECT_TRUE(FocoAbajo(a));
    EXPECT_EQ(form.focusWidget(), b);
}

// ---- Keys as real key events -----------------------------------------------------------------

class RealKeys : public ::testing::Test {
protected:
    RealKeys() {
        // The main form is created and registered before the form under test, which takes it as
        // its constructor argument. The fields are added before AfterConstruction runs.
        principal = new TestFormPrincipal(&dm);
        SetFormPrincipal(principal);
        principal->AsignarDMPrincipal(&dmp);
        form = new TFormBase(principal);
        form->setObjectName(QStringLiteral("FormTeclas"));
        primero = Campo(form, "primero", 10, 10);
        segundo = Campo(form, "segundo", 10, 40);
        primero->setText(QStringLiteral("abc"));
        form->AfterConstruction();
        form->AsignarDMPrincipal(&dmp);
        form->resize(300, 200);
        form->show();
        form->activateWindow();
        // Events are run after showing and again after setFocus, so that activation and focus have
        // settled before a test sends its first key.
        ProcessEvents();
        primero->setFocus();
        ProcessEvents();
    }
    // The form goes before the main form it was built on. The registered pointer is cleared before
    // the main form is destroyed, so it does not point at a dead object while the last events run.
    ~RealKeys() override {
        delete form;
        SetFormPrincipal(nullptr);
        delete principal;
        ProcessEvents();
    }
    // The key goes through the application, as the window system delivers it.
    void Pulsar(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // Both events live on the stack, which is fine because sendEvent delivers at once and does
        // not take ownership. Going through QApplication also lets event filters see the key
        // before the widget does.
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, key, mods);
        QApplication::sendEvent(w, &release);
    }
    // Both data modules are members, so they are destroyed after the destructor's body has deleted
    // the forms that were given their addresses.
    TestDM dm;
    TestDMPrincipal dmp;
    TestFormPrincipal* principal;
    TFormBase* form;
    QLineEdit* primero;
    QLineEdit* segundo;
};

TEST_F(RealKeys, TheFormSeesTheKeyBeforeTheFocusedControl) {
    ASSERT_EQ(QApplication::focusWidget(), primero);
    // Enter moves on like Tab.
    Pulsar(primero, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), segundo);
    // Enter is handled as a focus move and leaves no entry in the list of executed actions.
    EXPECT_TRUE(dmp.ejecutadas.isEmpty());
    // Page Down runs the shared action; the edit never sees the key.
    Pulsar(segundo, Qt::Key_PageDown);
    // The list keeps growing during the test, so the later checks compare the whole history: the
    // same single entry after Right means that no action ran for that key.
    EXPECT_EQ(dmp.ejecutadas, (QStringList{"DBSiguiente"}));
    // Right inside a non-empty edit stays with the edit.
    primero->setFocus();
    // With the caret at 1 in "abc" there is still text to the right, so Right takes it to 2.
    primero->setCursorPosition(1);
    Pulsar(primero, Qt::Key_Right);
    EXPECT_EQ(primero->cursorPosition(), 2);
    EXPECT_EQ(dmp.ejecutadas, (QStringList{"DBSiguiente"}));
    // An action that does not act lets the key through to the control.
    dmp.resultado[QStringLiteral("NavAbajo")] = false;
    Pulsar(primero, Qt::Key_Down);
    // The action's name is recorded although its result was set to false: it was tried first, and
    // the key went on to the control afterwards.
    EXPECT_EQ(dmp.ejecutadas, (QStringList{"DBSiguiente", "NavAbajo"}));
}

// ---- Buttons ---------------------------------------------------------------------------------

TEST(QelBitBtn, AKeyPressedOnTheButtonWritesOneTraceLineWithBothParametersInHex) {
    TQelBitBtn btn;
    btn.show();
    // Capturing starts after the button is shown, so the expected list holds just what the key
    // press writes.
    TraceCapture trace;
    // This constructor takes the native scan code (0x1E) before the native virtual key (0x41). The
    // trace prints them the other way round, each padded to eight hex digits.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 0x1E, 0x41, 0);
    QApplication::sendEvent(&btn, &press);
    EXPECT_EQ(trace.Lines(), (QStringList{"BTN CN_KEYDOWN(00000041,0000001E)"}));
}

// The three rectangles that a layout call fills in: the whole, the caption and the picture.
struct Disposicion {
    QRect exterior, titulo, glifo;
};

// One flag is passed for both of the layout's booleans. With true the given rectangle is the size
// to use; with false the size is measured from the contents.
Disposicion Disponer(TQelSpeedButton& b, QRect r, bool fijo = true) {
    Disposicion d;
    b.Disponer(r, fijo, fijo, d.exterior, d.titulo, d.glifo);
    return d;
}

// Layout tests use just the picture's size; the solid blue matters to the painting test, which
// looks for that colour.
QPixmap Dibujo(int w, int h) {
    QPixmap p(w, h);
    p.fill(Qt::blue);
    return p;
}

TEST(QelSpeedButton, APictureAloneIsFittedByItsStyleAndCentred) {
    TQelSpeedButton b;
    b.SetPicture(Dibujo(100, 50));
    b.SetGlyphStyle(gsShrink);
    EXPECT_EQ(b.size(), QSize(40, 40));
    Disposicion d = Disponer(b, QRect(0, 0, 40, 40));
    // Shrinking keeps the proportions: 100x50 into 40x40 scales by 0.4 to 40x20, and the 20 rows
    // left over are halved, so the picture starts at y 10.
    EXPECT_EQ(d.glifo, QRect(0, 10, 40, 20));
    EXPECT_TRUE(d.titulo.isEmpty());
    b.SetGlyphStyle(gsCrop);
    // Cropping fills the whole square, and gsFit below fills its 40x30 rectangle too, although the
    // picture is twice as wide as it is high.
    EXPECT_EQ(Disponer(b, QRect(0, 0, 40, 40)).glifo, QRect(0, 0, 40, 40));
    b.SetGlyphStyle(gsFit);
    EXPECT_EQ(Disponer(b, QRect(5, 5, 40, 30)).glifo, QRect(5, 5, 40, 30));
    b.SetGlyphStyle(gsNone);
    b.SetPicture(Dibujo(20, 10));
    // Without a style the picture keeps its 20x10 and is centred: (40 - 20) / 2 = 10 and (40 - 10)
    // / 2 = 15.
    EXPECT_EQ(Disponer(b, QRect(0, 0, 40, 40)).glifo, QRect(10, 15, 20, 10));
}

TEST(QelSpeedButton, ACaptionWithoutPictureIsCentred) {
    TQelSpeedButton b;
    b.setText(QStringLiteral("Aceptar"));
    // The caption is measured with the button's own font, so the expected position holds whichever
    // font is installed.
    const QSize t = QFontMetrics(b.font()).boundingRect(b.text()).size();
    Disposicion d = Disponer(b, QRect(0, 0, 200, 60));
    EXPECT_EQ(d.titulo.size(), t);
    // The two directions round differently when the space left is odd. A caption 43 wide starts at
    // 157 / 2 = 78, rounded down, while one 17 high starts at (43 + 1) / 2 = 22, rounded up.
    EXPECT_EQ(d.titulo.topLeft(), QPoint((200 - t.width()) / 2, (60 - t.height() + 1) / 2));
}

TEST(QelSpeedButton, ALongCaptionBesideAFittedPictureWraps) {
    TQelSpeedButton b;
    b.SetPicture(Dibujo(32, 32));
    b.SetGlyphStyle(gsFit);
    b.SetWordWrap(true);
    b.setText(QStringLiteral("Una etiqueta bastante larga que no cabe en una sola línea"));
    const int linea = QFontMetrics(b.font()).height();
    // Four lines of height leave room for the caption to wrap.
    const QRect r(0, 0, 240, 4 * linea);
    Disposicion d = Disponer(b, r);
    const int libre = 240 - b.Spacing();
    // The caption gets between half and nine tenths of the width that remains after the spacing.
    // With a spacing of 4, that is 118 to 212 of 236 pixels.
    EXPECT_GE(d.titulo.width(), libre / 2);
    EXPECT_LE(d.titulo.width(), int(libre * 0.9));
    EXPECT_GT(d.titulo.height(), linea);
    EXPECT_EQ(d.glifo.width(), 240 - d.titulo.width() - b.Spacing());
    // QRect::right() is the last column inside the rectangle, so one is added to reach the first
    // free one. With the width check above, picture, spacing and caption fill the 240 pixels
    // exactly.
    EXPECT_EQ(d.titulo.left(), d.glifo.right() + 1 + b.Spacing());
}

TEST(QelSpeedButton, MarginsOfMinusOneBehaveAsZero) {
    TQelSpeedButton a, b;
    // Both buttons get the same contents and layout, so a difference in the rectangles could come
    // from the margins alone.
    for (TQelSpeedButton* x : {&a, &b}) {
        x->SetPicture(Dibujo(16, 16));
        x->setText(QStringLiteral("Texto"));
        x->SetLayout(blGlyphTop);
    }
    a.SetMargin(-1);
    a.SetTitleMargin(-1);
    b.SetMargin(0);
    b.SetTitleMargin(0);
    for (bool fijo : {true, false}) {
        Disposicion da = Disponer(a, QRect(0, 0, 80, 60), fijo);
        Disposicion db = Disponer(b, QRect(0, 0, 80, 60), fijo);
        EXPECT_EQ(da.exterior, db.exterior);
        EXPECT_EQ(da.titulo, db.titulo);
        EXPECT_EQ(da.glifo, db.glifo);
    }
    // Measured (free size), a picture above its caption needs both heights and the spacing.
    b.SetMargin(3);
    b.SetTitleMargin(2);
    Disposicion d = Disponer(b, QRect(0, 0, 80, 60), false);
    // The outer margin counts twice (6), the caption's margin counts twice (4) and the picture
    // adds 16: 26 plus the spacing and the caption's height. Across, the two parts are stacked, so
    // the wider one counts, plus the same 10 of margins.
    EXPECT_EQ(d.exterior.height(), 2 * 3 + 16 + b.Spacing() + 2 * 2 + d.titulo.height());
    EXPECT_EQ(d.exterior.width(), 2 * 3 + std::max(16, d.titulo.width()) + 2 * 2);
    EXPECT_LT(d.glifo.bottom(), d.titulo.top());
}

TEST(QelSpeedButton, PaintsItsBackgroundColourAndGlyph) {
    TQelSpeedButton b;
    b.resize(60, 40);
    b.SetBackgroundColor(Qt::red);
    // grab() renders the widget without it having been shown.
    const QImage sinDibujo = b.grab().toImage();
    EXPECT_EQ(sinDibujo.pixelColor(30, 20), QColor(Qt::red));
    b.SetPicture(Dibujo(10, 10));
    const QImage conDibujo = b.grab().toImage();
    // Pixel (30, 20) is the middle of the 60x40 button. The centred 10x10 picture covers 25 to 34
    // by 15 to 24, so the same pixel turns from the background's red to blue.
    EXPECT_EQ(conDibujo.pixelColor(30, 20), QColor(Qt::blue));
    EXPECT_EQ(b.Glifo().size(), QSize(10, 10));
}

} // namespace

#include "controls_test.moc"
