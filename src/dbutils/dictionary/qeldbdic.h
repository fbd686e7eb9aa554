#pragma once
// Module qeldbdic: the data dictionary every framework dataset carries (TDicInterno, one TCampo
// per field, table-level settings and the lists the SELECT analysis fills), and the foreign-key
// segments of a dataset's table (TRels of TRel).
//
// The dictionary loader fills these objects; datasets, field classes, grids and forms only read
// them. Both collections are registered with the class registry under their own names.

#include "dbutils/select/parserobjects.h"
#include "fbaccess/ibdatasetdic.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/tobject.h"
#include "platform/rtl/variant.h"

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class TQelCollection;

// An item owned by a TQelCollection. A free-standing item (made outside a collection) has none.
class TQelCollectionItem : public TObject {
    QEL_TOBJECT(TQelCollectionItem, TObject)
public:
    TQelCollectionItem() = default;
    TQelCollectionItem(const TQelCollectionItem&) = delete;
    TQelCollectionItem& operator=(const TQelCollectionItem&) = delete;

    TQelCollection* Collection() const noexcept { return collection_; }
    // Place in the collection; -1 for a free-standing item.
    int Index() const;
    // Copies what this item's class knows of `source`; a source of another class changes
    // nothing, a null source writes the class's "<Class>.Assign(nil)" trace line.
    virtual void Assign(const TQelCollectionItem* source) = 0;

private:
    friend class TQelCollection;
    TQelCollection* collection_ = nullptr;
};

// An ordered collection that owns its items; each class makes its own item kind.
class TQelCollection : public QObject {
    Q_OBJECT
public:
    explicit TQelCollection(QObject* owner = nullptr) : QObject(owner) {}
    ~TQelCollection() override;

    int Count() const noexcept { return int(items_.size()); }
    // Raises EListError "List index out of bounds (<index>)".
    TQelCollectionItem* Items(int index) const;
    // A new item of this collection's kind at the end (or at `index`), in its default state.
    TQelCollectionItem* Add();
    TQelCollectionItem* Insert(int index);
    // Frees the item at `index`; its destructor still sees the collection.
    void Delete(int index);
    // Frees every item, last first.
    void Clear();
    int IndexOf(const TQelCollectionItem* item) const;
    void Move(int from, int to);

    void BeginUpdate() noexcept { ++updateCount_; }
    void EndUpdate() noexcept;
    int UpdateCount() const noexcept { return updateCount_; }

    // Clears the items and adds one new item per item of `source`, assigned from it; assigning
    // a collection to itself changes nothing.
    virtual void Assign(const TQelCollection* source);

protected:
    virtual std::unique_ptr<TQelCollectionItem> NewItem() const = 0;

private:
    std::vector<std::unique_ptr<TQelCollectionItem>> items_;
    int updateCount_ = 0;
};

// One field of a data dictionary. Plain fields are read and written directly; Campo and
// Posicion go through their setters.
class TCampo : public TQelCollectionItem {
    QEL_TOBJECT(TCampo, TQelCollectionItem)
public:
    TCampo() = default;
    // Leaves the dictionary's name index (Campo becomes empty).
    ~TCampo() override;

    QString NombreTabla; // table or procedure the field comes from
    QString NombreCampo; // column in that table

    const QString& Campo() const noexcept { return campo_; }
    // Keeps the owning dictionary's name index current: the item is found under its new name
    // only, and under none when the name is empty.
    void SetCampo(const QString& value);

    QString Etiqueta;
    QString Descripcion;
    int Anchura = 0;   // characters
    int AnchuraPx = 0; // pixels

    // -1 (the default) means "no position"; SetPosicion clamps to 0..999999.
    int Posicion() const noexcept { return posicion_; }
    void SetPosicion(int value);

