// A stored row of a dictionary grid (Configuración > Motivo abono factura venta, the query tool's
// "T:USUARIO") saved by its window while another user works on the same row: the key, which the
// window's modify statement does not write, takes no typing; a save or delete that finds the row
// gone is refused; columns changed by each user are both kept; a column both changed is refused
// with the edit kept.
#include "companyforms.h"
#include "datasets/qeldatasetsinit.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/controls/qeldbgridmodel.h"
#include "framework_ui/forms/formcablindet.h"
#include "framework_ui/forms/formclasses.h"
#include "platform/db/fields.h"
#include "support/errorof.h"

#include <gtest/gtest.h>

namespace {

QString S(const char* t) {
    return QString::fromUtf8(t);
}

class PostFila : public CompanyForms {
protected:
    void SetUp() override {
        CompanyForms::SetUp();
        RegisterFrameworkForms();
        RegisterDataSetHooks();
        AbrirPrincipal();
    }
    // The grid window of `tabla` as its menu item or the query tool open it, on the row `codigo`.
    TDataSet* Rejilla(const char* tabla, const char* codigo) {
        auto* f = qobject_cast<TFormCabLinDet*>(
            AbrirFormulario(ventana_.data(), FormClass(QStringLiteral("TFormCabLinDet")), 0,
                            S("NOMBRE_TABLA=") + S(tabla) + S(";TIPO_FORM=REJILLA")));
        if (!f)
            return nullptr;
        QList<TDataSet*> datos;
        if (f->GetDatasetsNivel(-1, datos) != 1 || !datos.first()->Active())
            return nullptr;
        grid_ = f->findChild<TQelDBGrid*>();
        TDataSet* ds = datos.first();
        return grid_ && ds->Locate(QStringLiteral("CODIGO"), Variant(S(codigo)), {}) ? ds : nullptr;
    }
    // Whether the grid lets the user type into `campo` of the current row, and types `texto`.
    bool Teclear(TDataSet* ds, const char* campo, const char* texto) {
        TQelDBGridModel* m = grid_->Model();
        for (int c = 0; c < m->columnCount(); ++c) {
            const TQelColumn* col = grid_->Column(c);
            if (!col || !col->Field() || col->Field()->FieldName() != QLatin1String(campo))
                continue;
            const QModelIndex i = m->index(m->CurrentRow(), c);
            if (!(m->flags(i) & Qt::ItemIsEditable))
                return false;
            return m->setData(i, S(texto), Qt::EditRole) &&
                   ds->FieldByName(QLatin1String(campo))->AsString() == S(texto);
        }
        ADD_FAILURE() << "no column " << campo;
        return false;
    }
    TQelDBGrid* grid_ = nullptr;
};

struct Tabla {
    const char* tabla;
    const char* alta; // the row the test works on
    const char* campo;
};

const Tabla kTablas[] = {
    {"MOTIVO_ABONO_FRA_VTA",
     "insert into MOTIVO_ABONO_FRA_VTA (CODIGO, DESCRIPCION, TIPO_FACTURA) values ('IMPAGO2', "
     "'Impago', 'R3')",
     "DESCRIPCION"},
    {"USUARIO", "insert into USUARIO (CODIGO, NOMBRE) values ('PEDRO', 'Pedro')", "NOMBRE"},
};

// A key typed into a stored row used to be shown as saved and then lost, with every later change
// of the row; a later delete was reported done and deleted nothing.
TEST_F(PostFila, TheKeyOfAStoredRowTakesNoTypingAndAWriteThatFindsNoRowIsRefused) {
    for (const Tabla& t : kTablas) {
        SCOPED_TRACE(t.tabla);
        Sql(S(t.alta));
        const char* codigo = QString(S(t.alta)).contains(S("PEDRO")) ? "PEDRO" : "IMPAGO2";
        TDataSet* ds = Rejilla(t.tabla, codigo);
        ASSERT_NE(ds, nullptr);
        EXPECT_FALSE(Teclear(ds, "CODIGO", "OTRO"));
        EXPECT_EQ(ds->FieldByName("CODIGO")->AsString(), S(codigo));
        ASSERT_TRUE(Teclear(ds, t.campo, "Cambiado"));
        ds->Post();
        EXPECT_EQ(Sql(S("select ") + S(t.campo) + S(" from ") + S(t.tabla) +
                      S(" where CODIGO = '") + S(codigo) + u'\''),
                  S("Cambiado"));
        // Another user changes the key: neither a save nor a delete of the row is done.
        Sql(S("update ") + S(t.tabla) + S(" set CODIGO = 'NUEVO' where CODIGO = '") + S(codigo) +
            u'\'');
        ASSERT_TRUE(Teclear(ds, t.campo, "Perdido"));
        EXPECT_EQ(ErrorOf([&] { ds->Post(); }),
                  S("No se ha guardado el cambio: el registro ya no está en la base de datos como "
                    "se leyó (otro usuario lo ha borrado o ha cambiado su clave). Vuelva a leer "
                    "los datos."));
        EXPECT_EQ(ds->State(), dsEdit);
        EXPECT_EQ(ds->FieldByName(QLatin1String(t.campo))->AsString(), S("Perdido"));
        ds->Cancel();
        EXPECT_EQ(ErrorOf([&] { ds->Delete(); }),
                  S("No se ha borrado el registro: ya no está en la base de datos como se leyó "
                    "(otro usuario lo ha borrado o ha cambiado su clave). Vuelva a leer los "
                    "datos."));
        EXPECT_EQ(ds->FieldByName("CODIGO")->AsString(), S(codigo));
        EXPECT_EQ(Sql(S("select count(*) from ") + S(t.tabla) + S(" where CODIGO = 'NUEVO'")),
                  S("1"));
    }
}

TEST_F(PostFila, ASaveKeepsWhatAnotherUserSavedAndRefusesAColumnBothChanged) {
    Sql(S(kTablas[0].alta));
    TDataSet* ds = Rejilla("MOTIVO_ABONO_FRA_VTA", "IMPAGO2");
    ASSERT_NE(ds, nullptr);
    const QString fila = S("select DESCRIPCION || '|' || TIPO_FACTURA from MOTIVO_ABONO_FRA_VTA "
                           "where CODIGO = 'IMPAGO2'");
    // Another user sets the type; this one, whose copy is older, the description.
    Sql(S("update MOTIVO_ABONO_FRA_VTA set TIPO_FACTURA = 'R4' where CODIGO = 'IMPAGO2'"));
    ASSERT_TRUE(Teclear(ds, "DESCRIPCION", "Impago del cliente"));
    ds->Post();
    EXPECT_EQ(Sql(fila), S("Impago del cliente|R4"));
    EXPECT_EQ(ds->FieldByName("TIPO_FACTURA")->AsString(), S("R4"));

    // Both change the description: this user's save is refused and the typing kept.
    Sql(S("update MOTIVO_ABONO_FRA_VTA set DESCRIPCION = 'Del otro' where CODIGO = 'IMPAGO2'"));
    ASSERT_TRUE(Teclear(ds, "DESCRIPCION", "De este"));
    const QString error = ErrorOf([&] { ds->Post(); });
    EXPECT_TRUE(error.startsWith(S("Otro usuario ha modificado el registro")))
        << error.toStdString();
    EXPECT_EQ(ds->State(), dsEdit);
    EXPECT_EQ(ds->FieldByName("DESCRIPCION")->AsString(), S("De este"));
    EXPECT_EQ(Sql(fila), S("Del otro|R4"));
    // Re-read, typed again: saved, and the other user can save the row at once (no lock left).
    ds->Cancel();
    ds->Refresh();
    ASSERT_TRUE(Teclear(ds, "DESCRIPCION", "De este"));
    ds->Post();
    EXPECT_EQ(Sql(fila), S("De este|R4"));
    Sql(S("update MOTIVO_ABONO_FRA_VTA set TIPO_FACTURA = 'R5' where CODIGO = 'IMPAGO2'"));
    EXPECT_EQ(Sql(fila), S("De este|R5"));
}

} // namespace
