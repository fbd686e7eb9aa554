#pragma once
// The filter dialogs of a framework data source: TDlgFiltros (MostrarFiltros), the list of the
// active filters as an editable table that replaces them when accepted, and TDlgFiltro
// (PedirFiltro), the condition of one field, or of every visible field at once, with the choice
// of ignoring upper and lower case. The dialogs never apply a filter themselves: the data source
// stores and applies the conditions.

#include "framework_ui/dialogs/dlginput.h"
#include "platform/rtl/stringlist.h"

#include <QPointer>

class QCheckBox;
class QLabel;
class QLineEdit;
class QTableWidget;

class TDlgFiltros : public TDlgBase {
    Q_OBJECT
public:
    explicit TDlgFiltros(QObject* owner = nullptr);

    // Rows as the user sees them: row 0 holds the titles, rows 1 .. RowCount() - 1 the filters.
    int RowCount() const;
    QString Celda(int col, int row) const;
    void SetCelda(int col, int row, const QString& text);
    // Gives the table at least `rows` rows (titles included).
    void SetRowCount(int rows);
    // The labels offered in column 0.
    void SetEtiquetas(const QStringList& etiquetas);
    // A label cell emptied empties its condition.
    void ListaSetEditText(int col, int row, const QString& value);

    QTableWidget* Lista;

private:
    QStringList etiquetas_;
    bool llenando_ = false;
};

class TDlgFiltro : public TDlgInput {
    Q_OBJECT
public:
    explicit TDlgFiltro(QObject* owner = nullptr);
    ~TDlgFiltro() override;

    virtual bool GetIgnorar() const;
    virtual void SetIgnorar(bool value);
    virtual void SetPuedeIgnorar(bool value);
    virtual void SetCaption(const QString& value);
    virtual QString GetCaption() const;
    virtual void SetEtiqueta(const QString& value);
    virtual QString GetEtiqueta() const;
    // The entries to return (owned by the dialog): FIELD=condition.
    virtual const TStringList& GetFiltros();
    virtual void SetCampo(const QString& value);
    virtual void SetDataSource(TQelDataSource* value);

    // "...": every visible field with its condition in a grid (once per dialog).
    void QelBitBtn2Click();
    // An entry typed into a row of the grid marks the row to be returned.
    void GridFiltrosValidateEntry(int col, int row);
    bool PuedeIgnorar() const { return puedeIgnorar_; }
    // Grid rows as the user sees them (row 0: titles).
    QString CeldaGrid(int col, int row) const;
    void SetCeldaGrid(int col, int row, const QString& text);
    int FilasGrid() const;

    QLabel* LblFiltro;
    QLineEdit* EdtFiltro;
    QCheckBox* CBIgnorar;
    TQelBitBtn* QelBitBtn1; // "&Mostrar todo", modal result 6
    TQelBitBtn* QelBitBtn2; // "..."
    TPanel* PanelCTop;
    TPanel* PanelCBottom;
    QTableWidget* GridFiltros;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void Refrescar();

    bool puedeIgnorar_ = true;
    bool ignorarAlCrear_ = false;
    TStringList filtros_;
    QPointer<TQelDataSource> dataSource_;
    QString campo_;
    bool llenando_ = false;
};

// The modal result of TDlgFiltro's "&Mostrar todo".
constexpr int mrMostrarTodo = 6;

// Shows the filters of `dataSource` in a table and, when accepted, replaces them by the rows of
// the table (each row with a label; ignore-case off).
void MostrarFiltros(TQelDataSource* dataSource);

// Asks the filter of the field `nombreCampo` of the data source's dataset (or, after "...", of
// every visible field). `resultado` receives FIELD=condition entries, whatever the answer; an
// emptied condition comes back as an entry with an empty value. Answers the dialog's modal
// result (1 accept, 2 cancel, 6 show all), 0 when no dialog was shown (no data source, dataset,
// list or such field).
int PedirFiltro(TQelDataSource* dataSource, const QString& nombreCampo, TStringList* resultado,
                bool& ignorarMayus);
