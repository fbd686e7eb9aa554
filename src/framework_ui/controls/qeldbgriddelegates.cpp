#include "framework_ui/controls/qeldbgriddelegates.h"

#include "framework_ui/controls/qeldbgrid.h"
#include "platform/db/fields.h"
#include "platform/rtl/dateutils.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

const QDateTime kFechaVacia(QDate(1899, 12, 30), QTime(0, 0));

// Keys that an open editor leaves to the grid.
bool TeclaDeLaRejilla(int key, Qt::KeyboardModifiers mods) {
    switch (key) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        return mods & Qt::ControlModifier;
    default:
        return false;
    }
}

Qt::KeyboardModifiers Modificadores(const QKeyEvent* e) {
    return e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
}

} // namespace

// ---- editors -------------------------------------------------------------------------------

TQelStringCellEditor::TQelStringCellEditor(TQelDBGrid* grid) : QLineEdit(grid), grid_(grid) {
    setObjectName(QStringLiteral("QelStringEditor"));
    setFrame(false);
    hide();
    connect(this, &QLineEdit::textEdited, this, [this] {
        if (grid_)
            grid_->EditorCambiado();
    });
}

void TQelStringCellEditor::keyPressEvent(QKeyEvent* e) {
    const Qt::KeyboardModifiers mods = Modificadores(e);
    if ((e->key() == Qt::Key_Home || e->key() == Qt::Key_End) &&
        (mods == Qt::NoModifier || mods == Qt::ControlModifier) && grid_) {
        grid_->TeclaDesdeEditor(e->key(), mods);
        return;
    }
    const QString t = e->text();
    if (grid_ && t.size() == 1 && t[0].unicode() >= 32 && !(mods & Qt::ControlModifier)) {
        QChar c = t[0];
        if (!grid_->CaracterEditor(c))
            return;
        if (c != t[0]) {
            QKeyEvent otra(e->type(), e->key(), e->modifiers(), QString(c));
            QLineEdit::keyPressEvent(&otra);
            return;
        }
    }
    QLineEdit::keyPressEvent(e);
}

TQelButtonCellEditor::TQelButtonCellEditor(TQelDBGrid* grid) : QPushButton(grid) {
    setObjectName(QStringLiteral("QelButtonEditor"));
    setText(QStringLiteral("..."));
    setFixedWidth(25);
    setFocusPolicy(Qt::NoFocus);
    hide();
    connect(this, &QPushButton::clicked, grid, &TQelDBGrid::BotonEditorPulsado);
}

TQelPickListCellEditor::TQelPickListCellEditor(TQelDBGrid* grid) : QComboBox(grid) {
    setObjectName(QStringLiteral("QelPickListEditor"));
    setEditable(true);
    setFrame(false);
    hide();
    connect(this, &QComboBox::currentTextChanged, grid, [grid, this] {
        if (hasFocus())
            grid->EditorCambiado();
    });
}

TQelCompositeCellEditor::TQelCompositeCellEditor(TQelDBGrid* grid) : QWidget(grid) {
    setObjectName(QStringLiteral("QelButtonTextEditor"));
    texto_ = new TQelStringCellEditor(grid);
    texto_->setParent(this);
    texto_->setObjectName(QStringLiteral("QelButtonTextEditorTexto"));
    texto_->show();
    boton_ = new TQelButtonCellEditor(grid);
    boton_->setParent(this);
    boton_->setObjectName(QStringLiteral("QelButtonTextEditorBoton"));
    boton_->show();
    setFocusProxy(texto_);
    hide();
}

void TQelCompositeCellEditor::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    const int b = boton_->width();
    texto_->setGeometry(0, 0, std::max(0, width() - b), height());
    boton_->setGeometry(width() - b, 0, b, height());
}

TQelRxDBGridDateEditor::TQelRxDBGridDateEditor(TQelDBGrid* grid)
    : QDateTimeEdit(grid), grid_(grid) {
    setObjectName(QStringLiteral("QelRxDbGridDateEditor"));
    setCalendarPopup(true);
    setFrame(false);
    setMinimumDateTime(kFechaVacia);
    setSpecialValueText(QStringLiteral(" "));
    SetConHora(false);
    hide();
    connect(this, &QDateTimeEdit::dateTimeChanged, this, [this] {
        if (grid_ && hasFocus())
            grid_->EditorCambiado();
    });
}

