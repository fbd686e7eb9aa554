/*
 * Presents a dataset as a table model that learns its rows in blocks as they are needed. The
 * learnt rows are kept as ascending physical row numbers, with hidden rows left out, and a record
 * being inserted stands among them as one extra row without a number. The data link reports every
 * dataset event; most end in Sincronizar, which compares the dataset with the model's own state
 * and announces the difference. The current record is read through the dataset's cursor, the
 * others through a cache of texts and backgrounds keyed by model row. That cache must be dropped
 * whenever rows or columns shift.
 */
#include "framework_ui/controls/qeldbgridmodel.h"

#include "platform/db/dataset.h"
#include "platform/db/fields.h"

#include <QHash>
#include <algorithm>
#include <climits>

namespace {

// When this many rows are cached, Fila empties the whole cache instead of picking rows to drop.
constexpr size_t kCacheFilas = 512;

bool EnEdicion(const TDataSet* ds) {
    return ds && (ds->State() == dsEdit || ds->State() == dsInsert);
}

Qt::Alignment Alineacion(const TField* f) {
    if (!f)
        return Qt::AlignLeft | Qt::AlignVCenter;
    switch (f->Alignment()) {
    case taRightJustify:
        return Qt::AlignRight | Qt::AlignVCenter;
    case taCenter:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

// The classic palette by name; system colours come from the application's palette.
const QHash<QString, QColor>& ColoresConNombre() {
    // Keys are in lower case because ColorDeTexto lowers the text before looking it up. System
    // names such as clbtnface have fixed values here too.
    static const QHash<QString, QColor> colores = {
        {"clblack", QColor(0, 0, 0)},         {"clmaroon", QColor(128, 0, 0)},
        {"clgreen", QColor(0, 128, 0)},       {"clolive", QColor(128, 128, 0)},
        {"clnavy", QColor(0, 0, 128)},        {"clpurple", QColor(128, 0, 128)},
        {"clteal", QColor(0, 128, 128)},      {"clgray", QColor(128, 128, 128)},
        {"clgrey", QColor(128, 128, 128)},    {"clsilver", QColor(192, 192, 192)},
        {"clred", QColor(255, 0, 0)},         {"cllime", QColor(0, 255, 0)},
        {"clyellow", QColor(255, 255, 0)},    {"clblue", QColor(0, 0, 255)},
        {"clfuchsia", QColor(255, 0, 255)},   {"claqua", QColor(0, 255, 255)},
        {"clwhite", QColor(255, 255, 255)},   {"clmoneygreen", QColor(192, 220, 192)},
        {"clskyblue", QColor(166, 202, 240)}, {"clcream", QColor(255, 251, 240)},
        {"clmedgray", QColor(160, 160, 164)}, {"clbtnface", QColor(240, 240, 240)},
        {"clwindow", QColor(255, 255, 255)},  {"clinfobk", QColor(255, 255, 225)},
        {"clhighlight", QColor(0, 120, 215)}, {"clwindowtext", QColor(0, 0, 0)},
    };
    return colores;
}

} // namespace

// ---- colours ------------------------------------------------------------------------------

bool ColorDeTexto(const QString& texto, QColor& color) {
    // Tries a colour name first, then a number: hexadecimal after $, else decimal, else with a C
    // prefix. On false, color is left as it was.
    const QString t = texto.trimmed();
    if (t.isEmpty())
        return false;
    const auto& nombres = ColoresConNombre();
    auto it = nombres.find(t.toLower());
    if (it != nombres.end()) {
        color = it.value();
        return true;
    }
    bool ok = false;
    qint64 n = t.startsWith(QLatin1Char('$')) ? t.mid(1).toLongLong(&ok, 16) : t.toLongLong(&ok);
    if (!ok)
        n = t.toLongLong(&ok, 0); // 0x...
    // Only 24-bit values are colours; negative and larger numbers are refused.
    if (!ok || n < 0 || n > 0xFFFFFF)
        return false;
    // The lowest byte is red and the highest blue: 16711680 is 0xFF0000 and gives red 0, green 0,
    // blue 255.
    color = QColor(int(n & 0xFF), int((n >> 8) & 0xFF), int((n >> 16) & 0xFF));
    return true;
}

// Reads the fields of whichever record the dataset stands on, so the caller must place it first.
// An invalid colour as result means the row has no background of its own.
QColor ColorDeFila(TDataSet* ds, const QString& campoColor, const QString& campoRojo,
                   const QString& campoAzul) {
    QColor color;
    if (!ds || (campoColor.isEmpty() && campoRojo.isEmpty() && campoAzul.isEmpty()))
        return color;
    TField* fc = campoColor.isEmpty() ? nullptr : ds->FindField(campoColor);
    TField* fr = campoRojo.isEmpty() ? nullptr : ds->FindField(campoRojo);
    TField* fa = campoAzul.isEmpty() ? nullptr : ds->FindField(campoAzul);
    try {
        // An existing colour field decides alone: when it is null or unreadable as a colour, the
        // red and blue fields are not consulted.
        if (fc) {
            QColor c;
            if (!fc->IsNull() && ColorDeTexto(fc->AsString(), c))
                color = c;
        } else {
            // Red is tested after blue and overwrites it, so a row with "S" in both is red.
            if (fa && fa->AsString() == QLatin1String("S"))
                color = QColor(204, 204, 255);
            if (fr && fr->AsString() == QLatin1String("S"))
                color = QColor(255, 204, 204);
        }
    } catch (const std::exception&) {
        // A value that cannot be read keeps the colour reached so far.
    }
    return color;
}

QString TQelColumn::Caption() const {
    if (!Title.Caption.isEmpty())
        return Title.Caption;
    return field_ ? field_->DisplayLabel() : fieldName_;
}

// The text's position in KeyList selects the image at the same position in ImageList. An unknown
// text, or a key beyond the last image, gives a null image.
QImage TQelColumn::ImagenDe(const QString& texto) const {
    const qsizetype i = KeyList.indexOf(texto);
    return i >= 0 && i < ImageList.size() ? ImageList.at(i) : QImage();
}

// ---- the data link -------------------------------------------------------------------------

class TQelDBGridModel::Link : public TDataLink {
public:
    explicit Link(TQelDBGridModel* model) : model_(model) {}

protected:
    // The link keeps no state of its own. Changes, scrolls and edit state share one handler
    // because Sincronizar works out by itself what moved; the scroll distance is therefore
    // ignored.
    void ActiveChanged() override { model_->LinkActiveChanged(); }
    void DataSetChanged() override { model_->Sincronizar(); }
    void DataSetScrolled(int) override { model_->Sincronizar(); }
    void EditingChanged() override { model_->Sincronizar(); }
    void LayoutChanged() override { model_->LinkLayoutChanged(); }
    void RecordChanged(TField*) override { model_->RecordChanged(); }
    void UpdateData() override { emit model_->UpdateDataRequested(); }

private:
    TQelDBGridModel* model_;
};

TQelDBGridModel::TQelDBGridModel(QObject* parent)
    : QAbstractTableModel(parent), link_(std::make_unique<Link>(this)) {}

// Detaching here, before the members are destroyed, means that a callback it raises still finds a
// whole model.
TQelDBGridModel::~TQelDBGridModel() {
    link_->SetDataSource(nullptr);
}

TDataLink* TQelDBGridModel::DataLink() const {
    return link_.get();
}

TDataSource* TQelDBGridModel::DataSource() const {
    return link_->DataSource();
}

void TQelDBGridModel::SetDataSource(TDataSource* source) {
    link_->SetDataSource(source);
    // For an inactive source the reset is made here, so the old dataset's rows and columns go even
    // if the link reports no change.
    if (!link_->Active())
        LinkActiveChanged();
}

// Gives null while the link is inactive, so the other methods need only one test for "no usable
// dataset".
TDataSet* TQelDBGridModel::DataSet() const {
    return link_->Active() ? link_->DataSet() : nullptr;
}

bool TQelDBGridModel::Active() const {
    return link_->Active();
}

TQelColumn* TQelDBGridModel::Column(int index) const {
    return index >= 0 && index < int(columns_.size()) ? columns_[size_t(index)].get() : nullptr;
}

// A null field gives -1; without that test it would match a column that has no field.
int TQelDBGridModel::ColumnOfField(const TField* field) const {
    for (size_t i = 0; i < columns_.size(); ++i)
        if (field && columns_[i]->Field() == field)
            return int(i);
    return -1;
}

void TQelDBGridModel::MoveColumn(int from, int to) {
    const int n = int(columns_.size());
    if (from < 0 || from >= n || to < 0 || to >= n || from == to)
        return;
    // Qt wants the destination as the column to insert before, counted prior to the move. Moving 1
    // to 3 therefore announces 4, while the insert after the erase uses 3.
    beginMoveColumns(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    auto c = std::move(columns_[size_t(from)]);
    columns_.erase(columns_.begin() + from);
    columns_.insert(columns_.begin() + to, std::move(c));
    // Cached texts and backgrounds are stored by column position, which has just changed.
    cache_.clear();
    endMoveColumns();
}

void TQelDBGridModel::ColumnsChanged() {
    cache_.clear();
    if (!columns_.empty())
        emit headerDataChanged(Qt::Horizontal, 0, int(columns_.size()) - 1);
    const int n = rowCount();
    if (n > 0 && !columns_.empty())
        emit dataChanged(index(0, 0), index(n - 1, int(columns_.size()) - 1));
}

// The cached backgrounds were computed with the old fields, so a real change has to drop them.
void TQelDBGridModel::SetCamposColor(const QString& color, const QString& rojo,
                                     const QString& azul) {
    if (campoColor_ == color && campoRojo_ == rojo && campoAzul_ == azul)
        return;
    campoColor_ = color;
    campoRojo_ = rojo;
    campoAzul_ = azul;
    Invalidate();
}

void TQelDBGridModel::SetReadOnly(bool value) {
    readOnly_ = value;
}

void TQelDBGridModel::Invalidate() {
    cache_.clear();
    const int n = rowCount();
    if (n > 0 && !columns_.empty())
        emit dataChanged(index(0, 0), index(n - 1, int(columns_.size()) - 1));
}

// ---- following the dataset ----------------------------------------------------------------

void TQelDBGridModel::FinReset() {
    // Those told of the reset read the model again; rows come afterwards, not in the middle.
    anunciandoReset_ = true;
    endResetModel();
    anunciandoReset_ = false;
}

void TQelDBGridModel::ConstruirColumnas() {
    std::vector<std::unique_ptr<TQelColumn>> old;
    // Must run inside a model reset. Columns not taken over from the old list are destroyed at the
    // end, so pointers obtained from Column() may not be kept across this call. Without a dataset
    // all of them go.
    old.swap(columns_);
    TDataSet* ds = DataSet();
    if (!ds)
        return;
    // Columns of fields that are still there keep their place (the user may have reordered
    // them); new fields follow in field order.
    for (auto& o : old)
        if (TField* f = ds->FindField(o->fieldName_)) {
            // Matching is by name and the field pointer is renewed, while the column object with
            // its settings survives.
            o->field_ = f;
            o->fieldName_ = f->FieldName();
            columns_.push_back(std::move(o));
        }
    for (TField* f : ds->Fields().List()) {
        if (ColumnOfField(f) >= 0)
            continue;
        auto c = std::make_unique<TQelColumn>();
        c->field_ = f;
        c->fieldName_ = f->FieldName();
        columns_.push_back(std::move(c));
    }
}

void TQelDBGridModel::LinkActiveChanged() {
    beginResetModel();
    rows_.clear();
    scanned_ = 0;
    atEnd_ = false;
    insertAt_ = -1;
    lastCurrent_ = -1;
    cache_.clear();
    ConstruirColumnas();
    TDataSet* ds = DataSet();
    version_ = ds ? ds->RowsVersion() : 0;
    if (ds && !ds->ControlsDisabled()) {
        // Learns at most one block of the rows already fetched, then on to the cursor so that the
        // current record has a model row. With no rows fetched the limit is -1 and nothing is
        // learnt. Nothing is announced, as the reset covers it.
        Aprender(std::min(ds->FetchedRows(), kBloque) - 1, false);
        Aprender(ds->CursorRow(), false);
    }
    FinReset();
    emit ActiveChanged();
    // The reset does not place a record being inserted; this adds its row and announces the
    // current one.
    if (ds)
        Sincronizar();
}

// Only the columns are rebuilt; the learnt rows stay valid.
void TQelDBGridModel::LinkLayoutChanged() {
    beginResetModel();
    cache_.clear();
    ConstruirColumnas();
    FinReset();
    emit LayoutChanged();
    Sincronizar();
}

// Rebuilds the rows after their physical numbers changed, keeping the columns. It learns again as
// far as before, so a scrolled view does not shrink to its first block: with 300 rows scanned and
// 120 now fetched, it learns up to number 119.
void TQelDBGridModel::Reiniciar() {
    TDataSet* ds = DataSet();
    const int aprendidas = scanned_;
    beginResetModel();
    rows_.clear();
    scanned_ = 0;
    atEnd_ = false;
    insertAt_ = -1;
    lastCurrent_ = -1;
    cache_.clear();
    version_ = ds ? ds->RowsVersion() : 0;
    if (ds) {
        Aprender(std::min(aprendidas, ds->FetchedRows()) - 1, false);
        Aprender(ds->CursorRow(), false);
    }
    FinReset();
}

// Learns up to hastaFisica inclusive, but only among fetched rows; it never fetches. With 100
// scanned, 149 asked for and 130 fetched, it examines 100 to 129. Pass emitir as false inside a
// reset, where row insertions must not be announced.
void TQelDBGridModel::Aprender(int hastaFisica, bool emitir) {
    TDataSet* ds = DataSet();
    if (!ds)
        return;
    const int limite = std::min(hastaFisica, ds->FetchedRows() - 1);
    if (limite < scanned_)
        return;
    std::vector<int> nuevas;
    for (int r = scanned_; r <= limite; ++r)
        if (ds->RowShown(r))
            nuevas.push_back(r);
    // Hidden rows count as scanned too, so they are not examined again.
    scanned_ = limite + 1;
    if (nuevas.empty())
        return;
    // Rows are learnt only while no new record stands among them (see canFetchMore), so they
    // go at the end.
    const int primera = rowCount();
    if (emitir)
        beginInsertRows(QModelIndex(), primera, primera + int(nuevas.size()) - 1);
    rows_.insert(rows_.end(), nuevas.begin(), nuevas.end());
    if (emitir)
        endInsertRows();
}

void TQelDBGridModel::Sincronizar() {
    TDataSet* ds = DataSet();
    if (!ds || ds->ControlsDisabled())
        return;
    // A different version means the stored physical numbers no longer hold, so they are rebuilt
    // before any is used below.
    if (version_ != ds->RowsVersion())
        Reiniciar();
    // The model row the new record should have; -1 when there is none.
    int quiere = -1;
    if (ds->State() == dsInsert) {
        const int pos = ds->InsertPosition();
        if (insertAt_ >= 0) {
            // Keep the new record where it stands until it is posted or cancelled.
            quiere = insertAt_;
        } else if (pos < 0) {
            // A negative position means an append: all fetched rows are learnt first, so the new
            // record comes after them.
            Aprender(INT_MAX, true);
            quiere = int(rows_.size());
        } else {
            Aprender(pos, true);
            // The new record goes before the first learnt row whose number is not below pos: with
            // rows 0, 2, 5 and pos 3 it becomes model row 2, between 2 and 5.
            quiere = int(std::lower_bound(rows_.begin(), rows_.end(), pos) - rows_.begin());
        }
    } else {
        const int cur = ds->CursorRow();
        if (cur >= scanned_ && insertAt_ < 0)
            Aprender(cur, true);
    }
    // An existing new row is never moved, so only one of the two branches runs. insertAt_ has to
    // change between the begin and end calls because rowCount counts it.
    if (quiere != insertAt_) {
        if (insertAt_ >= 0) {
            beginRemoveRows(QModelIndex(), insertAt_, insertAt_);
            insertAt_ = -1;
            cache_.clear();
            endRemoveRows();
        }
        if (quiere >= 0) {
            beginInsertRows(QModelIndex(), quiere, quiere);
            insertAt_ = quiere;
            cache_.clear();
            endInsertRows();
        }
        if (insertAt_ < 0) {
            // With the extra row gone, learning is allowed again, and the cursor may stand on a
            // row not yet learnt.
            const int cur = ds->CursorRow();
            if (cur >= scanned_)
                Aprender(cur, true);
        }
    }
    const int row = CurrentRow();
    const int last = int(columns_.size()) - 1;
    // The row just left must be repainted as well as the one reached: it loses the indicator and
    // is read from the cache again, so its old entry is erased.
    for (int r : {lastCurrent_, row})
        if (r >= 0 && r < rowCount()) {
            cache_.erase(r);
            if (last >= 0)
                emit dataChanged(index(r, 0), index(r, last));
            emit headerDataChanged(Qt::Vertical, r, r);
        }
    lastCurrent_ = row;
    emit CursorChanged(row);
    emit EditingChanged();
}

// Only the current record can have changed here, so one row is refreshed and the rest of the cache
// is kept.
void TQelDBGridModel::RecordChanged() {
    TDataSet* ds = DataSet();
    if (!ds || ds->ControlsDisabled())
        return;
    const int row = CurrentRow();
    if (row < 0)
        return;
    cache_.erase(row);
    if (!columns_.empty())
        emit dataChanged(index(row, 0), index(row, int(columns_.size()) - 1));
    emit headerDataChanged(Qt::Vertical, row, row);
}

// ---- rows ----------------------------------------------------------------------------------

int TQelDBGridModel::ModelToLearnt(int row) const {
    // Rows below the new record are one further down than in rows_. With insertAt_ at 2, model
    // rows 1, 2 and 3 give 1, -1 and 2.
    if (insertAt_ < 0 || row < insertAt_)
        return row;
    return row == insertAt_ ? -1 : row - 1;
}

int TQelDBGridModel::PhysicalRow(int row) const {
    const int i = ModelToLearnt(row);
    return i >= 0 && i < int(rows_.size()) ? rows_[size_t(i)] : -1;
}

// The binary search relies on rows_ being ascending. A hidden or unlearnt row gives -1; with rows
// 0, 2, 5 and a new record at 2, physical row 5 is model row 3.
int TQelDBGridModel::RowOfPhysical(int physical) const {
    auto it = std::lower_bound(rows_.begin(), rows_.end(), physical);
    if (it == rows_.end() || *it != physical)
        return -1;
    const int i = int(it - rows_.begin());
    return insertAt_ >= 0 && i >= insertAt_ ? i + 1 : i;
}

int TQelDBGridModel::CurrentRow() const {
    if (insertAt_ >= 0)
        return insertAt_;
    TDataSet* ds = DataSet();
    return ds ? RowOfPhysical(ds->CursorRow()) : -1;
}

// Ends because a fetch that adds nothing also sets atEnd_. While a record is being inserted
// nothing is fetched, so a row beyond the learnt ones gives false.
bool TQelDBGridModel::EnsureRow(int row) {
    while (row >= rowCount() && canFetchMore(QModelIndex()))
        fetchMore(QModelIndex());
    return row >= 0 && row < rowCount();
}

void TQelDBGridModel::FetchAll() {
    while (canFetchMore(QModelIndex()))
        fetchMore(QModelIndex());
}

bool TQelDBGridModel::HayFilasAnteriores() const {
    TDataSet* ds = DataSet();
    return ds && ds->HasEarlierRows();
}

// Returns how many shown rows were put on top. 0 means rows arrived but all are hidden, so asking
// again can still help; -1 means none could be had now.
int TQelDBGridModel::AprenderAnteriores(int count) {
    TDataSet* ds = DataSet();
    if (!ds || insertAt_ >= 0 || ds->ControlsDisabled() || anunciandoReset_ ||
        !ds->HasEarlierRows())
        return -1;
    // The shift below is only right for up-to-date numbers.
    if (version_ != ds->RowsVersion())
        Reiniciar();
    const int antes = ds->FetchEarlierRows(count);
    if (antes <= 0)
        return -1;
    // The rows learnt so far move down by the rows placed above them.
    std::vector<int> nuevas;
    for (int r = 0; r < antes; ++r)
        if (ds->RowShown(r))
            nuevas.push_back(r);
    const int n = int(nuevas.size());
    // With rows 0 and 2 learnt and 3 placed above, they become 3 and 5; if 0 and 1 of the new ones
    // are shown, rows_ ends as 0, 1, 3, 5. Taking over the version keeps Sincronizar from
    // resetting the model for this change.
    const auto mover = [&] {
        for (int& r : rows_)
            r += antes;
        scanned_ += antes;
        version_ = ds->RowsVersion();
        cache_.clear();
        if (lastCurrent_ >= 0)
            lastCurrent_ += n;
    };
    // Qt does not accept an empty insertion range, but the numbers must shift all the same.
    if (n == 0) {
        mover();
        return 0;
    }
    beginInsertRows(QModelIndex(), 0, n - 1);
    mover();
    rows_.insert(rows_.begin(), nuevas.begin(), nuevas.end());
    endInsertRows();
    return n;
}

// Decides whether a cell is read through the cursor and whether setData accepts it. During an
// insert only the new row qualifies, wherever the cursor is.
bool TQelDBGridModel::EsFilaActual(int row) const {
    if (insertAt_ >= 0)
        return row == insertAt_;
    TDataSet* ds = DataSet();
    return ds && PhysicalRow(row) == ds->CursorRow();
}

// Nothing is fetched during an insert, because learnt rows are appended at the end and the new
// record may stand there. The answer stays true until a fetch has returned no rows, so one last
// call may add nothing.
bool TQelDBGridModel::canFetchMore(const QModelIndex& parent) const {
    TDataSet* ds = DataSet();
    if (parent.isValid() || !ds || insertAt_ >= 0 || ds->ControlsDisabled() || anunciandoReset_)
        return false;
    return scanned_ < ds->FetchedRows() || !atEnd_;
}

void TQelDBGridModel::fetchMore(const QModelIndex& parent) {
    TDataSet* ds = DataSet();
    if (!canFetchMore(parent))
        return;
    std::vector<int> nuevas;
    // The block counts shown rows only, so hidden ones make the loop scan further. Each request
    // asks just for what is lacking.
    while (int(nuevas.size()) < kBloque) {
        if (scanned_ >= ds->FetchedRows()) {
            if (atEnd_ || ds->FetchRows(kBloque - int(nuevas.size())) == 0) {
                atEnd_ = true;
                break;
            }
        }
        if (ds->RowShown(scanned_))
            nuevas.push_back(scanned_);
        ++scanned_;
    }
    if (nuevas.empty())
        return;
    const int primera = int(rows_.size());
    beginInsertRows(QModelIndex(), primera, primera + int(nuevas.size()) - 1);
    rows_.insert(rows_.end(), nuevas.begin(), nuevas.end());
    endInsertRows();
}

// ---- reading -------------------------------------------------------------------------------

QString TQelDBGridModel::TextoCelda(const TQelColumn& c) const {
    TField* f = c.Field();
    if (!f)
        return {};
    // A check box compares its text with ValueChecked and ValueUnchecked, so it needs the raw
    // value, not the formatted one.
    if (c.ButtonStyle == cbsCheckboxColumn)
        return f->AsString();
    return f->DisplayText();
}

// The dataset must already stand on the wanted row; Fila sees to that.
void TQelDBGridModel::LeerFila(FilaCache& fila) const {
    TDataSet* ds = DataSet();
    const size_t n = columns_.size();
    fila.Textos.assign(n, QString());
    fila.Fondos.assign(n, QColor());
    const QColor fondo = ColorDeFila(ds, campoColor_, campoRojo_, campoAzul_);
    for (size_t i = 0; i < n; ++i) {
        const TQelColumn& c = *columns_[i];
        // Each cell has its own try, so a value that cannot be read empties that cell and not the
        // row.
        try {
            fila.Textos[i] = TextoCelda(c);
        } catch (const std::exception&) {
            fila.Textos[i].clear();
        }
        // The row colour is the starting value; the handler receives this cell's entry and may
        // replace it.
        fila.Fondos[i] = fondo;
        if (OnGetCellProps && c.Field())
            OnGetCellProps(c.Field(), fila.Fondos[i]);
    }
}

// The pointer holds only until the cache is next changed, so use it before asking for another row.
// The new record and rows outside the fetched range give null.
const TQelDBGridModel::FilaCache* TQelDBGridModel::Fila(int row) const {
    auto it = cache_.find(row);
    if (it != cache_.end())
        return &it->second;
    TDataSet* ds = DataSet();
    const int fisica = PhysicalRow(row);
    if (!ds || fisica < 0 || fisica >= ds->FetchedRows())
        return nullptr;
    // Clearing has to come before the new entry is made, or the reference to it would dangle.
    if (cache_.size() >= kCacheFilas)
        cache_.clear();
    FilaCache& fila = cache_[row];
    // Keeps the dataset on the physical row for as long as LeerFila reads, so it must stay in
    // scope until then.
    TDataSet::TRowRead lectura(*ds, fisica);
    LeerFila(fila);
    return &fila;
}

int TQelDBGridModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return int(rows_.size()) + (insertAt_ >= 0 ? 1 : 0);
}

int TQelDBGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant TQelDBGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const TQelColumn& c = *columns_[size_t(index.column())];
    // Alignment needs no record, so it is answered even while the dataset's controls are disabled.
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Alineacion(c.Field()));
    const bool imagenes = !c.ImageList.isEmpty();
    // Roles without an answer leave here, before any record is read.
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::CheckStateRole &&
        role != Qt::BackgroundRole && !(role == Qt::DecorationRole && imagenes))
        return {};
    TDataSet* ds = DataSet();
    if (!ds || ds->ControlsDisabled() || !c.Field())
        return {};
    const bool check = c.ButtonStyle == cbsCheckboxColumn;
    if (role == Qt::CheckStateRole && !check)
        return {};
    QString texto;
    QColor fondo;
    if (EsFilaActual(index.row())) {
        // The current record reads through the cursor: the edit buffer while editing.
        try {
            // Editors get the field's editable text, which can differ from the formatted text on
            // display.
            texto = role == Qt::EditRole && !check ? c.Field()->Text() : TextoCelda(c);
        } catch (const std::exception&) {
            texto.clear();
        }
        if (role == Qt::BackgroundRole) {
            fondo = ColorDeFila(ds, campoColor_, campoRojo_, campoAzul_);
            if (OnGetCellProps)
                OnGetCellProps(c.Field(), fondo);
        }
    } else {
        const FilaCache* fila = Fila(index.row());
        if (!fila)
            return {};
        if (role == Qt::EditRole && !check) {
            // The cache holds display texts only, so the edit text of another row is read from the
            // dataset each time.
            TDataSet::TRowRead lectura(*ds, PhysicalRow(index.row()));
            texto = c.Field()->Text();
        } else {
            texto = fila->Textos[size_t(index.column())];
        }
        fondo = fila->Fondos[size_t(index.column())];
    }
    switch (role) {
    case Qt::BackgroundRole:
        // The mark wins over row and cell colours; CeldaTexto applies the same order and colour
        // and must be kept in step.
        if (FilaMarcada && FilaMarcada(index.row()))
            return QVariant(QColor(0xB4, 0xD2, 0xF0));
        return fondo.isValid() ? QVariant(fondo) : QVariant();
    case Qt::CheckStateRole:
        if (texto == c.ValueChecked)
            return Qt::Checked;
        if (texto == c.ValueUnchecked)
            return Qt::Unchecked;
        // A value that is neither of the two, such as an empty one, shows as undecided.
        return Qt::PartiallyChecked;
    case Qt::DecorationRole: {
        const QImage imagen = c.ImagenDe(texto);
        return imagen.isNull() ? QVariant() : QVariant(imagen);
    }
    case Qt::DisplayRole:
        // In an image column the text only selects the picture and is not shown.
        if (imagenes)
            return {};
        [[fallthrough]];
    default:
        return check ? QVariant() : QVariant(texto);
    }
}

