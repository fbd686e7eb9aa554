/*
 * Keeps ordered collections that own their items, and on top of them a field dictionary searchable
 * by name and a list of foreign-key segments. Items are made through the virtual NewItem, which is
 * why the derived classes may cast them statically. Each field reports a change of name to its
 * dictionary, which keeps a sorted index of non-owning pointers in step. That index must therefore
 * outlive the fields, or be emptied before they are freed. Assign copies deeply, so source and
 * target share no items or descriptors.
 */
#include "dbutils/dictionary/qeldbdic.h"

#include "base/trace.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"

#include <algorithm>

namespace {

// Both collections can be created from their class names stored in the database.
[[maybe_unused]] const bool registered = [] {
    // Runs during static initialisation, before main, so nobody has to call a registration
    // routine.
    RegisterClassOf<TDicInterno>();
    RegisterClassOf<TRels>();
    return true;
}();

[[noreturn]] void IndexError(const char* what, int index) {
    throw Exception(QString::fromLatin1(what) + QStringLiteral(" index out of bounds (") +
                    QString::number(index) + u')');
}

// The lists hold unique_ptr elements and cannot be copied directly; each descriptor is created
// anew from the pointer's element type and filled by its own Assign.
template <class List> auto CopyDescriptors(const List& source) {
    List result;
    result.reserve(source.size());
    for (const auto& item : source) {
        auto copy = std::make_unique<typename List::value_type::element_type>();
        copy->Assign(*item);
        result.push_back(std::move(copy));
    }
    return result;
}

// Holds a collection's update bracket open for a scope (also when it is left by an exception).
class UpdateBracket {
public:
    // Null is accepted because a free-standing item has no collection to bracket.
    explicit UpdateBracket(TQelCollection* collection) : collection_(collection) {
        if (collection_)
            collection_->BeginUpdate();
    }
    ~UpdateBracket() {
        if (collection_)
            collection_->EndUpdate();
    }
    // A copy would call EndUpdate a second time for one BeginUpdate.
    UpdateBracket(const UpdateBracket&) = delete;
    UpdateBracket& operator=(const UpdateBracket&) = delete;

private:
    TQelCollection* collection_;
};

} // namespace

// ---- TQelCollectionItem / TQelCollection --------------------------------------------------------

int TQelCollectionItem::Index() const {
    // The place is searched for on each call, not stored, so Insert, Delete and Move have nothing
    // to renumber. The cost grows with the size of the collection.
    return collection_ ? collection_->IndexOf(this) : -1;
}

TQelCollection::~TQelCollection() {
    Clear();
}

TQelCollectionItem* TQelCollection::Items(int index) const {
    if (index < 0 || index >= Count())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return items_[size_t(index)].get();
}

TQelCollectionItem* TQelCollection::Add() {
    return Insert(Count());
}

TQelCollectionItem* TQelCollection::Insert(int index) {
    // An index equal to Count is valid here, unlike in Items: it appends.
    if (index < 0 || index > Count())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    std::unique_ptr<TQelCollectionItem> item = NewItem();
    item->collection_ = this;
    TQelCollectionItem* result = item.get();
    items_.insert(items_.begin() + index, std::move(item));
    return result;
}

void TQelCollection::Delete(int index) {
    Items(index); // index check
    // Out of the list first, so the item's destructor sees a consistent collection.
    std::unique_ptr<TQelCollectionItem> item = std::move(items_[size_t(index)]);
    items_.erase(items_.begin() + index);
    item.reset();
}

void TQelCollection::Clear() {
    // Each item leaves the vector before it is destroyed, because a TCampo destructor can make the
    // dictionary walk the remaining items, and an emptied slot would be dereferenced there.
    while (!items_.empty()) {
        std::unique_ptr<TQelCollectionItem> item = std::move(items_.back());
        items_.pop_back();
        item.reset();
    }
}

int TQelCollection::IndexOf(const TQelCollectionItem* item) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == item)
            return int(i);
    return -1;
}

// `to` is the item's final index, counted after its removal. With A, B, C, D, Move(0, 2) first
// leaves B, C, D and then inserts at 2, giving B, C, A, D.
void TQelCollection::Move(int from, int to) {
    Items(from);
    Items(to);
    if (from == to)
        return;
    std::unique_ptr<TQelCollectionItem> item = std::move(items_[size_t(from)]);
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + to, std::move(item));
}

