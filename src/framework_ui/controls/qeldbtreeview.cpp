/*
 * Shows the rows of a dataset as an editable tree, taking the parent of a row from a reference
 * field or, when none is set, from the key text cut at its last separator. The data link's
 * notifications either rebuild the tree or patch one node, while selecting, typing and dropping in
 * the tree move the dataset's cursor or write its rows. Node data is owned by datos_, indexed by
 * key text in tabla_ and reached from the items through a raw pointer, so the items have to go
 * before the data does. The flag ocupado_ is raised around work on either side, so that the echo
 * from the other side is ignored. Where a paired grid allows multiple selection, its selected rows
 * and the tree's are kept equal through bookmarks.
 */
#include "framework_ui/controls/qeldbtreeview.h"

#include "framework_ui/controls/dbcontrolutils.h"

#include "base/trace.h"
#include "dbutils/metadata/qeldbtools.h"
#include "dbutils/select/qeldssql.h"
#include "fbaccess/ibcustomdataset.h"
#include "fbaccess/ibdatabase.h"
#include "fbaccess/ibsql.h"
#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/controls/qelvoutilswin.h"
#include "framework_ui/forms/qelformbase.h"
#include "platform/db/datasource.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/qelapplication.h"

#include <QAbstractItemDelegate>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace {

using qel::detail::EnEdicion;
// Cuts at the first "=": "ESTADO=B" gives "ESTADO", and a text without "=" counts as a name in
// full.
QString NombreDePar(const QString& par) {
    const qsizetype i = par.indexOf(QLatin1Char('='));
    return i < 0 ? par : par.left(i);
}

// Takes what follows the first "=", so "ESTADO=A=B" gives "A=B"; without "=" the value is empty.
QString ValorDePar(const QString& par) {
    const qsizetype i = par.indexOf(QLatin1Char('='));
    return i < 0 ? QString() : par.mid(i + 1);
}

// Sets a flag for the life of the guard and restores the previous value afterwards.
class Bandera {
public:
    // Keeping the previous value lets guards nest: an inner one finds true and leaves true, and
    // the flag falls when the outermost one ends.
    explicit Bandera(bool& b) : b_(b), previo_(b) { b_ = true; }
    ~Bandera() { b_ = previo_; }
    Bandera(const Bandera&) = delete;
    Bandera& operator=(const Bandera&) = delete;

private:
    bool& b_;
    bool previo_;
};

// Item role that holds the address of the node's data as a quintptr.
constexpr int kRolDato = Qt::UserRole + 1;

} // namespace

// ---- the record link ---------------------------------------------------------------------------

class TQelDBTVRecordLink : public TDataLink {
public:
    // The tree owns this link through link_ and detaches it in its destructor, so the raw pointer
    // back to the tree needs no check.
    explicit TQelDBTVRecordLink(TQelDBTreeView* tree) : tree_(tree) {}

protected:
    // Opening, closing, new data and new layout all go the same way; LinkActivo finds out from the
    // link's state whether to fill, empty or leave the tree.
    void ActiveChanged() override { tree_->LinkActivo(); }
    void DataSetChanged() override { tree_->LinkActivo(); }
    void LayoutChanged() override { tree_->LinkActivo(); }
    void RecordChanged(TField* field) override { tree_->LinkRegistro(field); }
    // The distance scrolled is of no use here, because the node is looked up by the key of the row
    // reached.
    void DataSetScrolled(int) override { tree_->LinkScroll(); }

private:
    TQelDBTreeView* tree_;
};

// ---- TQelDBTreeView ----------------------------------------------------------------------------

TQelDBTreeView::TQelDBTreeView(QWidget* parent)
    : QTreeWidget(parent), link_(std::make_unique<TQelDBTVRecordLink>(this)) {
    setHeaderHidden(true);
    setColumnCount(1);
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { SeleccionCambiada(current); });
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] { MultiSeleccionCambiada(); });
    // A delegate signals commitData before closeEditor when the text is accepted, and closeEditor
    // alone when it is abandoned with Escape. confirmado_ carries that difference to the next
    // handler.
    connect(itemDelegate(), &QAbstractItemDelegate::commitData, this,
            [this] { confirmado_ = true; });
    connect(itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] {
        // Read and cleared before any work, so that an error in EdicionTerminada cannot make the
        // next, abandoned edit look accepted.
        const bool confirmado = confirmado_;
        confirmado_ = false;
        editando_ = false;
        if (!confirmado)
            return;
        // Exceptions must not travel through Qt's signal delivery, so they end here as a reported
        // error.
        try {
            EdicionTerminada(currentItem());
        } catch (...) {
            TQelApplication::HandleException(std::current_exception());
        }
    });
}

TQelDBTreeView::~TQelDBTreeView() {
    // No notification may rebuild the tree while it goes.
    ocupado_ = true;
    // Detached while the members are still alive; a notification sent by this call finds ocupado_
    // raised and does nothing.
    link_->SetDataSource(nullptr);
}

TQelDBGrid* TQelDBTreeView::Grid() const {
    return qobject_cast<TQelDBGrid*>(grid_.data());
}

TDataSource* TQelDBTreeView::DataSource() const {
    return link_->DataSource();
}

TDataSet* TQelDBTreeView::DataSet() const {
    return link_->DataSet();
}

// Attaches the link first and pairs the grid afterwards. With a null source the grid is released
// and the tree emptied.
void TQelDBTreeView::SetDataSource(TDataSource* source) {
    // Setting the same source again does nothing, not even a new search for the grid.
    if (source == link_->DataSource())
        return;
    link_->SetDataSource(source);
    TQelDBGrid* grid = nullptr;
    if (source) {
        if (QWidget* form = GetFormDe(this))
            for (TQelDBGrid* g : form->findChildren<TQelDBGrid*>())
                if (g->GetDataSource() == source) {
                    // If several grids of the form show this source, the first one found is
                    // paired.
                    grid = g;
                    break;
                }
    }
    SetGrid(grid);
    if (!source) {
        // Emptying the tree changes the current item; the flag keeps SeleccionCambiada from acting
        // on it. Items go first because they point into datos_.
        Bandera b(ocupado_);
        clear();
        tabla_.clear();
        datos_.clear();
    }
}

// The key, reference and label setters each ask for a rebuild, but Listo lets it through once both
// key and label have names, so they can be set in any order.
void TQelDBTreeView::SetKeyFieldName(const QString& v) {
    if (keyField_ == v)
        return;
    keyField_ = v;
    LinkActivo();
}

void TQelDBTreeView::SetRefFieldName(const QString& v) {
    if (refField_ == v)
        return;
    refField_ = v;
    LinkActivo();
}

void TQelDBTreeView::SetLabelFieldName(const QString& v) {
    if (labelField_ == v)
        return;
    labelField_ = v;
    LinkActivo();
}

