/*
 * Draws the cells of a database grid and lets them be edited in place. Painting first tries a
 * quick route for plain text, with glyphs and distances learnt once per font, and leaves a cell to
 * the style's own drawing when the result could differ. The in-place editors belong to the grid
 * and are shared between cells: a delegate lends one to the view, loads it from the cell and, on
 * commit, writes back if the content changed. While an editor is open, navigation keys and double
 * clicks are passed back to the grid.
 */
#include "framework_ui/controls/qeldbgriddelegates.h"

#include "framework_ui/controls/qeldbgrid.h"
#include "framework_ui/controls/qeldbgridmodel.h"
#include "platform/db/fields.h"
#include "platform/rtl/dateutils.h"

#include <QApplication>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace {

// Stands for "no date" in the date editor. It is also that editor's minimum, which is what makes
// the blank special text appear, so both uses must keep the same value.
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
    // Plain Left and Right move the caret inside the editor; with Ctrl they go to the grid.
    case Qt::Key_Left:
    case Qt::Key_Right:
        return mods & Qt::ControlModifier;
    default:
        return false;
    }
}

// Drops the other modifier bits, such as the one Qt sets for numeric keypad keys, so that a
// comparison with Qt::NoModifier also holds for Home or End typed there.
Qt::KeyboardModifiers Modificadores(const QKeyEvent* e) {
    return e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
}

// The styles whose item cells are the common style's: background brush, then the text in the
// text colour, inset by the focus frame's margin and one pixel.
bool EstiloComun(const QStyle* style, const QWidget* widget) {
    // A style sheet on the application or on the widget can change how items look whatever the
    // style is called, so its presence alone refuses the quick drawing.
    if (!style || !qApp->styleSheet().isEmpty() || (widget && !widget->styleSheet().isEmpty()))
        return false;
    const QString nombre = style->name();
    return nombre.compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0 ||
           nombre.compare(QLatin1String("windows"), Qt::CaseInsensitive) == 0;
}

} // namespace

// Plain text of one font laid out without the text layout: the glyph of each character and
// the distance from one glyph to the next for each pair of characters are learnt once from the
// text layout itself (kerning included), so a text of such characters gets the glyphs and the
// positions the layout would give it. A character the font has no glyph for, one whose layout
// is not a glyph of its own, and a pair the layout joins or places otherwise are refused, and
// their texts go through the layout. Positions are kept in 1/64 pixel, as the layout keeps them.
// Each delegate keeps the measures of the font it draws with.
class TMedidasFuente {
public:
    // Lays out a single "0" to learn the raw font, the baseline and the line height that the other
    // characters are later compared with. On an early return valida_ stays false, and the font's
    // texts go through the text layout.
    explicit TMedidasFuente(const QFont& font) : font_(font) {
        QTextLayout layout;
        if (!Disponer(layout, QStringLiteral("0")))
            return;
        const QList<QGlyphRun> runs = layout.glyphRuns();
        if (runs.size() != 1 || runs[0].glyphIndexes().size() != 1)
            return;
        raw_ = runs[0].rawFont();
        base_ = runs[0].positions()[0].y();
        const QTextLine linea = layout.lineAt(0);
        altoLinea_ = linea.height();
        altoCaja_ = int(layout.boundingRect().height());
        // Drawing a bare run of glyphs would leave out the lines under, over or through the text,
        // so fonts with such lines are refused.
        valida_ = raw_.isValid() && !font.underline() && !font.strikeOut() && !font.overline();
    }

    const QFont& Fuente() const { return font_; }
    bool Valida() const { return valida_; }
    const QRawFont& Raw() const { return raw_; }
    // Baseline below the top of the line, height of the line and of its bounding box.
    qreal Base() const { return base_; }
    qreal AltoLinea() const { return altoLinea_; }
    int AltoCaja() const { return altoCaja_; }