void TQelCollection::EndUpdate() noexcept {
    if (updateCount_ > 0)
        --updateCount_;
}

void TQelCollection::Assign(const TQelCollection* source) {
    if (!source || source == this)
        return;
    UpdateBracket bracket(this);
    // Clear is not virtual, so this frees the items only; a derived class resets its other state
    // itself.
    Clear();
    // Add makes items of this collection's kind. If the source holds another kind, the item's
    // Assign ignores it and a default item remains, so the counts still match.
    for (int i = 0, n = source->Count(); i < n; ++i)
        Add()->Assign(source->Items(i));
}

// ---- TCampo -----------------------------------------------------------------------------------

TCampo::~TCampo() {
    // Emptying the name removes the index entry that points to this field, which would otherwise
    // dangle.
    SetCampo(QString());
}

void TCampo::SetCampo(const QString& value) {
    // The comparison is case-sensitive, so a change of case alone still refreshes the index entry.
    if (value == campo_)
        return;
    const QString oldName = campo_;
    // Stored before the dictionary is told, since CampoRenamed reads the new name from the field.
    campo_ = value;
    if (auto* dic = dynamic_cast<TDicInterno*>(Collection()))
        dic->CampoRenamed(this, oldName);
}

void TCampo::SetPosicion(int value) {
    if (value == posicion_)
        return;
    // For example -5 becomes 0 and 1000000 becomes 999999. Passing -1 to a field that has a
    // position gives 0, so the setter cannot restore "no position".
    posicion_ = std::clamp(value, 0, 999999);
}

void TCampo::Assign(const TQelCollectionItem* source) {
    if (!source) {
        Trace(tlTrace, QStringLiteral("TCampo.Assign(nil)"));
        return;
    }
    const auto* s = dynamic_cast<const TCampo*>(source);
    if (!s || s == this)
        return;
    NombreTabla = s->NombreTabla;
    NombreCampo = s->NombreCampo;
    // Through the setter, so that the dictionary owning this copy indexes it.
    SetCampo(s->campo_);
    Etiqueta = s->Etiqueta;
    Descripcion = s->Descripcion;
    Anchura = s->Anchura;
    AnchuraPx = s->AnchuraPx;
    // The setter would turn "no position" (-1) into 0, placing the copy first.
    if (s->posicion_ == -1)
        posicion_ = -1;
    else
        SetPosicion(s->posicion_);
    SoloLectura = s->SoloLectura;
    SoloLecturaSinc = s->SoloLecturaSinc;
    Visible = s->Visible;
    Salto = s->Salto;
    Ayuda = s->Ayuda;
    OjearTabla = s->OjearTabla;
    OjearDescCampo = s->OjearDescCampo;
    OjearDescAnchura = s->OjearDescAnchura;
    OjearSQL = s->OjearSQL;
    OjearDatos = s->OjearDatos;
    OjearExcluir = s->OjearExcluir;
    OjearCampo = s->OjearCampo;
    OjearMultiSelDelim = s->OjearMultiSelDelim;
    Codigo = s->Codigo;
    CorregirCIF = s->CorregirCIF;
    EsCif = s->EsCif;
    Sino = s->Sino;
    ValDefecto = s->ValDefecto;
    Numerador = s->Numerador;
    Generador = s->Generador;
    Refrescar = s->Refrescar;
    TabGranTabla = s->TabGranTabla;
    TabTitulo = s->TabTitulo;
    TabProtegerNoNulo = s->TabProtegerNoNulo;
    UsLectura = s->UsLectura;
    UsEscritura = s->UsEscritura;
    FiltroPorDefecto = s->FiltroPorDefecto;
    FiltroDelSistema = s->FiltroDelSistema;
    MinScale = s->MinScale;
    CampoEtiqueta = s->CampoEtiqueta;
    AgrupConsolidacion = s->AgrupConsolidacion;
    RDBFieldLength = s->RDBFieldLength;
    RDBFieldPrecision = s->RDBFieldPrecision;
    RDBFieldScale = s->RDBFieldScale;
    RDBFieldType = s->RDBFieldType;
    RDBFieldSubType = s->RDBFieldSubType;
    NombreGrupo = s->NombreGrupo;
    PosX = s->PosX;
    PosY = s->PosY;
    ProtegerLectura = s->ProtegerLectura;
    ProtegerEscritura = s->ProtegerEscritura;
    CondProteger = s->CondProteger;
    EsContrasena = s->EsContrasena;
    Advertencia = s->Advertencia;
    Resaltado = s->Resaltado;
    WildCard = s->WildCard;
    OrderByPos = s->OrderByPos;
    ValorDefecto = s->ValorDefecto;
}

