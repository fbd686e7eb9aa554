/*
 * Shows the records of a dataset in a table view whose current cell follows the dataset's cursor,
 * and writes edits back through the dataset. A key goes first to the grid's own rules and then to
 * plain cell navigation; both, like the mouse, change cell through one routine that commits the
 * open editor, saves the row being left and then moves the cursor. Cursor moves that start in the
 * dataset come back through the model and are only mirrored in the view; flags held for the length
 * of a call keep the two directions from answering each other. A refused save is thrown as an
 * exception, so every entry from Qt's event delivery has to catch it. The quick filter, search,
 * sorting, clipboard copy and the picking of a value for a related field are built on the same
 * cursor, columns and save.
 */
#include "framework_ui/controls/qeldbgrid.h"

#include "datasets/qeldatasource.h"
#include "datasets/qelibfields.h"
#include "dbutils/dictionary/qeldbdic.h"
#include "dbutils/metadata/qeldbtools.h"
#include "fbaccess/ibcustomdataset.h"
#include "framework_ui/controls/qeldbedit.h"
#include "framework_ui/controls/qeldbgriddelegates.h"
#include "framework_ui/controls/qeldbgriddialogs.h"
#include "framework_ui/controls/qelvoutilswin.h"
#include "framework_ui/dialogs/qeldlgsimpletextbox.h"
#include "framework_ui/forms/qelformbase.h"
#include "platform/db/dataset.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/guards.h"
#include "platform/ui/messages.h"
#include "platform/ui/qelapplication.h"
#include "platform/ui/uiservice.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QWheelEvent>

#include <limits>
#include <vector>

namespace {

// The grid's vertical scroll bar, repainted at every scroll step. The raster engine splits a
// fill of more than 95 pixel rows that is not a plain colour (the style's groove and handle)
// across Qt's thread pool and waits for it: for a bar a few pixels wide the hand-over costs
// far more than the fill, and on a busy machine the paint waits for the pool's threads. So the
// style draws the bar in bands of fewer rows, each clipped to its band (the same pixels). A
// band is kept and drawn again until the bar's look changes (size, state, palette, the part
// under the pointer, the ends of the range) or the handle enters, leaves or moves within it:
// over a long table most scroll steps move the handle by less than a pixel. While a mouse
// button is down on the bar Qt's own paint shows the pressed part.
class TBarraRejilla : public QScrollBar {
public:
    explicit TBarraRejilla(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

protected:
    // Must stay below the 95 rows named above, or a band's own fill would again be handed to the
    // thread pool. It is also the limit under which the bar is left to Qt, since such a bar would
    // fit in a single band.
    static constexpr int kBanda = 64;

    bool event(QEvent* e) override {
        const bool r = QScrollBar::event(e);
        switch (e->type()) {
        case QEvent::HoverEnter:
        case QEvent::HoverLeave:
        case QEvent::HoverMove: {
            // The part under the pointer, as Qt's own paint shows it.
            QStyleOptionSlider opt;
            initStyleOption(&opt);
            opt.subControls = QStyle::SC_All;
            sobre_ = style()->hitTestComplexControl(
                QStyle::CC_ScrollBar, &opt, static_cast<QHoverEvent*>(e)->position().toPoint(),
                this);
            break;
        }
        default:
            break;
        }
        return r;
    }
    // The flag goes up before the base class handles the press, so a repaint caused by that
    // handling already takes Qt's own path and shows the pressed part.
    void mousePressEvent(QMouseEvent* e) override {
        pulsada_ = true;
        QScrollBar::mousePressEvent(e);
    }
    // buttons() lists the buttons still down after this release, so letting go of one of two keeps
    // Qt's painting on. The update() is needed to replace the pressed look by the bands once the
    // last one is up.
    void mouseReleaseEvent(QMouseEvent* e) override {
        QScrollBar::mouseReleaseEvent(e);
        pulsada_ = e->buttons() != Qt::NoButton;
        update();
    }
    // Paints the bar from stored band images, drawing again just the bands that no longer match.
    // The images hold one pixel per logical unit, hence the way back to Qt's paint at another
    // device pixel ratio. The bands are dropped there, so the first paint after it starts from
    // fresh ones.
    void paintEvent(QPaintEvent* e) override {
        if (pulsada_ || orientation() != Qt::Vertical || height() <= kBanda ||
            devicePixelRatioF() != 1.0) {
            bandas_.clear();
            QScrollBar::paintEvent(e);
            return;
        }
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        opt.subControls = QStyle::SC_All;
        opt.activeSubControls = sobre_;
        // The slider's value itself is not part of the look: with it in, each scroll step would
        // discard all the bands. Its position is followed per band through the handle's rectangle
        // instead; only reaching or leaving an end of the range counts here.
        const Aspecto aspecto{opt.rect,
                              uint(opt.state),
                              uint(opt.activeSubControls),
                              opt.palette.cacheKey(),
                              style(),
                              opt.direction,
                              opt.upsideDown,
                              opt.sliderValue == opt.minimum,
                              opt.sliderValue == opt.maximum,
                              opt.minimum == opt.maximum};
        if (!(aspecto == aspecto_)) {
            aspecto_ = aspecto;
            bandas_.clear();
        }
        // The handle with a margin for what the style draws around it.
        const QRect asa =
            style()
                ->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this)
                .adjusted(-2, -2, 2, 2);
        // Rounded up: a bar 200 high gets (200 + 63) / 64 = 4 bands, the last covering 192 to 255,
        // of which the widget shows the part inside it. A change of height changes the look and
        // has emptied the list before this, so resize() never keeps bands of another size.
        bandas_.resize(size_t((height() + kBanda - 1) / kBanda));
        QPainter p(this);
        for (size_t i = 0; i < bandas_.size(); ++i) {
            const int y = int(i) * kBanda;
            const QRect franja(0, y, width(), kBanda);
            // A band outside the exposed area is left as it is, even if the handle has moved in
            // it. Its stored handle part is then out of date, and that difference makes it redraw
            // when it is next painted.
            if (!franja.intersects(e->rect()))
                continue;
            Banda& banda = bandas_[i];
            // Empty for a band the handle does not touch, so such a band compares equal step after
            // step. With the widened handle moving from 70-90 to 71-91, the band 64-127 is drawn
            // again and the other ones are reused.
            const QRect parte = asa & franja;
            if (banda.imagen.isNull() || banda.asa != parte) {
                // Each band is drawn on an image of its own size (the image's bounds clip what
                // the style draws, whatever clip the style sets).
                if (banda.imagen.isNull())
                    banda.imagen = QImage(width(), kBanda, QImage::Format_ARGB32_Premultiplied);
                // The image is reused for the new drawing; without the clearing, the handle's old
                // place would show through wherever the style paints with transparency.
                banda.imagen.fill(Qt::transparent);
                QPainter bp(&banda.imagen);
                // The style draws the whole bar in the widget's coordinates; shifting up by the
                // band's top brings its rows to the image's row 0. For the third band y is 128, so
                // row 130 of the bar lands on row 2.
                bp.translate(0, -y);
                style()->drawComplexControl(QStyle::CC_ScrollBar, &opt, &bp, this);
                banda.asa = parte;
            }
            p.drawImage(QPoint(0, y), banda.imagen);
        }
    }

private:
    // What two paints must share for the bands to be reused. Any further property of the style
    // option that changes the drawing has to be added here and in the comparison, or the bar keeps
    // showing an old image.
    struct Aspecto {
        QRect rect;
        uint estado = 0;
        uint activa = 0;
        qint64 paleta = 0;
        const QStyle* estilo = nullptr;
        Qt::LayoutDirection direccion = Qt::LeftToRight;
        bool invertida = false;
        bool alPrincipio = false;
        bool alFinal = false;
        bool vacia = false;
        bool operator==(const Aspecto& o) const {
            return rect == o.rect && estado == o.estado && activa == o.activa &&
                   paleta == o.paleta && estilo == o.estilo && direccion == o.direccion &&
                   invertida == o.invertida && alPrincipio == o.alPrincipio &&
                   alFinal == o.alFinal && vacia == o.vacia;
        }
    };
    // A null image means the band has not been drawn since the list was last emptied; the handle
    // part is meaningful only together with an image.
    struct Banda {
        QImage imagen;
        QRect asa; // the part of the handle it shows
    };
    QStyle::SubControl sobre_ = QStyle::SC_None;
    bool pulsada_ = false;
    Aspecto aspecto_;
    std::vector<Banda> bandas_;
};

// The grid's row titles (the indicator column), repainted at every scroll step. The sections
// without a text or an icon (every row but the current one) look alike for the same size and
// state: the style draws each look once on an image of the section's size, and the image is
// put in place for every section that looks so.
class TCabeceraFilas : public QHeaderView {
public:
    // As the table view makes its own.
    explicit TCabeceraFilas(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {
        setSectionsClickable(true);
        setHighlightSections(true);
    }

protected:
    // Draws a plain section from a stored image and leaves the rest to the base class: sections
    // with text or an icon, sections whose own data changes the brushes, high-density screens, and
    // painters that scale or rotate, for which a fixed image would not fit.
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        if (!rect.isValid())
            return;
        QStyleOptionHeaderV2 opt;
        initStyleOption(&opt);
        // The two brushes are read before the section's own data is applied to the option.
        // Comparing them afterwards shows whether the model gave this section colours of its own,
        // which the stored looks do not tell apart.
        const QBrush boton = opt.palette.brush(QPalette::Button);
        const QBrush ventana = opt.palette.brush(QPalette::Window);
        initStyleOptionForIndex(&opt, logicalIndex);
        if (!opt.text.isEmpty() || !opt.icon.isNull() ||
            opt.palette.brush(QPalette::Button) != boton ||
            opt.palette.brush(QPalette::Window) != ventana || devicePixelRatioF() != 1.0 ||
            painter->transform().type() > QTransform::TxTranslate) {
            QHeaderView::paintSection(painter, rect, logicalIndex);
            return;
        }
        const Aspecto aspecto{rect.size(),
                              uint(opt.state),
                              int(opt.position),
                              int(opt.selectedPosition),
                              int(opt.sortIndicator),
                              uint(opt.textAlignment),
                              int(opt.textElideMode),
                              bool(opt.isSectionDragTarget),
                              opt.palette.cacheKey(),
                              style(),
                              opt.direction};
        const QImage* imagen = nullptr;
        for (const auto& [a, i] : aspectos_)
            if (a == aspecto) {
                imagen = &i;
                break;
            }
        if (!imagen) {
            // At most 16 looks are kept, which also bounds the search above. The one drawn first
            // goes out, however recently it was used; it is simply drawn again when needed.
            if (aspectos_.size() >= 16)
                aspectos_.erase(aspectos_.begin());
            QImage nueva(rect.size(), QImage::Format_ARGB32_Premultiplied);
            nueva.fill(Qt::transparent);
            {
                // The inner block ends this painter before the image is moved into the list; an
                // image must not be moved while it is being painted on.
                QPainter p(&nueva);
                // The option keeps the section's place in the header, and the shift cancels it: a
                // section whose top-left is (0, 60) is drawn at (0, 0) of the image. That is why
                // the position is no part of the look.
                p.translate(-rect.topLeft());
                opt.rect = rect;
                style()->drawControl(QStyle::CE_Header, &opt, &p, this);
            }
            aspectos_.emplace_back(aspecto, std::move(nueva));
            // Taken after the insertion, because adding to the vector may move its elements and
            // leave an earlier pointer dangling.
            imagen = &aspectos_.back().second;
        }
        painter->drawImage(rect.topLeft(), *imagen);
    }

private:
    struct Aspecto {
        QSize size;
        uint estado = 0;
        int posicion = 0;
        int seleccion = 0;
        int orden = 0;
        uint alineacion = 0;
        int elision = 0;
        bool destino = false;
        qint64 paleta = 0;
        const QStyle* estilo = nullptr;
        Qt::LayoutDirection direccion = Qt::LeftToRight;
        bool operator==(const Aspecto& o) const {
            return size == o.size && estado == o.estado && posicion == o.posicion &&
                   seleccion == o.seleccion && orden == o.orden && alineacion == o.alineacion &&
                   elision == o.elision && destino == o.destino && paleta == o.paleta &&
                   estilo == o.estilo && direccion == o.direccion;
        }
    };
    // Mutable because paintSection is const in Qt; the list is a cache and changes nothing but the
    // cost of a paint.
    mutable std::vector<std::pair<Aspecto, QImage>> aspectos_;
};

// Finds declared properties as well as those added at run time with setProperty(). A null object
// has none, so callers may pass a missing dataset or field.
bool HasProperty(const QObject* object, const char* name) {
    return object && (object->metaObject()->indexOfProperty(name) >= 0 ||
                      object->dynamicPropertyNames().contains(QByteArray(name)));
}

bool EnEdicion(const TDataSet* ds) {
    return ds && (ds->State() == dsEdit || ds->State() == dsInsert);
}

// The selection handler a field publishes; null when it has none.
const TQelNotifyEvent* OnSeleccionOkDe(TField* field) {
    // The result points into the field, so it is valid only while the field lives. A field of
    // these types gives a pointer even when no handler is assigned; Seleccionar therefore tests
    // both the pointer and the handler behind it.
    if (auto* s = qobject_cast<TQelIBStringField*>(field))
        return &s->OnSeleccionOk;
    if (auto* m = qobject_cast<TQelIBMemoField*>(field))
        return &m->OnSeleccionOk;
    return nullptr;
}

// Field types whose text the clipboard copy takes.
bool TipoCopiable(TFieldType t) {
    // A type missing from this list, such as a memo or a blob, loses its whole column in the
    // clipboard text, title included, and not just its values.
    switch (t) {
    case ftString:
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftBytes:
    case ftVarBytes:
    case ftFixedChar:
    case ftWideString:
    case ftLargeint:
        return true;
    default:
        return false;
    }
}

// A value with a tab or a line break goes between quotes (inner quotes doubled), so that a
// spreadsheet pastes it into one cell.
QString CeldaPortapapeles(const QString& texto) {
    // Quotes alone do not cause quoting: a"b stays as it is, while a"b followed by a tab and c
    // becomes "a""b", the tab and c inside one pair of quotes. The doubling has to come before the
    // outer quotes are added, or those would be doubled too.
    if (!texto.contains(QLatin1Char('\t')) && !texto.contains(QLatin1Char('\n')) &&
        !texto.contains(QLatin1Char('\r')))
        return texto;
    QString t = texto;
    t.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + t + QLatin1Char('"');
}

// Keeps the controls bound to a dataset from following its cursor for the length of a block, and
// switches them on again on every way out, exceptions included. The dataset must not be null and
// must outlive the object.
class ControlesDesactivados {
public:
    explicit ControlesDesactivados(TDataSet* ds) : ds_(ds) { ds_->DisableControls(); }
    ~ControlesDesactivados() { ds_->EnableControls(); }
    ControlesDesactivados(const ControlesDesactivados&) = delete;
    ControlesDesactivados& operator=(const ControlesDesactivados&) = delete;

private:
    TDataSet* ds_;
};

// Raises a flag for the length of a block and puts back the value it found, not false. An inner
// use on a flag that is already up thus leaves it up until the outermost block ends.
class Bandera {
public:
    explicit Bandera(bool& b) : b_(b), old_(b) { b_ = true; }
    ~Bandera() { b_ = old_; }
    Bandera(const Bandera&) = delete;
    Bandera& operator=(const Bandera&) = delete;

private:
    bool& b_;
    bool old_;
};

} // namespace

