// Finding or creating menu paths, merging a group of menu items into another menu, and pasting
// the clipboard's picture.
#include "framework_ui/controls/qelcamposwin.h"
#include "platform/rtl/exceptions.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Returns the raw texts in menu order, ampersands included, so a found item still reads
// "&Archivo".
QStringList Captions(const QWidget* menu) {
    QStringList out;
    for (const QAction* a : menu->actions())
        out << a->text();
    return out;
}

// The menu is the action's parent because `addAction` does not take ownership. `GroupIndex` is a
// dynamic property, the one the merge goes by.
QAction* Item(QWidget* menu, const QString& caption, int grupo) {
    auto* a = new QAction(caption, menu);
    a->setObjectName(caption);
    a->setProperty("GroupIndex", grupo);
    menu->addAction(a);
    return a;
}

TEST(FindCreateMenuTest, FindsCaptionsWithoutTheirAmpersandAndCreatesWhatIsMissing) {
    QMenuBar bar;
    QAction* archivo = Item(&bar, "&Archivo", 0);
    // The first level matches "&Archivo" in spite of its ampersand, the other two are created, and
    // the action of the last level is returned.
    QAction* csv = FindCreateMenu(&bar, "Archivo|Exportar|CSV", '|');
    ASSERT_NE(csv, nullptr);
    EXPECT_EQ(csv->text(), "CSV");
    ASSERT_NE(archivo->menu(), nullptr) << "the found item got the new level";
    EXPECT_EQ(Captions(archivo->menu()), QStringList({"Exportar"}));
    QAction* exportar = archivo->menu()->actions().first();
    EXPECT_FALSE(exportar->property("GroupIndex").isValid()) << "not directly under the bar";
    EXPECT_EQ(FindCreateMenu(&bar, "Archivo|Exportar|CSV", '|'), csv) << "found the second time";
    EXPECT_EQ(Captions(&bar), QStringList({"&Archivo"}));

    QAction* libros = FindCreateMenu(&bar, "Libros", '|');
    EXPECT_EQ(Captions(&bar), QStringList({"&Archivo", "Libros"}));
    // An item created directly under the bar gets group 3, whereas the nested ones have no such
    // property at all.
    EXPECT_EQ(libros->property("GroupIndex").toInt(), 3);
    // Under an item, the path starts at its sub-items.
    QAction* pdf = FindCreateMenu(exportar, "PDF", '|');
    EXPECT_EQ(Captions(exportar->menu()), QStringList({"CSV", "PDF"}));
    EXPECT_FALSE(pdf->property("GroupIndex").isValid());
}

TEST(FindCreateMenuTest, NullRootOrDelimiterRaises) {
    QMenuBar bar;
    // `std::function` gives the two lambdas, one with a capture and one without, a common type for
    // the loop. Each call has just one bad argument, and both must raise the same text.
    for (auto call : {std::function<void()>([] { FindCreateMenu(nullptr, "A", '|'); }),
                      std::function<void()>([&] { FindCreateMenu(&bar, "A", QChar()); })}) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(),
                      "FindCreateMenu error: parámeter \"root\" es nulo o delimitador vacío.");
        }
    }
    // The refused call left the bar as it was.
    EXPECT_TRUE(bar.actions().isEmpty());
}

TEST(FusionarMenuTest, TheFirstRunOfTheGroupGoesBeforeTheFirstHigherGroup) {
    QMenuBar destino, origen;
    Item(&destino, "Archivo", 0);
    Item(&destino, "Ayuda", 9);
    Item(&origen, "X", 1);
    QAction* edicion = Item(&origen, "Edicion", 2);
    edicion->setShortcut(QKeySequence("Ctrl+E"));
    edicion->setEnabled(false);
    QAction* ver = Item(&origen, "Ver", 2);
    auto* sub = new QMenu("Ver", &origen);
    sub->addAction("Zoom");
    ver->setMenu(sub);
    Item(&origen, "Y", 1);
    Item(&origen, "Tarde", 2); // after the run: not copied
    int pulsado = 0;
    QObject::connect(ver, &QAction::triggered, [&] { ++pulsado; });

    // The groups of `origen` are 1, 2, 2, 1, 2. The first run of 2 is "Edicion" and "Ver", and "Y"
    // ends it. In `destino`, with groups 0 and 9, the run goes before the 9.
    FusionarMenu(&destino, &origen, 2);
    EXPECT_EQ(Captions(&destino), QStringList({"Archivo", "Edicion", "Ver", "Ayuda"}));
    QAction* copiaEd = destino.actions()[1];
    QAction* copiaVer = destino.actions()[2];
    EXPECT_NE(copiaEd, edicion);
    EXPECT_EQ(copiaEd->parent(), &destino);
    EXPECT_EQ(copiaEd->objectName(), "Edicion");
    EXPECT_EQ(copiaEd->shortcut(), QKeySequence("Ctrl+E"));
    EXPECT_FALSE(copiaEd->isEnabled());
    ASSERT_NE(copiaVer->menu(), nullptr);
    EXPECT_NE(copiaVer->menu(), sub);
    EXPECT_EQ(Captions(copiaVer->menu()), QStringList({"Zoom"}));
    // The handler is connected to the original `ver`, so triggering the copy must pass on to it.
    copiaVer->trigger();
    EXPECT_EQ(pulsado, 1) << "the copy runs the item copied";

    // A run of one; without a higher group, at the end. A missing menu changes nothing.
    FusionarMenu(&destino, &origen, 1);
    Item(&origen, "Z", 12);
    FusionarMenu(&destino, &origen, 12);
    // "X" of group 1 lands after the copies taken from group 2, so these do not count as a higher
    // group; "Ayuda" with 9 does. "Z" of group 12 finds nothing higher and goes last.
    EXPECT_EQ(Captions(&destino), QStringList({"Archivo", "Edicion", "Ver", "X", "Ayuda", "Z"}));
    FusionarMenu(&destino, nullptr, 1);
    FusionarMenu(nullptr, &origen, 1);
    EXPECT_EQ(destino.actions().size(), 6);
}

