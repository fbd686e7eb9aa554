#pragma once
// Focus navigation and active-control helpers: arrow-key moves between fields by screen
// position, the next field by tab order (the window's focus chain), the first field of a form,
// focusing a control on a hidden tab page, and the control the user is working in.
//
// A focus candidate is a widget that takes the focus by Tab and can take it now (it and its
// parents are not hidden and are enabled).

#include <QString>

class QObject;
class QWidget;
class TDataSource;
class TField;
class Variant;
struct QMetaObject;

// The better of two candidates for a move from origen (horizontal or vertical, forward or back).
QWidget* MejorCandidato(bool horizontal, bool adelante, QWidget* origen, QWidget* candidato,
                        QWidget* actual);
bool FocoAbajo(QWidget* control);
bool FocoArriba(QWidget* control);
bool FocoDerecha(QWidget* control);
bool FocoIzquierda(QWidget* control);
// Focuses the sibling that follows the control in tab order.
bool FocoSiguiente(QWidget* control);
// The first field inside a control (by tab order, descending into containers and tab pages).
QWidget* PrimerCampo(QWidget* control);
bool FocoPrimerCampo(QWidget* control);
// Focuses the top field of the left-most column inside a control, descending into containers and
// into the first page of a tab widget whose tab is visible; the control itself when nothing
// inside takes the focus. False when the control's form is hidden or the control cannot be
// entered.
bool EntrarEnControl(QWidget* control);
// Scrolls the nearest scroll area that holds the control so that the control is in view.
void MostrarControlEnScroll(QWidget* control);
// The published property `propName` of obj converted to the type of `defaultValue`; the default
// when there is no object or no such property. A value that cannot be converted raises
// "Error interno en WinControlCompat(<name>[<class>],<property>): [<default>]<>[<value>]".
void WinControlCompat(const QObject* obj, const Variant& defaultValue, const QString& propName,
                      Variant& result);
// Activates the tab pages that hold the control and focuses it; a control inside a hidden
// container that is not a page is not focused.
void SetFocusVisible(QWidget* control);
// The framework form that holds the object (owner chain, then parent chain); else its window.
QWidget* GetFormDe(const QObject* component);
// The control the user works in: the form's focused widget (the active window's when form is
// null); an item view's in-place editor gives the view; a tab widget gives its current page.
QWidget* GetControlActivo(QWidget* form);
// The first open framework form whose class is exactly `formClass` (not a descendant); null when
// none is open.
QWidget* BuscarFormClase(const QMetaObject* formClass);
// The data source a component publishes in its property "DataSource"; null otherwise.
TDataSource* GetDataSourceDe(const QObject* component);
// The data source of the control the user works in (GetControlActivo).
TDataSource* GetDataSourceActivo(QWidget* form);
// The field of the control the user works in: its published SelectedField or Field, else the
// field named by its DataField in its data source's dataset (the dataset raises for an unknown
// name), else the selected field of a grid or the field a framework control shows; null when
// there is none.
TField* GetCampoActivo(QWidget* form);
// Visible together with all its parents (null and non-widgets are visible).
bool EsVisible(const QObject* object);
bool EsCandidatoFoco(const QWidget* w);
// A name not yet used among the owner's components: the class name without its first letter
// followed by 0, 1, 2 ...
QString NombreUnico(const QObject* component);
