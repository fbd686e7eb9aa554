#pragma once
// Input fields and window helpers: building a data-aware edit with its caption label for every
// visible field of a dataset (CrearCamposFromDataset, with the container choice GetInsWinCtl),
// the panel class those helpers recognise, the size a container needs (TamanoContenido), menu
// paths and merging (FindCreateMenu, FusionarMenu), pasting a picture (PegarDelPortapapeles),
// and the desktop shortcut of a program (an XDG desktop entry in the user's desktop folder).

#include <QFrame>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>

class QAction;
class QIODevice;
class QObject;
class QTabWidget;
class QWidget;
class TDataSource;
class TField;

// A plain container panel (the containers GetInsWinCtl accepts are panels, tab pages and tab
// widgets).
class TPanel : public QFrame {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent = nullptr) : QFrame(parent) {}
};

// The control that receives the input controls of `field` (none: the grid) in `container`: a
// panel or tab page itself; for a tab widget the page captioned `grupo` (made when missing; a
// memo field without group gets a page of its display name), without group the first page or a
// new page "General" with its tab hidden. Other containers raise "No se puede usar controles de
// tipo <class> en la función GetInsWinCtl".
QWidget* GetInsWinCtl(QWidget* container, TField* field, const QString& grupo);

// Hides the tab of page `index` of `pc`. Qt hides the page of a hidden tab too, so the tab bar
// goes instead, and only while the page is alone: once another page joins, every page shows its
// tab and each of them can be opened; when the other pages go, the bar goes again.
void OcultarPestana(QTabWidget* pc, int index);
// Whether page `index` of `pc` shows its tab.
bool PestanaVisible(QTabWidget* pc, int index);

// Creates a TQelDBEdit (with its TQelLabel to the left) for every visible field of the open
// dataset of `source`, placed in columns of at most `limiteColumna` pixels; a memo field gets a
// TQelDBMemo bound to it, filling its container (property "Align" alClient). `anchoExtra` and
// `altoExtra` tell how much the containers must grow to show every control. A closed dataset raises
// "Solo se puede crear los campos de introducida desde un dataset abierto
// (QelvoUtilsWin.CrearCamposFromDataset)". Controls made before an error stay. Grid mode binds the
// target's first TQelDBGrid, or makes one filling it.
void CrearCamposFromDataset(TDataSource* source, QWidget* container, bool modoRejilla,
                            int limiteAlto, int limiteColumna, int& anchoExtra, int& altoExtra,
                            bool reservado = false);

// The shortcut of the desktop: "<desktop folder>/<nombre>.desktop" starting `destino` with
// `argumentos` (each quoted by the desktop-entry rules) in the target's folder. Answers the file
// written. Raises when the file cannot be written.
QString CrearAccesoDirecto(const QString& nombre, const QString& destino,
                           const QStringList& argumentos);
// The same, in the folder given (tests).
QString CrearAccesoDirectoEn(const QString& carpeta, const QString& nombre, const QString& destino,
                             const QStringList& argumentos);
// Quotes one argument of an Exec line of a desktop entry.
QString CitarArgumentoDesktop(const QString& argumento);

// The menu item of `path` under `root`, created where missing. `root` is a menu bar or menu
// (QMenuBar, QMenu) or a menu item (QAction, whose sub-items are its menu's); the path is cut at
// `delimitador` and each part compared with the captions of its level without their first "&".
// A new item directly under a menu bar or menu takes the merge group 3 ("GroupIndex"). A null
// root or delimiter raises "FindCreateMenu error: parámeter "root" es nulo o delimitador
// vacío.".
QAction* FindCreateMenu(QObject* root, const QString& path, QChar delimitador);

// Copies into `destino` the first run of top-level items of `origen` whose merge group is
// `grupo` (consecutive items of that group), before the first item of `destino` with a greater
// group (at its end without one). The copies keep name, caption, visibility, enabled state,
// shortcut and icon, trigger the item copied, and copy its sub-items likewise. Nothing happens
// when either menu is missing.
void FusionarMenu(QWidget* destino, QWidget* origen, int grupo);

// Copies the clipboard's picture into `destino`: a label shows it, any other object takes it in
// its property "Picture" (a QImage or QPixmap, as a data image control publishes it). True when
// it was copied; false without a picture on the clipboard or a target that takes one.
bool PegarDelPortapapeles(QObject* destino);

// How a control sits in its container, for TamanoContenido: the value of its property "Align"
// (none when it has no such property).
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
TAlign AlineacionDe(const QWidget* control);

// The size a control needs: an aligned control adds up its visible children by their alignment
// (bands at the top and bottom, sides at the left and right, the client area, and free children
// by their far corner; the pages of a tab widget as client children, plus 30 for the tabs; the
// children of item views not at all); unless `ignorarPropio`, a control keeps its own height when
// aligned none, top or bottom and its own width (plus an edit's button) when aligned none, left
// or right; minimum sizes last. A hidden control that is no tab page measures 0 x 0.
QSize TamanoContenido(QWidget* control, bool ignorarPropio);

// Picture classes by file name or content.
enum TClaseGrafico { cgNinguna, cgBitmap, cgPNG, cgIcono, cgJPEG };

// A picture of one class: its image is read from and written to streams in the class's format.
class TGrafico {
public:
    explicit TGrafico(TClaseGrafico clase) : clase_(clase) {}
    TClaseGrafico Clase() const { return clase_; }
    // "BMP", "PNG", "ICO" or "JPG".
    const char* Formato() const;
    QImage& Imagen() { return imagen_; }
    // False (and the image unchanged) when the stream holds no picture of the class.
    bool Cargar(QIODevice& stream);
    bool Guardar(QIODevice& stream) const;

private:
    TClaseGrafico clase_;
    QImage imagen_;
};

// By the extension (".bmp", ".png", ".ico", ".jpg", ".jpeg", in any case); any other file is
// opened and its content decides (ClaseGraficoDeStream). A file that cannot be opened raises.
TClaseGrafico ClaseGraficoDeArchivo(const QString& fichero);
// By the first eight bytes: "BM" bitmap, the PNG signature PNG, FF D8 JPEG; anything else (GIF
// included) none. The stream is left at its start.
TClaseGrafico ClaseGraficoDeStream(QIODevice& stream);
// A new empty picture of the class; none for cgNinguna.
std::unique_ptr<TGrafico> CrearGrafico(TClaseGrafico clase);
