/*
 * Gives the grid three helper widgets that gather what the user types or arranges, while the
 * filtering, searching and column moving are left to the grid. The filter row keeps one text
 * editor per grid column, matched by position, and signals each typed change; its owner has to
 * build it, then place it again whenever the columns move or scroll. The search dialog passes its
 * settings straight to the grid's own search and shows whether it succeeded. The column dialog
 * works on a copy of the order and visibility and hands both back in one call when accepted.
 */
#include "framework_ui/controls/qeldbgriddialogs.h"

#include "framework_ui/controls/qeldbgrid.h"
#include "platform/db/fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

// ---- quick-filter row ------------------------------------------------------------------------

TQelFiltroRapido::TQelFiltroRapido(TQelDBGrid* grid) : QWidget(grid), grid_(grid) {
    setObjectName(QStringLiteral("FiltroRapido"));
    setAutoFillBackground(true);
}

// Colocar keeps one pixel free above and below, so a font 16 high gives a row of 26 with editors
// of 24.
int TQelFiltroRapido::Alto() const {
    return fontMetrics().height() + 10;
}

// Editors are added and removed only at the end, so a text stays with its column position, not
// with a particular field.
void TQelFiltroRapido::Construir(int columnas) {
    while (editores_.size() > columnas)
        delete editores_.takeLast();
    while (editores_.size() < columnas) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QStringLiteral("Filtro%1").arg(editores_.size()));
        e->setClearButtonEnabled(true);
        connect(e, &QLineEdit::textChanged, this, &TQelFiltroRapido::Cambiado);
        editores_ << e;
    }
}

// Signals are blocked while clearing, so Cambiado is not emitted; a caller that wants the rows
// filtered again must see to it.
void TQelFiltroRapido::Limpiar() {
    for (QLineEdit* e : editores_) {
        const QSignalBlocker bloqueo(e);
        e->clear();
    }
}

// The positions are those of the grid's viewport at this moment, so they go stale after a scroll,
// a resize or a column move.
void TQelFiltroRapido::Colocar() {
    for (int i = 0; i < editores_.size(); ++i) {
        QLineEdit* e = editores_[i];
        // The model can have fewer columns than there are editors until Construir runs again; the
        // surplus ones are hidden.
        if (grid_->isColumnHidden(i) || i >= grid_->Model()->columnCount()) {
            e->hide();
            continue;
        }
        e->setGeometry(grid_->columnViewportPosition(i), 1, grid_->columnWidth(i), height() - 2);
        e->show();
    }
}

// ---- search ----------------------------------------------------------------------------------

TDlgBuscarRejilla::TDlgBuscarRejilla(TQelDBGrid* grid) : QDialog(grid), grid_(grid) {
    setObjectName(QStringLiteral("DlgBuscarRejilla"));
    setWindowTitle(QStringLiteral("Buscar en la rejilla"));
    texto_ = new QLineEdit(this);
    columna_ = new QComboBox(this);
    // Hidden columns are skipped, so a combo position is not a column index; the index travels as
    // item data. With column 1 of 0, 1 and 2 hidden, the second entry carries 2.
    for (int i = 0; i < grid->ColumnCount(); ++i)
        if (!grid->isColumnHidden(i))
            columna_->addItem(grid->Column(i)->Caption(), i);
    // A hidden selected column is not in the list; the combo then stays on its first entry.
    const int sel = columna_->findData(grid->SelectedIndex());
    if (sel >= 0)
        columna_->setCurrentIndex(sel);
    parcial_ = new QCheckBox(QStringLiteral("En cualquier parte del texto"), this);
    parcial_->setChecked(true);
    estado_ = new QLabel(this);
    auto* buscar = new QPushButton(QStringLiteral("&Buscar"), this);
    auto* siguiente = new QPushButton(QStringLiteral("&Siguiente"), this);
    auto* cerrar = new QPushButton(QStringLiteral("&Cerrar"), this);
    buscar->setDefault(true);
    connect(buscar, &QPushButton::clicked, this, [this] { Buscar(true); });
    connect(siguiente, &QPushButton::clicked, this, [this] { Buscar(false); });
    connect(cerrar, &QPushButton::clicked, this, &QDialog::reject);
    auto* g = new QGridLayout(this);
    g->addWidget(new QLabel(QStringLiteral("Texto:"), this), 0, 0);
    g->addWidget(texto_, 0, 1, 1, 3);
    g->addWidget(new QLabel(QStringLiteral("Columna:"), this), 1, 0);
    g->addWidget(columna_, 1, 1, 1, 3);
    g->addWidget(parcial_, 2, 1, 1, 3);
    g->addWidget(estado_, 3, 0, 1, 4);
    g->addWidget(buscar, 4, 1);
    g->addWidget(siguiente, 4, 2);
    g->addWidget(cerrar, 4, 3);
}