    // Glyphs of `texto` and their positions from 0 (1/64 pixel) into `glifos` and `xs`, and
    // its width; false when the text needs the layout.
    bool Preparar(QStringView texto, qint32& ancho) {
        // Walks the text pair by pair, adding up the learnt distances. When it returns false,
        // glifos and xs may be half filled and ancho is untouched, so none of them may be used.
        const qsizetype n = texto.size();
        if (n == 0 || texto[n - 1].isSpace())
            return false; // trailing spaces stay out of the layout's width
        // The vectors keep their capacity from one cell to the next, so after the longest text
        // they stop allocating.
        glifos.resize(size_t(n));
        xs.resize(size_t(n));
        qint32 x = 0;
        const Glifo* g = Caracter(texto[0]);
        for (qsizetype i = 0; i < n; ++i) {
            if (!g)
                return false;
            glifos[size_t(i)] = g->indice;
            xs[size_t(i)] = x;
            // The last character has no pair to measure, so it adds its own advance. With a
            // distance of 500 for the pair "AV" and an advance of 550 for "V", xs becomes 0, 500
            // and the width 1050, about 16.4 pixels.
            if (i + 1 == n) {
                x += g->avance;
                break;
            }
            const Glifo* siguiente = Caracter(texto[i + 1]);
            if (!siguiente)
                return false;
            const qint32 paso = Par(texto[i], texto[i + 1]);
            if (paso == kNoSirve)
                return false;
            x += paso;
            g = siguiente;
        }
        ancho = x;
        return true;
    }

private:
    // Two marks share the table of distances: kNoSirve is a pair measured and refused, kSinMedir
    // one not measured yet. Keeping them apart stops a refused pair from being laid out again at
    // each use. Both sit at the bottom of the integer range, far from any real distance.
    static constexpr qint32 kNoSirve = std::numeric_limits<qint32>::min();
    static constexpr qint32 kSinMedir = std::numeric_limits<qint32>::min() + 1;
    // medido without sirve means the character was tried and refused, which holds for as long as
    // these measures live.
    struct Glifo {
        quint32 indice = 0;
        qint32 avance = 0;
        bool medido = false;
        bool sirve = false;
    };

    // Lays the text out from left to right on one line at the origin, and fails if it needs more
    // than one. The layout is the caller's, who reads the glyph runs from it afterwards.
    bool Disponer(QTextLayout& layout, const QString& texto) const {
        QTextOption opciones;
        opciones.setWrapMode(QTextOption::ManualWrap);
        opciones.setTextDirection(Qt::LeftToRight);
        opciones.setAlignment(Qt::AlignLeft);
        layout.setTextOption(opciones);
        layout.setFont(font_);
        layout.setText(texto);
        layout.beginLayout();
        QTextLine linea = layout.createLine();
        if (linea.isValid()) {
            // Wide enough that the width does not limit the line.
            linea.setLineWidth(1e6);
            linea.setPosition(QPointF(0, 0));
        }
        // Asking for a second line shows whether the first took the whole text: a valid one means
        // some was left over, for instance after a line break.
        const bool otra = layout.createLine().isValid();
        layout.endLayout();
        return linea.isValid() && !otra;
    }

    // Pixels to 1/64 pixel, rounded to the nearest: 7.5 gives 480 and 7.51 (480.64) gives 481.
    static qint32 Fijo(qreal v) { return qint32(std::lround(v * 64)); }