// ---- creation ------------------------------------------------------------------------------

TQelDBGrid::TQelDBGrid(QWidget* parent) : QTableView(parent) {
    // The order here matters: the model comes first because the headers and columns depend on it,
    // and SetOptions runs last because it sets up the headers, which are in place only by then.
    model_ = new TQelDBGridModel(this);
    setModel(model_);
    // The grid's handler is looked up at each call, so it can be assigned or changed after the
    // grid was built. The wrapper adds the grid as the sender.
    model_->OnGetCellProps = [this](TField* field, QColor& fondo) {
        if (OnGetCellProps)
            OnGetCellProps(this, field, fondo);
    };
    // Marked rows are kept as bookmarks, so they stay marked when rows are renumbered. The test
    // for an empty list comes first to spare a bookmark per row while nothing is marked; a view
    // row with no physical row behind it counts as unmarked.
    model_->FilaMarcada = [this](int row) {
        TDataSet* ds = DataSet();
        if (seleccionadas_.isEmpty() || !ds)
            return false;
        const int fisica = model_->PhysicalRow(row);
        return fisica >= 0 && seleccionadas_.contains(ds->RowBookmark(fisica));
    };
    connect(model_, &TQelDBGridModel::ActiveChanged, this, &TQelDBGrid::ModeloActivo);
    connect(model_, &TQelDBGridModel::LayoutChanged, this, &TQelDBGrid::AplicarColumnas);
    connect(model_, &TQelDBGridModel::CursorChanged, this, &TQelDBGrid::CursorMovido);
    connect(model_, &TQelDBGridModel::UpdateDataRequested, this, &TQelDBGrid::GuardarEditor);

    options_ = dgEditing | dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines |
               dgTabs | dgConfirmDelete | dgCancelOnExit;
    // The tools are the program's actions; their short-cuts stay off.
    keyStrokes_ = {{QStringLiteral("FindDialog"), (Qt::CTRL | Qt::Key_F).toCombined(), false},
                   {QStringLiteral("ColumnsDialog"), (Qt::CTRL | Qt::Key_W).toCombined(), false},
                   {QStringLiteral("FilterRow"), (Qt::CTRL | Qt::Key_T).toCombined(), false},
                   {QStringLiteral("SortDialog"), (Qt::CTRL | Qt::Key_S).toCombined(), false}};

    stringEditor_ = new TQelStringCellEditor(this);
    buttonEditor_ = new TQelButtonCellEditor(this);
    pickListEditor_ = new TQelPickListCellEditor(this);
    compositeEditor_ = new TQelCompositeCellEditor(this);
    dateEditor_ = new TQelRxDBGridDateEditor(this);
    // Delegates by kind: text, lookup, pick list, date, button, check box.
    delegates_ = {new TQelStringDelegate(this),   new TQelEllipsisDelegate(this),
                  new TQelPickListDelegate(this), new TQelDateDelegate(this),
                  new TQelButtonDelegate(this),   new TQelCheckBoxDelegate(this)};
    setItemDelegate(delegates_[0]);
    setVerticalHeader(new TCabeceraFilas(this));
    // The view follows its first bar only: the new one is connected as that was.
    auto* barra = new TBarraRejilla(this);
    // The bar has to be replaced before anything connects through verticalScrollBar(), as the
    // synchronised scrolling does further down; a connection made earlier would belong to the old
    // bar.
    setVerticalScrollBar(barra);
    connect(barra, &QScrollBar::actionTriggered, this, &TQelDBGrid::verticalScrollbarAction);
    connect(barra, &QScrollBar::valueChanged, this, &TQelDBGrid::verticalScrollbarValueChanged);
    // At the top, a step up reads the rows a dataset opened on a value has before its first.
    connect(barra, &QScrollBar::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderSingleStepSub ||
            action == QAbstractSlider::SliderPageStepSub)
            SubirDesdeArriba();
    });

    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setWordWrap(false);
    // The grid lines are the grid's own (paintEvent).
    setGridStyle(Qt::NoPen);
    setToolTipDuration(10000);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    verticalHeader()->setMinimumWidth(16);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setToolTipDuration(10000);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (!(optionsRx_ & rdgAllowSortTitle))
            return;
        try {
            OrdenarPorColumna(section);
        } catch (...) {
            TQelApplication::HandleException(std::current_exception());
        }
    });
    // Keeps the width the user drags. A size of 0 is ignored, as a stored width of 0 means a
    // hidden column. The signal comes for widths set by the program too, so an automatic
    // (negative) width is replaced by the one worked out for it as soon as that changes the
    // section's size.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int section, int, int size) {
                if (TQelColumn* c = Column(section); c && !isColumnHidden(section) && size > 0)
                    c->Width = size;
            });
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int action) { PasarScroll(Qt::Vertical, action); });
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int action) { PasarScroll(Qt::Horizontal, action); });
    // Qt emits the signal outside the delivery of an event too (as a window is activated):
    // nothing may leave it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        TQelApplication::Proteger([&] {
            // An open cell editor is a child of the grid, so focus passing between the grid and
            // its editor counts as neither entering nor leaving. Only a change across the grid's
            // border calls Entrar or Salir.
            const bool antes = old && (old == this || isAncestorOf(old));
            const bool ahora = now && (now == this || isAncestorOf(now));
            if (!antes && ahora)
                Entrar();
            else if (antes && !ahora)
                Salir(now);
        });
    });
    SetOptions(options_);
}

namespace {
bool usarCheckBoxPorDefecto = false;
}

bool TQelDBGrid::UsarCheckBoxPorDefecto() {
    return usarCheckBoxPorDefecto;
}

void TQelDBGrid::SetUsarCheckBoxPorDefecto(bool value) {
    usarCheckBoxPorDefecto = value;
}

TQelDBGrid::~TQelDBGrid() {
    // The flag and the disconnection come before the rest because tearing down the children can
    // still move the focus, and Salir must not save a row from a grid that is going away. The data
    // source is released while the grid is still whole.
    destruyendo_ = true;
    disconnect(qApp, nullptr, this, nullptr);
    model_->SetDataSource(nullptr);
}

TDataSource* TQelDBGrid::GetDataSource() const {
    return model_->DataSource();
}

void TQelDBGrid::SetDataSource(TDataSource* source) {
    model_->SetDataSource(source);
}

TDataSet* TQelDBGrid::DataSet() const {
    return model_->DataSet();
}

TDataLink* TQelDBGrid::DataLink() const {
    return model_->DataLink();
}

void TQelDBGrid::SetNombreCampoRojo(const QString& name) {
    campoRojo_ = name;
    model_->SetCamposColor(campoColor_, campoRojo_, campoAzul_);
}

void TQelDBGrid::SetNombreCampoAzul(const QString& name) {
    campoAzul_ = name;
    model_->SetCamposColor(campoColor_, campoRojo_, campoAzul_);
}

void TQelDBGrid::SetNombreCampoColor(const QString& name) {
    campoColor_ = name;
    model_->SetCamposColor(campoColor_, campoRojo_, campoAzul_);
}

void TQelDBGrid::SetReadOnly(bool value) {
    readOnly_ = value;
    // The model is read-only when either the flag or a missing dgEditing says so. SetOptions works
    // out the same expression, so the two can be set in any order.
    model_->SetReadOnly(readOnly_ || !(options_ & dgEditing));
}

