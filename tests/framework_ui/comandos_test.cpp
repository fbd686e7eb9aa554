// Commands of the child forms tried through the window as a user does, on a company database:
// the category tree's "Insertar" and "Insertar hijo" (F3, Shift+F3) and where "Insertar hijo" is
// offered, the grids' quick-filter row, and the dictionary's "Numeraciones" in its menu. With
// QEL_SCREENSHOT_DIR set (a run under xvfb-run) the windows are saved there as PNG.
#include "companyforms.h"

#include "datasets/qeldatasetsinit.h"
#include "framework_ui/admin/formdicinterno.h"
#include "framework_ui/admin/formnumeracion.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/controls/qeldbtreeview.h"
#include "framework_ui/forms/formcablindet.h"
#include "framework_ui/forms/formclasses.h"
#include "framework_ui/modules/dmhooks.h"
#include "platform/db/fields.h"
#include "support/progfiles.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QString S(const char* t) {
    return QString::fromUtf8(t);
}

class Comandos : public CompanyForms {
protected:
    void SetUp() override {
        CompanyForms::SetUp();
        RegisterFrameworkForms();
        RegisterDataSetHooks();
        hooks_ = SetSeleccionHooks({});
        RegisterSeleccionHooks();
    }
    void TearDown() override {
        SetSeleccionHooks(hooks_);
        CompanyForms::TearDown();
    }
    // The main window on the company database, shown and active; the reasons for crediting an
    // issued invoice hold A (with A.1 under it in a code tree) and B.
    void Abrir() {
        ExecSql(db_, S("delete from MOTIVO_ABONO_FRA_VTA"));
        for (const char* fila : {"'A', 'Alfa'", "'A.1', 'Uno'", "'B', 'Beta'"})
            ExecSql(db_, S("insert into MOTIVO_ABONO_FRA_VTA (CODIGO, DESCRIPCION) values (") +
                             QLatin1String(fila) + S(")"));
        AbrirPrincipal();
        ventana_->resize(1100, 760);
        ventana_->show();
        QApplication::setActiveWindow(ventana_.data());
        ProcessEvents();
    }
    // The grid form of a table, as "T:" opens it, with its grid showing rows.
    TFormCabLinDet* Rejilla(const char* tabla) {
        auto* f = qobject_cast<TFormCabLinDet*>(
            AbrirFormulario(ventana_.data(), FormClass(S("TFormCabLinDet")), 0,
                            S("NOMBRE_TABLA=") + QLatin1String(tabla) + S(";TIPO_FORM=REJILLA")));
        EXPECT_NE(f, nullptr);
        if (f)
            EXPECT_TRUE(Esperar([&] { return RejillaDe(f) != nullptr; }));
        return f;
    }
    static TQelDBGrid* RejillaDe(TFormCabLinDet* f) {
        for (TQelDBGrid* g : f->findChildren<TQelDBGrid*>())
            if (g->isVisible() && g->DataSet() && g->DataSet()->Active())
                return g;
        return nullptr;
    }
    void Enfocar(QWidget* w) {
        QApplication::setActiveWindow(ventana_.data());
        w->setFocus(Qt::OtherFocusReason);
        ProcessEvents();
    }
    // The key as the user types it into the focused widget.
    static void Tecla(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* foco = QApplication::focusWidget();
        ASSERT_NE(foco, nullptr);
        QTest::keyClick(foco, Qt::Key(key), mods);
        ProcessEvents();
    }
    // Types `texto` into the node being edited and ends with Enter.
    static void EscribirNodo(TQelDBTreeView* tv, const QString& texto) {
        ASSERT_TRUE(Esperar([&] {
            auto* e = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            return e && tv->isAncestorOf(e);
        })) << "no node is being edited";
        auto* e = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        e->selectAll();
        QTest::keyClicks(e, texto);
        QTest::keyClick(e, Qt::Key_Return);
        ProcessEvents();
    }
    static void Foto(QWidget* w, const char* nombre) {
        const QString dir = qEnvironmentVariable("QEL_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        ProcessEvents();
        QTest::qWait(200);
        w->window()->grab().save(dir + QStringLiteral("/") + QString::fromLatin1(nombre));
    }
    // The committed description of a reason, "-" when there is none.
    QString Descripcion(const char* codigo) {
        const QString v = Valor(S("select coalesce(DESCRIPCION, '?') from MOTIVO_ABONO_FRA_VTA "
                                  "where CODIGO = '") +
                                QLatin1String(codigo) + S("'"));
        return v.isEmpty() ? S("-") : v;
    }

    TQelSeleccionHooks hooks_;
};

// F3 on a node of the category tree inserts a sibling and Shift+F3 a child, each typed in place
// as "code - description"; the row is written with its place in the code tree. "Insertar hijo"
// shows while the tree has the focus, stays while the user opens a menu, and goes when the focus
// goes to the grid, where Shift+F3 inserts nothing.
TEST_F(Comandos, TheCategoryTreeInsertsASiblingAndAChild) {
    ExecSql(db_, S("update Z_DIC_TABLAS set TREE_VIEW = '.' where NOMBRE = "
                   "'MOTIVO_ABONO_FRA_VTA'"));
    Abrir();
    TFormCabLinDet* f = Rejilla("MOTIVO_ABONO_FRA_VTA");
    ASSERT_NE(f, nullptr);
    TQelDBGrid* grid = RejillaDe(f);
    auto* tv = f->findChild<TQelDBTreeView*>();
    ASSERT_NE(tv, nullptr);
    ASSERT_TRUE(tv->isVisible());
    QAction* hijo = f->Item(S("Nuevohijo1"));
    ASSERT_NE(hijo, nullptr);
    EXPECT_FALSE(hijo->isVisible()) << "nothing takes a child before the tree has the focus";

    const struct {
        const char* nombre;
        Qt::KeyboardModifiers mods;
        const char* tecleado;
        const char* codigo;
        const char* bajo; // the node the new one hangs from ("" a top node)
    } casos[] = {
        {"F3: a sibling", Qt::NoModifier, "C - Nuevo hermano", "C", ""},
        {"Shift+F3: a child", Qt::ShiftModifier, "2 - Nuevo hijo", "A.2", "A"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        tv->setCurrentItem(tv->BuscarNodo(Variant(S("A"))));
        Enfocar(tv);
        ASSERT_EQ(QApplication::focusWidget(), tv);
        EXPECT_TRUE(hijo->isVisible());
        Tecla(Qt::Key_F3, c.mods);
        QPointer<TQelDBTreeView> vivo(tv);
        QPointer<TFormCabLinDet> form(f);
        EscribirNodo(tv, S(c.tecleado));
        ASSERT_FALSE(form.isNull()) << "Enter closed the window";
        ASSERT_FALSE(vivo.isNull()) << "the tree went";
        QTreeWidgetItem* nodo = tv->BuscarNodo(Variant(S(c.codigo)));
        ASSERT_NE(nodo, nullptr) << "no node for the new row";
        EXPECT_EQ(nodo->parent() ? VarToStr(TQelDBTreeView::NodeData(nodo->parent())->Id)
                                 : QString(),
                  S(c.bajo));
        TDataSet* ds = grid->DataSet();
        if (ds->State() != dsBrowse)
            ds->Post();
        if (f->IBT()->InTransaction())
            f->IBT()->CommitRetaining();
        EXPECT_EQ(Descripcion(c.codigo), S(c.tecleado).mid(S(c.tecleado).indexOf(u'-') + 2));
    }
    Foto(f, "arbol_insertar.png");

    // Opening a menu over the tree keeps the item; the grid taking the focus hides it.
    Enfocar(tv);
    QMenu* archivo = f->findChild<QMenu*>(S("Archivo1"));
    ASSERT_NE(archivo, nullptr);
    archivo->popup(tv->mapToGlobal(QPoint(10, 10)));
    ProcessEvents();
    EXPECT_TRUE(hijo->isVisible());
    archivo->hide();
    ProcessEvents();
    Enfocar(grid);
    EXPECT_FALSE(hijo->isVisible());
    const QString filas = Valor(S("select count(*) from MOTIVO_ABONO_FRA_VTA"));
    Tecla(Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(grid->DataSet()->State(), dsBrowse) << "Shift+F3 in the grid inserted a row";
    EXPECT_EQ(Valor(S("select count(*) from MOTIVO_ABONO_FRA_VTA")), filas);

    // A window without a tree never offers it.
    TFormCabLinDet* sinArbol = Rejilla("USUARIO");
    ASSERT_NE(sinArbol, nullptr);
    Enfocar(RejillaDe(sinArbol));
    EXPECT_FALSE(sinArbol->Item(S("Nuevohijo1"))->isVisible());
}

// Editar > "Filtro rápido" shows a row of edits over the grid's columns; what is typed keeps
// the rows holding it; "Mostrar todo" takes the row away with its filter.
TEST_F(Comandos, TheQuickFilterRowFiltersTheGrid) {
    Abrir();
    TFormCabLinDet* f = Rejilla("MOTIVO_ABONO_FRA_VTA");
    ASSERT_NE(f, nullptr);
    TQelDBGrid* grid = RejillaDe(f);
    TDataSet* ds = grid->DataSet();
    ASSERT_EQ(ds->RecordCount(), 3);
    int columna = -1;
    for (int i = 0; i < grid->ColumnCount(); ++i)
        if (grid->Column(i)->Field() &&
            grid->Column(i)->Field()->FieldName() == QLatin1String("DESCRIPCION"))
            columna = i;
    ASSERT_GE(columna, 0);
    Enfocar(grid);
    grid->SetSelectedIndex(columna);
    f->Item(S("Filtrorapido1"))->trigger();
    ProcessEvents();
    QLineEdit* editor = grid->EditorFiltro(columna);
    ASSERT_NE(editor, nullptr) << "no quick-filter row";
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), editor);
    QTest::keyClicks(editor, S("et"));
    ProcessEvents();
    EXPECT_TRUE(Esperar([&] { return ds->RecordCount() == 1; }));
    EXPECT_EQ(ds->FieldByName(S("CODIGO"))->AsString(), S("B"));
    Foto(f, "filtro_rapido.png");

    Enfocar(grid);
    f->Item(S("Mostrartodo1"))->trigger();
    ProcessEvents();
    EXPECT_EQ(grid->EditorFiltro(columna), nullptr);
    EXPECT_EQ(ds->RecordCount(), 3);
}

// The dictionary's Registro menu, as the main window shows it with the dictionary in front,
// holds "Numeraciones", which opens the numbering series of the current table.
TEST_F(Comandos, TheDictionaryOffersItsNumberings) {
    Abrir();
    auto* dic = qobject_cast<TFormDicInterno*>(
        AbrirFormulario(ventana_.data(), FormClass(S("TFormDicInterno")), 0, QString()));
    ASSERT_NE(dic, nullptr);
    ProcessEvents();
    QMenu* registro = nullptr;
    for (QAction* a : ventana_->MenuPrincipal()->actions())
        if (a->isVisible() && a->menu() && a->text().remove(u'&') == S("Registro"))
            registro = a->menu();
    ASSERT_NE(registro, nullptr) << "no Registro menu in the main window";
    QAction* numeraciones = nullptr;
    for (QAction* a : registro->actions())
        if (a->isVisible() && a->text() == S("Numeraciones"))
            numeraciones = a;
    ASSERT_NE(numeraciones, nullptr) << "no Numeraciones in the Registro menu";
    numeraciones->trigger();
    ProcessEvents();
    auto* num = qobject_cast<TFormNumeracion*>(TQelFormBase::Formularios().last());
    ASSERT_NE(num, nullptr);
    EXPECT_TRUE(num->Code().startsWith(S("TABLA=")));
}

} // namespace