    // Refuses characters that cannot be placed one by one: combining marks that attach to their
    // neighbour, halves of surrogate pairs, controls and format characters, the soft hyphen
    // (0xAD), and right-to-left text, whose order on screen differs from its order in the string.
    static bool CaracterAdmitido(QChar c) {
        if (c.unicode() < 0x20 || c.isSurrogate() || c.unicode() == 0xAD)
            return false;
        switch (c.category()) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_NotAssigned:
        case QChar::Other_PrivateUse:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return false;
        default:
            break;
        }
        const QChar::Direction d = c.direction();
        return d != QChar::DirR && d != QChar::DirAL && d != QChar::DirAN &&
               c.script() != QChar::Script_Unknown;
    }

    // Returns the glyph of a character, measuring it at the first request, or null if it was
    // refused. The first 256 codes sit in a plain array because they are looked up for each
    // character drawn; the rest go into a map.
    const Glifo* Caracter(QChar c) {
        Glifo* g;
        if (c.unicode() < 0x100) {
            g = &latin_[c.unicode()];
        } else {
            g = &otros_[c.unicode()];
        }
        if (!g->medido) {
            // Set before measuring, because Medir() returns early on a refusal and that outcome
            // must be remembered too.
            g->medido = true;
            Medir(c, *g);
        }
        return g->sirve ? g : nullptr;
    }

    // Fills g and sets sirve as its last step, so any early return leaves the character refused.
    void Medir(QChar c, Glifo& g) const {
        if (!CaracterAdmitido(c))
            return;
        QTextLayout layout;
        if (!Disponer(layout, QString(c)))
            return;
        const QList<QGlyphRun> runs = layout.glyphRuns();
        // Another raw font means the layout took the character from a fallback font, and its glyph
        // index would pick a different shape in raw_.
        if (runs.size() != 1 || runs[0].rawFont() != raw_ || runs[0].glyphIndexes().size() != 1)
            return;
        g.indice = runs[0].glyphIndexes()[0];
        const QPointF p = runs[0].positions()[0];
        // Index 0 is the font's missing-glyph shape. The position and line height must match those
        // of "0", because a whole text is later drawn on one baseline and placed with one height.
        if (g.indice == 0 || p.x() != 0 || p.y() != base_ ||
            layout.lineAt(0).height() != altoLinea_)
            return;
        // This advance counts just for the last character of a text. Preparar() refuses a final
        // space, so a space's own advance is not used.
        g.avance = Fijo(layout.lineAt(0).naturalTextWidth());
        g.sirve = true;
    }

    // Returns the distance from the start of a to the start of b, measured at the first request,
    // or kNoSirve. Pairs with both codes below 256 use a table row per first character, created
    // when needed; the others use a map keyed by both codes, so 0x41 followed by 0x20AC gives
    // 0x004120AC.
    qint32 Par(QChar a, QChar b) {
        qint32* sitio;
        if (a.unicode() < 0x100 && b.unicode() < 0x100) {
            auto& fila = pares_[a.unicode()];
            if (!fila) {
                fila = std::make_unique<std::array<qint32, 256>>();
                fila->fill(kSinMedir);
            }
            sitio = &(*fila)[b.unicode()];
        } else {
            const quint32 clave = (quint32(a.unicode()) << 16) | b.unicode();
            sitio = &paresOtros_.try_emplace(clave, kSinMedir).first->second;
        }
        // sitio still points to its entry after the call: MedirPar() may add characters, but it
        // does not touch the tables of pairs.
        if (*sitio == kSinMedir)
            *sitio = MedirPar(a, b);
        return *sitio;
    }

    // Lays out just the two characters and takes the x of the second glyph, which already includes
    // the kerning between them.
    qint32 MedirPar(QChar a, QChar b) {
        const Glifo* ga = Caracter(a);
        const Glifo* gb = Caracter(b);
        QTextLayout layout;
        const QChar par[2] = {a, b};
        if (!ga || !gb || !Disponer(layout, QString(par, 2)))
            return kNoSirve;
        const QList<QGlyphRun> runs = layout.glyphRuns();
        if (runs.size() != 1 || runs[0].rawFont() != raw_)
            return kNoSirve;
        const QList<quint32> indices = runs[0].glyphIndexes();
        const QList<QPointF> pos = runs[0].positions();
        // A ligature gives one glyph instead of two, and a contextual shape gives an index other
        // than the character's own. In both cases the glyphs learnt one by one would draw
        // something else, so the pair is refused.
        if (indices.size() != 2 || indices[0] != ga->indice || indices[1] != gb->indice ||
            pos[0].x() != 0 || pos[0].y() != base_ || pos[1].y() != base_)
            return kNoSirve;
        return Fijo(pos[1].x());
    }

