// The record and filter dialogs on a memory table behind a framework data source: the filter
// dialog's results by key and button, its grid of every field, the filter list that keeps every
// filter, and the record dialog's title and rows.
#include "support.h"

#include "base/qelutils.h"
#include "datasets/qeldatasource.h"
#include "datasets/qelmemorytable.h"
#include "framework_ui/controls/qelbuttons.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/dialogs/dlgfiltros.h"
#include "framework_ui/dialogs/dlgzoom.h"
#include "platform/db/fields.h"
#include "platform/ui/uiservice.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Runs `accion` on the first visible window of class D once it shows (a modal dialog's loop
// runs meanwhile); fails the test when none comes.
template <class D> void AlMostrar(std::function<void(D*)> accion) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    auto intentos = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, accion, intentos] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<D*>(w); d && d->isVisible()) {
                timer->stop();
                timer->deleteLater();
                QApplication::setActiveWindow(d);
                accion(d);
                return;
            }
        if (++*intentos > 250) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no dialog appeared";
        }
    });
    timer->start();
}

void Pulsar(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* w = QApplication::focusWidget();
    ASSERT_NE(w, nullptr);
    QTest::keyClick(w, Qt::Key(key), mods);
}

class Filtros : public ::testing::Test {
protected:
    Filtros() {
        mt_.setObjectName(QStringLiteral("MT"));
        auto campo = [&](const char* n, TFieldType t, int size, const char* etiqueta) {
            TField* f = mt_.FieldDefs().Add(QString::fromLatin1(n), t, size)->CreateField(&mt_);
            f->SetDisplayLabel(QString::fromUtf8(etiqueta));
        };
        campo("CODIGO", ftString, 10, "Código");
        campo("NOMBRE", ftString, 40, "Nombre");
        campo("CANTIDAD", ftInteger, 0, "Cantidad");
        for (int i = 1; i <= 12; ++i)
            campo(QStringLiteral("C%1").arg(i).toLatin1().constData(), ftString, 10,
                  QStringLiteral("Col %1").arg(i).toUtf8().constData());
        mt_.Open();
        mt_.AppendRecord({"A1", "uno", 1});
        mt_.AppendRecord({"B2", "dos", 2});
        ds_.SetDataSet(&mt_);
        SetVar(QStringLiteral("FILTROS_PUEDEN_IGNORAR_MAYUS_MINUS"), QStringLiteral("S"));
        SetVar(QStringLiteral("FILTROS_IGNORAR_MAYUS_MINUS"), QStringLiteral("N"));
    }

    TQelUIServiceScope scope_{std::make_unique<TQelScriptedUIService>()};
    TQelMemoryTable mt_;
    TQelDataSource ds_;
};

TEST_F(Filtros, AConditionTypedAndAcceptedComesBackWithTheCaseChoice) {
    ds_.AddFiltro(QStringLiteral("NOMBRE"), QStringLiteral("uno"));
    AlMostrar<TDlgFiltro>([](TDlgFiltro* d) {
        EXPECT_EQ(d->GetCaption(), "Filtro");
        EXPECT_EQ(d->GetEtiqueta(), "Nombre");
        EXPECT_EQ(d->EdtFiltro->text(), "uno");
        EXPECT_FALSE(d->CBIgnorar->isHidden());
        ASSERT_EQ(QApplication::focusWidget(), d->EdtFiltro);
        d->EdtFiltro->selectAll();
        QTest::keyClicks(d->EdtFiltro, QStringLiteral("do*"));
        d->CBIgnorar->setChecked(true);
        Pulsar(Qt::Key_Return);
    });
    TStringList r;
    bool ignorar = false;
    EXPECT_EQ(PedirFiltro(&ds_, QStringLiteral("NOMBRE"), &r, ignorar), 1);
    EXPECT_EQ(r.Text().trimmed(), "NOMBRE=do*");
    EXPECT_TRUE(ignorar);
    // The case choice outlives the dialog.
    EXPECT_EQ(GetVar(QStringLiteral("FILTROS_IGNORAR_MAYUS_MINUS")), "S");
}

TEST_F(Filtros, ShowAllAndCancelAnswerTheirResultsAndAnIntegerFieldCannotIgnoreCase) {
    AlMostrar<TDlgFiltro>([](TDlgFiltro* d) {
        EXPECT_TRUE(d->CBIgnorar->isHidden());
        QTest::mouseClick(d->QelBitBtn1, Qt::LeftButton);
    });
    TStringList r;
    bool ignorar = true;
    EXPECT_EQ(PedirFiltro(&ds_, QStringLiteral("CANTIDAD"), &r, ignorar), mrMostrarTodo);
    EXPECT_FALSE(ignorar);
    EXPECT_EQ(r.Text().trimmed(), "CANTIDAD=");

    AlMostrar<TDlgFiltro>([](TDlgFiltro* d) { QTest::mouseClick(d->BtnCancelar, Qt::LeftButton); });
    EXPECT_EQ(PedirFiltro(&ds_, QStringLiteral("CODIGO"), &r, ignorar), 2);
    // No dialog without such a field, and the arguments stay as they were.
    r.Clear();
    ignorar = true;
    EXPECT_EQ(PedirFiltro(&ds_, QStringLiteral("NO_HAY"), &r, ignorar), 0);
    EXPECT_EQ(PedirFiltro(nullptr, QStringLiteral("CODIGO"), &r, ignorar), 0);
    EXPECT_TRUE(ignorar);
    EXPECT_EQ(r.Count(), 0);
}

