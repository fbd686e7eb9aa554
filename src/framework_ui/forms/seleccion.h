#pragma once
// The browse ("ojear") of a field and the list of a data source: the entry points of the
// selection windows (forms/formseleccion.h), kept light for the shared actions that call them.

#include <QString>
#include <functional>

class QObject;
class QWidget;
class TField;

// Runs the browse of `field` from the form `owner`: the field's own selection handler, a
// selection window over its lookup dataset (the chosen row fills the field when the window
// closes accepted), the text pop-up of a long text, a colour, picture or date chooser. With
// `filtrar` the window opens its filter dialog on the description column once shown; a
// non-empty `filtro` filters a text field's lookup on OjearCampo. `onBeforeClose` becomes the
// window's OnBeforeClose. True when something handled the field.
bool AbrirOjear(QWidget* owner, TField* field, bool filtrar,
                std::function<void(QObject* sender)> onBeforeClose = {},
                const QString& filtro = QString());

// Shows the active data source of `form` in a list window (no inserts); modal (and then gone
// on return: the result is none) when `form` is modal or borderless, else a dependent window.
QWidget* AbrirListaSel(QWidget* form);

// True when the field (or the field a data-aware control shows) has a browse.
bool TieneOjear(QObject* controlOrField);