void TQelDBGrid::SetOptions(TDBGridOptions value) {
    options_ = value;
    model_->SetReadOnly(readOnly_ || !(options_ & dgEditing));
    horizontalHeader()->setVisible(options_ & dgTitles);
    verticalHeader()->setVisible(options_ & dgIndicator);
    setShowGrid(options_ & (dgColLines | dgRowLines));
    horizontalHeader()->setSectionResizeMode((options_ & dgColumnResize) ? QHeaderView::Interactive
                                                                         : QHeaderView::Fixed);
    setSelectionBehavior((options_ & dgRowSelect) ? QAbstractItemView::SelectRows
                                                  : QAbstractItemView::SelectItems);
    // An always shown selection keeps its colours while another control has the focus.
    QPalette pal = palette();
    // The colours come from the application's palette, not from the grid's own, which an earlier
    // call may have changed. Taking dgAlwaysShowSelection away therefore brings the normal
    // inactive colours back.
    const QPalette base = QApplication::palette(this);
    for (QPalette::ColorRole rol : {QPalette::Highlight, QPalette::HighlightedText})
        pal.setColor(
            QPalette::Inactive, rol,
            base.color((options_ & dgAlwaysShowSelection) ? QPalette::Active : QPalette::Inactive,
                       rol));
    setPalette(pal);
}

void TQelDBGrid::SetOptionsRx(TRxDBGridOptions value) {
    optionsRx_ = value;
    // Titles stay clickable without rdgAllowSortTitle; the handler connected in the constructor
    // checks the option at each click before it sorts.
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(optionsRx_ & rdgAllowSortTitle);
}

// With dgAnyButtonCanSelect on, a press of this button also makes the cell current, so the
// handler, which runs on release, finds the clicked record under the cursor. Setting an empty
// handler leaves the option as it is.
void TQelDBGrid::SetOnRBtnCellClick(TQelCellClickEvent handler) {
    onRBtnCellClick_ = std::move(handler);
    if (onRBtnCellClick_)
        options_ |= dgAnyButtonCanSelect;
}

void TQelDBGrid::SetOnMBtnCellClick(TQelCellClickEvent handler) {
    onMBtnCellClick_ = std::move(handler);
    if (onMBtnCellClick_)
        options_ |= dgAnyButtonCanSelect;
}

// ---- columns -------------------------------------------------------------------------------

bool TQelDBGrid::ColumnaVisible(int column) const {
    // A column shows only if the column and its field are both visible and its width is not 0. A
    // negative width counts as visible: it asks for an automatic width.
    const TQelColumn* c = Column(column);
    return c && c->Visible && c->Field() && c->Field()->Visible() && c->Width != 0;
}

int TQelDBGrid::PrimeraColumnaVisible() const {
    for (int i = 0; i < ColumnCount(); ++i)
        if (ColumnaVisible(i))
            return i;
    return -1;
}

int TQelDBGrid::UltimaColumnaVisible() const {
    for (int i = ColumnCount() - 1; i >= 0; --i)
        if (ColumnaVisible(i))
            return i;
    return -1;
}

// Looks from the column next to the given one, in steps of 1 or -1, and gives -1 at the edge. With
// columns 0, 1 and 2 of which 1 is hidden, going right from 0 gives 2 and going right from 2 gives
// -1.
int TQelDBGrid::ColumnaVecina(int from, int step) const {
    for (int i = from + step; i >= 0 && i < ColumnCount(); i += step)
        if (ColumnaVisible(i))
            return i;
    return -1;
}

// The current cell decides; without one, the column remembered from the last move, if it still
// exists, and then the first visible column. The result is -1 when no column is visible, so
// callers have to test it.
int TQelDBGrid::SelectedIndex() const {
    const QModelIndex i = currentIndex();
    if (i.isValid())
        return i.column();
    return columnaSel_ >= 0 && columnaSel_ < ColumnCount() ? columnaSel_ : PrimeraColumnaVisible();
}

// With a row to stand on this is a full move and passes through IrACelda, which commits the open
// editor. With no row, as in an empty dataset, the column is just remembered for the next current
// cell.
void TQelDBGrid::SetSelectedIndex(int column) {
    if (column < 0 || column >= ColumnCount())
        return;
    const QModelIndex i = currentIndex();
    const int row = i.isValid() ? i.row() : model_->CurrentRow();
    if (row >= 0)
        IrACelda(row, column);
    else
        columnaSel_ = column;
}

TField* TQelDBGrid::SelectedField() const {
    TQelColumn* c = SelectedColumn();
    return c ? c->Field() : nullptr;
}

void TQelDBGrid::AplicarColumnas() {
    // ConfigurarColumnas holds this flag down while it changes styles and widths one by one;
    // layout signals arriving meanwhile are dropped, and it calls this method itself at the end.
    if (!cambiosLayout_)
        return;
    const QFontMetrics fm(font());
    const QFontMetrics fmh(horizontalHeader()->font());
    for (int i = 0; i < ColumnCount(); ++i) {
        TQelColumn* c = Column(i);
        const bool oculta = !ColumnaVisible(i);
        setColumnHidden(i, oculta);
        TField* f = c->Field();
        QAbstractItemDelegate* d = delegates_[0];
        switch (c->ButtonStyle) {
        case cbsEllipsis:
            d = delegates_[1];
            break;
        case cbsPickList:
            d = delegates_[2];
            break;
        case cbsButton:
        case cbsButtonColumn:
            d = delegates_[4];
            break;
        case cbsCheckboxColumn:
            d = delegates_[5];
            break;
        default:
            // The field's type is looked at only for a column with no special button style, so a
            // date field that has a lookup keeps the lookup delegate and not the date one.
            if (f && (f->DataType() == ftDate || f->DataType() == ftDateTime))
                d = delegates_[3];
            break;
        }
        setItemDelegateForColumn(i, d);
        if (oculta)
            continue;
        // A negative width is worked out from the data and the title, whichever is wider, plus 12
        // pixels. For a field 10 wide, digits of 7 pixels and a title of 95: max(70, 95) + 12 =
        // 107. The field's share stops at 40 digits, so a long text does not take over the grid.
        int ancho = c->Width;
        if (ancho < 0) {
            // Digits are the widest common characters: the field's width in digits.
            const int datos =
                f ? fm.horizontalAdvance(QString(std::min(f->DisplayWidth(), 40), QLatin1Char('0')))
                  : 64;
            ancho = std::max(datos, fmh.horizontalAdvance(c->Caption())) + 12;
        }
        setColumnWidth(i, ancho);
    }
    model_->ColumnsChanged();
    SincronizarFiltro();
}

void TQelDBGrid::ModeloActivo() {
    if (model_->Active())
        ConfigurarColumnas();
    else
        AplicarColumnas();
}

void TQelDBGrid::ConfigurarColumnas() {
    // Layout work is held back during the loop below, and Fin's destructor releases it and applies
    // all the columns once. Being a destructor, it does so on an exception as well; otherwise the
    // grid would ignore every later layout change.
    cambiosLayout_ = false;
    struct Fin {
        TQelDBGrid* g;
        ~Fin() {
            g->cambiosLayout_ = true;
            g->AplicarColumnas();
        }
    } fin{this};
    TDicInterno* dic = nullptr;
    if (auto* ib = qobject_cast<TIBCustomDataSet*>(DataSet()))
        dic = ib->DicInterno();
    // Widths from the dictionary are used only when a personal dictionary exists. The loop that
    // follows merely finds out whether any field carries a warning and stops at the first; if none
    // does, the titles' hints are left alone.
    const bool personal = dic && dic->ExisteDicPersonal;
    bool advertencias = false;
    if (dic)
        for (int i = 0; i < dic->Count() && !advertencias; ++i)
            advertencias = !dic->GetCampo(i)->Advertencia.isEmpty();
    const int n = GetNumCampos();
    const QList<TField*> campos = GetCampos();
    for (int i = 0; i < n; ++i) {
        TField* f = campos.value(i);
        // Columns follow their fields, also once the user reordered them.
        TQelColumn* c = Column(model_->ColumnOfField(f));
        // The main window answers for each field: above 0 the column gets the lookup button, above
        // 1 the space bar may open the lookup as well. The second answer is kept for the whole
        // grid, not per column, and CaracterEditor reads it.
        const qint64 ojear = SendMessageToMain(UWM_TIENEOJEAR, f);
        if (ojear > 0 && c)
            c->ButtonStyle = cbsEllipsis;
        if (ojear > 1)
            ojearConEspacio_ = true;
        // A colour field is picked by its name only while none is set, so a name given by the form
        // wins, and so does the first match when both names are present.
        if (campoColor_.isEmpty() && f &&
            (f->FieldName() == QLatin1String("QEL$COLOR") ||
             f->FieldName() == QLatin1String("S_QEL$COLOR")))
            SetNombreCampoColor(f->FieldName());
        // A yes/no field (the dictionary's, or one its form marks so) is a check box.
        if (usarCheckBox_ && c && f && f->property("SiNo").toBool()) {
            // This comes after the lookup button was set and replaces it: a yes/no field is shown
            // as a check box even when the main window reports a lookup. The stored values are S
            // and N.
            c->ButtonStyle = cbsCheckboxColumn;
            c->ValueChecked = QStringLiteral("S");
            c->ValueUnchecked = QStringLiteral("N");
        }
        if (!dic || !c || !(usarCheckBox_ || personal || advertencias))
            continue;
        TCampo* campo = dic->FindCampo(f->FieldName());
        if (!campo)
            continue;
        if (usarCheckBox_ && campo->Sino) {
            c->ButtonStyle = cbsCheckboxColumn;
            c->ValueChecked = QStringLiteral("S");
            c->ValueUnchecked = QStringLiteral("N");
        }
        if (personal && campo->AnchuraPx > 0)
            c->Width = campo->AnchuraPx;
        if (advertencias) {
            c->Title.Hint = campo->Advertencia;
            c->Title.ShowHint = true;
        }
    }
}

QList<TField*> TQelDBGrid::GetCampos() const {
    TDataSet* ds = DataSet();
    return ds ? ds->Fields().List() : QList<TField*>();
}

int TQelDBGrid::GetNumCampos() const {
    TDataSet* ds = DataSet();
    return ds ? ds->FieldCount() : 0;
}

// ---- moving --------------------------------------------------------------------------------

void TQelDBGrid::CursorMovido(int row) {
    // Follows the dataset's cursor: it changes the view's current cell and leaves the dataset
    // alone. The column is kept from the current cell, else from the remembered one, else the
    // first visible, and finally 0.
    if (optionsRx_ & rdgFilter)
        SincronizarFiltro();
    const QModelIndex actual = currentIndex();
    if (row < 0) {
        if (actual.isValid()) {
            // With the flag up, currentChanged takes the change for an echo of the cursor and does
            // not act on it. The same holds for the move further down.
            Bandera b(sincronizando_);
            selectionModel()->clearCurrentIndex();
        }
        return;
    }
    int col = actual.isValid() ? actual.column() : SelectedIndex();
    if (col < 0)
        col = PrimeraColumnaVisible();
    if (col < 0)
        col = 0;
    if (actual.isValid() && actual.row() == row && actual.column() == col)
        return;
    Bandera b(sincronizando_);
    const QModelIndex destino = model_->index(row, col);
    selectionModel()->setCurrentIndex(destino, QItemSelectionModel::ClearAndSelect);
    scrollTo(destino);
}