TEST_F(Filtros, TheGridReturnsItsOwnFieldAndTheRowsTypedInto) {
    ds_.AddFiltro(QStringLiteral("CODIGO"), QStringLiteral("A1"));
    AlMostrar<TDlgFiltro>([](TDlgFiltro* d) {
        QTest::mouseClick(d->QelBitBtn2, Qt::LeftButton);
        ASSERT_TRUE(d->PanelCTop->isHidden());
        ASSERT_EQ(d->FilasGrid(), 16);
        EXPECT_EQ(d->CeldaGrid(0, 1), QString::fromUtf8("Código"));
        EXPECT_EQ(d->CeldaGrid(1, 1), "A1");
        // A second click changes nothing.
        d->QelBitBtn2Click();
        EXPECT_EQ(d->FilasGrid(), 16);
        // Typed into the third row (CANTIDAD) through the cell editor.
        d->GridFiltros->setCurrentCell(2, 1);
        d->GridFiltros->setFocus();
        QTest::keyClick(d->GridFiltros, '>');
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("1"));
        // Enter accepts the dialog with the cell still being edited: the text is kept.
        Pulsar(Qt::Key_Return);
    });
    TStringList r;
    bool ignorar = false;
    EXPECT_EQ(PedirFiltro(&ds_, QStringLiteral("NOMBRE"), &r, ignorar), 1);
    EXPECT_EQ(r.Count(), 2);
    EXPECT_EQ(r.Values(QStringLiteral("CANTIDAD")), ">1");
    EXPECT_GE(r.IndexOfName(QStringLiteral("NOMBRE")), 0);
    EXPECT_LT(r.IndexOfName(QStringLiteral("CODIGO")), 0);
}

// The list used to have room for nine conditions only; every filter keeps its row.
TEST_F(Filtros, TheFilterListKeepsEveryFilterAndEmptyingALabelDropsItsRow) {
    for (int i = 1; i <= 12; ++i)
        ds_.AddFiltro(QStringLiteral("C%1").arg(i), QStringLiteral("x%1").arg(i));
    AlMostrar<TDlgFiltros>([](TDlgFiltros* d) {
        EXPECT_EQ(d->Celda(0, 0), "Campo");
        EXPECT_EQ(d->Celda(1, 0), "Filtro");
        ASSERT_GE(d->RowCount(), 14);
        EXPECT_EQ(d->Celda(0, 12), "Col 12");
        EXPECT_EQ(d->Celda(1, 12), "x12");
        // Emptying the label of row 3 (C3) empties its condition; the row is skipped.
        d->SetCelda(0, 3, QString());
        EXPECT_EQ(d->Celda(1, 3), QString());
        // A new row with a label and no condition.
        d->SetCelda(0, 13, QStringLiteral("Nombre"));
        QTest::mouseClick(d->BtnAceptar, Qt::LeftButton);
    });
    MostrarFiltros(&ds_);
    const TStringList& f = ds_.Filtros();
    EXPECT_EQ(f.Count(), 11);
    EXPECT_EQ(f.Values(QStringLiteral("C12")), "x12");
    EXPECT_LT(f.IndexOfName(QStringLiteral("C3")), 0);
    EXPECT_LT(f.IndexOfName(QStringLiteral("NOMBRE")), 0) << "an empty condition removes";
}

// Only the dataset's fields (and a name the program already filters on) may be chosen: a typed
// text that names no field would reach the WHERE clause as the column itself, and an "=" in it
// would split it into a name and a value.
TEST_F(Filtros, TheFilterListTakesOnlyTheDatasetsFields) {
    ds_.AddFiltro(QStringLiteral("OTRO"), QStringLiteral("x"));
    AlMostrar<TDlgFiltros>([](TDlgFiltros* d) {
        EXPECT_EQ(d->Celda(0, 1), "OTRO");
        const char* malos[] = {"(select count(*) from RDB$RELATIONS) > 0 or NOMBRE", "Nombre=1",
                               "NOMBRE", "Nombre "};
        int fila = 2;
        for (const char* malo : malos) {
            d->SetCelda(0, fila, QString::fromUtf8(malo));
            EXPECT_EQ(d->Celda(0, fila), QString()) << malo;
            d->SetCelda(1, fila, QStringLiteral("algo"));
            ++fila;
        }
        d->SetCelda(0, fila, QStringLiteral("Cantidad"));
        d->SetCelda(1, fila, QStringLiteral(">1"));
        QTest::mouseClick(d->BtnAceptar, Qt::LeftButton);
    });
    MostrarFiltros(&ds_);
    const TStringList& f = ds_.Filtros();
    ASSERT_EQ(f.Count(), 2) << f.Text().toStdString();
    EXPECT_EQ(f.Values(QStringLiteral("OTRO")), "x");
    EXPECT_EQ(f.Values(QStringLiteral("CANTIDAD")), ">1");
}

TEST_F(Filtros, TheRecordDialogListsEveryFieldUnderZoom) {
    AlMostrar<TDlgZoom>([](TDlgZoom* d) {
        EXPECT_EQ(d->windowTitle(), "Zoom");
        EXPECT_EQ(d->Lista->RecordCount(), 15);
        QStringList nombres;
        for (d->Lista->First(); !d->Lista->Eof(); d->Lista->Next())
            nombres << d->Lista->FieldByName(QStringLiteral("NomInt"))->AsString() + "=" +
                           d->Lista->FieldByName(QStringLiteral("ContCampo"))->AsString();
        EXPECT_TRUE(nombres.contains("NOMBRE=uno"));
        EXPECT_TRUE(nombres.contains("CANTIDAD=1"));
        QTest::mouseClick(d->BtnAceptar, Qt::LeftButton);
    });
    mt_.First();
    MostrarZoom(&mt_);
}

} // namespace