public:
    // The glyphs of the cell being drawn.
    QGlyphRun corrida;
    // corrida points into glifos and posiciones without copying them, so neither may be resized or
    // refilled between setRawData() and the drawing.
    std::vector<quint32> glifos;
    std::vector<qint32> xs;
    std::vector<QPointF> posiciones;

private:
    // Compared with the font of each cell to be drawn; when they differ, the whole object is
    // replaced.
    QFont font_;
    QRawFont raw_;
    bool valida_ = false;
    qreal base_ = 0;
    qreal altoLinea_ = 0;
    int altoCaja_ = 0;
    std::array<Glifo, 256> latin_{};
    std::unordered_map<char16_t, Glifo> otros_; // references stay valid as it grows
    // A row takes 1 KB (256 distances of 4 bytes) and exists just for characters that have started
    // a pair, instead of 256 KB reserved from the start.
    std::array<std::unique_ptr<std::array<qint32, 256>>, 256> pares_{};
    std::unordered_map<quint32, qint32> paresOtros_;
};

namespace {

// Draws a cell of plain text as the common style does (see TQelDBGridDelegate::paint); false
// when the cell needs the style's own drawing.
bool PintarTextoSimple(QPainter* painter, const QStyleOptionViewItem& option,
                       const QModelIndex& index, std::unique_ptr<TMedidasFuente>& medidas) {
    // A selected, focused or edited cell has colours or frames that are not reproduced here.
    constexpr QStyle::State kEspeciales =
        QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_Editing;
    if ((option.state & kEspeciales) || option.direction != Qt::LeftToRight ||
        (option.features & QStyleOptionViewItem::WrapText) || !index.isValid())
        return false;
    const QWidget* widget = option.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    if (!EstiloComun(style, widget))
        return false;
    // The grid's own model hands a text cell's values straight; other cells and models answer
    // every role the style looks at.
    QString texto;
    QColor color;
    QVariant fondo;
    Qt::Alignment alineacion = option.displayAlignment;
    const auto* modelo = qobject_cast<const TQelDBGridModel*>(index.model());
    if (modelo && modelo->CeldaTexto(index, texto, color, alineacion)) {
        // The colour the model hands over is the cell's background; without a valid one nothing is
        // filled.
        if (color.isValid())
            fondo = color;
    } else {
        std::array<QModelRoleData, 7> roles = {
            QModelRoleData(Qt::DisplayRole),       QModelRoleData(Qt::BackgroundRole),
            QModelRoleData(Qt::TextAlignmentRole), QModelRoleData(Qt::DecorationRole),
            QModelRoleData(Qt::CheckStateRole),    QModelRoleData(Qt::FontRole),
            QModelRoleData(Qt::ForegroundRole)};
        // One call fetches the seven roles. Their order matters below: the first three are used,
        // the other four must be empty.
        index.multiData(roles);
        // An icon, a check box, a font or a text colour of the cell's own is left to the style.
        for (size_t i = 3; i < roles.size(); ++i)
            if (roles[i].data().isValid())
                return false;
        const QVariant& display = roles[0].data();
        // Numbers, dates and other types are turned into text by the delegate according to the
        // locale, so just strings or no value at all go on.
        if (display.isValid() && display.userType() != QMetaType::QString)
            return false;
        texto = display.toString();
        fondo = roles[1].data();
        if (roles[2].data().isValid())
            alineacion = Qt::Alignment(roles[2].data().toInt());
    }
    // Control characters, line separators, surrogate pairs and right-to-left letters need the
    // style. The comparison with 0x590, where the Hebrew block starts, spares Western text the
    // costlier direction lookup.
    for (const QChar c : texto)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x590 &&
                                   (c == QChar::LineSeparator || c.isHighSurrogate() ||
                                    c.direction() == QChar::DirR || c.direction() == QChar::DirAL)))
            return false;

    QRect textRect;
    // The text's glyphs at their places, from the font's measures or from the text layout.
    std::optional<QTextLayout> layout;
    bool medido = false;
    QPointF origen;
    if (!texto.isEmpty()) {
        // With a focus margin of 2 the inset is 3 pixels a side, so a cell 100 pixels wide leaves
        // 94 for the text.
        const int margen = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        textRect = option.rect.adjusted(margen, 0, -margen, 0);
        // A change of font throws away all the glyphs and pairs learnt, so the gain depends on
        // successive cells sharing one font.
        if (!medidas || medidas->Fuente() != option.font)
            medidas = std::make_unique<TMedidasFuente>(option.font);
        QGlyphRun& corrida = medidas->corrida;
        const std::vector<quint32>& glifos = medidas->glifos;
        const std::vector<qint32>& xs = medidas->xs;
        std::vector<QPointF>& posiciones = medidas->posiciones;
        qint32 ancho = 0;
        if (medidas->Valida() && medidas->Preparar(texto, ancho)) {
            // Text the style would elide or clip: its own drawing.
            const qint32 anchoLinea = qint32(textRect.width()) * 64;
            if (ancho > anchoLinea || medidas->AltoLinea() > option.rect.height())
                return false;
            const Qt::Alignment h = QStyle::visualAlignment(option.direction, alineacion);
            // Worked in 1/64 pixel like the positions. In 94 pixels (6016 units) a text of 2000
            // units starts at 4016 when aligned right, 62.75 pixels, and at 2008 when centred,
            // 31.375 pixels.
            qint32 x0 = 0;
            if (h & Qt::AlignRight)
                x0 = anchoLinea - ancho;
            else if (h & Qt::AlignHCenter)
                x0 = (anchoLinea - ancho) / 2;
            // The box is as wide as the text area, so the alignment moves it just up or down. In a
            // cell 20 pixels high, a box of 14 centred vertically starts at 3, and with a baseline
            // of 11 the glyphs stand 14 pixels below the cell's top.
            const QRect caja =
                QStyle::alignedRect(Qt::LayoutDirectionAuto, alineacion,
                                    QSize(textRect.width(), medidas->AltoCaja()), textRect);
            posiciones.resize(glifos.size());
            const qreal y = caja.top() + medidas->Base();
            for (size_t i = 0; i < glifos.size(); ++i)
                posiciones[i] = QPointF(textRect.x() + qreal(x0 + xs[i]) / 64, y);
            corrida.setRawFont(medidas->Raw());
            corrida.setRawData(glifos.data(), posiciones.data(), int(glifos.size()));
            medido = true;
        } else {
            // Aligned across the cell by the line itself, down it by the position it is drawn
            // at.
            QTextOption opciones;
            opciones.setWrapMode(QTextOption::ManualWrap);
            opciones.setTextDirection(option.direction);
            opciones.setAlignment(QStyle::visualAlignment(option.direction, alineacion));
            layout.emplace();
            layout->setTextOption(opciones);
            layout->setFont(option.font);
            layout->setText(texto);
            layout->beginLayout();
            QTextLine linea = layout->createLine();
            qreal anchoTexto = 0, altoTexto = 0;
            if (linea.isValid()) {
                // The line gets the width of the text area so that the alignment option can place
                // the text within it.
                linea.setLineWidth(textRect.width());
                linea.setPosition(QPointF(0, 0));
                anchoTexto = linea.naturalTextWidth();
                altoTexto = linea.height();
            }
            const bool otra = layout->createLine().isValid();
            layout->endLayout();
            // Text the style would elide or clip: its own drawing.
            if (!linea.isValid() || otra || anchoTexto > textRect.width() ||
                altoTexto > option.rect.height())
                return false;
            const QRect caja =
                QStyle::alignedRect(Qt::LayoutDirectionAuto, alineacion,
                                    layout->boundingRect().size().toSize(), textRect);
            origen = QPointF(textRect.x(), caja.top());
        }
    }

    // Painting begins here, after the last point that can refuse the cell. A false return must
    // leave nothing drawn, because the style then draws the whole cell.
    if (fondo.isValid()) {
        const QBrush brocha = qvariant_cast<QBrush>(fondo);
        if (brocha.style() != Qt::NoBrush) {
            const QPointF origenBrocha = painter->brushOrigin();
            // Makes a patterned or textured brush start at the cell's corner; the previous origin
            // is put back for whatever is drawn next.
            painter->setBrushOrigin(option.rect.topLeft());
            painter->fillRect(option.rect, brocha);
            painter->setBrushOrigin(origenBrocha);
        }
    }
    // With no text the background is the whole cell. Neither the measures nor the layout were
    // prepared in this case, so the code below must not be reached.
    if (texto.isEmpty())
        return true;
    QPalette::ColorGroup grupo =
        option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    // An enabled cell in a window that is not active takes the inactive colours, as the style
    // would.
    if (grupo == QPalette::Normal && !(option.state & QStyle::State_Active))
        grupo = QPalette::Inactive;
    // Text takes only the pen's colour: a plain pen of that colour already set stays.
    const QColor tinta = option.palette.color(grupo, QPalette::Text);
    const QPen& actual = painter->pen();
    const bool cambiar = actual.style() != Qt::SolidLine ||
                         actual.brush().style() != Qt::SolidPattern || actual.color() != tinta;
    // The copy has to be made before setPen(), because actual refers to the painter's own pen. It
    // is needed just when the pen changes.
    const QPen pluma = cambiar ? actual : QPen();
    if (cambiar)
        painter->setPen(tinta);
    // The glyph positions already include the cell's place, so the run is drawn at (0, 0); the
    // layout starts from zero and needs origen.
    if (medido)
        painter->drawGlyphRun(QPointF(0, 0), medidas->corrida);
    else
        layout->draw(painter, origen);
    if (cambiar)
        painter->setPen(pluma);
    return true;
}

} // namespace