// With no column in the combo, the empty item data converts to 0 and column 0 is searched.
bool TDlgBuscarRejilla::Buscar(bool desdeInicio) {
    const bool encontrado = grid_->Buscar(columna_->currentData().toInt(), texto_->text(),
                                          parcial_->isChecked(), desdeInicio);
    estado_->setText(encontrado ? QString() : QStringLiteral("No encontrado"));
    return encontrado;
}

// ---- columns ---------------------------------------------------------------------------------

TDlgColumnasRejilla::TDlgColumnasRejilla(TQelDBGrid* grid) : QDialog(grid), grid_(grid) {
    setObjectName(QStringLiteral("DlgColumnasRejilla"));
    setWindowTitle(QStringLiteral("Reordenar y ocultar columnas"));
    lista_ = new QListWidget(this);
    lista_->setDragDropMode(QAbstractItemView::InternalMove);
    for (int i = 0; i < grid->ColumnCount(); ++i) {
        TQelColumn* c = grid->Column(i);
        // Fields hidden by the program are not the user's to show.
        if (!c->Field() || !c->Field()->Visible())
            continue;
        auto* item = new QListWidgetItem(c->Caption(), lista_);
        // The index the column has now stays with its item through drags and moves; Aplicar
        // reports the new order with it.
        item->setData(Qt::UserRole, i);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // A column of width 0 counts as hidden, even when its Visible is set.
        item->setCheckState(c->Visible && c->Width != 0 ? Qt::Checked : Qt::Unchecked);
    }
    auto* subir = new QPushButton(QStringLiteral("S&ubir"), this);
    auto* bajar = new QPushButton(QStringLiteral("&Bajar"), this);
    connect(subir, &QPushButton::clicked, this, &TDlgColumnasRejilla::Subir);
    connect(bajar, &QPushButton::clicked, this, &TDlgColumnasRejilla::Bajar);
    auto* botones = new QDialogButtonBox(this);
    botones->addButton(QStringLiteral("Acep&tar"), QDialogButtonBox::AcceptRole);
    botones->addButton(QStringLiteral("Cance&lar"), QDialogButtonBox::RejectRole);
    // The grid is changed before the dialog closes, so the new layout is in place when accepted is
    // signalled.
    connect(botones, &QDialogButtonBox::accepted, this, [this] {
        Aplicar();
        accept();
    });
    connect(botones, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* lado = new QVBoxLayout;
    lado->addWidget(subir);
    lado->addWidget(bajar);
    lado->addStretch();
    auto* arriba = new QHBoxLayout;
    arriba->addWidget(lista_);
    arriba->addLayout(lado);
    auto* todo = new QVBoxLayout(this);
    todo->addLayout(arriba);
    todo->addWidget(botones);
}

// Row -1 (nothing selected) and row 0 have nowhere to go. The moved item is selected again so that
// repeated clicks keep moving it.
void TDlgColumnasRejilla::Subir() {
    const int r = lista_->currentRow();
    if (r <= 0)
        return;
    lista_->insertItem(r - 1, lista_->takeItem(r));
    lista_->setCurrentRow(r - 1);
}

void TDlgColumnasRejilla::Bajar() {
    const int r = lista_->currentRow();
    if (r < 0 || r >= lista_->count() - 1)
        return;
    // Taking the item out first shifts the ones below up by one, so r + 1 lands just past the old
    // neighbour: moving B in A, B, C, D leaves A, C, D and then A, C, B, D.
    lista_->insertItem(r + 1, lista_->takeItem(r));
    lista_->setCurrentRow(r + 1);
}

// Both lists run in parallel, one entry per listed column; columns left out by the constructor are
// not in them. The indexes date from the constructor, so the grid's columns must not have moved
// since.
void TDlgColumnasRejilla::Aplicar() {
    QList<int> orden;
    QList<bool> visibles;
    for (int i = 0; i < lista_->count(); ++i) {
        orden << lista_->item(i)->data(Qt::UserRole).toInt();
        visibles << (lista_->item(i)->checkState() == Qt::Checked);
    }
    grid_->OrdenarColumnas(orden, visibles);
}
