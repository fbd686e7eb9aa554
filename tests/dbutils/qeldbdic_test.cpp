/*
 * Checks the in-memory data dictionary: fields (TCampo) in a TDicInterno, which finds them by
 * name, and relation segments (TRel) in a TRels. The Fill helpers load objects with recognisable
 * values, and the tests then rename, free, clear or assign them and compare the outcome, with most
 * attention to copies being complete and independent of their source. The name lookup and the
 * warnings flag are state derived from the fields, so several tests check that they still agree
 * with the fields after a change. The last test covers how a TIBDataSet takes over a dictionary
 * and frees it. No database is opened.
 */
#include "dbutils/dictionary/qeldbdic.h"
#include "fbaccess/ibcustomdataset.h"

#include "base/trace.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "support/errorof.h"
#include "support/qstringprint.h"
#include "support/tracecapture.h"

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

namespace {

// The dictionary owns the field it returns, so the pointer is good only until that field is
// deleted or the dictionary cleared. The name goes through SetCampo, which keeps the lookup up to
// date; the warning is set on the field alone and does not raise the dictionary's flag.
TCampo* AddCampo(TDicInterno& dic, const QString& name, const QString& warning = QString()) {
    TCampo* c = dic.Add();
    c->SetCampo(name);
    c->Advertencia = warning;
    return c;
}

// Sets every property of a field to a value other than its default.
void FillCampo(TCampo& c) {
    // Works as a pair with ExpectSameCampo: a new property has to be added to both, since a copy
    // that drops it goes unnoticed if it still holds its default here. The table, column and field
    // names all differ, so mixing them up in a copy shows as well.
    c.NombreTabla = "FACTURAS";
    c.NombreCampo = "IMPORTE";
    c.SetCampo("IMPORTE_1");
    c.Etiqueta = "Importe";
    c.Descripcion = "Importe total";
    c.Anchura = 12;
    c.AnchuraPx = 90;
    c.SetPosicion(7);
    c.SoloLectura = true;
    c.SoloLecturaSinc = true;
    // Visible is the flag that starts as true, so false is its telling value.
    c.Visible = false;
    c.Salto = 2;
    c.Ayuda = "ayuda";
    c.OjearTabla = "CLIENTES";
    c.OjearDescCampo = "NOMBRE";
    c.OjearDescAnchura = 30;
    c.OjearSQL = "select 1 from rdb$database";
    c.OjearDatos = "A;B";
    c.OjearExcluir = "X;Y";
    c.OjearCampo = "COD";
    c.OjearMultiSelDelim = ",";
    c.Codigo = true;
    c.CorregirCIF = true;
    c.EsCif = true;
    c.Sino = true;
    c.ValDefecto = "A:GEN";
    c.Numerador = true;
    c.Generador = true;
    c.Refrescar = true;
    c.TabGranTabla = true;
    c.TabTitulo = "Facturas";
    c.TabProtegerNoNulo = true;
    c.UsLectura = true;
    c.UsEscritura = true;
    c.FiltroPorDefecto = "=@EMPRESA";
    c.FiltroDelSistema = "IMPORTE > 0";
    c.MinScale = 3;
    c.CampoEtiqueta = "ETQ";
    c.AgrupConsolidacion = "G1";
    c.RDBFieldLength = 8;
    c.RDBFieldPrecision = 18;
    c.RDBFieldScale = 4;
    c.RDBFieldType = 16;
    c.RDBFieldSubType = 1;
    c.NombreGrupo = "Grupo";
    c.PosX = 10;
    c.PosY = 20;
    c.ProtegerLectura = true;
    c.ProtegerEscritura = true;
    c.CondProteger = "ESTADO = 'C'";
    c.EsContrasena = true;
    c.Advertencia = "Revisar";
    c.Resaltado = true;
    c.WildCard = true;
    c.OrderByPos = -2;
    c.ValorDefecto = Variant(QStringLiteral("5"));
}

// Uses EXPECT throughout, so one run reports every property that differs instead of stopping at
// the first.
void ExpectSameCampo(const TCampo& a, const TCampo& b) {
    EXPECT_EQ(a.NombreTabla, b.NombreTabla);
    EXPECT_EQ(a.NombreCampo, b.NombreCampo);
    EXPECT_EQ(a.Campo(), b.Campo());
    EXPECT_EQ(a.Etiqueta, b.Etiqueta);
    EXPECT_EQ(a.Descripcion, b.Descripcion);
    EXPECT_EQ(a.Anchura, b.Anchura);
    EXPECT_EQ(a.AnchuraPx, b.AnchuraPx);
    EXPECT_EQ(a.Posicion(), b.Posicion());
    EXPECT_EQ(a.SoloLectura, b.SoloLectura);
    EXPECT_EQ(a.SoloLecturaSinc, b.SoloLecturaSinc);
    EXPECT_EQ(a.Visible, b.Visible);
    EXPECT_EQ(a.Salto, b.Salto);
    EXPECT_EQ(a.Ayuda, b.Ayuda);
    EXPECT_EQ(a.OjearTabla, b.OjearTabla);
    EXPECT_EQ(a.OjearDescCampo, b.OjearDescCampo);
    EXPECT_EQ(a.OjearDescAnchura, b.OjearDescAnchura);
    EXPECT_EQ(a.OjearSQL, b.OjearSQL);
    EXPECT_EQ(a.OjearDatos, b.OjearDatos);
    EXPECT_EQ(a.OjearExcluir, b.OjearExcluir);
    EXPECT_EQ(a.OjearCampo, b.OjearCampo);
    EXPECT_EQ(a.OjearMultiSelDelim, b.OjearMultiSelDelim);
    EXPECT_EQ(a.Codigo, b.Codigo);
    EXPECT_EQ(a.CorregirCIF, b.CorregirCIF);
    EXPECT_EQ(a.EsCif, b.EsCif);
    EXPECT_EQ(a.Sino, b.Sino);
    EXPECT_EQ(a.ValDefecto, b.ValDefecto);
    EXPECT_EQ(a.Numerador, b.Numerador);
    EXPECT_EQ(a.Generador, b.Generador);
    EXPECT_EQ(a.Refrescar, b.Refrescar);
    EXPECT_EQ(a.TabGranTabla, b.TabGranTabla);
    EXPECT_EQ(a.TabTitulo, b.TabTitulo);
    EXPECT_EQ(a.TabProtegerNoNulo, b.TabProtegerNoNulo);
    EXPECT_EQ(a.UsLectura, b.UsLectura);
    EXPECT_EQ(a.UsEscritura, b.UsEscritura);
    EXPECT_EQ(a.FiltroPorDefecto, b.FiltroPorDefecto);
    EXPECT_EQ(a.FiltroDelSistema, b.FiltroDelSistema);
    EXPECT_EQ(a.MinScale, b.MinScale);
    EXPECT_EQ(a.CampoEtiqueta, b.CampoEtiqueta);
    EXPECT_EQ(a.AgrupConsolidacion, b.AgrupConsolidacion);
    EXPECT_EQ(a.RDBFieldLength, b.RDBFieldLength);
    EXPECT_EQ(a.RDBFieldPrecision, b.RDBFieldPrecision);
    EXPECT_EQ(a.RDBFieldScale, b.RDBFieldScale);
    EXPECT_EQ(a.RDBFieldType, b.RDBFieldType);
    EXPECT_EQ(a.RDBFieldSubType, b.RDBFieldSubType);
    EXPECT_EQ(a.NombreGrupo, b.NombreGrupo);
    EXPECT_EQ(a.PosX, b.PosX);
    EXPECT_EQ(a.PosY, b.PosY);
    EXPECT_EQ(a.ProtegerLectura, b.ProtegerLectura);
    EXPECT_EQ(a.ProtegerEscritura, b.ProtegerEscritura);
    EXPECT_EQ(a.CondProteger, b.CondProteger);
    EXPECT_EQ(a.EsContrasena, b.EsContrasena);
    EXPECT_EQ(a.Advertencia, b.Advertencia);
    EXPECT_EQ(a.Resaltado, b.Resaltado);
    EXPECT_EQ(a.WildCard, b.WildCard);
    EXPECT_EQ(a.OrderByPos, b.OrderByPos);
    // The type is compared besides the text, because a string "5" and a number 5 read the same as
    // text.
    EXPECT_EQ(a.ValorDefecto.VarType(), b.ValorDefecto.VarType());
    EXPECT_EQ(a.ValorDefecto.AsString(), b.ValorDefecto.AsString());
}

// A dictionary with two fields, settings, descriptors and menus.
void FillDic(TDicInterno& dic) {
    // The order matters to the tests that use indices: CODIGO is field 0, without a position, and
    // the fully filled IMPORTE_1 is field 1.
    AddCampo(dic, "CODIGO");
    FillCampo(*dic.Add());
    dic.Titulo = "Facturas";
    dic.GranTabla = true;
    dic.ProtegerNoNulo = true;
    dic.TreeView = "[GRUPO]\\rest";
    dic.CampoFiltrar = "CODIGO";
    dic.SepararProc = "S";
    dic.NombreGrupo = "G";
    dic.Posicion = "P";
    dic.ExisteDicPersonal = true;
    dic.LeerSiempre = true;
    dic.SincDest = true;
    dic.SelectSQL = "select * from FACTURAS";
    dic.FiltroDelSistema = "A = 1";
    auto f = std::make_unique<TQelvoFieldDesc>();
    f->Name = "CODIGO";
    f->TableName = "FACTURAS";
    f->AliasTableName = "F";
    f->ColumnName = "CODIGO";
    f->AliasName = "C";
    f->FromCatalog = true;
    // The list takes ownership and `f` is empty afterwards, so everything has to be set before
    // this line.
    dic.SelectedFields().push_back(std::move(f));
    auto p = std::make_unique<TQelvoFieldDesc>();
    p->Name = "PEJERCICIO";
    p->TableName = "PROC";
    p->ColumnName = "EJERCICIO";
    dic.ProcParams().push_back(std::move(p));
    auto t = std::make_unique<TQelvoTableDesc>();
    t->SourceTableName = "FACTURAS";
    t->TableName = "W_FACTURAS";
    t->AliasTableName = "F";
    dic.SelectedTables().push_back(std::move(t));
    // The menu list does not exist until it is asked for: MenusAdicionales gives null on a new
    // dictionary, and this call creates the list.
    dic.CreateMenusAdicionales()->Add("Informes/Ventas=VENTAS");
}

// ---- TCampo -----------------------------------------------------------------------------------

TEST(Campo, NewFieldHasNoPositionIsVisibleAndHasEmptyValues) {
    TDicInterno dic;
    const TCampo* c = dic.Add();
    // -1 stands for "no position", as 0 is already a valid one.
    EXPECT_EQ(c->Posicion(), -1);
    EXPECT_EQ(c->PosX, -1);
    EXPECT_EQ(c->PosY, -1);
    EXPECT_TRUE(c->Visible);
    EXPECT_FALSE(c->SoloLectura);
    EXPECT_FALSE(c->Codigo);
    EXPECT_TRUE(c->Campo().isEmpty());
    EXPECT_EQ(c->Anchura, 0);
    EXPECT_EQ(c->RDBFieldScale, 0);
    EXPECT_EQ(c->OrderByPos, 0);
    EXPECT_EQ(c->ValorDefecto.VarType(), varEmpty);
    // Add ties the field to its collection; Index is its place there and has nothing to do with
    // Posicion.
    EXPECT_EQ(c->Collection(), &dic);
    EXPECT_EQ(c->Index(), 0);
}

TEST(Campo, PositionSetterClampsToTheValidRange) {
    struct Case {
        int start; // -2: a new field
        int value;
        int expected;
    };
    // Setting the current value again changes nothing, so -1 on a new field stays -1. From any
    // other start a negative value becomes 0, as with 5 followed by -1, and values above 999999
    // are cut to 999999.
    const Case cases[] = {
        {-2, -5, 0},          {-2, 1234567, 999999}, {-2, 0, 0}, {-2, 999999, 999999},
        {-2, 42, 42},         {-2, -1, -1},          {5, -1, 0}, {5, 5, 5},
        {5, 1000000, 999999},
    };
    for (const Case& k : cases) {
        TCampo c;
        // For a new field the first call is skipped, because SetPosicion(-2) would already move it
        // from -1 to 0.
        if (k.start != -2)
            c.SetPosicion(k.start);
        c.SetPosicion(k.value);
        EXPECT_EQ(c.Posicion(), k.expected) << "start " << k.start << " value " << k.value;
    }
}

TEST(Campo, AssignCopiesEveryProperty) {
    TCampo source;
    FillCampo(source);
    // The target sits in a dictionary, while the source belongs to none, so the test can also see
    // whether the assigned name reaches the lookup.
    TDicInterno dic;
    TCampo* target = dic.Add();
    target->Assign(&source);
    ExpectSameCampo(*target, source);
    EXPECT_EQ(dic.FindCampo("importe_1"), target); // Campo went through its setter
}

// A copy of a field without position must not be placed first.
TEST(Campo, AssignKeepsNoPositionOfTheSource) {
    TCampo source;
    TCampo target;
    target.SetPosicion(5);
    // Here the position goes from 5 back to -1, a step that SetPosicion turns into 0, so Assign
    // cannot rely on that setter's clamping alone.
    target.Assign(&source);
    EXPECT_EQ(target.Posicion(), -1);
}

TEST(Campo, AssignFromAnotherItemClassChangesNothing) {
    TCampo target;
    target.Etiqueta = "X";
    TRel rel;
    // TRel has a Campo too. The target's own Campo must stay empty, so the equal member name does
    // not lead to a partial copy, and no exception is expected either.
    rel.Campo = "A";
    target.Assign(&rel);
    EXPECT_EQ(target.Etiqueta, "X");
    EXPECT_TRUE(target.Campo().isEmpty());
}

// ---- Assign from nothing ----------------------------------------------------------------------

TEST(AssignNil, WritesTheClassTraceLineAndChangesNothing) {
    // The four classes have different Assign methods and contents, so each case carries its own
    // call and its own check as closures.
    struct Case {
        const char* line;
        std::function<void()> assign;
        std::function<bool()> unchanged;
    };
    TDicInterno dic;
    FillDic(dic);
    TCampo campo;
    campo.Etiqueta = "E";
    TRel rel;
    rel.NomIndex = "FK";
    TRels rels;
    rels.Add()->Campo = "A";
    // The closures hold references to the objects above, which therefore have to be declared
    // before this table and outlive it.
    const Case cases[] = {
        {"TDicInterno.Assign(nil)", [&] { dic.Assign(nullptr); },
         [&] {
             return dic.Count() == 2 && dic.Titulo == "Facturas" && dic.SelectedFieldCount() == 1;
         }},
        {"TCampo.Assign(nil)", [&] { campo.Assign(nullptr); },
         [&] { return campo.Etiqueta == "E"; }},
        {"TRel.Assign(nil)", [&] { rel.Assign(nullptr); }, [&] { return rel.NomIndex == "FK"; }},
        {"TRels.Assign(nil)", [&] { rels.Assign(nullptr); },
         [&] { return rels.Count() == 1 && rels.GetItem(0)->Campo == "A"; }},
    };
    for (const Case& k : cases) {
        // A new capture for each case, made just before the call, so the lines of one case do not
        // run into the next.
        TraceCapture capture;
        k.assign();
        // Compares the whole list: exactly one line is written, with the name of the class itself
        // and nothing added by a base class.
        EXPECT_EQ(capture.Lines(), QStringList{QString::fromLatin1(k.line)});
        EXPECT_TRUE(k.unchanged()) << k.line;
    }
}

// ---- TDicInterno: name index ------------------------------------------------------------------

TEST(DicInterno, FindCampoIgnoresLetterCase) {
    TDicInterno dic;
    AddCampo(dic, "CODIGO");
    TCampo* importe = AddCampo(dic, "Importe");
    for (const char* name : {"IMPORTE", "importe", "Importe", "iMpOrTe"})
        EXPECT_EQ(dic.FindCampo(name), importe) << name;
    // The whole name has to match. IMPORT is only the beginning of a stored name and finds
    // nothing, and neither does an empty name.
    EXPECT_EQ(dic.FindCampo("IMPORT"), nullptr);
    EXPECT_EQ(dic.FindCampo(""), nullptr);
}

TEST(DicInterno, RenamedFieldIsFoundUnderItsNewNameOnly) {
    TDicInterno dic;
    TCampo* c = AddCampo(dic, "OLD");
    c->SetCampo("NEW");
    EXPECT_EQ(dic.FindCampo("old"), nullptr);
    EXPECT_EQ(dic.FindCampo("new"), c);
    // An empty name takes the field out of the lookup but not out of the dictionary, so Count
    // stays at 1.
    c->SetCampo("");
    EXPECT_EQ(dic.FindCampo("NEW"), nullptr);
    EXPECT_EQ(dic.Count(), 1);
}

TEST(DicInterno, FreeingAFieldOrClearingRemovesNamesFromTheIndex) {
    TDicInterno dic;
    AddCampo(dic, "A");
    AddCampo(dic, "B");
    TCampo* c = AddCampo(dic, "C");
    // Frees the first field. The others move down, so C goes from index 2 to 1 while its pointer
    // stays valid.
    dic.Delete(0);
    EXPECT_EQ(dic.FindCampo("A"), nullptr);
    EXPECT_EQ(dic.FindCampo("C"), c);
    EXPECT_EQ(c->Index(), 1);
    // Clear frees the fields, so `c` must not be used from here on; the checks below go by name
    // only.
    dic.Clear();
    for (const char* name : {"A", "B", "C"})
        EXPECT_EQ(dic.FindCampo(name), nullptr) << name;
    EXPECT_EQ(dic.Count(), 0);
}

// Two fields may share a name (a temporary table's own COD_USUARIO beside the one the loader
// adds): renaming or freeing one must not lose the other from the index.
TEST(DicInterno, FieldsSharingANameStayFindable) {
    TDicInterno dic;
    TCampo* first = AddCampo(dic, "COD_USUARIO");
    TCampo* second = AddCampo(dic, "cod_usuario");
    // When names clash, the field added first is the one found.
    EXPECT_EQ(dic.FindCampo("COD_USUARIO"), first);
    second->SetCampo("OTRO"); // not the indexed one: first stays
    EXPECT_EQ(dic.FindCampo("COD_USUARIO"), first);
    EXPECT_EQ(dic.FindCampo("OTRO"), second);
    second->SetCampo("COD_USUARIO");
    // At this point both fields have the name again and the first one is found. Deleting it has to
    // hand the name over to the second, not just remove the entry. `first` is dangling afterwards.
    dic.Delete(first->Index());
    EXPECT_EQ(dic.FindCampo("COD_USUARIO"), second);
}

// ---- TDicInterno: index checks ----------------------------------------------------------------

TEST(DicInterno, OutOfRangeIndicesRaiseWithTheListName) {
    TDicInterno dic;
    FillDic(dic); // 2 fields, one descriptor in each list
    struct Case {
        std::function<void()> call;
        const char* message;
    };
    // With two fields the first bad index is 2, and with one descriptor it is 1; -1 checks the
    // lower end. The message names the getter and the index, so a failure can be traced to its
    // list.
    const Case cases[] = {
        {[&] { dic.GetCampo(2); }, "TDicInterno.GetCampo index out of bounds (2)"},
        {[&] { dic.GetCampo(-1); }, "TDicInterno.GetCampo index out of bounds (-1)"},
        {[&] { dic.GetSelectedField(1); }, "TDicInterno.GetSelectedField index out of bounds (1)"},
        {[&] { dic.GetSelectedTable(-1); },
         "TDicInterno.GetSelectedTable index out of bounds (-1)"},
        {[&] { dic.GetProcParam(1); }, "TDicInterno.GetProcParam index out of bounds (1)"},
    };
    // MessageOf puts the exception's class name before the text, so the class is checked too.
    for (const Case& k : cases)
        EXPECT_EQ(MessageOf(k.call), "Exception: " + QString::fromLatin1(k.message));
    // The last valid index of each list must still work, which guards against a check that is off
    // by one.
    EXPECT_EQ(dic.GetCampo(1)->Campo(), "IMPORTE_1");
    EXPECT_EQ(dic.GetSelectedField(0)->Name, "CODIGO");
    EXPECT_EQ(dic.GetSelectedTable(0)->TableName, "W_FACTURAS");
    EXPECT_EQ(dic.GetProcParam(0)->ColumnName, "EJERCICIO");
    EXPECT_EQ(dic.SelectedFieldCount(), 1);
    EXPECT_EQ(dic.SelectedTableCount(), 1);
    EXPECT_EQ(dic.ProcParamCount(), 1);
}

// ---- TDicInterno: warnings flag ---------------------------------------------------------------

TEST(DicInterno, WarningsFlagFollowsTheFieldsWhenChecked) {
    TDicInterno dic;
    AddCampo(dic, "A");
    TCampo* b = AddCampo(dic, "B", "Cuidado");
    EXPECT_FALSE(dic.HayAdvertencias()); // only ComprobarAdvertencias sets it
    dic.ComprobarAdvertencias();
    EXPECT_TRUE(dic.HayAdvertencias());
    // Changing a field's text does not touch the flag; it keeps its old value until the next
    // check.
    b->Advertencia.clear();
    dic.ComprobarAdvertencias();
    EXPECT_FALSE(dic.HayAdvertencias());
    b->Advertencia = "x";
    dic.ComprobarAdvertencias();
    dic.Clear();
    // Clear resets the flag by itself, without another call to ComprobarAdvertencias.
    EXPECT_FALSE(dic.HayAdvertencias());
}

TEST(DicInterno, AssignLeavesTheCopysWarningsFlagRight) {
    struct Case {
        bool sourceWarns;
        bool targetFlagBefore;
    };
    // The pair false/false is left out because it would pass even if Assign did nothing to the
    // flag.
    for (const Case k : {Case{true, false}, Case{false, true}, Case{true, true}}) {
        TDicInterno source;
        AddCampo(source, "A", k.sourceWarns ? "aviso" : "");
        TDicInterno target;
        AddCampo(target, "T", k.targetFlagBefore ? "aviso" : "");
        // Needed to bring the target's flag to its starting value, since adding a field with a
        // warning does not raise it.
        target.ComprobarAdvertencias();
        target.Assign(&source);
        // The source was never checked, so its own flag is still false even when its field has a
        // warning. Copying that flag would fail the cases with sourceWarns set: the result has to
        // come from the copied fields.
        EXPECT_EQ(target.HayAdvertencias(), k.sourceWarns)
            << k.sourceWarns << " " << k.targetFlagBefore;
    }
}

// ---- TDicInterno: Clear and Assign ------------------------------------------------------------

TEST(DicInterno, ClearResetsEverySettingAndEmptiesTheLists) {
    TDicInterno dic;
    // Starts from a dictionary where these settings and lists are filled, so that an item Clear
    // forgets is noticed. A new setting belongs in FillDic and in the checks below.
    FillDic(dic);
    dic.Clear();
    EXPECT_EQ(dic.Count(), 0);
    EXPECT_TRUE(dic.Titulo.isEmpty() && dic.TreeView.isEmpty() && dic.CampoFiltrar.isEmpty() &&
                dic.SepararProc.isEmpty() && dic.NombreGrupo.isEmpty() && dic.Posicion.isEmpty() &&
                dic.SelectSQL.isEmpty() && dic.FiltroDelSistema.isEmpty());
    EXPECT_FALSE(dic.GranTabla || dic.ProtegerNoNulo || dic.ExisteDicPersonal || dic.LeerSiempre ||
                 dic.SincDest);
    // Counts are not negative, so the sum is 0 only when all three lists are empty.
    EXPECT_EQ(dic.SelectedFieldCount() + dic.SelectedTableCount() + dic.ProcParamCount(), 0);
    ASSERT_NE(dic.MenusAdicionales(), nullptr); // emptied, not freed
    EXPECT_EQ(dic.MenusAdicionales()->Count(), 0);
}

TEST(DicInterno, AssignCopiesSettingsFieldsAndDescriptorsAsNewObjects) {
    // Held by pointer so that it can be destroyed halfway through the test, while the copy lives
    // on.
    auto source = std::make_unique<TDicInterno>();
    FillDic(*source);
    TDicInterno copy;
    // A field from before the copy; it has to disappear from the list and from the name lookup
    // alike.
    AddCampo(copy, "STALE");
    copy.Assign(source.get());

    ASSERT_EQ(copy.Count(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(copy.GetCampo(i), source->GetCampo(i));
        ExpectSameCampo(*copy.GetCampo(i), *source->GetCampo(i));
    }
    EXPECT_EQ(copy.FindCampo("STALE"), nullptr);
    EXPECT_EQ(copy.FindCampo("importe_1"), copy.GetCampo(1));
    // The field CODIGO never got a position, and the copy must not turn that into 0.
    EXPECT_EQ(copy.GetCampo(0)->Posicion(), -1);
    EXPECT_EQ(copy.Titulo, "Facturas");
    EXPECT_TRUE(copy.GranTabla && copy.ProtegerNoNulo && copy.ExisteDicPersonal &&
                copy.LeerSiempre && copy.SincDest);
    EXPECT_EQ(copy.TreeView, "[GRUPO]\\rest");
    EXPECT_EQ(copy.CampoFiltrar, "CODIGO");
    EXPECT_EQ(copy.SepararProc, "S");
    EXPECT_EQ(copy.NombreGrupo, "G");
    EXPECT_EQ(copy.Posicion, "P");
    EXPECT_EQ(copy.SelectSQL, "select * from FACTURAS");
    EXPECT_EQ(copy.FiltroDelSistema, "A = 1");
    // Different addresses show that the descriptors were duplicated. With shared pointers both
    // dictionaries would own the same objects and free them twice.
    EXPECT_NE(copy.GetSelectedField(0), source->GetSelectedField(0));
    EXPECT_NE(copy.GetSelectedTable(0), source->GetSelectedTable(0));
    EXPECT_NE(copy.MenusAdicionales(), source->MenusAdicionales());

    source.reset(); // the copy shares nothing with its source
    // From here on the values are compared with literals, because the source is gone. A pointer
    // into it would now be dangling.
    const TQelvoFieldDesc* f = copy.GetSelectedField(0);
    EXPECT_EQ(f->Name, "CODIGO");
    EXPECT_EQ(f->TableName, "FACTURAS");
    EXPECT_EQ(f->AliasTableName, "F");
    EXPECT_EQ(f->ColumnName, "CODIGO");
    EXPECT_EQ(f->AliasName, "C");
    EXPECT_TRUE(f->FromCatalog);
    EXPECT_EQ(copy.GetProcParam(0)->Name, "PEJERCICIO");
    const TQelvoTableDesc* t = copy.GetSelectedTable(0);
    EXPECT_EQ(t->SourceTableName, "FACTURAS");
    EXPECT_EQ(t->TableName, "W_FACTURAS");
    EXPECT_EQ(t->AliasTableName, "F");
    ASSERT_NE(copy.MenusAdicionales(), nullptr);
    // Text ends every line with CR LF, the last one included, so a single entry also carries it.
    EXPECT_EQ(copy.MenusAdicionales()->Text(), "Informes/Ventas=VENTAS\r\n");
    EXPECT_EQ(copy.GetCampo(1)->Etiqueta, "Importe");
}

TEST(DicInterno, AssignFromADictionaryWithoutMenusEmptiesTheCopysMenus) {
    TDicInterno source;
    TDicInterno copy;
    // The copy has a menu list and the source has none. The list object stays and is only emptied,
    // so Count is 0 and the pointer is not null.
    copy.CreateMenusAdicionales()->Add("a=b");
    copy.Assign(&source);
    ASSERT_NE(copy.MenusAdicionales(), nullptr);
    EXPECT_EQ(copy.MenusAdicionales()->Count(), 0);

    // The opposite start: a target that never had a list does not get one from a source without
    // menus.
    TDicInterno fresh;
    fresh.Assign(&source);
    EXPECT_EQ(fresh.MenusAdicionales(), nullptr);
}

TEST(DicInterno, AssignToItselfChangesNothing) {
    TDicInterno dic;
    FillDic(dic);
    // Assign replaces the target's contents; if it emptied them first here, the source would be
    // lost as well, being the same object.
    dic.Assign(&dic);
    EXPECT_EQ(dic.Count(), 2);
    EXPECT_EQ(dic.FindCampo("CODIGO"), dic.GetCampo(0));
    EXPECT_EQ(dic.SelectedFieldCount(), 1);
}

TEST(DicInterno, AssignFromAnotherCollectionGivesDefaultFieldsOnly) {
    TRels rels;
    rels.Add()->Campo = "A";
    rels.Add()->Campo = "B";
    TDicInterno dic;
    dic.Titulo = "T";
    // The items are matched by number only: two segments give two new fields, and assigning a TRel
    // to a TCampo copies nothing, so the fields keep their defaults. The dictionary's own
    // settings, such as Titulo, are left alone.
    dic.Assign(&rels);
    ASSERT_EQ(dic.Count(), 2);
    EXPECT_TRUE(dic.GetCampo(0)->Campo().isEmpty());
    EXPECT_EQ(dic.GetCampo(1)->Posicion(), -1);
    EXPECT_EQ(dic.Titulo, "T");
}

TEST(DicInterno, BothCollectionsAreCreatedByClassName) {
    for (const char* name : {"TDicInterno", "TRels"}) {
        // Created without a parent, so the unique_ptr is the only owner.
        std::unique_ptr<QObject> obj(CreateObjectByClassName(QString::fromLatin1(name), nullptr));
        ASSERT_NE(obj, nullptr);
        EXPECT_STREQ(ClassNameOf(obj.get()), name);
    }
    std::unique_ptr<QObject> dic(CreateObjectByClassName("TDicInterno", nullptr));
    EXPECT_EQ(qobject_cast<TDicInterno*>(dic.get())->Count(), 0);
}

// ---- TRel / TRels -----------------------------------------------------------------------------

TEST(Rels, AssignCopiesEverySegmentIntoNewItems) {
    TRels source;
    TRel* r = source.Add();
    r->NomIndex = "FK_1";
    r->Campo = "COD_CLIENTE";
    r->Posicion = 1;
    r->TablaRel = "CLIENTES";
    r->CampoRel = "CODIGO";
    r->Muestra = true;
    source.Add()->Campo = "B";

    // The copy starts with three items against two in the source, so Assign has to shrink the list
    // and not just overwrite or append.
    TRels copy;
    copy.Add();
    copy.Add();
    copy.Add();
    copy.Assign(&source);
    ASSERT_EQ(copy.Count(), 2);
    const TRel* c = copy.GetItem(0);
    EXPECT_NE(c, r);
    EXPECT_EQ(c->NomIndex, "FK_1");
    EXPECT_EQ(c->Campo, "COD_CLIENTE");
    EXPECT_EQ(c->Posicion, 1);
    EXPECT_EQ(c->TablaRel, "CLIENTES");
    EXPECT_EQ(c->CampoRel, "CODIGO");
    EXPECT_TRUE(c->Muestra);
    EXPECT_EQ(copy.GetItem(1)->Campo, "B");
    // The count of open updates is back to 0; left above it, the collection would go on behaving
    // as if a change were still under way.
    EXPECT_EQ(copy.UpdateCount(), 0);
}

TEST(Rels, SetItemAssignsIntoTheItemAndBadIndicesRaise) {
    TRels rels;
    TRel* item = rels.Add();
    TRel value;
    value.TablaRel = "PROVEEDORES";
    value.Posicion = 3;
    // Copies the values into the existing item, whose address stays the same. `value` lives on the
    // stack and remains the caller's.
    rels.SetItem(0, &value);
    EXPECT_EQ(rels.GetItem(0), item);
    EXPECT_EQ(item->TablaRel, "PROVEEDORES");
    EXPECT_EQ(item->Posicion, 3);
    EXPECT_EQ(rels.UpdateCount(), 0); // the item's update bracket is closed again
    // TRels reports a bad index with EListError and the plain list text, unlike the dictionary's
    // getters, which raise Exception with their own name.
    EXPECT_EQ(MessageOf([&] { rels.GetItem(1); }), "EListError: List index out of bounds (1)");
}

} // namespace

// ---- the dictionary a dataset owns
// ------------------------------------------------------------------------------

TEST(DataSetDictionary, DataSetOwnsItsDictionaryAndReleasesItWhenReplacedOrDestroyed) {
    // Kept in a vector so that clear() further down destroys the dataset at a chosen moment.
    std::vector<std::unique_ptr<TIBDataSet>> datasets;
    datasets.push_back(std::make_unique<TIBDataSet>());
    auto owned = std::make_unique<TDicInterno>();
    // A QPointer turns null when its object is destroyed, which lets the test watch a dictionary
    // it no longer owns. It is taken before the move empties `owned`.
    QPointer<TDicInterno> first = owned.get();
    TIBDataSet* ds = datasets.back().get();
    ds->SetDicInterno(std::move(owned));
    EXPECT_EQ(ds->DicInterno(), first.data());

    // The current one again: kept, not released.
    ds->SetDicInterno(std::unique_ptr<TDicInterno>(first.data()));
    // During that call the dataset and the argument both claim the same object, so SetDicInterno
    // has to give up one claim without deleting it. Freeing the old dictionary first would leave
    // the dataset with a dangling pointer.
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(ds->DicInterno(), first.data());

    auto replacement = std::make_unique<TDicInterno>();
    QPointer<TDicInterno> second = replacement.get();
    ds->SetDicInterno(std::move(replacement));
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(ds->DicInterno(), second.data());

    // Null is a valid argument: it frees the current dictionary and leaves the dataset without
    // one.
    ds->SetDicInterno(nullptr);
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(ds->DicInterno(), nullptr);

    // A dictionary that had a Qt owner belongs to the dataset alone afterwards.
    QObject formerOwner;
    auto* third = new TDicInterno(&formerOwner);
    QPointer<TDicInterno> watch = third;
    ds->SetDicInterno(std::unique_ptr<TDicInterno>(third));
    // If the parent stayed, both formerOwner and the dataset would delete the dictionary, so
    // taking it over includes removing it from its Qt parent.
    EXPECT_EQ(third->parent(), nullptr);
    // formerOwner is still alive here, so the null pointer below shows that the dataset's
    // destruction freed the dictionary.
    datasets.clear();
    EXPECT_TRUE(watch.isNull());
}