// The single way for the user's moves, by key, mouse or program. It makes sure the row is read,
// commits the editor, saves the row being left, moves the dataset's cursor and only then the
// view's current cell. If a commit or the save throws, the cursor has not moved and the caller has
// to report the error.
void TQelDBGrid::IrACelda(int row, int column) {
    TDataSet* ds = DataSet();
    if (!ds || row < 0 || column < 0 || column >= ColumnCount())
        return;
    if (!model_->EnsureRow(row))
        return;
    const QModelIndex previo = currentIndex();
    if (previo.isValid() && previo.row() == row && previo.column() == column)
        return;
    // Which record is aimed at, by bookmark: posting may number the rows anew.
    const bool nuevo = row == model_->InsertRow();
    const QByteArray marca = nuevo ? QByteArray() : ds->RowBookmark(model_->PhysicalRow(row));
    // The typed text has to reach the field before the row is posted below, or the record would be
    // saved without it. A change of column within the row stops at this commit and leaves the
    // record in edit.
    GuardarEditor();
    // A row is saved as a whole when the user leaves it for another row: its cells may need one
    // another (a column required by the database typed in a later cell, a check over two).
    if (previo.isValid() && previo.row() != row)
        GuardarFila();
    {
        Bandera b(moviendo_);
        if (!nuevo) {
            // The row is looked up again by its bookmark. If posting moved the target from row 7
            // to row 6, the cursor still lands on the record the user pointed at and not on the
            // one now at 7.
            const int fisica = ds->BookmarkRow(marca);
            const int destino = model_->RowOfPhysical(fisica);
            const int actual = model_->CurrentRow();
            if (destino >= 0 && destino != actual) {
                // In plain browsing a relative step is enough: from row 4 to row 7 it is
                // MoveBy(3). With a new row on show, a record in edit or no current row, the
                // difference between view rows cannot be relied on as a distance in the dataset,
                // so the bookmark is used.
                if (actual >= 0 && model_->InsertRow() < 0 && !EnEdicion(ds))
                    ds->MoveBy(destino - actual);
                else
                    ds->GotoBookmark(marca);
            }
        }
    }
    // Read again after the move instead of trusting the row asked for: saving and moving may have
    // left the cursor elsewhere, and the view must show where it really is.
    const int fila = model_->CurrentRow();
    if (fila < 0)
        return;
    columnaSel_ = column;
    const QModelIndex destino = model_->index(fila, column);
    {
        Bandera b(sincronizando_);
        selectionModel()->setCurrentIndex(destino, QItemSelectionModel::ClearAndSelect);
    }
    scrollTo(destino);
    AbrirEditorSiempre();
}

void TQelDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    // Remembered before the early returns, so that changes made while following the cursor also
    // keep the column for SelectedIndex.
    if (current.isValid())
        columnaSel_ = current.column();
    if (sincronizando_ || moviendo_ || !current.isValid())
        return;
    // Qt moved the current cell by itself (rows came or went around it): the cursor stays, and
    // the view goes back to the cursor's row. The user's moves go through IrACelda.
    if (current.row() != model_->CurrentRow()) {
        // Put off until Qt has finished its own change of the current cell. The cursor's row is
        // read when the timer fires, not now, as it may have changed by then.
        QTimer::singleShot(0, this, [this] { CursorMovido(model_->CurrentRow()); });
        return;
    }
    AbrirEditorSiempre();
}

void TQelDBGrid::focusInEvent(QFocusEvent* e) {
    // Without a current cell Qt would make the first cell current on entering; the grid's
    // current cell is the cursor's.
    if (!currentIndex().isValid() && model_->CurrentRow() >= 0) {
        int col = SelectedIndex();
        if (col < 0)
            col = std::max(0, PrimeraColumnaVisible());
        Bandera b(sincronizando_);
        selectionModel()->setCurrentIndex(model_->index(model_->CurrentRow(), col),
                                          QItemSelectionModel::ClearAndSelect);
    }
    QTableView::focusInEvent(e);
}

// Keeps an editor open on the current cell when dgAlwaysShowEditor asks for it. It is called after
// each move and on entering, and does nothing while an editor is already open, so what is being
// typed is not disturbed.
void TQelDBGrid::AbrirEditorSiempre() {
    if (!(options_ & dgAlwaysShowEditor) || !(options_ & dgEditing) || readOnly_)
        return;
    const QModelIndex i = currentIndex();
    // AllEditTriggers makes Qt open the editor whichever triggers the view has set; no event is
    // passed, so no key ends up in the cell.
    if (i.isValid() && (model_->flags(i) & Qt::ItemIsEditable) && !EditorAbierto())
        edit(i, QAbstractItemView::AllEditTriggers, nullptr);
}

// An editor that exists but is hidden counts as closed, since Qt may hide it some time before
// deleting it.
QWidget* TQelDBGrid::EditorAbierto() const {
    const QModelIndex i = currentIndex();
    if (!i.isValid())
        return nullptr;
    QWidget* w = indexWidget(i);
    return w && w->isVisible() ? w : nullptr;
}

// Writes the open editor's text into the field and leaves the editor open; the record is not
// posted. The guard is there because writing can trigger the model's request for the pending data,
// which is connected to this same method.
void TQelDBGrid::GuardarEditor() {
    if (guardando_)
        return;
    Bandera b(guardando_);
    if (QWidget* e = EditorAbierto())
        commitData(e);
}

// Every way of starting an editor, by key, double click or program, passes here, so this one test
// keeps a read-only grid from opening any.
bool TQelDBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (!(options_ & dgEditing) || readOnly_)
        return false;
    return QTableView::edit(index, trigger, event);
}

void TQelDBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // The grid moves itself (the key rules); the delegate's hints only close the editor.
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    Q_UNUSED(hint);
}

// ---- focus ---------------------------------------------------------------------------------

void TQelDBGrid::Entrar() {
    // The main window's read-only answer, obtained when the grid was first shown, takes effect at
    // this point. dgAlwaysShowEditor is switched on for the length of the stay, and the flag
    // records that it was added here, so Salir does not take away an option the form had set
    // itself.
    if (soloLecturaPrincipal_)
        SetReadOnly(true);
    if ((options_ & dgEditing) && !(options_ & dgAlwaysShowEditor) && alwaysShowEditor_) {
        options_ |= dgAlwaysShowEditor;
        editorSiempreAnadido_ = true;
    }
    AbrirEditorSiempre();
}

void TQelDBGrid::Salir(QWidget* destino) {
    if (destruyendo_)
        return;
    if (editorSiempreAnadido_) {
        options_ &= ~dgAlwaysShowEditor;
        editorSiempreAnadido_ = false;
    }
    // The user leaving the grid for another control of its form leaves the row too: it is saved.
    // Another window taking the focus (a lookup, a message) is no leave; the row waits.
    TDataSet* ds = DataSet();
    QObject* form = GetFormDe(this);
    // A null destination means the application lost the focus altogether. In this and the other
    // cases the record stays in edit, with its typed values, until the user comes back.
    if (!ds || !EnEdicion(ds) || !destino || !form || GetFormDe(destino) != form)
        return;
    try {
        GuardarEditor();
        GuardarFila();
    } catch (...) {
        // Qt is moving the focus: the focus back on the row and the message wait until it ends.
        const std::exception_ptr error = std::current_exception();
        // The grid may be destroyed before the timer fires, so it is held by a pointer that
        // becomes null then; the error is shown even so.
        QPointer<TQelDBGrid> self(this);
        QTimer::singleShot(0, qApp, [self, error] {
            EnfocarTrasError(self);
            TQelApplication::HandleException(error);
        });
    }
}

// Ends the pending edit of the current record, if there is one. The editor's text must have been
// committed first: text that is still only in the editor does not mark the record as modified, and
// a new row would be dropped as untouched.
void TQelDBGrid::GuardarFila() {
    TDataSet* ds = DataSet();
    if (!ds || !EnEdicion(ds))
        return;
    // A new row the user has not typed into (F3 and then away) is dropped, not stored empty.
    if (ds->State() == dsInsert && !ds->Modified()) {
        ds->Cancel();
        return;
    }
    // The field stands for its record, but its own DelayPost decides: with the current column's
    // field delaying, the whole row stays unsaved. The first field serves when no column is
    // selected.
    TField* f = SelectedField();
    if (!f && ds->FieldCount() > 0)
        f = ds->Fields()[0];
    PostAlSalir(f);
}

bool TQelDBGrid::focusNextPrevChild(bool next) {
    // A cell editor that is being hidden hands the focus back to the grid; Qt would otherwise
    // move it on as if Tab had been pressed.
    QWidget* foco = QApplication::focusWidget();
    if (foco && foco != this && isAncestorOf(foco) && !foco->isVisible()) {
        setFocus();
        return true;
    }
    return QTableView::focusNextPrevChild(next);
}

void TQelDBGrid::showEvent(QShowEvent* e) {
    QTableView::showEvent(e);
    PreguntarSoloLectura();
}

void TQelDBGrid::wheelEvent(QWheelEvent* e) {
    // The earlier rows are fetched before Qt handles the wheel, so the same turn already has
    // somewhere to scroll to instead of stopping at the top.
    if (e->angleDelta().y() > 0)
        SubirDesdeArriba();
    QTableView::wheelEvent(e);
}

// Acts only when the bar stands at its minimum and the model knows of earlier rows. The guard is
// needed because the geometry update and the new value below can lead back here while the rows are
// still being added.
void TQelDBGrid::SubirDesdeArriba() {
    QScrollBar* barra = verticalScrollBar();
    if (leyendoArriba_ || barra->value() != barra->minimum() || !model_->HayFilasAnteriores())
        return;
    Bandera b(leyendoArriba_);
    const int k = model_->AprenderAnteriores(TQelDBGridModel::kBloque);
    if (k <= 0)
        return;
    // The rows in view stay where they were, the new ones above them.
    updateGeometries();
    const int alto = std::max(1, verticalHeader()->defaultSectionSize());
    // The bar moves down by as much as was added above. After 50 new rows it goes from 0 to 50
    // when it counts rows, or to 1000 when it counts pixels and a row is 20 high. Without this the
    // view would jump to the oldest of the new rows.
    barra->setValue(barra->value() + (verticalScrollMode() == ScrollPerItem ? k : k * alto));
}

// Asks once per grid, at its first showing; the flag is set before the question so that a repeated
// show during the answer does not ask again. A negative answer is only noted here and applied by
// Entrar.
void TQelDBGrid::PreguntarSoloLectura() {
    if (preguntadoSoloLectura_)
        return;
    preguntadoSoloLectura_ = true;
    if (SendMessageToMain(UWM_SOLOLECTURA, this) < 0)
        soloLecturaPrincipal_ = true;
}

// ---- keys ----------------------------------------------------------------------------------

