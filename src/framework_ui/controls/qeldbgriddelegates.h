#pragma once
// The cell editors of TQelDBGrid, one per kind and created once per grid, and the small
// delegate of each kind that hands the grid's editor out for a cell and takes the value back.
//
// Keys that the grid decides (Escape, Enter, Tab, Up, Down, PgUp, PgDn and Ctrl with an arrow;
// Home and End in the text editor) go from an open editor to the grid's key rules; the others
// stay in the editor. The first change typed into an editor puts the record into edit state.

#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>

#include <memory>

class TQelDBGrid;
class TQelColumn;
class TMedidasFuente;

// Text editor ("QelStringEditor").
class TQelStringCellEditor : public QLineEdit {
    Q_OBJECT
public:
    explicit TQelStringCellEditor(TQelDBGrid* grid);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    QPointer<TQelDBGrid> grid_;
};

// Button editor ("QelButtonEditor"): caption "...", 25 wide.
class TQelButtonCellEditor : public QPushButton {
    Q_OBJECT
public:
    explicit TQelButtonCellEditor(TQelDBGrid* grid);
};

// Pick-list editor ("QelPickListEditor").
class TQelPickListCellEditor : public QComboBox {
    Q_OBJECT
public:
    explicit TQelPickListCellEditor(TQelDBGrid* grid);
};

// The lookup editor ("QelButtonTextEditor"): the text editor filling the cell, with the button
// editor at its right.
class TQelCompositeCellEditor : public QWidget {
    Q_OBJECT
public:
    explicit TQelCompositeCellEditor(TQelDBGrid* grid);
    TQelStringCellEditor* Texto() const { return texto_; }
    TQelButtonCellEditor* Boton() const { return boton_; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    TQelStringCellEditor* texto_;
    TQelButtonCellEditor* boton_;
};

// Date editor ("QelRxDbGridDateEditor") with a calendar; a date of 1899-12-30 stands for an
// empty value.
class TQelRxDBGridDateEditor : public QDateTimeEdit {
    Q_OBJECT
public:
    explicit TQelRxDBGridDateEditor(TQelDBGrid* grid);
    void SetConHora(bool value);
    bool Vacio() const;
    void SetVacio();

private:
    QPointer<TQelDBGrid> grid_;
};

// The shared part of the grid's delegates.
class TQelDBGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TQelDBGridDelegate(TQelDBGrid* grid);
    ~TQelDBGridDelegate() override;
    TQelDBGrid* Grid() const { return grid_; }
    // The grid's editors are the grid's: closing a cell only hides them.
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    // A cell of plain text (no icon, check, font or text colour of its own; not selected, not
    // focused, left to right, one line that fits) is drawn here as the style draws it: its
    // glyphs placed from the font's learnt measures when every character and pair of it is
    // known, else laid out once; every other cell by the style.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    // The grid's editor `editor`, placed on `parent`.
    QWidget* Prestar(QWidget* editor, QWidget* parent) const;
    TQelColumn* Columna(const QModelIndex& index) const;

private:
    TQelDBGrid* grid_;
    // What the delegate learnt of the font it draws with (see paint).
    mutable std::unique_ptr<TMedidasFuente> medidas_;
};

class TQelStringDelegate : public TQelDBGridDelegate {
    Q_OBJECT
public:
    using TQelDBGridDelegate::TQelDBGridDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
};

class TQelEllipsisDelegate : public TQelDBGridDelegate {
    Q_OBJECT
public:
    using TQelDBGridDelegate::TQelDBGridDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
};

class TQelPickListDelegate : public TQelDBGridDelegate {
    Q_OBJECT
public:
    using TQelDBGridDelegate::TQelDBGridDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
};

class TQelDateDelegate : public TQelDBGridDelegate {
    Q_OBJECT
public:
    using TQelDBGridDelegate::TQelDBGridDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
};

class TQelButtonDelegate : public TQelDBGridDelegate {
    Q_OBJECT
public:
    using TQelDBGridDelegate::TQelDBGridDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget*, const QModelIndex&) const override {}
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
};

// A check box centred in the cell; a click or the space bar toggles it.
class TQelCheckBoxDelegate : public TQelDBGridDelegate {
    Q_OBJECT
public:
    using TQelDBGridDelegate::TQelDBGridDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QWidget* createEditor(QWidget*, const QStyleOptionViewItem&,
                          const QModelIndex&) const override {
        return nullptr;
    }

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
};