    bool SoloLectura = false;
    bool SoloLecturaSinc = false; // read-only because synchronisation keeps it
    bool Visible = true;
    int Salto = 0;
    QString Ayuda;
    QString OjearTabla;
    QString OjearDescCampo;
    int OjearDescAnchura = 0;
    QString OjearSQL;
    QString OjearDatos;
    QString OjearExcluir;
    QString OjearCampo;
    QString OjearMultiSelDelim;
    bool Codigo = false;
    bool CorregirCIF = false;
    bool EsCif = false;
    bool Sino = false;
    QString ValDefecto;
    bool Numerador = false;
    bool Generador = false;
    bool Refrescar = false;
    bool TabGranTabla = false;
    QString TabTitulo;
    bool TabProtegerNoNulo = false;
    bool UsLectura = false;
    bool UsEscritura = false;
    QString FiltroPorDefecto;
    QString FiltroDelSistema;
    int MinScale = 0;
    QString CampoEtiqueta;
    QString AgrupConsolidacion;
    qint16 RDBFieldLength = 0;
    qint16 RDBFieldPrecision = 0;
    qint16 RDBFieldScale = 0;
    qint16 RDBFieldType = 0;
    qint16 RDBFieldSubType = 0;
    QString NombreGrupo;
    int PosX = -1;
    int PosY = -1;
    bool ProtegerLectura = false;
    bool ProtegerEscritura = false;
    QString CondProteger;
    bool EsContrasena = false;
    QString Advertencia;
    bool Resaltado = false;
    bool WildCard = false;
    qint16 OrderByPos = 0;
    Variant ValorDefecto; // unassigned by default

    // From a TCampo: every property, Campo through its setter. A source without position keeps
    // that state in the copy.
    void Assign(const TQelCollectionItem* source) override;

private:
    QString campo_;
    int posicion_ = -1;
};

// The data dictionary of one dataset: its TCampo items, table-level settings and what the
// SELECT analysis found in the dataset's statement.
class TDicInterno : public TQelCollection, public TIBDataSetDic {
    Q_OBJECT
    Q_PROPERTY(QString Titulo MEMBER Titulo)
    Q_PROPERTY(bool GranTabla MEMBER GranTabla)
    Q_PROPERTY(bool ProtegerNoNulo MEMBER ProtegerNoNulo)
    Q_PROPERTY(QString TreeView MEMBER TreeView)
    Q_PROPERTY(QString CampoFiltrar MEMBER CampoFiltrar)
    Q_PROPERTY(QString SepararProc MEMBER SepararProc)
    Q_PROPERTY(QString NombreGrupo MEMBER NombreGrupo)
    Q_PROPERTY(QString Posicion MEMBER Posicion)
    Q_PROPERTY(bool ExisteDicPersonal MEMBER ExisteDicPersonal)
    Q_PROPERTY(bool LeerSiempre MEMBER LeerSiempre)
    Q_PROPERTY(bool SincDest MEMBER SincDest)
    Q_PROPERTY(QString SelectSQL MEMBER SelectSQL)
    Q_PROPERTY(QString FiltroDelSistema MEMBER FiltroDelSistema)
public:
    // Empty: no fields, empty lists, no additional menus.
    Q_INVOKABLE explicit TDicInterno(QObject* owner = nullptr);
    ~TDicInterno() override;

    // TIBDataSetDic: how a dataset that owns the dictionary sees it.
    TDicInterno* AsDicInterno() noexcept override { return this; }
    void DetachFromOwner() noexcept override { setParent(nullptr); }

    QString Titulo;
    bool GranTabla = false;
    bool ProtegerNoNulo = false;
    QString TreeView;
    QString CampoFiltrar;
    QString SepararProc;
    QString NombreGrupo;
    QString Posicion;
    bool ExisteDicPersonal = false;
    bool LeerSiempre = false; // read the dictionary again on every open
    bool SincDest = false;
    QString SelectSQL;