bool TQelDBGrid::TeclaAbajo(int key, Qt::KeyboardModifiers mods) {
    // The grid's special keys, tried before plain navigation, both for keys pressed in the grid
    // and for those an editor passes on. True means the key is used up, even if nothing changed;
    // false hands it to NavegarBase.
    TDataSet* ds = DataSet();
    const bool ctrl = mods & Qt::ControlModifier;
    switch (key) {
    case Qt::Key_Escape:
        if (EnEdicion(ds)) {
            // The editor is closed without committing before the record is cancelled, so its text
            // is not written into a record that has just been given up. With nothing in edit, the
            // same key closes the form.
            if (QWidget* e = EditorAbierto())
                QTableView::closeEditor(e, QAbstractItemDelegate::RevertModelCache);
            ds->Cancel();
        } else if (auto* form = qobject_cast<QWidget*>(GetFormDe(this)); form && form != this) {
            form->close();
        }
        return true;
    case Qt::Key_Delete: {
        TField* f = SelectedField();
        if (!f || !ds)
            return false;
        // A cell that takes no typing is not emptied either.
        if (readOnly_ || SelectedColumn()->ReadOnly)
            return true;
        // A lookup field's value is derived from its key field, so it is the key that is cleared.
        // If the dataset has no field of that name, the key press is used up without a change.
        if (f->Lookup()) {
            f = ds->FindField(f->KeyFields());
            if (!f)
                return true;
        }
        if (!EnEdicion(ds))
            ds->Edit();
        f->SetAsVariant(Variant::Null());
        return true;
    }
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // Moving within the row keeps it unsaved; leaving it saves it (IrACelda).
        if (EnEdicion(ds))
            GuardarEditor();
        return false;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // In a grid opened to pick a value for a related field, Enter in the first column picks
        // the row, unless that row is a new one still being inserted. Anywhere else it moves on by
        // the field's Salto.
        GuardarEditor();
        if (campoRel_ && SelectedIndex() == 0 && ds && ds->State() != dsInsert) {
            Seleccionar();
            return true;
        }
        ReglaSalto(mods);
        return true;
    case Qt::Key_Down:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Left:
        if (!ctrl)
            return false;
        // Ctrl with an arrow leaves for the neighbouring control, so the record is saved before
        // the focus moves. If the save throws, the focus has not moved and the user is still on
        // the refused row.
        GuardarEditor();
        if (EnEdicion(ds))
            PostAlSalir(SelectedField());
        if (key == Qt::Key_Down)
            FocoAbajo(this);
        else if (key == Qt::Key_Up)
            FocoArriba(this);
        else if (key == Qt::Key_Right)
            FocoDerecha(this);
        else
            FocoIzquierda(this);
        return true;
    case Qt::Key_End:
        // The dataset marks itself as too large through its GranTabla property. The key is
        // answered with the message and used up, so NavegarBase does not run Last() on it.
        if (!ctrl || !HasProperty(ds, "GranTabla") || !ds->property("GranTabla").toBool())
            return false;
        MostrarMensaje(QStringLiteral("La tabla es demasiado grande.\rUtilice filtros y AvPág en "
                                      "lugar de Ctrl+Fin"));
        return true;
    case Qt::Key_Home:
        // Home without modifiers goes to the first visible column; with Ctrl it is passed on, and
        // NavegarBase goes to the first row.
        if (mods != Qt::NoModifier)
            return false;
        if (const int c = PrimeraColumnaVisible(); c >= 0)
            SetSelectedIndex(c);
        return true;
    default:
        return false;
    }
}

void TQelDBGrid::ReglaSalto(Qt::KeyboardModifiers mods) {
    TField* f = SelectedField();
    // A field that publishes no Salto makes Enter commit the cell and stay where it is.
    if (!f || !HasProperty(f, "Salto"))
        return;
    const int salto = f->property("Salto").toInt();
    // Above 0 the target is the current column plus Salto less 1, held to the last field: with
    // Salto 3, column 2 leads to column 4. With -1 the cursor goes one row down and one column
    // left; any other value acts like Tab.
    if (salto > 0) {
        SetSelectedIndex(std::min(SelectedIndex() + salto - 1, GetNumCampos() - 1));
    } else if (salto == -1) {
        NavegarBase(Qt::Key_Down, mods);
        if (SelectedIndex() > 0)
            SetSelectedIndex(SelectedIndex() - 1);
    } else {
        NavegarBase(Qt::Key_Tab, mods);
    }
}

// Plain movement between cells. The starting column falls back to the first visible one if the
// selected column is hidden, and nothing happens when none shows. Targets go through IrACelda, so
// leaving the row saves it.
void TQelDBGrid::NavegarBase(int key, Qt::KeyboardModifiers mods) {
    TDataSet* ds = DataSet();
    if (!ds)
        return;
    const bool ctrl = mods & Qt::ControlModifier;
    const QModelIndex actual = currentIndex();
    int row = actual.isValid() ? actual.row() : model_->CurrentRow();
    int col = SelectedIndex();
    if (col < 0 || !ColumnaVisible(col))
        col = PrimeraColumnaVisible();
    if (col < 0)
        return;
    // One row less than fits, so that a page keeps a row of the previous one in view: 300 pixels
    // with rows of 20 give 15 - 1 = 14. The inner maximum guards the division when there is no row
    // and the height is 0.
    const int filasPagina = std::max(1, viewport()->height() / std::max(1, rowHeight(0)) - 1);
    // Going up past the first row learnt reads the rows a dataset opened on a value has before
    // it: up to `n` rows above `row`, which moves down with them.
    auto subir = [&](int n) {
        // From row 3, going up 10 asks for 7 earlier rows. If all 7 come, the current record is
        // now row 10 and the target is row 0; if fewer exist, the result is held at row 0.
        while (row - n < 0) {
            const int k = model_->AprenderAnteriores(n - row);
            if (k < 0)
                break;
            row += k;
        }
        return std::max(0, row - n);
    };
    // Tries the exact target first, then the last row, and only from the last row goes on to
    // append. A page of 14 from row 95 of 100 rows thus stops at row 99.
    auto bajar = [&](int n) {
        const int destino = row + n;
        if (model_->EnsureRow(destino)) {
            IrACelda(destino, col);
            return;
        }
        const int ultima = model_->rowCount() - 1;
        if (row < ultima) {
            IrACelda(ultima, col);
            return;
        }
        // Past the last row an editable grid appends a record; an untouched new record stays.
        if (n != 1 || readOnly_ || !(options_ & dgEditing) || (options_ & dgDisableInsert) ||
            !ds->CanModify())
            return;
        // A new record that has been typed into is saved before the next one is appended, by Post
        // itself and not through GuardarFila, so a field's DelayPost does not hold it back here.
        if (ds->State() == dsInsert) {
            if (!ds->Modified())
                return;
            GuardarEditor();
            ds->Post();
        }
        ds->Append();
    };
    switch (key) {
    case Qt::Key_Down:
        bajar(1);
        break;
    case Qt::Key_Up:
        // Called for its effect on row: when earlier rows are found, row grows and the test below
        // succeeds. If it stays 0, Up on an untouched new record at the top takes that record away
        // again.
        if (row == 0 && ds->State() != dsInsert)
            subir(1);
        if (row > 0)
            IrACelda(row - 1, col);
        else if (ds->State() == dsInsert && !ds->Modified())
            ds->Cancel();
        break;
    case Qt::Key_PageDown:
        bajar(filasPagina);
        break;
    case Qt::Key_PageUp:
        IrACelda(subir(filasPagina), col);
        break;
    case Qt::Key_Home:
        if (ctrl) {
            // The largest integer asks for all the earlier rows, since row 0 is the dataset's
            // first record only once everything before it has been read.
            model_->AprenderAnteriores(std::numeric_limits<int>::max());
            IrACelda(0, col);
        } else if (const int c = PrimeraColumnaVisible(); c >= 0) {
            IrACelda(row, c);
        }
        break;
    case Qt::Key_End:
        if (ctrl) {
            GuardarEditor();
            // The dataset goes to its end first, and the row is then asked of the model, because
            // the last record's row number need not be known beforehand. The editor is committed
            // before it, while the cursor is still on its record.
            ds->Last();
            IrACelda(model_->CurrentRow(), col);
        } else if (const int c = UltimaColumnaVisible(); c >= 0) {
            IrACelda(row, c);
        }
        break;
    case Qt::Key_Left:
        if (const int c = ColumnaVecina(col, -1); c >= 0)
            IrACelda(row, c);
        break;
    case Qt::Key_Right:
        if (const int c = ColumnaVecina(col, 1); c >= 0)
            IrACelda(row, c);
        break;
    case Qt::Key_Tab:
        // Goes to the next visible column, else to the first visible column of the next row, which
        // saves the row through IrACelda. EnsureRow fails only when there is no further row, and
        // then nothing moves.
        if (const int c = ColumnaVecina(col, 1); c >= 0) {
            IrACelda(row, c);
        } else if (model_->EnsureRow(row + 1)) {
            IrACelda(row + 1, PrimeraColumnaVisible());
        } else {
            // Past the last cell of the last row the row is complete: it is saved there.
            GuardarEditor();
            GuardarFila();
        }
        break;
    case Qt::Key_Backtab:
        if (const int c = ColumnaVecina(col, -1); c >= 0)
            IrACelda(row, c);
        else if (row > 0)
            IrACelda(row - 1, UltimaColumnaVisible());
        break;
    default:
        break;
    }
}

void TQelDBGrid::TeclaDesdeEditor(int key, Qt::KeyboardModifiers mods) {
    // Follows the same order as TeclaPulsada, special rules first and navigation second, so a key
    // acts alike with and without an open editor. Errors are shown here because the call comes
    // from an editor's event handling.
    try {
        if (!TeclaAbajo(key, mods))
            NavegarBase(key, mods);
    } catch (...) {
        TQelApplication::HandleException(std::current_exception());
    }
}

void TQelDBGrid::keyPressEvent(QKeyEvent* e) {
    // A refused save stops here: an exception must not cross Qt's event delivery, whose frames
    // would not release what they hold.
    try {
        TeclaPulsada(e);
    } catch (...) {
        TQelApplication::HandleException(std::current_exception());
    }
}

void TQelDBGrid::TeclaPulsada(QKeyEvent* e) {
    // Reduced to the three modifiers the rules look at. Qt marks keys of the numeric pad with a
    // modifier of their own, which would make the tests for no modifiers fail for the pad's Home
    // or Insert.
    const Qt::KeyboardModifiers mods =
        e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const int key = e->key();
    if ((options_ & dgMultiselect) && key == Qt::Key_Space && mods == Qt::ControlModifier) {
        AlternarSeleccionActual();
        return;
    }
    if (TeclaAbajo(key, mods))
        return;
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        NavegarBase(key, mods);
        return;
    case Qt::Key_Insert:
        if (TDataSet* ds = DataSet(); ds && !readOnly_ && (options_ & dgEditing) &&
                                      !(options_ & dgDisableInsert) && ds->CanModify() && mods == 0)
            ds->Insert();
        return;
    // Reached only when TeclaAbajo found no field or no dataset; the key ends here instead of
    // going on to the view.
    case Qt::Key_Delete:
        return;
    default:
        break;
    }
    // A character starts the cell editor, which takes it through its own rules.
    const QString t = e->text();
    if (t.size() == 1 && t[0].unicode() >= 32 && !(mods & Qt::ControlModifier)) {
        // An editor already open (a new row shows one at once) takes it: the view would
        // otherwise spend the key on its keyboard search while it counts as editing.
        if (QWidget* abierto = EditorAbierto()) {
            // A composite editor passes its focus to an inner control, and the character has to go
            // to that one; a simple editor takes it itself.
            QWidget* destino = abierto->focusProxy() ? abierto->focusProxy() : abierto;
            destino->setFocus();
            QCoreApplication::sendEvent(destino, e);
            return;
        }
    }
    if (t.size() == 1 && t[0].unicode() >= 32) {
        QChar c = t[0];
        // False means that the key was used up by opening the lookup. A changed character needs a
        // new event, since the text of the old one cannot be altered: a point typed on a field
        // that takes no point goes on as a comma.
        if (!CaracterEditor(c))
            return;
        if (c != t[0]) {
            QKeyEvent otra(e->type(), e->key(), e->modifiers(), QString(c));
            QTableView::keyPressEvent(&otra);
            return;
        }
    }
    QTableView::keyPressEvent(e);
}

bool TQelDBGrid::CaracterValido(QChar key) const {
    TField* f = model_->Active() ? SelectedField() : nullptr;
    return f && f->IsValidChar(key);
}