// ---- editors -------------------------------------------------------------------------------

TQelStringCellEditor::TQelStringCellEditor(TQelDBGrid* grid) : QLineEdit(grid), grid_(grid) {
    setObjectName(QStringLiteral("QelStringEditor"));
    setFrame(false);
    hide();
    // textEdited comes from the user's typing and not from setText(), so loading a cell does not
    // tell the grid that it was edited.
    connect(this, &QLineEdit::textEdited, this, [this] {
        if (grid_)
            grid_->EditorCambiado();
    });
}

// Home and End, alone or with Ctrl, go to the grid; with Shift they stay here and extend the
// selection. A typed character is first shown to the grid, which can refuse it or replace it.
void TQelStringCellEditor::keyPressEvent(QKeyEvent* e) {
    const Qt::KeyboardModifiers mods = Modificadores(e);
    if ((e->key() == Qt::Key_Home || e->key() == Qt::Key_End) &&
        (mods == Qt::NoModifier || mods == Qt::ControlModifier) && grid_) {
        grid_->TeclaDesdeEditor(e->key(), mods);
        return;
    }
    const QString t = e->text();
    // Leaves out Ctrl shortcuts and keys whose text is a control character, such as Backspace (8),
    // which are not content to filter.
    if (grid_ && t.size() == 1 && t[0].unicode() >= 32 && !(mods & Qt::ControlModifier)) {
        QChar c = t[0];
        if (!grid_->CaracterEditor(c))
            return;
        // The text of a key event is fixed when it is built, so a replaced character travels in a
        // new event with the same key and modifiers.
        if (c != t[0]) {
            QKeyEvent otra(e->type(), e->key(), e->modifiers(), QString(c));
            QLineEdit::keyPressEvent(&otra);
            return;
        }
    }
    QLineEdit::keyPressEvent(e);
}

