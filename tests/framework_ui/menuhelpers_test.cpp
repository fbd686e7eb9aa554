// Finding or creating menu paths and merging a group of menu items into another menu.
#include "framework_ui/qelcamposwin.h"
#include "platform/rtl/exceptions.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <functional>
#include <gtest/gtest.h>

namespace {

QStringList Captions(const QWidget* menu) {
    QStringList out;
    for (const QAction* a : menu->actions())
        out << a->text();
    return out;
}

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
    EXPECT_EQ(libros->property("GroupIndex").toInt(), 3);
    // Under an item, the path starts at its sub-items.
    QAction* pdf = FindCreateMenu(exportar, "PDF", '|');
    EXPECT_EQ(Captions(exportar->menu()), QStringList({"CSV", "PDF"}));
    EXPECT_FALSE(pdf->property("GroupIndex").isValid());
}

TEST(FindCreateMenuTest, NullRootOrDelimiterRaises) {
    QMenuBar bar;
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
    copiaVer->trigger();
    EXPECT_EQ(pulsado, 1) << "the copy runs the item copied";

    // A run of one; without a higher group, at the end. A missing menu changes nothing.
    FusionarMenu(&destino, &origen, 1);
    Item(&origen, "Z", 12);
    FusionarMenu(&destino, &origen, 12);
    EXPECT_EQ(Captions(&destino), QStringList({"Archivo", "Edicion", "Ver", "X", "Ayuda", "Z"}));
    FusionarMenu(&destino, nullptr, 1);
    FusionarMenu(nullptr, &origen, 1);
    EXPECT_EQ(destino.actions().size(), 6);
}

} // namespace