// The point turns into a comma only when the field refuses the point, so text fields keep it. The
// space opens the filtered lookup only if nothing would be lost: the composite editor is open and
// its text is empty or fully selected. In any other case it is an ordinary character.
bool TQelDBGrid::CaracterEditor(QChar& ch) {
    if (ch.unicode() >= 32 && !CaracterValido(ch) && ch == QLatin1Char('.'))
        ch = QLatin1Char(',');
    if (ch == QLatin1Char(' ')) {
        TQelColumn* c = SelectedColumn();
        QLineEdit* texto =
            EditorAbierto() == compositeEditor_ ? compositeEditor_->Texto() : nullptr;
        if (c && c->ButtonStyle == cbsEllipsis && ojearConEspacio_ && texto &&
            (texto->text().isEmpty() || texto->selectedText() == texto->text())) {
            Ojear(true);
            return false;
        }
    }
    return true;
}

void TQelDBGrid::EditorCambiado() {
    try {
        IniciarEdicion();
    } catch (...) {
        // The record refused to change (its dataset allows no edit): the cell shows the stored
        // value again, so that nothing typed waits in it to be written, and refused once more,
        // when the user moves on.
        RestaurarEditor();
        TQelApplication::HandleException(std::current_exception());
    }
}

void TQelDBGrid::RestaurarEditor() {
    QWidget* e = EditorAbierto();
    const QModelIndex i = currentIndex();
    if (!e || !i.isValid())
        return;
    // The text editors keep what the user typed over the field (their modified flag).
    if (auto* l = qobject_cast<QLineEdit*>(e))
        l->setModified(false);
    // The search covers children only, not the editor itself, hence the separate case above for an
    // editor that is a line edit. The flags must be cleared before the delegate sets the data
    // again, or the typed text would stay.
    for (QLineEdit* l : e->findChildren<QLineEdit*>())
        l->setModified(false);
    if (QAbstractItemDelegate* d = itemDelegateForIndex(i))
        d->setEditorData(e, i);
}

// Puts the record into edit for the current cell if the grid, the column, the field and the
// dataset all allow it. The state is read again at the end, because the request to the data link
// need not have led to an edit.
bool TQelDBGrid::IniciarEdicion() {
    TDataSet* ds = DataSet();
    if (!ds)
        return false;
    if (EnEdicion(ds))
        return true;
    TQelColumn* c = SelectedColumn();
    TField* f = c ? c->Field() : nullptr;
    if (readOnly_ || !(options_ & dgEditing) || !f || c->ReadOnly || !f->CanModify() ||
        !ds->CanModify())
        return false;
    DataLink()->Edit();
    return EnEdicion(ds);
}

void TQelDBGrid::BotonEditorPulsado() {
    try {
        TQelColumn* c = SelectedColumn();
        if (c && c->ButtonStyle == cbsEllipsis)
            Ojear(false);
        else if (OnEditButtonClick)
            OnEditButtonClick(this, c);
    } catch (...) {
        TQelApplication::HandleException(std::current_exception());
    }
}

int TQelDBGrid::Ojear(bool filtrar) {
    return int(SendMessageToMain(UWM_OJEAR, this, filtrar ? 1 : 0));
}

// ---- mouse ---------------------------------------------------------------------------------

void TQelDBGrid::mousePressEvent(QMouseEvent* e) {
    const QModelIndex i = indexAt(e->position().toPoint());
    // Kept for the release, which counts as a click only on the same cell. It is noted before the
    // early return, so a press that does not select is remembered as well.
    pulsada_ = i;
    if (e->button() != Qt::LeftButton && !(options_ & dgAnyButtonCanSelect))
        return;
    if (i.isValid()) {
        try {
            // The move comes before the view's own handling, so the row being left is saved while
            // it is still current. After a refusal the view does not see the press at all and its
            // current cell stays put.
            IrACelda(i.row(), i.column());
        } catch (...) {
            // The row the user left was refused: the cursor stays on it, with what was typed.
            TQelApplication::HandleException(std::current_exception());
            return;
        }
    }
    // Comes after the move on purpose: the marking takes the record under the dataset's cursor,
    // which is the clicked one only now.
    if (i.isValid() && (options_ & dgMultiselect) && e->button() == Qt::LeftButton &&
        (e->modifiers() & Qt::ControlModifier))
        AlternarSeleccionActual();
    QTableView::mousePressEvent(e);
}

void TQelDBGrid::SetSelectedRows(const QList<QByteArray>& rows) {
    if (rows == seleccionadas_)
        return;
    seleccionadas_ = rows;
    viewport()->update();
    emit SelectedRowsChanged();
}

// Adds the current record's bookmark to the marked rows, or takes it out if it is there. A record
// being inserted is left out, as it is not stored yet.
void TQelDBGrid::AlternarSeleccionActual() {
    TDataSet* ds = DataSet();
    if (!ds || !ds->Active() || ds->IsEmpty() || ds->State() == dsInsert)
        return;
    const QByteArray marca = ds->GetBookmark();
    QList<QByteArray> filas = seleccionadas_;
    if (!filas.removeOne(marca))
        filas << marca;
    SetSelectedRows(filas);
}

void TQelDBGrid::mouseReleaseEvent(QMouseEvent* e) {
    const QModelIndex i = indexAt(e->position().toPoint());
    QTableView::mouseReleaseEvent(e);
    // A press on one cell and a release on another, as when dragging, is no click.
    if (!i.isValid() || i != pulsada_)
        return;
    TQelColumn* c = Column(i.column());
    if (e->button() == Qt::LeftButton && OnCellClick)
        OnCellClick(this, c);
    else if (e->button() == Qt::RightButton && onRBtnCellClick_)
        onRBtnCellClick_(this, c);
    else if (e->button() == Qt::MiddleButton && onMBtnCellClick_)
        onMBtnCellClick_(this, c);
}

void TQelDBGrid::mouseDoubleClickEvent(QMouseEvent* e) {
    // A handler replaces the view's reaction altogether, so a double click then opens no editor.
    if (OnDblClick) {
        OnDblClick(this);
        return;
    }
    QTableView::mouseDoubleClickEvent(e);
}

// ---- scrolling together ----------------------------------------------------------------------

void TQelDBGrid::PasarScroll(Qt::Orientation orientation, int action) {
    TQelDBGrid* otra = syncGrid_.data();
    // The partner's bar reports the action too and would send it back. While this grid's flag is
    // up, the partner finds it up on its own partner and stops, so one step goes across once.
    if (pasandoScroll_ || !otra || otra->pasandoScroll_)
        return;
    if (orientation == Qt::Vertical && syncAction_ == qsaHorizontal)
        return;
    if (orientation == Qt::Horizontal && syncAction_ == qsaVertical)
        return;
    Bandera b(pasandoScroll_);
    QScrollBar* mia = orientation == Qt::Vertical ? verticalScrollBar() : horizontalScrollBar();
    QScrollBar* suya =
        orientation == Qt::Vertical ? otra->verticalScrollBar() : otra->horizontalScrollBar();
    ++scrollsPasados_;
    // A dragged handle reports no position with its action, so the position is copied before the
    // action is triggered. Steps and pages are passed on as they are, and each bar then moves by
    // its own step size.
    if (action == QAbstractSlider::SliderMove) {
        suya->setSliderPosition(mia->sliderPosition());
        suya->triggerAction(QAbstractSlider::SliderMove);
    } else {
        suya->triggerAction(QAbstractSlider::SliderAction(action));
    }
}

void TQelDBGrid::updateGeometries() {
    QTableView::updateGeometries();
    // The view asks for more rows only while the last row of its first column shows, and a
    // hidden first column (a key of the lines) never shows: the grid fills its area itself.
    if (!llenarPendiente_) {
        // One queued call is enough for any number of geometry changes in a row; LlenarVista takes
        // the flag down when it runs.
        llenarPendiente_ = true;
        QMetaObject::invokeMethod(
            this, [this] { LlenarVista(); }, Qt::QueuedConnection);
    }
    if (!filtroRapido_ || !(optionsRx_ & rdgFilter) || colocandoFiltro_)
        return;
    // The filter row stands between the titles and the rows.
    Bandera b(colocandoFiltro_);
    const int alto = filtroRapido_->Alto();
    const QMargins m = viewportMargins();
    // The base call has just set the margins for the headers alone, so adding the filter's height
    // does not pile up from call to call. With titles of 22 and a filter row of 24, the rows start
    // 46 below the frame. The guard is up because new margins bring this method back.
    setViewportMargins(m.left(), m.top() + alto, m.right(), m.bottom());
    const QRect vg = viewport()->geometry();
    filtroRapido_->setGeometry(vg.left(), vg.top() - alto, vg.width(), alto);
    // The base class placed the row titles for the viewport as it was before the filter row;
    // without this they would stand one filter height above their rows.
    if (verticalHeader()->isVisible())
        verticalHeader()->setGeometry(vg.left() - verticalHeader()->width(), vg.top(),
                                      verticalHeader()->width(), vg.height());
    filtroRapido_->Colocar();
}

QSize TQelDBGrid::minimumSizeHint() const {
    // Room for the titles and three rows at least: a form sharing its height with a header
    // panel never squeezes its lines down to one.
    QSize m = QTableView::minimumSizeHint();
    const int filas = 3 * verticalHeader()->defaultSectionSize();
    const int titulos =
        horizontalHeader()->isHidden() ? 0 : horizontalHeader()->sizeHint().height();
    const int barra = horizontalScrollBar()->sizeHint().height();
    // For rows of 20, titles of 22, a scroll bar of 14 and a frame of 1, this gives 22 + 60 + 14 +
    // 2 = 98 pixels. The bar's height is counted even while the bar is not showing.
    m.setHeight(std::max(m.height(), titulos + filas + barra + 2 * frameWidth()));
    return m;
}

void TQelDBGrid::LlenarVista() {
    // Taken down first, so a geometry change caused by the reading below can queue another run.
    llenarPendiente_ = false;
    if (!isVisible())
        return;
    const int alto = viewport()->height();
    while (model_->canFetchMore(QModelIndex())) {
        const int n = model_->rowCount();
        // Stops once the last row read reaches beyond the lower edge of the area. With no rows
        // read yet there is nothing to measure, so one block is fetched in any case, as long as
        // the model has more.
        if (n > 0 && rowViewportPosition(n - 1) + rowHeight(n - 1) > alto)
            break;
        model_->fetchMore(QModelIndex());
    }
}

// ---- painting ------------------------------------------------------------------------------

void TQelDBGrid::paintEvent(QPaintEvent* e) {
    QTableView::paintEvent(e);
    // A grid style set from outside is drawn by the view itself.
    if (!showGrid() || gridStyle() != Qt::NoPen)
        return;
    QPainter painter(viewport());
    LineasRejilla(painter, e->region());
}