// Expects "FIELD=value". Nodes already shown keep their colour until their row is notified or the
// tree is rebuilt.
void TQelDBTreeView::SetRedFieldNameValue(const QString& v) {
    rojo_ = v;
}

void TQelDBTreeView::SetBlueFieldNameValue(const QString& v) {
    azul_ = v;
}

// Splits keys into levels when no reference field is set. Changing it does not rebuild the tree by
// itself.
void TQelDBTreeView::SetNodeSeparator(QChar c) {
    separador_ = c;
}

void TQelDBTreeView::SetJoinIdAndLabel(bool v) {
    joinIdAndLabel_ = v;
}

void TQelDBTreeView::SetIdAndLabelSeparator(const QString& v) {
    idLabelSep_ = v;
}

// The triggers change at once for the whole tree, while the editable flag of an item is decided
// when InsertarHijos creates it.
void TQelDBTreeView::SetReadOnly(bool v) {
    readOnly_ = v;
    setEditTriggers(v ? QAbstractItemView::NoEditTriggers
                      : QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
}

// These values are written by InsertarRegistro into the rows created from the tree.
void TQelDBTreeView::SetDefaultValues(const std::vector<TQelDBTVDefaultValue>& values) {
    defaults_ = values;
}

// Gate for the link's notifications. The reference field is not required, since without it the
// parent comes out of the key.
bool TQelDBTreeView::Listo() const {
    return !ocupado_ && link_->Active() && !keyField_.isEmpty() && !labelField_.isEmpty();
}

TQelDBTVNodeData* TQelDBTreeView::NodeData(const QTreeWidgetItem* item) {
    if (!item)
        return nullptr;
    // An item that never got the role yields 0, that is, a null pointer. The result belongs to
    // datos_ and dies with the next rebuild.
    return reinterpret_cast<TQelDBTVNodeData*>(item->data(0, kRolDato).value<quintptr>());
}

TQelDBTVNodeData* TQelDBTreeView::NuevoDato(const QString& clave) {
    // Entries are held by unique_ptr so that their addresses stay valid while the vector grows;
    // items and tabla_ keep those addresses.
    datos_.push_back(std::make_unique<TQelDBTVNodeData>());
    TQelDBTVNodeData* d = datos_.back().get();
    // With a repeated key the first entry keeps its place in the table.
    if (!tabla_.contains(clave))
        tabla_.insert(clave, d);
    return d;
}

TQelDBTVNodeData* TQelDBTreeView::Buscar(const QString& clave) const {
    return tabla_.value(clave, nullptr);
}

// With "." as separator, "1.2.3" gives "1.2" and "1" gives Null, which marks a root.
Variant TQelDBTreeView::GetPadre(const Variant& key) const {
    const QString s = VarToStr(key);
    const qsizetype i = s.lastIndexOf(separador_);
    if (i < 0)
        return Variant::Null();
    return Variant(s.left(i));
}

// Reads the fields as they stand, so the text is that of the dataset's current row or, inside
// RecargarArbol, of the row opened by TRowRead.
QString TQelDBTreeView::GetTextoNodo() const {
    TDataSet* ds = DataSet();
    TField* etiqueta = ds ? ds->FindField(labelField_) : nullptr;
    const QString texto = etiqueta ? etiqueta->AsString() : QString();
    if (!joinIdAndLabel_)
        return texto;
    TField* clave = ds->FindField(keyField_);
    const QString codigo = clave ? clave->AsString() : QString();
    QString parte = codigo;
    // When the key holds the path, only its last level is shown: key "1.2.3", separator " - " and
    // label "Tubo" give "3 - Tubo". With a reference field the key is shown in full.
    if (refField_.isEmpty()) {
        const Variant padre = GetPadre(Variant(codigo));
        // The extra 1 skips the separator, which is a single character.
        if (!VarIsNull(padre))
            parte = codigo.mid(VarToStr(padre).size() + 1);
    }
    return parte + idLabelSep_ + texto;
}

// Undoes what GetTextoNodo joins: with " - " as separator, "3 - Tubo" gives code "3" and label
// "Tubo".
void TQelDBTreeView::SepararIdTexto(const QString& texto, QString& codigo,
                                    QString& etiqueta) const {
    codigo.clear();
    etiqueta = texto;
    if (!joinIdAndLabel_)
        return;
    if (idLabelSep_.isEmpty())
        throw Exception(QStringLiteral("If you set JoinIdAndLable to True you have to give a "
                                       "string for field IdAndLabelSeparator"));
    // The first occurrence is the cut, so a label may contain the separator but a code may not.
    // Without any, the whole text stays as label and the code is empty.
    const qsizetype i = texto.indexOf(idLabelSep_);
    if (i < 0)
        return;
    codigo = texto.left(i);
    etiqueta = texto.mid(i + idLabelSep_.size());
}

// True when the dataset's CampoInc property names the key field, whatever the case, and
// IncGenerador is not set to true. The key then also fixes the row's place, so InsertarNodo and
// MoveNode choose positions by neighbouring numbers.
bool TQelDBTreeView::ModoNumerado() const {
    TDataSet* ds = DataSet();
    if (!ds || keyField_.isEmpty())
        return false;
    const QVariant inc = ds->property("CampoInc");
    if (!inc.isValid() || inc.toString().compare(keyField_, Qt::CaseInsensitive) != 0)
        return false;
    return !ds->property("IncGenerador").toBool();
}

void TQelDBTreeView::AplicarColor(QTreeWidgetItem* item) {
    // The handler can take over the drawing by setting this to false; the colours below are then
    // left alone.
    bool porDefecto = true;
    if (OnCustomDrawItem)
        OnCustomDrawItem(this, item, porDefecto);
    if (!porDefecto)
        return;
    TQelDBTVNodeData* d = NodeData(item);
    if (!d)
        return;
    // Left unset when nothing matches, which also removes a colour given earlier. If both pairs
    // match, red wins. Values are compared as text.
    QBrush brocha;
    if (!rojo_.isEmpty() && !VarIsEmpty(d->ValorRojo) &&
        VarToStr(d->ValorRojo) == ValorDePar(rojo_))
        brocha = QBrush(QColor(255, 0, 0));
    else if (!azul_.isEmpty() && !VarIsEmpty(d->ValorAzul) &&
             VarToStr(d->ValorAzul) == ValorDePar(azul_))
        brocha = QBrush(QColor(0, 0, 255));
    item->setForeground(0, brocha);
}

// ---- building --------------------------------------------------------------------------------

void TQelDBTreeView::RecargarArbol() {
    // Works in passes: node data is filled from the rows, keys are hung under their parents, and
    // items are created from the roots down. A final count finds the rows no root leads to. Errors
    // are thrown, and Reconstruir is the variant that reports them.
    Bandera b(ocupado_);
    {
        // clear() would otherwise announce a change of current item while the old data is being
        // dropped.
        const QSignalBlocker bloqueo(this);
        clear();
    }
    tabla_.clear();
    datos_.clear();
    TDataSet* ds = DataSet();
    // The tree is already empty here. A caller that wants to keep it on screen during an edit has
    // to check beforehand, as LinkActivo does.
    if (!link_->Active() || !ds || ds->IsEmpty() || EnEdicion(ds) || keyField_.isEmpty() ||
        labelField_.isEmpty())
        return;
    if (grid_)
        SincronizarSeleccion();
    TField* clave = ds->FieldByName(keyField_);
    TField* ref = refField_.isEmpty() ? nullptr : ds->FindField(refField_);
    TField* rojo = rojo_.isEmpty() ? nullptr : ds->FindField(NombreDePar(rojo_));
    TField* azul = azul_.isEmpty() ? nullptr : ds->FindField(NombreDePar(azul_));
    QStringList filas;
    int nroFilas = 0;
    {
        // The rows are read by number: the cursor never moves, so no scroll event runs.
        while (ds->FetchRows(4096) > 0) {
        }
        // The loop above fetched until nothing more came, so this covers the whole result and not
        // just the rows seen so far.
        const int total = ds->FetchedRows();
        for (int fila = 0; fila < total; ++fila) {
            // A row that is not shown gets no node, and the rows that name it as parent become
            // roots, because its entry stays with Existe false.
            if (!ds->RowShown(fila))
                continue;
            // While this object lives the fields give the values of row fila, and GetTextoNodo
            // below depends on that too.
            TDataSet::TRowRead lectura(*ds, fila);
            ++nroFilas;
            const QString k = clave->AsString();
            // The entry may be there already, created by a child that came before its parent;
            // setting Existe turns it into a real row.
            TQelDBTVNodeData* d = Buscar(k);
            if (!d)
                d = NuevoDato(k);
            d->Existe = true;
            d->Id = clave->AsVariant();
            d->Padre = ref ? ref->AsVariant() : GetPadre(d->Id);
            d->Texto = GetTextoNodo();
            // Lets a click on the node go straight to its row, and identifies the row to the grid.
            d->Bookmark = ds->RowBookmark(fila);
            if (rojo)
                d->ValorRojo = rojo->AsVariant();
            if (azul)
                d->ValorAzul = azul->AsVariant();
            // Reserves an entry for a parent not read yet. If its row never comes, Existe stays
            // false and the children are treated as roots.
            if (!VarIsNull(d->Padre) && !Buscar(VarToStr(d->Padre))) {
                TQelDBTVNodeData* p = NuevoDato(VarToStr(d->Padre));
                p->Id = d->Padre;
                p->Existe = false;
            }
            filas << k;
        }
    }
    // A row is a root when it has no parent or its parent is no row; the others hang under
    // their parent in row order. A row that is its own parent hangs under itself, is never
    // reached and is reported with the cycles.
    QStringList raices;
    // Needs a pass of its own, since a parent can come after its children and Existe is final only
    // once the rows have been read.
    for (const QString& k : filas) {
        TQelDBTVNodeData* d = Buscar(k);
        TQelDBTVNodeData* p = VarIsNull(d->Padre) ? nullptr : Buscar(VarToStr(d->Padre));
        if (!p || !p->Existe) {
            if (!raices.contains(k))
                raices << k;
            continue;
        }
        if (!p->Hijos)
            p->Hijos = std::make_unique<QStringList>();
        p->Hijos->append(k);
    }
    {
        const QSignalBlocker bloqueo(this);
        InsertarHijos(nullptr, raices);
    }
    // Reserved entries without a row are never inserted, so this number must match the rows read.
    int insertados = 0;
    QStringList sinNodo;
    for (const auto& d : datos_) {
        if (d->Insertado)
            ++insertados;
        else if (d->Existe && !sinNodo.contains(VarToStr(d->Id)))
            sinNodo << VarToStr(d->Id);
    }
    // If A hangs under B and B under A, no root leads to them: 0 of 2 inserted, and "A;B" is
    // reported. Two rows with one key share an entry and also fail the count, though that key is
    // not listed if its node was inserted.
    if (insertados != nroFilas)
        throw Exception(
            QString::fromUtf8("Error en la estructura de los datos, posiblemente "
                              "existe una dependencia cíclica.\r\nCódigos afectados: ") +
            sinNodo.join(QLatin1Char(';')));
    // The rebuilt tree has lost its current item, so it is taken again from the dataset's cursor.
    SeleccionarActual();
}

// Creates the items for these keys and goes down into their children. Items are appended, so
// siblings keep the order of the list.
void TQelDBTreeView::InsertarHijos(QTreeWidgetItem* padre, const QStringList& claves) {
    for (const QString& k : claves) {
        TQelDBTVNodeData* d = Buscar(k);
        if (!d)
            throw Exception(
                QStringLiteral("No hash entry for a children to insert. (error interno)"));
        // A key can appear twice in a list when two rows share it; one entry gets one item.
        if (d->Insertado)
            continue;
        auto* item = padre ? new QTreeWidgetItem(padre) : new QTreeWidgetItem(this);
        item->setText(0, d->Texto);
        // Has to come before AplicarColor, which finds the colour values through this pointer.
        item->setData(0, kRolDato, QVariant::fromValue(quintptr(d)));
        if (!readOnly_)
            item->setFlags(item->flags() | Qt::ItemIsEditable);
        d->Insertado = true;
        AplicarColor(item);
        if (d->Hijos) {
            // The list is taken out of the entry before going down, so it is used once and its
            // memory is released.
            const QStringList hijos = *d->Hijos;
            d->Hijos.reset();
            InsertarHijos(item, hijos);
        }
    }
}

// Walks the items because tabla_ leads to the data and not to the item. Keys are compared as text,
// so the number 5 finds "5"; a Null or empty key finds nothing.
QTreeWidgetItem* TQelDBTreeView::BuscarNodo(const Variant& key) const {
    if (VarIsNull(key) || VarIsEmpty(key))
        return nullptr;
    const QString k = VarToStr(key);
    for (QTreeWidgetItemIterator it(const_cast<TQelDBTreeView*>(this)); *it; ++it)
        if (TQelDBTVNodeData* d = NodeData(*it); d && !VarIsNull(d->Id) && VarToStr(d->Id) == k)
            return *it;
    return nullptr;
}

void TQelDBTreeView::SeleccionarNodo(QTreeWidgetItem* item) {
    if (!item)
        return;
    // The tree is following the dataset here; without the flag the change of current item would
    // move the cursor back through SeleccionCambiada.
    Bandera b(ocupado_);
    scrollToItem(item);
    if (selectionMode() != QAbstractItemView::ExtendedSelection)
        setCurrentItem(item);
    else
        setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
}

void TQelDBTreeView::SeleccionarActual() {
    TDataSet* ds = DataSet();
    // Without a current row there is no key to look for, and the tree stays without a new current
    // item.
    if (!ds || !ds->Active() || ds->IsEmpty())
        return;
    TField* clave = ds->FindField(keyField_);
    if (clave)
        SeleccionarNodo(BuscarNodo(clave->AsVariant()));
}

// ---- the link's notifications ------------------------------------------------------------------

void TQelDBTreeView::Reconstruir() {
    // A notification of the dataset never fails because of the tree: the error is reported.
    try {
        RecargarArbol();
    } catch (...) {
        TQelApplication::HandleException(std::current_exception());
    }
}

void TQelDBTreeView::LinkActivo() {
    if (!Listo()) {
        // Empties the tree when the dataset has closed. If the tree is busy, or only a field name
        // is missing, its contents are left alone.
        if (!ocupado_ && !link_->Active()) {
            Bandera b(ocupado_);
            const QSignalBlocker bloqueo(this);
            clear();
            tabla_.clear();
            datos_.clear();
        }
        return;
    }
    // A rebuild in the middle of an edit would leave the tree empty, because RecargarArbol clears
    // it before looking at the state.
    if (EnEdicion(DataSet()))
        return;
    Reconstruir();
}

// Patches the node of the current row, which keeps its place and its expansion; a rebuild is done
// only when the parent has changed.
void TQelDBTreeView::LinkRegistro(TField* field) {
    if (!Listo())
        return;
    TDataSet* ds = DataSet();
    // A row still being inserted has no place in the tree yet.
    if (ds->State() == dsInsert)
        return;
    // A named field matters only if it supplies key, label, parent or colour. Without a field the
    // whole record is taken as changed.
    if (field) {
        const QString n = field->FieldName();
        auto es = [&](const QString& otro) {
            return !otro.isEmpty() && n.compare(otro, Qt::CaseInsensitive) == 0;
        };
        if (!es(keyField_) && !es(labelField_) && !es(refField_) && !es(NombreDePar(rojo_)) &&
            !es(NombreDePar(azul_)))
            return;
    }
    TField* clave = ds->FindField(keyField_);
    if (!clave)
        return;
    // If the key itself is being changed no node carries the new value, and the current item
    // stands in for the row.
    QTreeWidgetItem* nodo = BuscarNodo(clave->AsVariant());
    if (!nodo)
        nodo = currentItem();
    TQelDBTVNodeData* d = NodeData(nodo);
    if (!d)
        return;
    TField* ref = refField_.isEmpty() ? nullptr : ds->FindField(refField_);
    const Variant padre = ref ? ref->AsVariant() : GetPadre(clave->AsVariant());
    // Null and empty text both read as "", so the second test tells a root from a row whose parent
    // is an empty code.
    if (VarToStr(padre) != VarToStr(d->Padre) || VarIsNull(padre) != VarIsNull(d->Padre)) {
        Reconstruir();
        return;
    }
    Bandera b(ocupado_);
    SeleccionarNodo(nodo);
    d->Texto = GetTextoNodo();
    if (!rojo_.isEmpty())
        if (TField* f = ds->FindField(NombreDePar(rojo_)))
            d->ValorRojo = f->AsVariant();
    if (!azul_.isEmpty())
        if (TField* f = ds->FindField(NombreDePar(azul_)))
            d->ValorAzul = f->AsVariant();
    nodo->setText(0, d->Texto);
    AplicarColor(nodo);
}

// Makes the tree follow the cursor, whoever moved it.
void TQelDBTreeView::LinkScroll() {
    if (!Listo())
        return;
    TDataSet* ds = DataSet();
    if (ds->Eof() && ds->IsEmpty())
        return;
    TField* clave = ds->FindField(keyField_);
    if (!clave || ds->State() == dsInsert)
        return;
    QTreeWidgetItem* nodo = BuscarNodo(clave->AsVariant());
    // A row with no node leads to one rebuild and a second search. If that fails too,
    // SeleccionarNodo ignores the null.
    if (!nodo) {
        Reconstruir();
        nodo = BuscarNodo(clave->AsVariant());
    }
    SeleccionarNodo(nodo);
}

// The way back from tree to dataset: a node chosen by the user takes the cursor to its row.
void TQelDBTreeView::SeleccionCambiada(QTreeWidgetItem* current) {
    // trasRecarga_ swallows one change only, as the first that arrives clears it.
    if (ocupado_ || trasRecarga_) {
        trasRecarga_ = false;
        return;
    }
    TQelDBTVNodeData* d = NodeData(current);
    TDataSet* ds = DataSet();
    // A node whose text is still being typed for the first time has no bookmark, and so no row to
    // go to.
    if (!d || !ds || !ds->Active() || d->Bookmark.isEmpty())
        return;
    // The move makes the link call LinkScroll, which would select again; the flag stops it there.
    Bandera b(ocupado_);
    try {
        if (ds->BookmarkValid(d->Bookmark))
            ds->GotoBookmark(d->Bookmark);
    } catch (...) {
        TQelApplication::HandleException(std::current_exception());
    }
}

// ---- selection mirroring ------------------------------------------------------------------------

void TQelDBTreeView::SetGrid(TQelDBGrid* grid) {
    // Drops the previous grid's signal, so that it no longer drives this tree's selection.
    if (grid_)
        disconnect(grid_.data(), nullptr, this, nullptr);
    grid_ = grid;
    if (grid)
        connect(grid, &TQelDBGrid::SelectedRowsChanged, this, [this] {
            // Changes that arrive while the tree is busy are not mirrored.
            if (!ocupado_)
                SincronizarSeleccion();
        });
    // The selection mode is fixed at pairing time, whereas the mirroring methods ask for
    // dgMultiselect on each call.
    if (grid && (grid->Options() & dgMultiselect)) {
        setSelectionMode(QAbstractItemView::ExtendedSelection);
        setSelectionBehavior(QAbstractItemView::SelectRows);
        SincronizarSeleccion();
    } else {
        setSelectionMode(QAbstractItemView::SingleSelection);
    }
}

// Brings the grid's selected rows into the tree, matching them by bookmark; MultiSeleccionCambiada
// does the opposite.
void TQelDBTreeView::SincronizarSeleccion() {
    TQelDBGrid* grid = Grid();
    if (!grid || !(grid->Options() & dgMultiselect))
        return;
    const QList<QByteArray>& filas = grid->SelectedRows();
    QList<QByteArray> actuales;
    for (QTreeWidgetItem* i : selectedItems())
        if (TQelDBTVNodeData* d = NodeData(i))
            actuales << d->Bookmark;
    // Compares as sets: the same size and every grid row present, in any order. Stopping when
    // equal is what ends the exchange between tree and grid.
    bool iguales = actuales.size() == filas.size();
    for (const QByteArray& b : filas)
        iguales = iguales && actuales.contains(b);
    if (iguales)
        return;
    TDataSet* ds = DataSet();
    // This loop only traces; a bookmark that is not valid stays in the list and simply may match
    // no node.
    for (int i = 0; i < filas.size(); ++i) {
        if (ds && ds->BookmarkValid(filas[i]))
            Trace(tlTrace, QStringLiteral("DBGrid.SelectedRows[") + QString::number(i) +
                               QStringLiteral("]: ") + QString::fromLatin1(filas[i].toHex()));
        else
            Trace(tlTrace, QStringLiteral("Bookmark ") + QString::number(i) +
                               QStringLiteral(" no es válido."));
    }
    Bandera b(ocupado_);
    // Keeps the step by step changes below from reaching MultiSeleccionCambiada, which would send
    // half a selection to the grid.
    const QSignalBlocker bloqueo(this);
    clearSelection();
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        if (TQelDBTVNodeData* d = NodeData(*it); d && filas.contains(d->Bookmark)) {
            (*it)->setSelected(true);
            Trace(tlTrace, QStringLiteral("SELECCIONADO"));
        }
    viewport()->update();
}

void TQelDBTreeView::MultiSeleccionCambiada() {
    TQelDBGrid* grid = Grid();
    if (ocupado_ || !grid || !(grid->Options() & dgMultiselect))
        return;
    // Gathered in tree order, leaving out nodes that have no row yet. If the grid answers with
    // SelectedRowsChanged, SincronizarSeleccion finds both sides equal and stops.
    QList<QByteArray> filas;
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        if ((*it)->isSelected())
            if (TQelDBTVNodeData* d = NodeData(*it); d && !d->Bookmark.isEmpty())
                filas << d->Bookmark;
    grid->SetSelectedRows(filas);
}

// ---- keys and mouse
// ------------------------------------------------------------------------------

void TQelDBTreeView::PostDataSet() {
    TDataSet* ds = DataSet();
    if (EnEdicion(ds))
        ds->Post();
}

void TQelDBTreeView::keyPressEvent(QKeyEvent* e) {
    // Keys handled here return without reaching the base class, and an error while handling one is
    // reported and also consumes the key.
    const int key = e->key();
    const Qt::KeyboardModifiers mods =
        e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    TDataSet* ds = DataSet();
    try {
        if (key == Qt::Key_Escape) {
            // With a row being edited Escape only cancels it; the window is closed or hidden by an
            // Escape that finds nothing to cancel.
            if (EnEdicion(ds)) {
                ds->Cancel();
            } else if (auto* form = qobject_cast<TQelFormBase*>(GetFormDe(this))) {
                if (form->EsMDIChild())
                    form->Close();
                else
                    form->Ventana()->hide();
            }
            return;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // The Enter that ends typing a node's text comes up from its editor: it stores the
            // node, it does not accept the window.
            if (state() == QAbstractItemView::EditingState) {
                e->accept();
                return;
            }
            // The pending row is stored first; if that fails, the exception skips Aceptar and the
            // window stays.
            PostDataSet();
            if (auto* form = qobject_cast<TQelFormBase*>(GetFormDe(this)))
                form->Aceptar();
            return;
        }
        // Ctrl has to be the only modifier: Ctrl+Shift with these keys goes to the base class.
        if (mods == Qt::ControlModifier) {
            switch (key) {
            case Qt::Key_Down:
                // As in the other directions, the row is stored before the focus leaves, and a
                // failed Post keeps the focus here.
                PostDataSet();
                FocoAbajo(this);
                return;
            case Qt::Key_Up:
                PostDataSet();
                FocoArriba(this);
                return;
            case Qt::Key_Right:
                PostDataSet();
                FocoDerecha(this);
                return;
            case Qt::Key_Left:
                PostDataSet();
                FocoIzquierda(this);
                return;
            case Qt::Key_Home:
            case Qt::Key_End:
                // Goes to the first or last sibling, not to the ends of the tree: among 4
                // siblings, index 0 or 3. Done without ocupado_, so the dataset follows through
                // SeleccionCambiada.
                if (QTreeWidgetItem* sel = currentItem()) {
                    PostDataSet();
                    QTreeWidgetItem* padre = sel->parent();
                    const int n = padre ? padre->childCount() : topLevelItemCount();
                    const int i = key == Qt::Key_Home ? 0 : n - 1;
                    QTreeWidgetItem* destino = padre ? padre->child(i) : topLevelItem(i);
                    scrollToItem(destino);
                    setCurrentItem(destino);
                    return;
                }
                break;
            default:
                break;
            }
        }
    } catch (...) {
        TQelApplication::HandleException(std::current_exception());
        return;
    }
    QTreeWidget::keyPressEvent(e);
}

void TQelDBTreeView::mousePressEvent(QMouseEvent* e) {
    if (selectionMode() == QAbstractItemView::ExtendedSelection &&
        !(e->modifiers() & Qt::ControlModifier)) {
        // Each click adds a node to the selection or takes it out.
        QMouseEvent conCtrl(e->type(), e->position(), e->scenePosition(), e->globalPosition(),
                            e->button(), e->buttons(), e->modifiers() | Qt::ControlModifier);
        QTreeWidget::mousePressEvent(&conCtrl);
        return;
    }
    QTreeWidget::mousePressEvent(e);
}

void TQelDBTreeView::contextMenuEvent(QContextMenuEvent* e) {
    // Remembered for InsertarNodo, which uses it when x is -1. It is null when the menu opens over
    // empty space.
    nodoMenu_ = itemAt(e->pos());
    QTreeWidget::contextMenuEvent(e);
}

namespace {

// A menu opened or the window left for a while keeps the control the user works in: the focus
// comes back to it, and its commands (the menu's own among them) still act on it.
bool FocoDePaso(const QFocusEvent* e) {
    return e->reason() == Qt::PopupFocusReason || e->reason() == Qt::MenuBarFocusReason ||
           e->reason() == Qt::ActiveWindowFocusReason;
}

} // namespace

void TQelDBTreeView::focusInEvent(QFocusEvent* e) {
    QTreeWidget::focusInEvent(e);
    // Coming back from a menu the tree had the focus all along; the window's activation may
    // be the first focus it gets.
    if (OnEnter && e->reason() != Qt::PopupFocusReason && e->reason() != Qt::MenuBarFocusReason)
        OnEnter(this);
}

void TQelDBTreeView::focusOutEvent(QFocusEvent* e) {
    QTreeWidget::focusOutEvent(e);
    // Leaving the window does not count as an exit, although activation counts as an entry, so
    // OnEnter can run twice with no OnExit between.
    if (OnExit && !FocoDePaso(e))
        OnExit(this);
}

// Only drags that start in this same tree are taken; dragMoveEvent repeats the test for each
// movement.
void TQelDBTreeView::dragEnterEvent(QDragEnterEvent* e) {
    if (e->source() != this) {
        e->ignore();
        return;
    }
    QTreeWidget::dragEnterEvent(e);
}

void TQelDBTreeView::dragMoveEvent(QDragMoveEvent* e) {
    if (e->source() != this) {
        e->ignore();
        return;
    }
    QTreeWidget::dragMoveEvent(e);
}

void TQelDBTreeView::dropEvent(QDropEvent* e) {
    // The tree's items never move by themselves: the rows change and the tree is rebuilt.
    e->setDropAction(Qt::IgnoreAction);
    // Accepted, but with no move action: after a drag that ends as a move, Qt's item view would
    // remove the dragged items itself.
    e->accept();
    if (e->source() != this)
        return;
    const QPoint p = e->position().toPoint();
    const Qt::KeyboardModifiers mods =
        e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    try {
        // A handler replaces the default move entirely. Otherwise a plain drop makes the node a
        // child of the target and Ctrl makes it a sibling; with Shift or Alt nothing happens.
        if (OnDragDrop)
            OnDragDrop(this, p.x(), p.y(), mods);
        else if (mods == Qt::NoModifier || mods == Qt::ControlModifier)
            MoveNode(p.x(), p.y(), mods == Qt::ControlModifier);
    } catch (...) {
        TQelApplication::HandleException(std::current_exception());
    }
}

// ---- inserting ---------------------------------------------------------------------------------

QTreeWidgetItem* TQelDBTreeView::SiguienteEnArbol(QTreeWidgetItem* item) const {
    // Next node in depth-first order, collapsed branches included: the first child if there is
    // one. Null after the last node.
    QTreeWidgetItemIterator it(item);
    ++it;
    return *it;
}

QTreeWidgetItem* TQelDBTreeView::SiguienteHermanoArriba(QTreeWidgetItem* item) const {
    // The node after the whole subtree of `item`: its next sibling, or that of an ancestor.
    for (QTreeWidgetItem* i = item; i; i = i->parent()) {
        // If A holds B and C and is followed by D, C has no next sibling, so the search climbs to
        // A and returns D.
        QTreeWidgetItem* padre = i->parent();
        const int pos = padre ? padre->indexOfChild(i) : indexOfTopLevelItem(i);
        const int n = padre ? padre->childCount() : topLevelItemCount();
        if (pos + 1 < n)
            return padre ? padre->child(pos + 1) : topLevelItem(pos + 1);
    }
    return nullptr;
}

// Follows the last child down to a leaf, which is the end of the subtree in tree order. A leaf
// returns itself and null returns null.
QTreeWidgetItem* TQelDBTreeView::UltimoDescendiente(QTreeWidgetItem* item) const {
    while (item && item->childCount() > 0)
        item = item->child(item->childCount() - 1);
    return item;
}

bool TQelDBTreeView::InsertarNodo(int x, int y, const QString& texto, const Variant& id,
                                  bool hijo) {
    // Has two ways of working. With an id the row is stored before its item is created; without
    // one only a provisional node appears, with its editor open, and EdicionTerminada stores the
    // row when the text is accepted.
    TDataSet* ds = DataSet();
    if (!ds || !ds->Active())
        return false;
    Bandera b(ocupado_);
    // An x of -2 stands for the current node and -1 for the one under the last context menu; other
    // values are a position in the view. With no node there, the new one goes to the top level.
    QTreeWidgetItem* r = x == -2 ? currentItem() : x == -1 ? nodoMenu_ : itemAt(x, y);
    TQelDBTVNodeData* dr = NodeData(r);
    // Not entered in tabla_ yet, as the key is still unknown or may change when the row is stored.
    datos_.push_back(std::make_unique<TQelDBTVNodeData>());
    TQelDBTVNodeData* d = datos_.back().get();
    QString textoNodo;
    if (VarIsNull(id) || VarIsEmpty(id)) {
        textoNodo = QStringLiteral("Cambiar");
        if (ModoNumerado() && r) {
            // The dataset stands where the new line goes: before the node that follows its place.
            QTreeWidgetItem* sig = hijo          ? SiguienteHermanoArriba(r)
                                   : r->parent() ? SiguienteHermanoArriba(r->parent())
                                                 : nullptr;
            TQelDBTVNodeData* dsig = NodeData(sig);
            if (dsig && ds->BookmarkValid(dsig->Bookmark)) {
                ds->GotoBookmark(dsig->Bookmark);
                ds->setProperty("InsercionManual", true);
            } else {
                // Nothing follows the new place, so the dataset is taken to the last row of r's
                // level, and InsercionManual is not set.
                QTreeWidgetItem* padre = r->parent();
                QTreeWidgetItem* ultimo = padre ? padre->child(padre->childCount() - 1)
                                                : topLevelItem(topLevelItemCount() - 1);
                if (TQelDBTVNodeData* du = NodeData(ultimo); du && ds->BookmarkValid(du->Bookmark))
                    ds->GotoBookmark(du->Bookmark);
            }
        }
    } else {
        d->Id = id;
        d->Padre = dr ? (hijo ? dr->Id : dr->Padre) : Variant::Null();
        // Without a reference field the key has to carry its path: id "7" under "1.2" becomes
        // "1.2.7".
        if (refField_.isEmpty() && !VarIsNull(d->Padre))
            d->Id = Variant(VarToStr(d->Padre) + QString(separador_) + VarToStr(id));
        QByteArray marca;
        // May replace d->Id with the key the dataset finally stored, so the table entry is made
        // afterwards. If it throws, no item has been created yet.
        InsertarRegistro(d->Id, d->Padre, marca, texto);
        d->Bookmark = marca;
        const QString k = VarToStr(d->Id);
        if (!tabla_.contains(k))
            tabla_.insert(k, d);
        textoNodo = GetTextoNodo();
    }
    d->Texto = textoNodo;
    d->Insertado = true;
    QTreeWidgetItem* item;
    {
        // The dataset already stands where it should, so making the new item current must not be
        // announced.
        const QSignalBlocker bloqueo(this);
        if (!r)
            item = new QTreeWidgetItem(this);
        else if (hijo)
            item = new QTreeWidgetItem(r);
        else if (r->parent())
            item = new QTreeWidgetItem(r->parent());
        else
            item = new QTreeWidgetItem(this);
        item->setText(0, textoNodo);
        item->setData(0, kRolDato, QVariant::fromValue(quintptr(d)));
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        if (r && hijo)
            r->setExpanded(true);
        scrollToItem(item);
        setCurrentItem(item);
    }
    setFocus();
    if (VarIsNull(id) || VarIsEmpty(id)) {
        // editItem opens the editor and returns. The typing ends later, when this method has
        // released ocupado_ and EdicionTerminada can run.
        editando_ = true;
        editItem(item, 0);
    }
    return true;
}

// Stores an accepted text. A Null Id means a provisional node whose row has to be inserted;
// otherwise the label of an existing row is changed.
void TQelDBTreeView::EdicionTerminada(QTreeWidgetItem* item) {
    TQelDBTVNodeData* d = NodeData(item);
    TDataSet* ds = DataSet();
    if (!d || !ds || ocupado_)
        return;
    Bandera b(ocupado_);
    try {
        const QString texto = item->text(0);
        if (VarIsNull(d->Id)) {
            if (TQelDBTVNodeData* p = NodeData(item->parent()))
                d->Padre = p->Id;
            QString codigo, etiqueta;
            SepararIdTexto(texto, codigo, etiqueta);
            Variant id = Variant::Null();
            // Without a typed code the id stays Null and InsertarRegistro takes the key the
            // dataset supplies. With "." and parent "1.2", a typed "7" becomes "1.2.7".
            if (!codigo.isEmpty())
                id = refField_.isEmpty() && !VarIsNull(d->Padre)
                         ? Variant(VarToStr(d->Padre) + QString(separador_) + codigo)
                         : Variant(codigo);
            QByteArray marca;
            InsertarRegistro(id, d->Padre, marca, etiqueta);
            d->Id = id;
            d->Bookmark = marca;
            const QString k = VarToStr(id);
            if (!tabla_.contains(k))
                tabla_.insert(k, d);
            if (ModoNumerado()) {
                ocupado_ = false;
                // The reload deletes both item and d, so the method has to return without touching
                // them again.
                RecargarArbol();
                return;
            }
        } else if (!texto.isEmpty()) {
            // Only the label is stored; a code changed in the text is dropped and the key stays. A
            // text left empty is not stored, and the node gets its text back from the dataset
            // below.
            QString codigo, etiqueta;
            SepararIdTexto(texto, codigo, etiqueta);
            if (ds->BookmarkValid(d->Bookmark))
                ds->GotoBookmark(d->Bookmark);
            TField* f = ds->FieldByName(labelField_);
            // An edit already open is left open for whoever began it; one opened here is also
            // posted here.
            const bool empezada = ds->State() != dsEdit;
            if (empezada)
                ds->Edit();
            f->SetAsString(etiqueta);
            if (empezada)
                ds->Post();
        }
        // Read back from the dataset, so that the node shows the value as held there, with the
        // code joined if asked for.
        d->Texto = GetTextoNodo();
        const QSignalBlocker bloqueo(this);
        item->setText(0, d->Texto);
    } catch (...) {
        // Reloading removes a provisional node that got no row. A second error from the reload is
        // swallowed, so that the caller receives the first.
        ocupado_ = false;
        try {
            RecargarArbol();
        } catch (...) {
        }
        throw;
    }
}

// Inserts the row and then edits it again. id works both ways: it gives the wanted key, or Null,
// and returns the stored one.
void TQelDBTreeView::InsertarRegistro(Variant& id, const Variant& padre, QByteArray& bookmark,
                                      const QString& etiqueta) {
    TDataSet* ds = DataSet();
    TField* clave = ds->FieldByName(keyField_);
    TField* ref = refField_.isEmpty() ? nullptr : ds->FindField(refField_);
    TField* label = ds->FieldByName(labelField_);
    // Written before both posts, so the values given here prevail over anything the first one
    // changed in these fields. Default values for fields the dataset lacks are skipped.
    auto escribir = [&] {
        if (ref)
            ref->SetAsVariant(padre);
        label->SetAsString(etiqueta);
        for (const TQelDBTVDefaultValue& v : defaults_)
            if (TField* f = ds->FindField(v.FieldName))
                f->SetAsVariant(v.Value);
    };
    // An edit open on another row is stored before the new row is started.
    if (ds->State() == dsEdit)
        ds->Post();
    try {
        if (ds->State() != dsInsert)
            ds->Insert();
        // Insert has run by now, so a key that the dataset fills in by itself can already be read.
        if (VarIsNull(id) || VarIsEmpty(id))
            id = clave->AsVariant();
        else
            clave->SetAsVariant(id);
        escribir();
        ds->Post();
    } catch (...) {
        // Nothing has been stored at this point, so cancelling is enough.
        ds->Cancel();
        throw;
    }
    try {
        ds->Edit();
        escribir();
        ds->Post();
        ds->Refresh();
        // Read after Refresh, because key and bookmark have to be those of the row as finally
        // stored.
        id = clave->AsVariant();
        bookmark = ds->GetBookmark();
    } catch (...) {
        try {
            // The first Post did store the row, so here it has to be deleted as well. Errors of
            // this cleanup are dropped in favour of the original one.
            ds->Cancel();
            ds->Delete();
        } catch (...) {
        }
        throw;
    }
}

// ---- moving ------------------------------------------------------------------------------------

qint64 TQelDBTreeView::NumeroLibre(qint64 bajo, qint64 alto) const {
    // Both limits are excluded, and a number counts as taken when tabla_ has it as a key.
    auto libre = [&](qint64 n) {
        return n > bajo && n < alto && !tabla_.contains(QString::number(n));
    };
    // Starts in the middle to leave room on both sides. Between 10 and 20 it tries 15, then 14,
    // 16, 13, 17 and so on. For positive numbers rounding up keeps the lower half at least as long
    // as the upper, so the loop reaches every candidate.
    const qint64 m = (bajo + alto + 1) / 2;
    if (libre(m))
        return m;
    for (qint64 d = 1; d < m - bajo; ++d) {
        if (libre(m - d))
            return m - d;
        if (m + d < alto && libre(m + d))
            return m + d;
    }
    // Also the result for neighbours such as 10 and 11, which have nothing between them.
    return -1;
}

// Moves the current node under the one at x, y, or beside it with comoHermano. It changes the rows
// in a transaction, reopens the dataset and rebuilds the tree; false means that nothing was
// touched.
bool TQelDBTreeView::MoveNode(int x, int y, bool comoHermano) {
    QTreeWidgetItem* s = currentItem();
    QTreeWidgetItem* t = itemAt(x, y);
    if (!s || !t || ocupado_ || !link_->Active() || keyField_.isEmpty() || labelField_.isEmpty())
        return false;
    TQelDBTVNodeData* ds_ = NodeData(s);
    TQelDBTVNodeData* dt = NodeData(t);
    if (!ds_ || !dt)
        return false;
    // A node never goes under itself or one of its own descendants: the rows would form a
    // cycle (or, with codes, a code inside itself).
    for (QTreeWidgetItem* i = t; i; i = i->parent())
        if (i == s)
            return false;
    bool cambiado = false;
    {
        // Holds off the notifications of the posts and the reopening. The block ends before the
        // final rebuild.
        Bandera b(ocupado_);
        auto* ib = qobject_cast<TIBCustomDataSet*>(DataSet());
        if (!ib)
            throw Exception(QStringLiteral("Drag'n'drop solo funciona con un TIBCustomDataSet"));
        QString tabla;
        GetDataSetTableName(ib, tabla);
        if (tabla.isEmpty()) {
            QString sql;
            try {
                GetSelectSQL(ib, sql);
            } catch (const std::exception&) {
            }
            throw Exception(QString::fromUtf8("No se puede averiguar el nombre de la tabla para la "
                                              "instrucción '") +
                            sql + QStringLiteral("'"));
        }
        // A pending edit is stored now, so that it is committed with the earlier work and not
        // undone if the move fails.
        PostDataSet();
        TIBTransaction* tr = ib->Transaction();
        const bool yaActiva = tr->InTransaction();
        // Work already pending in an open transaction is committed first, so a rollback undoes the
        // move alone. The retaining calls leave that transaction open for its owner.
        if (yaActiva)
            tr->CommitRetaining();
        else
            tr->StartTransaction();
        TIBSQL q;
        q.SetDatabase(ib->Database());
        // Sharing the dataset's transaction makes the direct update commit or roll back with
        // everything else.
        q.SetTransaction(tr);
        try {
            if (ds_->Bookmark.size() && ib->BookmarkValid(ds_->Bookmark))
                ib->GotoBookmark(ds_->Bookmark);
            if (ModoNumerado()) {
                // The row must land after the target's whole subtree and before the next node:
                // with 30 as last descendant and 40 next, 35 is tried first. At the end of the
                // tree the upper limit is 20000 above the lower.
                const qint64 bajo = VarToStr(NodeData(UltimoDescendiente(t))->Id).toLongLong();
                QTreeWidgetItem* sig = SiguienteEnArbol(UltimoDescendiente(t));
                const qint64 alto = sig ? VarToStr(NodeData(sig)->Id).toLongLong() : bajo + 20000;
                // Never a number another row holds: without a free one the move is refused.
                const qint64 nuevo = alto - 1 > bajo ? NumeroLibre(bajo, alto) : -1;
                Trace(tlTrace, QStringLiteral("TQelDBTreeView.MoveNode: nroLinMin=") +
                                   QString::number(bajo) + QStringLiteral(", nroLinMax=") +
                                   QString::number(alto) + QStringLiteral(", Id. nuevo=") +
                                   QString::number(nuevo));
                if (nuevo < 0)
                    throw Exception(QString::fromUtf8("No queda ningún número de línea libre "
                                                      "entre ") +
                                    QString::number(bajo) + QStringLiteral(" y ") +
                                    QString::number(alto) +
                                    QString::fromUtf8("; renumere las líneas antes de moverla."));
                ib->Edit();
                // Parent and number change in a single edit, so no row is stored with one and not
                // the other.
                if (TField* ref = refField_.isEmpty() ? nullptr : ib->FindField(refField_))
                    ref->SetAsVariant(comoHermano ? dt->Padre : dt->Id);
                ib->FieldByName(keyField_)->SetAsLargeInt(nuevo);
                ib->Post();
            } else if (!refField_.isEmpty()) {
                // The key does not change here, so the descendants keep pointing at the row and
                // move along with it.
                ib->Edit();
                TField* ref = ib->FieldByName(refField_);
                if (!comoHermano)
                    ref->SetAsVariant(dt->Id);
                else if (VarIsNull(dt->Padre))
                    ref->Clear();
                else
                    ref->SetAsVariant(dt->Padre);
                ib->Post();
            } else {
                const Variant padreS = GetPadre(ds_->Id);
                const QString viejo =
                    VarIsNull(padreS) ? QString() : VarToStr(padreS) + QString(separador_);
                const QString codigo = VarToStr(ds_->Id);
                // Stays empty when the node becomes a sibling of a root: "1.2.3" is then left as
                // "3".
                QString nuevo;
                if (!comoHermano)
                    nuevo = VarToStr(dt->Id) + QString(separador_);
                else if (const Variant padreT = GetPadre(dt->Id); !VarIsNull(padreT))
                    nuevo = VarToStr(padreT) + QString(separador_);
                // The values travel as parameters, and STARTING WITH takes "_" and "%" as
                // they are.
                const QString k = keyField_;
                // Table and field names cannot be parameters in SQL, so they are joined into the
                // text.
                q.SetSQLText(QStringLiteral("update ") + tabla + QStringLiteral(" set ") + k +
                             QStringLiteral(" = cast(:NUEVO as varchar(8191)) || F_MID(") + k +
                             QStringLiteral(", :N, F_STRINGLENGTH(") + k +
                             QStringLiteral(") - :N2) where ") + k +
                             QStringLiteral(" starting with :HIJOS or ") + k +
                             QStringLiteral(" = :CODIGO"));
                q.ParamByName(QStringLiteral("NUEVO")).SetAsString(nuevo);
                // Length of the old prefix. With "1.2." it is 4, so "1.2.3" keeps 5 - 4 = 1
                // character.
                q.ParamByName(QStringLiteral("N")).SetAsInteger(int(viejo.size()));
                q.ParamByName(QStringLiteral("N2")).SetAsInteger(int(viejo.size()));
                // The trailing separator keeps "1.2" from also catching "1.20"; the row itself is
                // matched by CODIGO.
                q.ParamByName(QStringLiteral("HIJOS")).SetAsString(codigo + QString(separador_));
                q.ParamByName(QStringLiteral("CODIGO")).SetAsString(codigo);
                q.ExecQuery();
                q.Close();
            }
            cambiado = true;
            if (yaActiva)
                tr->CommitRetaining();
            else
                tr->Commit();
        } catch (...) {
            // Undoes the edit and then the transaction, ignoring further errors so that the
            // original one is rethrown.
            try {
                if (EnEdicion(ib))
                    ib->Cancel();
                if (tr->InTransaction()) {
                    if (yaActiva)
                        tr->RollbackRetaining();
                    else
                        tr->Rollback();
                }
            } catch (...) {
            }
            ocupado_ = false;
            try {
                // Rows may have been notified while the tree was busy, so it is read again after
                // the failure too.
                RecargarArbol();
            } catch (...) {
            }
            throw;
        }
        // The update by code went through its own query, and the dataset still holds the old keys
        // until it is reopened.
        if (cambiado)
            ReabrirDataSet(ib, true);
        else
            ib->Refresh();
    }
    // The notifications of the reopening were ignored under ocupado_, so the rebuild has to be
    // asked for here. Its errors go to the caller.
    RecargarArbol();
    return cambiado;
}
