#include "framework_ui/controls/qeldbgriddelegates.h"

#include "framework_ui/controls/qeldbgrid.h"
#include "platform/db/fields.h"
#include "platform/rtl/dateutils.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include <array>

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

// The styles whose item cells are the common style's: background brush, then the text in the
// text colour, inset by the focus frame's margin and one pixel.
bool EstiloComun(const QStyle* style, const QWidget* widget) {
    if (!style || !qApp->styleSheet().isEmpty() || (widget && !widget->styleSheet().isEmpty()))
        return false;
    const QString nombre = style->name();
    return nombre.compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0 ||
           nombre.compare(QLatin1String("windows"), Qt::CaseInsensitive) == 0;
}

// Draws a cell of plain text as the common style does (see TQelDBGridDelegate::paint); false
// when the cell needs the style's own drawing.
bool PintarTextoSimple(QPainter* painter, const QStyleOptionViewItem& option,
                       const QModelIndex& index) {
    constexpr QStyle::State kEspeciales =
        QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_Editing;
    if ((option.state & kEspeciales) || option.direction != Qt::LeftToRight ||
        (option.features & QStyleOptionViewItem::WrapText) || !index.isValid())
        return false;
    const QWidget* widget = option.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    if (!EstiloComun(style, widget))
        return false;
    std::array<QModelRoleData, 7> roles = {
        QModelRoleData(Qt::DisplayRole),       QModelRoleData(Qt::BackgroundRole),
        QModelRoleData(Qt::TextAlignmentRole), QModelRoleData(Qt::DecorationRole),
        QModelRoleData(Qt::CheckStateRole),    QModelRoleData(Qt::FontRole),
        QModelRoleData(Qt::ForegroundRole)};
    index.multiData(roles);
    for (size_t i = 3; i < roles.size(); ++i)
        if (roles[i].data().isValid())
            return false;
    const QVariant& display = roles[0].data();
    if (display.isValid() && display.userType() != QMetaType::QString)
        return false;
    const QString texto = display.toString();
    for (const QChar c : texto)
        if (c.unicode() < 0x20 || c == QChar::LineSeparator || c.isHighSurrogate() ||
            c.direction() == QChar::DirR || c.direction() == QChar::DirAL)
            return false;

    QTextLayout layout;
    qreal anchoTexto = 0, altoTexto = 0;
    QRect textRect;
    Qt::Alignment alineacion = option.displayAlignment;
    if (roles[2].data().isValid())
        alineacion = Qt::Alignment(roles[2].data().toInt());
    if (!texto.isEmpty()) {
        const int margen = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        textRect = option.rect.adjusted(margen, 0, -margen, 0);
        // Aligned across the cell by the line itself, down it by the position it is drawn at.
        QTextOption opciones;
        opciones.setWrapMode(QTextOption::ManualWrap);
        opciones.setTextDirection(option.direction);
        opciones.setAlignment(QStyle::visualAlignment(option.direction, alineacion));
        layout.setTextOption(opciones);
        layout.setFont(option.font);
        layout.setText(texto);
        layout.beginLayout();
        QTextLine linea = layout.createLine();
        if (linea.isValid()) {
            linea.setLineWidth(textRect.width());
            linea.setPosition(QPointF(0, 0));
            anchoTexto = linea.naturalTextWidth();
            altoTexto = linea.height();
        }
        const bool otra = layout.createLine().isValid();
        layout.endLayout();
        // Text the style would elide or clip: its own drawing.
        if (!linea.isValid() || otra || anchoTexto > textRect.width() ||
            altoTexto > option.rect.height())
            return false;
    }

    const QVariant& fondo = roles[1].data();
    if (fondo.isValid()) {
        const QBrush brocha = qvariant_cast<QBrush>(fondo);
        if (brocha.style() != Qt::NoBrush) {
            const QPointF origen = painter->brushOrigin();
            painter->setBrushOrigin(option.rect.topLeft());
            painter->fillRect(option.rect, brocha);
            painter->setBrushOrigin(origen);
        }
    }
    if (texto.isEmpty())
        return true;
    QPalette::ColorGroup grupo =
        option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (grupo == QPalette::Normal && !(option.state & QStyle::State_Active))
        grupo = QPalette::Inactive;
    const QRect caja = QStyle::alignedRect(Qt::LayoutDirectionAuto, alineacion,
                                           layout.boundingRect().size().toSize(), textRect);
    const QPen pluma = painter->pen();
    painter->setPen(option.palette.color(grupo, QPalette::Text));
    layout.draw(painter, QPointF(textRect.x(), caja.top()));
    painter->setPen(pluma);
    return true;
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

void TQelDBGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    if (!PintarTextoSimple(painter, option, index))
        QStyledItemDelegate::paint(painter, option, index);
}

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