void TQelStringCellEditor::mouseDoubleClickEvent(QMouseEvent* e) {
    // A grid that acts on a double click (a selection window accepts) does so from its text
    // editor too, the one inside a lookup cell included, instead of selecting a word to type
    // over.
    if (grid_ && grid_->OnDblClick) {
        e->accept();
        grid_->OnDblClick(grid_);
        return;
    }
    QLineEdit::mouseDoubleClickEvent(e);
}

TQelButtonCellEditor::TQelButtonCellEditor(TQelDBGrid* grid) : QPushButton(grid) {
    setObjectName(QStringLiteral("QelButtonEditor"));
    setText(QStringLiteral("..."));
    setFixedWidth(25);
    // Pressing the button must not take the focus from the text beside it.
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
        // The signal also comes when code changes the text; requiring the focus leaves out changes
        // made while the user is elsewhere.
        if (hasFocus())
            grid->EditorCambiado();
    });
}

// Both parts are built with the grid, which they need for their connections, and then moved into
// this widget. Their constructors hide them, and so does setParent(), hence the explicit show():
// they appear when the whole is shown.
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
    // Focus given to the whole editor lands in the text part, ready for typing.
    setFocusProxy(texto_);
    hide();
}

// The button keeps its width at the right edge and the text takes the rest: with a width of 100
// and a button of 25, the text gets 75. In a cell narrower than the button the text shrinks to
// zero instead of a negative width.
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
    // Qt shows the special text in place of the value while the editor is at its minimum, so an
    // empty date looks blank.
    setMinimumDateTime(kFechaVacia);
    setSpecialValueText(QStringLiteral(" "));
    SetConHora(false);
    hide();
    connect(this, &QDateTimeEdit::dateTimeChanged, this, [this] {
        if (grid_ && hasFocus())
            grid_->EditorCambiado();
    });
}

