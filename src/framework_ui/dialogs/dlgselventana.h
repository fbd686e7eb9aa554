#pragma once
// TDlgSelVentana: the window list of the main window. Its memory table MTCab holds one row per
// window of the program other than the list itself (framework forms and the program's other
// windows), VENTANA_TITULO (the caption, shown as "Título") and the hidden VENTANA_NOMBRE (the
// window's name), sorted by title without regard to case; the read-only data-aware grid
// QelDBGrid1 shows it, whole rows selected, its column filling the width. A double click
// accepts as the accept button does. SeleccionarVentana runs it for a main window.

#include "framework_ui/dialogs/dlginput.h"

class TQelDBGrid;

class TDlgSelVentana : public TDlgInput {
    Q_OBJECT
public:
    explicit TDlgSelVentana(QObject* owner = nullptr);

    // Opens MTCab and fills it with the open forms.
    void FormAbrirDatasets();
    void QelDBGrid1DblClick();

    // The list of titles over MTCab, read-only, whole rows selected.
    TQelDBGrid* QelDBGrid1;

protected:
    void DoAbrirDatasets() override;
};

// Shows the window list owned by `principal` and brings the chosen form to the front (nothing
// when it has been closed meanwhile). The form brought forward, or null.
QWidget* SeleccionarVentana(QWidget* principal);