void TQelDBGrid::LineasRejilla(QPainter& painter, const QRegion& region) {
    // Draws the lines as fills one pixel wide, rectangle by rectangle of the exposed area, so a
    // small repaint touches only its own part. Rows and columns are walked in visual order,
    // because the user may have moved the columns.
    QHeaderView* vh = verticalHeader();
    QHeaderView* hh = horizontalHeader();
    if (vh->count() == 0 || hh->count() == 0)
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QColor color = QColor::fromRgba(
        static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
    const bool rtl = isRightToLeft();
    // The last pixels that belong to a column and to a row. With columns 300 wide in total and no
    // scrolling, x is 299 from left to right, and each area is cut there so no line runs into the
    // empty space.
    const int x = hh->length() - hh->offset() - (rtl ? 0 : 1);
    const int y = vh->length() - vh->offset() - 1;
    const bool siempre =
        style()->styleHint(QStyle::SH_Table_AlwaysDrawLeftTopGridLines, &option, this);
    for (QRect zona : region) {
        zona.setBottom(std::min(zona.bottom(), y));
        if (rtl)
            zona.setLeft(std::max(zona.left(), viewport()->width() - x));
        else
            zona.setRight(std::min(zona.right(), x));
        if (!zona.isValid())
            continue;
        int left = hh->visualIndexAt(zona.left());
        int right = hh->visualIndexAt(zona.right());
        if (rtl)
            std::swap(left, right);
        // -1 means that the point lies beyond the sections; the search then widens to the first or
        // last one instead of skipping the area.
        if (left == -1)
            left = 0;
        if (right == -1)
            right = hh->count() - 1;
        int bottom = vh->visualIndexAt(zona.bottom());
        if (bottom == -1)
            bottom = vh->count() - 1;
        const int top = vh->visualIndexAt(zona.top());
        if (top == -1 || top > bottom)
            continue;
        while (bottom > 0 && vh->isSectionHidden(vh->logicalIndex(bottom)))
            --bottom;
        for (int v = top; v <= bottom; ++v) {
            const int row = vh->logicalIndex(v);
            if (vh->isSectionHidden(row))
                continue;
            // The line takes the last pixel inside the row: a row at 40 with height 20 has its
            // line at 59, so it belongs to that row's own area and is repainted with it.
            const int ly = rowViewportPosition(row) + rowHeight(row) - 1;
            painter.fillRect(QRect(zona.left(), ly, zona.width(), 1), color);
        }
        for (int h = left; h <= right; ++h) {
            const int col = hh->logicalIndex(h);
            if (hh->isSectionHidden(col))
                continue;
            // The vertical line stands at the column's right edge, or at its left edge in a layout
            // from right to left, where the next column follows on that side.
            int lx = columnViewportPosition(col);
            if (!rtl)
                lx += columnWidth(col) - 1;
            painter.fillRect(QRect(lx, zona.top(), 1, zona.height()), color);
        }
        // Some styles want a closing line at the top and at the side when the header there is
        // hidden. It is drawn only if the area starts exactly at the edge of the section, so not
        // in the middle of a cell.
        if (siempre && hh->isHidden()) {
            const int row = vh->logicalIndex(top);
            if (!vh->isSectionHidden(row) && rowViewportPosition(row) == zona.top())
                painter.fillRect(QRect(zona.left(), zona.top(), zona.width(), 1), color);
        }
        if (siempre && vh->isHidden()) {
            const int col = hh->logicalIndex(left);
            if (!hh->isSectionHidden(col)) {
                int cx = columnViewportPosition(col);
                if (rtl)
                    cx += columnWidth(left) - 1;
                if ((!rtl && cx == zona.left()) || (rtl && cx == zona.right()))
                    painter.fillRect(QRect(cx, zona.top(), 1, zona.height()), color);
            }
        }
    }
}

// ---- the framework's operations --------------------------------------------------------------

void TQelDBGrid::PostAlSalir(TField* field) {
    // Saves the field's record unless the field asks for a delay. Nothing happens when the record
    // is not in edit, so callers may call it without checking the state. Errors from the post are
    // left to the caller.
    if (!field)
        return;
    if (HasProperty(field, "DelayPost") && field->property("DelayPost").toBool())
        return;
    TDataSet* ds = field->DataSet();
    if (!ds)
        return;
    auto* ib = qobject_cast<TIBCustomDataSet*>(ds);
    if (!ib) {
        if (EnEdicion(ds))
            ds->Post();
        return;
    }
    if (!EnEdicion(ds))
        return;
    const bool manual =
        HasProperty(ds, "InsercionManual") && ds->property("InsercionManual").toBool();
    ds->Post();
    // The commit makes the change permanent but keeps the transaction's context open, so the
    // dataset can go on reading. It comes after the post; if the post throws, nothing is
    // committed.
    if (TIBTransaction* t = ib->Transaction(); t && t->InTransaction())
        t->CommitRetaining();
    // Datasets marked InsercionManual are reopened after the save. The mark is read before the
    // post, and the reopening has to come last, once the change is committed.
    if (manual)
        ReabrirDataSet(ds, true);
}

// The first field is the value to pick, unless the related field names another in its OjearCampo.
// An empty name, or one this dataset does not have, falls back to the first field.
TField* TQelDBGrid::GetCampoOjear() const {
    TDataSet* ds = DataSet();
    if (!ds || ds->FieldCount() == 0)
        return nullptr;
    TField* campo = ds->Fields()[0];
    if (TField* rel = campoRel_.data(); rel && HasProperty(rel, "OjearCampo")) {
        const QString nombre = rel->property("OjearCampo").toString();
        if (!nombre.isEmpty())
            if (TField* f = ds->FindField(nombre))
                campo = f;
    }
    return campo;
}

void TQelDBGrid::Seleccionar() {
    // Copies the picked value into the related field and then closes the form. With no related
    // field, or a read-only one, nothing is copied and only the closing remains.
    TField* rel = campoRel_.data();
    TField* origen = GetCampoOjear();
    if (rel && origen && !rel->ReadOnly()) {
        TDataSet* ds = DataSet();
        TField* noF6 = ds->FindField(QStringLiteral("NO_F6"));
        if (!noF6)
            noF6 = ds->FindField(QStringLiteral("S_NO_F6"));
        // Thrown before anything has been changed, so a record marked S can be refused with the
        // form still open and the related record untouched.
        if (noF6 && noF6->AsString() == QLatin1String("S"))
            throw Exception(QStringLiteral(
                "Este elemento no puede seleccionarse, pruebe con otro o consulte con el "
                "administrador de su sistema o con el servicio técnico"));
        // A pending change in the grid's own record is saved first, so the value taken over is a
        // stored one.
        if (EnEdicion(origen->DataSet()))
            PostAlSalir(origen);
        TDataSet* destino = rel->DataSet();
        try {
            destino->Edit();
            if (!EnEdicion(destino))
                destino->Edit();
        } catch (const std::exception&) {
            // The selection still goes on: the value copy reports what matters.
        }
        // A handler of the related field replaces the plain copy of the value; it is then up to
        // the handler what goes into the record.
        const TQelNotifyEvent* ok = OnSeleccionOkDe(rel);
        if (ok && *ok)
            (*ok)(rel);
        else
            rel->SetAsVariant(origen->AsVariant());
        // A new record the value went into is saved when the user leaves it, as a whole.
        if (rel->DataSet() && rel->DataSet()->State() != dsInsert)
            PostAlSalir(rel);
    }
    // The framework's forms are closed by their own Aceptar. Otherwise a modal dialog is accepted,
    // so the caller sees a positive result, and any other window is just closed.
    QWidget* form = qobject_cast<QWidget*>(GetFormDe(this));
    if (auto* base = qobject_cast<TQelFormBase*>(form)) {
        base->Aceptar();
    } else if (form && form != this) {
        QWidget* ventana = form->window();
        if (auto* dlg = qobject_cast<QDialog*>(ventana); dlg && dlg->isModal())
            dlg->accept();
        else
            ventana->close();
    }
}

void TQelDBGrid::CopiarAnterior() {
    TDataSet* ds = DataSet();
    TField* f = SelectedField();
    // Nothing is done unless the grid, the field and the column all take a change and there is a
    // record; Bof and Eof together mean that the dataset is empty.
    if (readOnly_ || !ds || !ds->Active() || (ds->Bof() && ds->Eof()) || !f || f->ReadOnly() ||
        SelectedColumn()->ReadOnly)
        return;
    GuardarEditor();
    ControlesDesactivados desactivados(ds);
    Variant v;
    if (auto* ib = qobject_cast<TIBCustomDataSet*>(ds))
        ib->GetPreviousRecordValue(f, v);
    // An empty variant means that no value was obtained, which is not the same as null: a null in
    // the previous record is a valid value and is copied as such further down.
    if (VarIsEmpty(v)) {
        if (ds->State() == dsInsert) {
            MostrarError(
                QStringLiteral("No se puede repetir un dato cuando se está insertando una fila"));
            return;
        }
        // The detour reads the value from the record before and comes back by bookmark. Bof after
        // Prior means that the cursor already stood on the first record, so there is nothing to
        // repeat. The controls are disabled meanwhile and do not follow the trip.
        const QByteArray marca = ds->GetBookmark();
        ds->Prior();
        if (!ds->Bof())
            v = f->AsVariant();
        ds->GotoBookmark(marca);
        if (VarIsEmpty(v))
            return;
    }
    // The record is posted at the end only if the edit began here. If the user was already
    // editing, the copied value joins the other changes and is saved or cancelled with them.
    bool empezada = false;
    if (!EnEdicion(ds)) {
        ds->Edit();
        empezada = true;
    }
    if (VarIsNull(v))
        f->SetAsVariant(Variant::Null());
    else
        f->SetAsVariant(v);
    if (empezada)
        ds->Post();
}

QList<int> TQelDBGrid::GetColumnasExportar(int max) const {
    QList<int> columnas;
    TDataSet* ds = DataSet();
    if (!ds)
        return columnas;
    // A negative limit gives all the fields, shown or not. Zero, or more than there are columns,
    // gives all the visible columns. Otherwise the limit counts the columns looked at: with 3 and
    // the second one hidden, two come out. The results are field indexes, not column positions.
    if (max < 0) {
        for (int i = 0; i < ds->FieldCount(); ++i)
            columnas << i;
        return columnas;
    }
    const int n = max == 0 || max > ColumnCount() ? ColumnCount() : max;
    for (int i = 0; i < n; ++i) {
        const TQelColumn* c = Column(i);
        if (c && c->Visible && c->Field() && c->Field()->Visible() && c->Width != 0)
            columnas << c->Field()->Index();
    }
    return columnas;
}

QString TQelDBGrid::TextoPortapapeles(const QList<int>& columnas) {
    TDataSet* ds = DataSet();
    // Only a dataset in browse state is copied, because the loop walks through all the records and
    // would have to leave a record in edit.
    if (!ds || ds->State() != dsBrowse)
        return {};
    QList<TField*> campos;
    // An empty list means every visible field; a given list may name hidden ones. Indexes out of
    // range are passed over.
    if (columnas.isEmpty()) {
        for (TField* f : ds->Fields().List())
            if (f->Visible())
                campos << f;
    } else {
        for (int i : columnas)
            if (i >= 0 && i < ds->FieldCount())
                campos << ds->Fields()[i];
    }
    campos.removeIf([](TField* f) { return !TipoCopiable(f->DataType()); });
    const QByteArray marca = ds->GetBookmark();
    QString texto;
    {
        ControlesDesactivados desactivados(ds);
        TQelHourglass reloj;
        // Declared after the object that disables the controls and therefore destroyed before it:
        // the cursor is back on its record when the controls wake up. The catch is needed because
        // an exception leaving a destructor during another one would end the program.
        struct Volver {
            TDataSet* ds;
            const QByteArray& marca;
            ~Volver() {
                try {
                    if (!marca.isEmpty() && ds->BookmarkValid(marca))
                        ds->GotoBookmark(marca);
                } catch (const std::exception&) {
                    // The copy's own failure, if any, is the one reported.
                }
            }
        } volver{ds, marca};
        // Titles first, then one line per record. Each value is followed by a tab, the last one
        // too, so two columns give A, tab, B, tab and the line end. A filter on the dataset limits
        // what is copied.
        ds->First();
        for (TField* f : campos)
            texto += CeldaPortapapeles(f->DisplayLabel()) + QLatin1Char('\t');
        texto += QStringLiteral("\r\n");
        while (!ds->Eof()) {
            for (TField* f : campos)
                texto += CeldaPortapapeles(f->Text()) + QLatin1Char('\t');
            texto += QStringLiteral("\r\n");
            ds->Next();
        }
    }
    return texto;
}

void TQelDBGrid::CopiarAlPortapapeles(const QList<int>& columnas) {
    TDataSet* ds = DataSet();
    if (!ds || ds->State() != dsBrowse)
        return;
    const QString texto = TextoPortapapeles(columnas);
    QApplication::clipboard()->setText(texto);
}

void TQelDBGrid::EditarTextoCelda() {
    TField* f = SelectedField();
    TDataSet* ds = DataSet();
    if (!f || !ds)
        return;
    const TFieldType t = f->DataType();
    const bool cadena =
        t == ftString || t == ftFixedChar || t == ftWideString || t == ftFixedWideChar;
    if (!cadena && !f->IsBlob())
        return;
    if (readOnly_)
        f->SetReadOnly(true);
    // The editor opens at the current cell's top-left corner, or at the grid's own corner when
    // there is no current cell.
    QPoint pos = isVisible() ? mapToGlobal(QPoint(0, 0)) : this->pos();
    const QModelIndex i = currentIndex();
    if (i.isValid())
        pos = viewport()->mapToGlobal(visualRect(i).topLeft());
    QLineEdit* editor = nullptr;
    if (QWidget* e = EditorAbierto())
        editor = e == compositeEditor_ ? compositeEditor_->Texto() : qobject_cast<QLineEdit*>(e);
    QString texto;
    int cursor = 0;
    int maximo = 0;
    // For a string the open editor's text goes first, since it may hold typing that has not
    // reached the field yet, and the field's size limits the length. Other fields are taken from
    // the stored value, with no size passed.
    if (cadena) {
        if (editor) {
            texto = editor->text();
            cursor = editor->cursorPosition();
        } else {
            texto = f->Text();
        }
        maximo = f->Size();
    } else {
        texto = f->AsString();
    }
    const QString original = texto;
    const bool soloLectura = readOnly_ || SelectedColumn()->ReadOnly;
    // The record is put into edit only after an accepted, real change; closing the box or leaving
    // the text as it was does not touch it.
    if (MostrarTextoSimple(pos.x(), pos.y(), texto, soloLectura, cursor, maximo) != 1 ||
        texto == original || soloLectura)
        return;
    if (!EnEdicion(ds))
        ds->Edit();
    if (cadena) {
        if (editor) {
            editor->setText(texto);
            editor->setCursorPosition(cursor);
            // The text goes into the field directly below, so the editor must not count as changed
            // by the user any more.
            editor->setModified(false);
        }
        f->SetText(texto);
    } else {
        f->SetAsString(texto);
        if (texto.isEmpty())
            f->SetAsVariant(Variant::Null());
    }
}

// ---- quick filter, search, columns, order ---------------------------------------------------

void TQelDBGrid::FiltrarRapido() {
    // The flag holds SincronizarFiltro off while the row is being opened: at that stage rdgFilter
    // is already on but the dataset is not filtered yet, which SincronizarFiltro would take for a
    // filter switched off elsewhere and close the row again. It runs once afterwards.
    guardaFiltro_ = true;
    if (optionsRx_ & rdgAllowQuickFilter) {
        MostrarFiltroRapido();
        guardaFiltro_ = false;
        SincronizarFiltro();
        return;
    }
    guardaFiltro_ = false;
}

void TQelDBGrid::MostrarTodo() {
    guardaFiltro_ = true;
    if (optionsRx_ & rdgFilter) {
        CerrarFiltroRapido();
        guardaFiltro_ = false;
        SincronizarFiltro();
        return;
    }
    guardaFiltro_ = false;
}

// Tells the dataset whether the filter row is on, and closes the row if the dataset's filter was
// switched off from elsewhere. It is called at every cursor move while the row shows, so it has to
// stay cheap.
void TQelDBGrid::SincronizarFiltro() {
    if (guardaFiltro_)
        return;
    Bandera b(guardaFiltro_);
    TDataSet* ds = DataSet();
    if (auto* ib = qobject_cast<TIBCustomDataSet*>(ds))
        ib->SetGridFiltered(optionsRx_ & rdgFilter);
    if ((optionsRx_ & rdgFilter) && ds && !ds->Filtered()) {
        // MostrarTodo ends by calling this method again, and that call has work to do, so the
        // guard is released first. rdgFilter is off by then, so it does not go round a second
        // time.
        guardaFiltro_ = false;
        MostrarTodo();
    }
}

void TQelDBGrid::MostrarFiltroRapido() {
    TDataSet* ds = DataSet();
    if (!ds)
        return;
    // The dataset's handler and state are kept only when the row opens. Done again with the row
    // open, this would store the row's own filter as the earlier one, and closing could no longer
    // restore it. A repeated call just moves the focus.
    if (!(optionsRx_ & rdgFilter)) {
        filtroPrevio_ = ds->OnFilterRecord();
        filtradoPrevio_ = ds->Filtered();
        optionsRx_ |= rdgFilter;
        if (!filtroRapido_) {
            filtroRapido_ = new TQelFiltroRapido(this);
            connect(filtroRapido_, &TQelFiltroRapido::Cambiado, this, [this] {
                try {
                    AplicarFiltroRapido();
                } catch (...) {
                    TQelApplication::HandleException(std::current_exception());
                }
            });
            connect(horizontalScrollBar(), &QScrollBar::valueChanged, filtroRapido_,
                    &TQelFiltroRapido::Colocar);
            connect(horizontalHeader(), &QHeaderView::sectionResized, filtroRapido_,
                    &TQelFiltroRapido::Colocar);
        }
        filtroRapido_->Construir(ColumnCount());
        filtroRapido_->Limpiar();
        filtroRapido_->show();
        updateGeometries();
        AplicarFiltroRapido();
    }
    const int c = SelectedIndex() >= 0 ? SelectedIndex() : PrimeraColumnaVisible();
    if (QLineEdit* e = EditorFiltro(c))
        e->setFocus();
}

void TQelDBGrid::AplicarFiltroRapido() {
    TDataSet* ds = DataSet();
    if (!ds || !filtroRapido_ || !(optionsRx_ & rdgFilter))
        return;
    // The handler stays with the dataset, so it gets copies of the texts and guarded pointers to
    // the fields. If a field is destroyed, its condition no longer applies and the other ones go
    // on.
    std::vector<std::pair<QPointer<TField>, QString>> textos;
    for (int i = 0; i < ColumnCount(); ++i) {
        QLineEdit* e = filtroRapido_->Editor(i);
        if (e && !e->text().isEmpty() && Column(i)->Field())
            textos.emplace_back(Column(i)->Field(), e->text());
    }
    // A filter of the dataset that was on before keeps working under the row's.
    TFilterRecordEvent previo = filtradoPrevio_ ? filtroPrevio_ : TFilterRecordEvent();
    ds->SetOnFilterRecord([previo, textos](TDataSet* d, bool& accept) {
        if (previo) {
            previo(d, accept);
            if (!accept)
                return;
        }
        // A record has to pass all the texts. With "ma" over the name and "10" over the code,
        // Martin with 210 stays and Martin with 25 goes. The comparison uses the displayed text
        // and ignores case.
        for (const auto& [campo, texto] : textos)
            if (campo && !campo->DisplayText().contains(texto, Qt::CaseInsensitive)) {
                accept = false;
                return;
            }
    });
    if (!ds->Filtered())
        ds->SetFiltered(true);
}

void TQelDBGrid::CerrarFiltroRapido() {
    // The option is cleared before the geometry update at the end, which would otherwise keep the
    // space for the row.
    optionsRx_ &= ~rdgFilter;
    if (filtroRapido_) {
        filtroRapido_->Limpiar();
        filtroRapido_->hide();
    }
    if (TDataSet* ds = DataSet()) {
        ds->SetOnFilterRecord(filtroPrevio_);
        // The filter stays on only if it was on before the row opened and nobody has switched it
        // off since.
        ds->SetFiltered(filtradoPrevio_ && ds->Filtered());
    }
    filtroPrevio_ = TFilterRecordEvent();
    filtradoPrevio_ = false;
    updateGeometries();
}

QLineEdit* TQelDBGrid::EditorFiltro(int columna) const {
    return filtroRapido_ && (optionsRx_ & rdgFilter) ? filtroRapido_->Editor(columna) : nullptr;
}

void TQelDBGrid::MostrarBuscar() {
    TDlgBuscarRejilla dlg(this);
    dlg.exec();
}

void TQelDBGrid::MostrarColumnas() {
    TDlgColumnasRejilla dlg(this);
    dlg.exec();
}

void TQelDBGrid::OrdenarColumnas(const QList<int>& orden, const QList<bool>& visibles) {
    // The listed columns take, in the given order, the places they hold between them.
    QList<int> lugares = orden;
    std::sort(lugares.begin(), lugares.end());
    std::vector<TQelColumn*> destino;
    for (int i = 0; i < ColumnCount(); ++i)
        destino.push_back(Column(i));
    for (int k = 0; k < orden.size(); ++k) {
        TQelColumn* c = Column(orden[k]);
        if (!c || lugares[k] < 0 || lugares[k] >= int(destino.size()))
            return;
        destino[size_t(lugares[k])] = c;
        if (k < visibles.size()) {
            // A column shown again with width 0 would still count as hidden, so it is given the
            // automatic width.
            c->Visible = visibles[k];
            if (c->Visible && c->Width == 0)
                c->Width = -1;
        }
    }
    // Fills the places from the left. Everything before pos is already final, so the search starts
    // at pos, and a move to pos shifts only columns that are still to be placed.
    for (int pos = 0; pos < int(destino.size()); ++pos)
        for (int i = pos; i < ColumnCount(); ++i)
            if (Column(i) == destino[size_t(pos)]) {
                model_->MoveColumn(i, pos);
                break;
            }
    AplicarColumnas();
}

bool TQelDBGrid::Buscar(int columna, const QString& texto, bool parcial, bool desdeInicio) {
    if (columna < 0 || columna >= ColumnCount() || !DataSet())
        return false;
    const int actual = model_->CurrentRow();
    // Starts at the row after the current one, so repeated calls go from match to match; there is
    // no return to the top. EnsureRow reads further rows as the search goes on and ends it at the
    // last record. With no current row (-1) the start is row 0.
    for (int fila = desdeInicio ? 0 : actual + 1; model_->EnsureRow(fila); ++fila) {
        const QString celda = model_->data(model_->index(fila, columna)).toString();
        if (parcial ? celda.contains(texto, Qt::CaseInsensitive)
                    : celda.compare(texto, Qt::CaseInsensitive) == 0) {
            IrACelda(fila, columna);
            return true;
        }
    }
    return false;
}

// Clicks on the same title go through 1 ascending, 2 descending and 0 no order; another column
// starts again at 1. Only a TQelDataSource can sort, so with any other source a click changes
// neither the state nor the arrow.
void TQelDBGrid::OrdenarPorColumna(int columna) {
    auto* fuente = qobject_cast<TQelDataSource*>(GetDataSource());
    TQelColumn* c = Column(columna);
    if (!fuente || !c || !c->Field())
        return;
    ordenEstado_ = columna == ordenColumna_ ? (ordenEstado_ + 1) % 3 : 1;
    ordenColumna_ = columna;
    if (ordenEstado_ > 0)
        fuente->PonerOrden(c->Field()->FieldName(), ordenEstado_ == 1);
    else
        fuente->BorrarOrden();
    horizontalHeader()->setSortIndicatorShown(ordenEstado_ > 0);
    horizontalHeader()->setSortIndicator(columna, ordenEstado_ == 2 ? Qt::DescendingOrder
                                                                    : Qt::AscendingOrder);
}