// The one date editor serves columns with and without a time, so the format is set again each time
// it is lent.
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

TQelDBGridDelegate::~TQelDBGridDelegate() = default;

void TQelDBGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    if (!PintarTextoSimple(painter, option, index, medidas_))
        QStyledItemDelegate::paint(painter, option, index);
}

TQelColumn* TQelDBGridDelegate::Columna(const QModelIndex& index) const {
    return grid_->Column(index.column());
}

// Moves the shared editor to the widget the view asks for. The check avoids a needless
// setParent(), which would also hide the editor.
QWidget* TQelDBGridDelegate::Prestar(QWidget* editor, QWidget* parent) const {
    if (editor->parentWidget() != parent)
        editor->setParent(parent);
    return editor;
}

// Replaces the base class behaviour, which would delete the editor. The event filter is removed
// because the view installs it again at the next opening.
void TQelDBGridDelegate::destroyEditor(QWidget* editor, const QModelIndex&) const {
    // Qt hid the editor already; it stays the grid's for the next cell.
    editor->removeEventFilter(const_cast<TQelDBGridDelegate*>(this));
}

void TQelDBGridDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

// Returning true swallows the event; returning false lets the editor have it. Key presses do not
// reach the base class, whose handling of Tab, Enter and Escape would commit or close the editor
// without the grid.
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
        // Focus moving to the grid itself also keeps the editor. Any other loss of focus goes on
        // to the base class, which can commit and close.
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
    // The view may load the editor again while it is open, when the cell's data changes. Text the
    // user has already altered must survive that.
    if (!e || e->isModified())
        return;
    TQelColumn* c = Columna(index);
    TField* f = c ? c->Field() : nullptr;
    const TFieldType t = f ? f->DataType() : ftUnknown;
    const bool cadena = t == ftString || t == ftFixedChar || t == ftWideString;
    // Set before the text, as the limit left by the previous column could cut it short. A string
    // field of size 30 accepts 30 characters; other types, or a size of 0, get 32767.
    e->setMaxLength(cadena && f->Size() > 0 ? f->Size() : 32767);
    e->setText(index.data(Qt::EditRole).toString());
    e->selectAll();
}

void TQelStringDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                      const QModelIndex& index) const {
    auto* e = qobject_cast<QLineEdit*>(editor);
    // Passing through a cell without typing writes nothing to the model.
    if (!e || !e->isModified())
        return;
    model->setData(index, e->text(), Qt::EditRole);
    // Cleared so that a second commit does not write again and a later load can refresh the text.
    e->setModified(false);
}