// ---- TDicInterno ------------------------------------------------------------------------------

TDicInterno::TDicInterno(QObject* owner) : TQelCollection(owner) {
    nameIndex_.SetSorted(true);
    nameIndex_.SetCaseSensitive(false);
    // Adding a name that is already present leaves the existing entry, so the index holds one
    // field per name even when several fields share it.
    nameIndex_.SetDuplicates(dupIgnore);
    Clear();
}

TDicInterno::~TDicInterno() {
    // Free the fields here, while the index they leave as they go still exists.
    nameIndex_.Clear();
    TQelCollection::Clear();
}

// Suppose two fields are called NAME and the first is indexed. Renaming the first to CODE deletes
// its entry, adds CODE, and the search below puts the second under NAME. Renaming the second
// instead leaves the NAME entry alone and needs no search.
void TDicInterno::CampoRenamed(TCampo* campo, const QString& oldName) {
    bool replaceOld = false;
    if (!oldName.isEmpty()) {
        int i = -1;
        // Only this field's own entry: a field of the same name may be the one indexed.
        if (nameIndex_.Find(oldName, i) && nameIndex_.Objects(i) == campo) {
            nameIndex_.Delete(i);
            replaceOld = true;
        }
    }
    if (!campo->Campo().isEmpty())
        nameIndex_.AddObject(campo->Campo(), campo);
    if (replaceOld) {
        // Another field carrying the old name becomes the one found under it.
        for (int i = 0, n = Count(); i < n; ++i) {
            auto* other = static_cast<TCampo*>(Items(i));
            if (other != campo && nameIndex_.CompareStrings(other->Campo(), oldName) == 0) {
                // If only the case of the name changed, the renamed field is already indexed under
                // it and this add is ignored.
                nameIndex_.AddObject(other->Campo(), other);
                break;
            }
        }
    }
}

// Once created, the list stays the same object until the dictionary is destroyed: Clear and Assign
// only change its contents, so a pointer to it remains valid.
TStringList* TDicInterno::CreateMenusAdicionales() {
    if (!menusAdicionales_)
        menusAdicionales_ = std::make_unique<TStringList>();
    return menusAdicionales_.get();
}

TCampo* TDicInterno::GetCampo(int index) const {
    // Checked here as well as in Items so that the error names this method.
    if (index < 0 || index >= Count())
        IndexError("TDicInterno.GetCampo", index);
    return static_cast<TCampo*>(Items(index));
}

TCampo* TDicInterno::FindCampo(const QString& name) const {
    int i = -1;
    if (name.isEmpty() || !nameIndex_.Find(name, i))
        return nullptr;
    return static_cast<TCampo*>(nameIndex_.Objects(i));
}

TQelvoFieldDesc* TDicInterno::GetSelectedField(int index) const {
    if (index < 0 || index >= SelectedFieldCount())
        IndexError("TDicInterno.GetSelectedField", index);
    return selectedFields_[size_t(index)].get();
}

TQelvoTableDesc* TDicInterno::GetSelectedTable(int index) const {
    if (index < 0 || index >= SelectedTableCount())
        IndexError("TDicInterno.GetSelectedTable", index);
    return selectedTables_[size_t(index)].get();
}

TQelvoFieldDesc* TDicInterno::GetProcParam(int index) const {
    if (index < 0 || index >= ProcParamCount())
        IndexError("TDicInterno.GetProcParam", index);
    return procParams_[size_t(index)].get();
}