// Answers text, background and alignment with a single cache lookup, for plain cells that are not
// on the current record. On false the outputs are untouched and the caller has to use data()
// instead.
bool TQelDBGridModel::CeldaTexto(const QModelIndex& index, QString& texto, QColor& fondo,
                                 Qt::Alignment& alineacion) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return false;
    const TQelColumn& c = *columns_[size_t(index.column())];
    TDataSet* ds = DataSet();
    if (!ds || ds->ControlsDisabled() || !c.Field() || c.ButtonStyle == cbsCheckboxColumn ||
        !c.ImageList.isEmpty())
        return false;
    if (EsFilaActual(index.row()))
        return false; // read through the cursor by data()
    const FilaCache* fila = Fila(index.row());
    if (!fila)
        return false;
    alineacion = Alineacion(c.Field());
    texto = fila->Textos[size_t(index.column())];
    fondo = fila->Fondos[size_t(index.column())];
    if (FilaMarcada && FilaMarcada(index.row()))
        fondo = QColor(0xB4, 0xD2, 0xF0);
    return true;
}

bool TQelDBGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only the current record can be written, since field writes go to the record under the
    // cursor. No dataChanged is emitted here; RecordChanged does that when the link reports the
    // change.
    if (!index.isValid() || !EsFilaActual(index.row()) || readOnly_)
        return false;
    TQelColumn* c = Column(index.column());
    TDataSet* ds = DataSet();
    TField* f = c ? c->Field() : nullptr;
    if (!f || !ds || c->ReadOnly || !f->CanModify())
        return false;
    if (role == Qt::CheckStateRole && c->ButtonStyle == cbsCheckboxColumn) {
        if (!EnEdicion(ds))
            ds->Edit();
        // Anything other than fully checked is stored as ValueUnchecked.
        const bool marcado = value.toInt() == Qt::Checked;
        f->SetAsString(marcado ? c->ValueChecked : c->ValueUnchecked);
        return true;
    }
    if (role != Qt::EditRole)
        return false;
    const QString texto = value.toString();
    if (!EnEdicion(ds)) {
        // Leaving an editor with its text unchanged must not put the record into edit state. Once
        // it is being edited, the text is written even if equal.
        if (texto == f->Text())
            return true;
        ds->Edit();
    }
    f->SetText(texto);
    return true;
}

