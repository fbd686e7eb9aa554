#pragma once
// TDlgSelVentana: the window list of the main window. Its memory table MTCab holds one row per
// open framework form other than the list itself, VENTANA_TITULO (the caption, shown as
// "Título") and the hidden VENTANA_NOMBRE (the form's name), sorted by title without regard to
// case; the list shows the titles and moves MTCab's cursor with the current row. A double
// click accepts as the accept button does. SeleccionarVentana runs it for a main window.

#include "framework_ui/dialogs/dlginput.h"

class QTreeWidget;

class TDlgSelVentana : public TDlgInput {
    Q_OBJECT
public:
    explicit TDlgSelVentana(QObject* owner = nullptr);

    // Opens MTCab and fills it with the open forms.
    void FormAbrirDatasets();
    void QelDBGrid1DblClick();

    // The list of titles, read-only, whole rows selected.
    QTreeWidget* QelDBGrid1;

protected:
    void DoAbrirDatasets() override;

private:
    void Listar();
};

// Shows the window list owned by `principal` and brings the chosen form to the front (nothing
// when it has been closed meanwhile). The form brought forward, or null.
QWidget* SeleccionarVentana(QWidget* principal);