QWidget* TQelEllipsisDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                            const QModelIndex&) const {
    return Prestar(Grid()->CompositeEditor(), parent);
}

void TQelEllipsisDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* c = qobject_cast<TQelCompositeCellEditor*>(editor);
    // The same rule as in the plain text editor, applied to the text part: altered text is not
    // overwritten.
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
    // Emptying and refilling the list changes the current text, which must not reach the grid as
    // an edit. The list is rebuilt at each opening because one combo box serves all the pick-list
    // columns.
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
    // The initial text is kept on the widget, and setModelData() compares against it to tell
    // whether the user changed anything.
    e->setProperty("qelTextoInicial", e->currentText());
}

void TQelPickListDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                        const QModelIndex& index) const {
    auto* e = qobject_cast<QComboBox*>(editor);
    if (!e || e->currentText() == e->property("qelTextoInicial").toString())
        return;
    model->setData(index, e->currentText(), Qt::EditRole);
    // The value just written becomes the new starting point, so committing again does nothing.
    e->setProperty("qelTextoInicial", e->currentText());
}

QWidget* TQelDateDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                        const QModelIndex& index) const {
    auto* e = Grid()->DateEditor();
    TQelColumn* c = Columna(index);
    // The time is shown for ftDateTime fields; without a column or a field the editor falls back
    // to the date alone.
    e->SetConHora(c && c->Field() && c->Field()->DataType() == ftDateTime);
    return Prestar(e, parent);
}

// Reads the field itself instead of the index, which lets a null be told apart from a date.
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
    // Read back from the editor, so any adjustment it makes to the value while loading does not
    // count as a change by the user.
    e->setProperty("qelValorInicial", e->dateTime());
}

// Writes straight to the field and not through the model, so the grid must first agree to start
// editing. If it declines, the field and the remembered value stay as they were.
void TQelDateDelegate::setModelData(QWidget* editor, QAbstractItemModel*,
                                    const QModelIndex& index) const {
    auto* e = qobject_cast<TQelRxDBGridDateEditor*>(editor);
    TQelColumn* c = Columna(index);
    if (!e || !c || !c->Field() || e->dateTime() == e->property("qelValorInicial").toDateTime())
        return;
    if (!Grid()->IniciarEdicion())
        return;
    // The blank date is stored as null, the reverse of what setEditorData() does.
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
    // Centres the indicator using the size the style gives it: one of 14 pixels in a cell 60 wide
    // starts 23 pixels from the left.
    b.rect =
        QRect(option.rect.x() + (option.rect.width() - r.width()) / 2,
              option.rect.y() + (option.rect.height() - r.height()) / 2, r.width(), r.height());
    // A cell without a check state is drawn unchecked, and a value that is neither checked nor
    // unchecked gets the intermediate mark.
    const QVariant v = index.data(Qt::CheckStateRole);
    const int estado = v.isValid() ? v.toInt() : int(Qt::Unchecked);
    b.state = QStyle::State_Enabled | (estado == Qt::Checked     ? QStyle::State_On
                                       : estado == Qt::Unchecked ? QStyle::State_Off
                                                                 : QStyle::State_NoChange);
    // A box the user cannot toggle is drawn disabled, under the same flag that editorEvent()
    // tests.
    if (!(index.flags() & Qt::ItemIsUserCheckable))
        b.state &= ~QStyle::State_Enabled;
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &b, painter, w);
}

// Toggles the value directly, without opening an editor, on a left-button release inside the cell
// or on the space bar. A false return tells the view that the event was not used.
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
    // Anything other than checked becomes checked, so the intermediate state and a missing value
    // (read as 0, unchecked) both go to checked first. The result is whatever the model answers,
    // false if it refuses the change.
    return model->setData(index, estado == Qt::Checked ? Qt::Unchecked : Qt::Checked,
                          Qt::CheckStateRole);
}