    // The lists own their descriptors; the loader hands them to ParseSelect to fill.
    TQelvoFieldDescList& SelectedFields() noexcept { return selectedFields_; }
    const TQelvoFieldDescList& SelectedFields() const noexcept { return selectedFields_; }
    TQelvoTableDescList& SelectedTables() noexcept { return selectedTables_; }
    const TQelvoTableDescList& SelectedTables() const noexcept { return selectedTables_; }
    TQelvoFieldDescList& ProcParams() noexcept { return procParams_; }
    const TQelvoFieldDescList& ProcParams() const noexcept { return procParams_; }

    QString FiltroDelSistema;

    // Null until created; the dictionary owns it.
    TStringList* MenusAdicionales() const noexcept { return menusAdicionales_.get(); }
    // The list, created (empty) when missing.
    TStringList* CreateMenusAdicionales();

    // A new field at the end, in its default state.
    TCampo* Add() { return static_cast<TCampo*>(TQelCollection::Add()); }
    // Raises Exception "TDicInterno.GetCampo index out of bounds (<index>)".
    TCampo* GetCampo(int index) const;
    // The field whose Campo equals `name` ignoring case (the first such field), or null.
    TCampo* FindCampo(const QString& name) const;

    // Each raises Exception "TDicInterno.Get<List> index out of bounds (<index>)".
    TQelvoFieldDesc* GetSelectedField(int index) const;
    TQelvoTableDesc* GetSelectedTable(int index) const;
    TQelvoFieldDesc* GetProcParam(int index) const;
    int SelectedFieldCount() const noexcept { return int(selectedFields_.size()); }
    int SelectedTableCount() const noexcept { return int(selectedTables_.size()); }
    int ProcParamCount() const noexcept { return int(procParams_.size()); }

    // True when some field has a warning text, as of the last ComprobarAdvertencias (or Assign).
    bool HayAdvertencias() const noexcept { return hayAdvertencias_; }
    void ComprobarAdvertencias();

    // Frees every field and descriptor, resets every setting and empties the additional menus.
    void Clear();

    // From any collection: its items as new fields assigned from them. From a TDicInterno also
    // its settings, new copies of its descriptors and its additional menus. The warnings flag is
    // recomputed from the copied fields. Null writes "TDicInterno.Assign(nil)" only.
    void Assign(const TQelCollection* source) override;

protected:
    std::unique_ptr<TQelCollectionItem> NewItem() const override;

private:
    friend class TCampo;
    // Name index upkeep for a field whose Campo changes from `oldName` to its current name.
    void CampoRenamed(TCampo* campo, const QString& oldName);

    TQelvoFieldDescList selectedFields_;
    TQelvoTableDescList selectedTables_;
    TQelvoFieldDescList procParams_;
    std::unique_ptr<TStringList> menusAdicionales_;
    // Sorted, case-insensitive: Campo -> TCampo (not owned).
    TStringList nameIndex_;
    bool hayAdvertencias_ = false;
};

// One column segment of a foreign key of a dataset's table.
class TRel : public TQelCollectionItem {
    QEL_TOBJECT(TRel, TQelCollectionItem)
public:
    QString NomIndex; // index (constraint) name
    QString Campo;    // column of this table
    int Posicion = 0; // segment position in the key, from 0
    QString TablaRel; // referenced table
    QString CampoRel; // referenced column
    bool Muestra = false;

    // From a TRel: the six properties, inside an update bracket of the owning collection.
    void Assign(const TQelCollectionItem* source) override;
};

class TRels : public TQelCollection {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TRels(QObject* owner = nullptr) : TQelCollection(owner) {}
    ~TRels() override;

    TRel* Add() { return static_cast<TRel*>(TQelCollection::Add()); }
    // Index errors as Items.
    TRel* GetItem(int index) const { return static_cast<TRel*>(Items(index)); }
    void SetItem(int index, const TRel* value) { GetItem(index)->Assign(value); }

    // Null writes "TRels.Assign(nil)" only.
    void Assign(const TQelCollection* source) override;

protected:
    std::unique_ptr<TQelCollectionItem> NewItem() const override;
};