TEST(TamanoContenidoTest, ChildrenAddUpByTheirAlignment) {
    TPanel exterior;
    exterior.setProperty("Align", alClient);
    exterior.resize(50, 50);
    auto* banda = new TPanel(&exterior);
    banda->setProperty("Align", alTop);
    banda->setGeometry(0, 0, 50, 30);
    auto* cliente = new TPanel(&exterior);
    cliente->setProperty("Align", alClient);
    auto* libre = new QLabel(cliente);
    libre->setGeometry(150, 60, 50, 40); // reaches 200 x 100
    auto* oculto = new QLabel(cliente);
    oculto->setGeometry(0, 0, 900, 900);
    oculto->hide();
    // `libre` ends at 150 + 50 = 200 and 60 + 40 = 100, and the top band adds its 30 to the
    // height, giving 200 x 130. The explicitly hidden label of 900 x 900 does not count.
    EXPECT_EQ(TamanoContenido(&exterior, false), QSize(200, 130));
    // Its own height for a top band; the minimum size last.
    EXPECT_EQ(TamanoContenido(banda, false), QSize(0, 30));
    // With true the band's own height is left out, and without children nothing remains.
    EXPECT_EQ(TamanoContenido(banda, true), QSize(0, 0));
    banda->setMinimumWidth(80);
    EXPECT_EQ(TamanoContenido(banda, false), QSize(80, 30));
    // Sides add their widths beside the client area.
    auto* lado = new TPanel(&exterior);
    lado->setProperty("Align", alLeft);
    lado->setGeometry(0, 30, 40, 20);
    // The left panel adds its 40 to the width, 200 + 40 = 240. Its height of 20 is below the
    // client's 100, so the total height stays 130.
    EXPECT_EQ(TamanoContenido(&exterior, false), QSize(240, 130));
    // Shown again first, so the zero size that follows is due to hiding `exterior` and not to an
    // empty content.
    oculto->show();
    exterior.hide();
    EXPECT_EQ(TamanoContenido(&exterior, false), QSize(0, 0)) << "a hidden control";
}

// A data image control's picture property.
class Imagen : public QObject {
    Q_OBJECT
    Q_PROPERTY(QImage Picture MEMBER picture)
public:
    // Reached through the property name "Picture", as the function is handed a plain `QObject`.
    QImage picture;
};

TEST(PegarDelPortapapelesTest, ThePictureGoesIntoALabelOrAPictureProperty) {
    // Unequal sides, so a picture with width and height swapped would be noticed.
    QImage rojo(4, 3, QImage::Format_RGB32);
    rojo.fill(Qt::red);
    QApplication::clipboard()->setImage(rojo);
    QLabel label;
    Imagen imagen;
    QObject otro;
    EXPECT_TRUE(PegarDelPortapapeles(&label));
    EXPECT_EQ(label.pixmap().size(), QSize(4, 3));
    EXPECT_TRUE(PegarDelPortapapeles(&imagen));
    EXPECT_EQ(imagen.picture.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_FALSE(PegarDelPortapapeles(&otro)) << "takes no picture";
    EXPECT_FALSE(PegarDelPortapapeles(nullptr));
    // Setting a text replaces the picture on the clipboard, so even a target that took one before
    // is now refused.
    QApplication::clipboard()->setText("texto");
    EXPECT_FALSE(PegarDelPortapapeles(&imagen)) << "no picture on the clipboard";
}

} // namespace

#include "menuhelpers_test.moc"