// The result is stored, and setting a field's Advertencia does not update it; call this again
// after such changes.
void TDicInterno::ComprobarAdvertencias() {
    hayAdvertencias_ = false;
    for (int i = 0, n = Count(); i < n; ++i)
        if (!static_cast<const TCampo*>(Items(i))->Advertencia.isEmpty()) {
            hayAdvertencias_ = true;
            break;
        }
}

void TDicInterno::Clear() {
    // Emptied first, so that each field being freed finds no entry of its own and triggers no
    // search for a successor.
    nameIndex_.Clear();
    TQelCollection::Clear();
    Titulo.clear();
    TreeView.clear();
    CampoFiltrar.clear();
    SepararProc.clear();
    NombreGrupo.clear();
    Posicion.clear();
    SelectSQL.clear();
    FiltroDelSistema.clear();
    GranTabla = false;
    ProtegerNoNulo = false;
    ExisteDicPersonal = false;
    LeerSiempre = false;
    SincDest = false;
    hayAdvertencias_ = false;
    selectedFields_.clear();
    selectedTables_.clear();
    procParams_.clear();
    if (menusAdicionales_)
        menusAdicionales_->Clear();
}

void TDicInterno::Assign(const TQelCollection* source) {
    if (!source) {
        Trace(tlTrace, QStringLiteral("TDicInterno.Assign(nil)"));
        return;
    }
    if (source == this)
        return;
    nameIndex_.Clear(); // every field goes: no need to keep the index in step one by one
    TQelCollection::Clear();
    TQelCollection::Assign(source);
    // With a source of any other class only the fields are replaced; settings, descriptors and
    // menus keep their current values.
    if (const auto* s = dynamic_cast<const TDicInterno*>(source)) {
        Titulo = s->Titulo;
        GranTabla = s->GranTabla;
        ProtegerNoNulo = s->ProtegerNoNulo;
        TreeView = s->TreeView;
        CampoFiltrar = s->CampoFiltrar;
        SepararProc = s->SepararProc;
        NombreGrupo = s->NombreGrupo;
        Posicion = s->Posicion;
        ExisteDicPersonal = s->ExisteDicPersonal;
        LeerSiempre = s->LeerSiempre;
        SincDest = s->SincDest;
        SelectSQL = s->SelectSQL;
        FiltroDelSistema = s->FiltroDelSistema;
        selectedFields_ = CopyDescriptors(s->selectedFields_);
        procParams_ = CopyDescriptors(s->procParams_);
        selectedTables_ = CopyDescriptors(s->selectedTables_);
        if (s->menusAdicionales_)
            CreateMenusAdicionales()->Assign(*s->menusAdicionales_);
        else if (menusAdicionales_)
            menusAdicionales_->Clear();
    }
    // The flag describes the fields now held, not whatever this dictionary held before.
    ComprobarAdvertencias();
}

std::unique_ptr<TQelCollectionItem> TDicInterno::NewItem() const {
    return std::make_unique<TCampo>();
}

// ---- TRel / TRels -----------------------------------------------------------------------------

void TRel::Assign(const TQelCollectionItem* source) {
    if (!source) {
        Trace(tlTrace, QStringLiteral("TRel.Assign(nil)"));
        return;
    }
    const auto* s = dynamic_cast<const TRel*>(source);
    if (!s || s == this)
        return;
    // Brackets nest: inside TRels.Assign the count rises from 1 to 2 here and returns to 1 on
    // leaving.
    UpdateBracket bracket(Collection());
    NomIndex = s->NomIndex;
    Campo = s->Campo;
    Posicion = s->Posicion;
    TablaRel = s->TablaRel;
    CampoRel = s->CampoRel;
    Muestra = s->Muestra;
}

// Unlike the dictionary, this needs no clearing of its own: a TRel does not call back into its
// collection when destroyed, so the base destructor can free the items.
TRels::~TRels() = default;

void TRels::Assign(const TQelCollection* source) {
    if (!source) {
        Trace(tlTrace, QStringLiteral("TRels.Assign(nil)"));
        return;
    }
    TQelCollection::Assign(source);
}

// GetItem and Add cast to TRel without a check and depend on this type.
std::unique_ptr<TQelCollectionItem> TRels::NewItem() const {
    return std::make_unique<TRel>();
}