void TQelRxDBGridDateEditor::SetConHora(bool value) {
    setDisplayFormat(value ? QStringLiteral("dd/MM/yyyy HH:mm:ss") : QStringLiteral("dd/MM/yyyy"));
}

bool TQelRxDBGridDateEditor::Vacio() const {
    return dateTime() == kFechaVacia;
}

void TQelRxDBGridDateEditor::SetVacio() {
    setDateTime(kFechaVacia);
}

// ---- delegates -----------------------------------------------------------------------------

TQelDBGridDelegate::TQelDBGridDelegate(TQelDBGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

TQelColumn* TQelDBGridDelegate::Columna(const QModelIndex& index) const {
    return grid_->Column(index.column());
}

QWidget* TQelDBGridDelegate::Prestar(QWidget* editor, QWidget* parent) const {
    if (editor->parentWidget() != parent)
        editor->setParent(parent);
    return editor;
}

void TQelDBGridDelegate::destroyEditor(QWidget* editor, const QModelIndex&) const {
    // Qt hid the editor already; it stays the grid's for the next cell.
    editor->removeEventFilter(const_cast<TQelDBGridDelegate*>(this));
}

void TQelDBGridDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

bool TQelDBGridDelegate::eventFilter(QObject* object, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        if (TeclaDeLaRejilla(k->key(), Modificadores(k))) {
            grid_->TeclaDesdeEditor(k->key(), Modificadores(k));
            return true;
        }
        return false;
    }
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (grid_->OnDblClick) {
            grid_->OnDblClick(grid_);
            return true;
        }
        return false;
    }
    if (event->type() == QEvent::FocusOut) {
        // Leaving the editor for a widget of its own (the lookup button, a calendar) keeps it.
        QWidget* focus = QApplication::focusWidget();
        auto* editor = qobject_cast<QWidget*>(object);
        if (focus && editor && (editor->isAncestorOf(focus) || focus == grid_))
            return false;
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

QWidget* TQelStringDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                          const QModelIndex&) const {
    return Prestar(Grid()->StringEditor(), parent);
}

void TQelStringDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* e = qobject_cast<QLineEdit*>(editor);
    if (!e || e->isModified())
        return;
    TQelColumn* c = Columna(index);
    TField* f = c ? c->Field() : nullptr;
    const TFieldType t = f ? f->DataType() : ftUnknown;
    const bool cadena = t == ftString || t == ftFixedChar || t == ftWideString;
    e->setMaxLength(cadena && f->Size() > 0 ? f->Size() : 32767);
    e->setText(index.data(Qt::EditRole).toString());
    e->selectAll();
}

void TQelStringDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                      const QModelIndex& index) const {
    auto* e = qobject_cast<QLineEdit*>(editor);
    if (!e || !e->isModified())
        return;
    model->setData(index, e->text(), Qt::EditRole);
    e->setModified(false);
}

QWidget* TQelEllipsisDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                            const QModelIndex&) const {
    return Prestar(Grid()->CompositeEditor(), parent);
}

void TQelEllipsisDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* c = qobject_cast<TQelCompositeCellEditor*>(editor);
    if (!c || c->Texto()->isModified())
        return;
    c->Texto()->setText(index.data(Qt::EditRole).toString());
    c->Texto()->selectAll();
}

void TQelEllipsisDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                        const QModelIndex& index) const {
    auto* c = qobject_cast<TQelCompositeCellEditor*>(editor);
    if (!c || !c->Texto()->isModified())
        return;
    model->setData(index, c->Texto()->text(), Qt::EditRole);
    c->Texto()->setModified(false);
}

QWidget* TQelPickListDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                            const QModelIndex& index) const {
    auto* e = Grid()->PickListEditor();
    const QSignalBlocker bloqueo(e);
    e->clear();
    if (TQelColumn* c = Columna(index))
        e->addItems(c->PickList);
    return Prestar(e, parent);
}

void TQelPickListDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* e = qobject_cast<QComboBox*>(editor);
    if (!e)
        return;
    const QSignalBlocker bloqueo(e);
    e->setCurrentText(index.data(Qt::EditRole).toString());
    e->setProperty("qelTextoInicial", e->currentText());
}

void TQelPickListDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                        const QModelIndex& index) const {
    auto* e = qobject_cast<QComboBox*>(editor);
    if (!e || e->currentText() == e->property("qelTextoInicial").toString())
        return;
    model->setData(index, e->currentText(), Qt::EditRole);
    e->setProperty("qelTextoInicial", e->currentText());
}

QWidget* TQelDateDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                        const QModelIndex& index) const {
    auto* e = Grid()->DateEditor();
    TQelColumn* c = Columna(index);
    e->SetConHora(c && c->Field() && c->Field()->DataType() == ftDateTime);
    return Prestar(e, parent);
}

void TQelDateDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* e = qobject_cast<TQelRxDBGridDateEditor*>(editor);
    TQelColumn* c = Columna(index);
    if (!e || !c || !c->Field())
        return;
    const QSignalBlocker bloqueo(e);
    if (c->Field()->IsNull())
        e->SetVacio();
    else
        e->setDateTime(ToQDateTime(c->Field()->AsDateTime()));
    e->setProperty("qelValorInicial", e->dateTime());
}

void TQelDateDelegate::setModelData(QWidget* editor, QAbstractItemModel*,
                                    const QModelIndex& index) const {
    auto* e = qobject_cast<TQelRxDBGridDateEditor*>(editor);
    TQelColumn* c = Columna(index);
    if (!e || !c || !c->Field() || e->dateTime() == e->property("qelValorInicial").toDateTime())
        return;
    if (!Grid()->IniciarEdicion())
        return;
    if (e->Vacio())
        c->Field()->SetAsVariant(Variant::Null());
    else
        c->Field()->SetAsDateTime(FromQDateTime(e->dateTime()));
    e->setProperty("qelValorInicial", e->dateTime());
}

QWidget* TQelButtonDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                          const QModelIndex&) const {
    return Prestar(Grid()->ButtonEditor(), parent);
}

void TQelCheckBoxDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    // Background and selection as any cell, without text or the check of the default style.
    o.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    o.text.clear();
    const QWidget* w = option.widget;
    QStyle* style = w ? w->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &o, painter, w);
    QStyleOptionButton b;
    const QRect r = style->subElementRect(QStyle::SE_CheckBoxIndicator, &b, w);
    b.rect =
        QRect(option.rect.x() + (option.rect.width() - r.width()) / 2,
              option.rect.y() + (option.rect.height() - r.height()) / 2, r.width(), r.height());
    const QVariant v = index.data(Qt::CheckStateRole);
    const int estado = v.isValid() ? v.toInt() : int(Qt::Unchecked);
    b.state = QStyle::State_Enabled | (estado == Qt::Checked     ? QStyle::State_On
                                       : estado == Qt::Unchecked ? QStyle::State_Off
                                                                 : QStyle::State_NoChange);
    if (!(index.flags() & Qt::ItemIsUserCheckable))
        b.state &= ~QStyle::State_Enabled;
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &b, painter, w);
}

bool TQelCheckBoxDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                       const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
    if (!(index.flags() & Qt::ItemIsUserCheckable))
        return false;
    bool cambiar = false;
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* m = static_cast<QMouseEvent*>(event);
        cambiar = m->button() == Qt::LeftButton && option.rect.contains(m->position().toPoint());
    } else if (event->type() == QEvent::MouseButtonDblClick) {
        return true; // a double click toggles once, by its release
    } else if (event->type() == QEvent::KeyPress) {
        cambiar = static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space;
    }
    if (!cambiar)
        return false;
    const int estado = index.data(Qt::CheckStateRole).toInt();
    return model->setData(index, estado == Qt::Checked ? Qt::Unchecked : Qt::Checked,
                          Qt::CheckStateRole);
}