QVariant TQelDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal) {
        const TQelColumn* c = Column(section);
        if (!c)
            return {};
        if (role == Qt::DisplayRole)
            return c->Caption();
        if (role == Qt::ToolTipRole && c->Title.ShowHint && !c->Title.Hint.isEmpty())
            return c->Title.Hint;
        return {};
    }
    // Only the current row has an indicator; the other row headers stay empty.
    if (role != Qt::DisplayRole || section != CurrentRow())
        return {};
    // The row indicator: the current record, being edited, being inserted.
    TDataSet* ds = DataSet();
    if (!ds)
        return {};
    if (ds->State() == dsInsert)
        return QStringLiteral("*");
    if (ds->State() == dsEdit)
        return QStringLiteral("I");
    return QStringLiteral("\u25B6");
}

Qt::ItemFlags TQelDBGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const TQelColumn* c = Column(index.column());
    TDataSet* ds = DataSet();
    // Column, field, dataset and model must all allow changes. The row is not considered, so cells
    // of other records are flagged editable too, and setData turns those down.
    const bool editable = !readOnly_ && c && c->Field() && !c->ReadOnly &&
                          c->Field()->CanModify() && ds && ds->CanModify();
    if (!editable)
        return f;
    // Check box columns are not marked editable, so views open no editor on them; they change
    // through the check state.
    if (c->ButtonStyle == cbsCheckboxColumn)
        return f | Qt::ItemIsUserCheckable;
    return f | Qt::ItemIsEditable;
}
