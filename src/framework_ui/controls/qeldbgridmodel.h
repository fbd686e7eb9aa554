#pragma once
// The item model behind TQelDBGrid, and the grid's columns.
//
// The model shows the rows of its data source's dataset by number. It learns rows lazily, as
// the view scrolls: canFetchMore/fetchMore fetch the dataset's rows in blocks of
// TQelDBGridModel::kBloque and append the shown ones (AprenderAnteriores puts the rows a dataset
// opened on a value reads before its first one at the top); data() reads a row through the
// dataset's row reader and never fetches, never moves the dataset's cursor and reads nothing while
// the dataset's controls are disabled. The dataset's notifications keep the model in step: the
// current record (and the new record while inserting, a row of its own) follows the cursor, and
// whenever the dataset's rows may have changed (post, delete, refresh, filters) the model starts
// again from the rows it had learnt.
//
// Columns match the dataset's fields by position: one column per field, hidden when the field
// is; a column keeps its settings (width, button style, title) while its field's name stays.

#include "platform/db/datasource.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class TField;
class TQelDBGridModel;

// How a column edits its cell.
enum TColumnButtonStyle {
    cbsAuto,           // text (date fields: the date editor)
    cbsEllipsis,       // text with a lookup button
    cbsNone,           // text, no button
    cbsPickList,       // a list to pick from
    cbsCheckboxColumn, // a check box (ValueChecked / ValueUnchecked)
    cbsButton,         // a button
    cbsButtonColumn,   // a button over the whole cell
};

struct TQelColumnTitle {
    QString Caption; // empty: the field's display label
    QString Hint;
    bool ShowHint = false;
};

class TQelColumn {
public:
    TField* Field() const { return field_.data(); }
    const QString& FieldName() const { return fieldName_; }
    bool Visible = true;
    // Pixels; -1: from the field's display width.
    int Width = -1;
    TColumnButtonStyle ButtonStyle = cbsAuto;
    QString ValueChecked = QStringLiteral("1");
    QString ValueUnchecked = QStringLiteral("0");
    QStringList PickList;
    bool ReadOnly = false;
    TQelColumnTitle Title;
    // Pictures in place of the text: a cell shows the picture at the position of its text in
    // KeyList, or nothing when the text is not there. An empty ImageList shows the text.
    QList<QImage> ImageList;
    QStringList KeyList;
    // The caption shown: the title's, else the field's display label.
    QString Caption() const;
    // The picture of a cell's text; null without one.
    QImage ImagenDe(const QString& texto) const;

private:
    friend class TQelDBGridModel;
    QPointer<TField> field_;
    QString fieldName_;
};

// The row colour of a data row (see the grid): the colour column's value as a colour name
// ("clRed") or a number (0x00BBGGRR); the blue column's "S" gives light blue, the red column's
// "S" light red, red over blue. Invalid: the normal colour. Reads the current read context.
QColor ColorDeFila(TDataSet* ds, const QString& campoColor, const QString& campoRojo,
                   const QString& campoAzul);
// A colour text: a name of the classic palette (clRed, clBtnFace, ...) or an integer, decimal or
// "$" hexadecimal, blue in the high byte. False for other texts.
bool ColorDeTexto(const QString& texto, QColor& color);

class TQelDBGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Rows fetched and learnt per fetchMore.
    static constexpr int kBloque = 128;

    explicit TQelDBGridModel(QObject* parent = nullptr);
    ~TQelDBGridModel() override;

    TDataLink* DataLink() const;
    TDataSource* DataSource() const;
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const;
    bool Active() const;

    // ---- columns ----
    int ColumnCount() const { return int(columns_.size()); }
    TQelColumn* Column(int index) const;
    int ColumnOfField(const TField* field) const;
    // Moves a column to another position (the column dialog).
    void MoveColumn(int from, int to);
    // Tells the view that column settings changed (captions, styles).
    void ColumnsChanged();

    // ---- rows ----
    // The model row of the dataset's current record (the new record while inserting); -1 none.
    int CurrentRow() const;
    // The model row of the new record while inserting, else -1.
    int InsertRow() const { return insertAt_; }
    // The physical row of a model row; -1 for the new record and rows out of range.
    int PhysicalRow(int row) const;
    // The model row showing a physical row; -1 when it is not learnt (or not shown).
    int RowOfPhysical(int physical) const;
    // Rows learnt so far (the new record not counted).
    int LearntRows() const { return int(rows_.size()); }
    // Learns rows until `row` exists or the dataset ends; false when it does not exist.
    bool EnsureRow(int row);
    // Learns every row.
    void FetchAll();
    // Rows before the first one the dataset has not read yet (a dataset opened on a value, see
    // TDataSet::HasEarlierRows).
    bool HayFilasAnteriores() const;
    // Has the dataset read at least `count` of them and learns them at the top: every model row
    // moves down by the answer, the rows shown among them; -1 when none could be read (none
    // left, a new record in the grid or the controls disabled).
    int AprenderAnteriores(int count);

    // ---- colours ----
    void SetCamposColor(const QString& color, const QString& rojo, const QString& azul);
    // May change a cell's background (field, background); runs with the row's values readable.
    std::function<void(TField* field, QColor& background)> OnGetCellProps;
    // Rows marked by the grid's multiple selection (view row number); they show highlighted.
    std::function<bool(int row)> FilaMarcada;
    // Check-box columns and cell editability depend on it.
    void SetReadOnly(bool value);

    // Forgets cached values (colours or columns changed from outside).
    void Invalidate();

    // What a text cell shows, as data() gives it for the display, background and alignment roles
    // (background invalid: the normal colour), without wrapping each value; false for a
    // check-box column and a cell with nothing to read.
    bool CeldaTexto(const QModelIndex& index, QString& texto, QColor& fondo,
                    Qt::Alignment& alineacion) const;

    // ---- QAbstractItemModel ----
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

signals:
    // The dataset's current record is now at `row` (model row, -1 none).
    void CursorChanged(int row);
    // The link became active or inactive (columns were built again).
    void ActiveChanged();
    void EditingChanged();
    // The dataset asks controls to write their pending edits.
    void UpdateDataRequested();
    // The fields were made again (columns built again).
    void LayoutChanged();

private:
    class Link;
    friend class Link;
    struct FilaCache {
        std::vector<QString> Textos;
        std::vector<QColor> Fondos;
    };

    void LinkActiveChanged();
    void LinkLayoutChanged();
    void Sincronizar();
    void RecordChanged();
    void Reiniciar();
    void FinReset();
    void ConstruirColumnas();
    void Aprender(int hastaFisica, bool emitir);
    int ModelToLearnt(int row) const;
    const FilaCache* Fila(int row) const;
    void LeerFila(FilaCache& fila) const;
    QString TextoCelda(const TQelColumn& c) const;
    bool EsFilaActual(int row) const;

    std::unique_ptr<Link> link_;
    std::vector<std::unique_ptr<TQelColumn>> columns_;
    std::vector<int> rows_; // physical rows shown, ascending
    int scanned_ = 0;       // physical rows examined
    bool atEnd_ = false;    // the dataset has no more rows to fetch
    int insertAt_ = -1;
    quint64 version_ = 0;
    int lastCurrent_ = -1;
    bool readOnly_ = false;
    bool anunciandoReset_ = false;
    QString campoColor_, campoRojo_, campoAzul_;
    // Values of the rows read lately, by model row; dropped whole when it grows past its size
    // and whenever the rows or columns change.
    mutable std::unordered_map<int, FilaCache> cache_;
};
