#pragma once
// The tools of TQelDBGrid around the cells: the quick-filter row (one text per column between
// the titles and the rows; a row shows when each typed text is part of its column's text,
// ignoring case), the search dialog and the column dialog (order and visibility).

#include <QDialog>
#include <QList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class TQelDBGrid;

class TQelFiltroRapido : public QWidget {
    Q_OBJECT
public:
    explicit TQelFiltroRapido(TQelDBGrid* grid);
    // One text per column of the grid (texts of columns that stay keep their text).
    void Construir(int columnas);
    QLineEdit* Editor(int columna) const { return editores_.value(columna); }
    // Places the texts under the column titles.
    void Colocar();
    void Limpiar();
    int Alto() const;

signals:
    void Cambiado();

private:
    TQelDBGrid* grid_;
    QList<QLineEdit*> editores_;
};

class TDlgBuscarRejilla : public QDialog {
    Q_OBJECT
public:
    explicit TDlgBuscarRejilla(TQelDBGrid* grid);
    QLineEdit* Texto() const { return texto_; }
    QComboBox* Columna() const { return columna_; }
    QCheckBox* Parcial() const { return parcial_; }
    // Searches from the first row (desdeInicio) or after the current one; false: not found.
    bool Buscar(bool desdeInicio);

private:
    TQelDBGrid* grid_;
    QLineEdit* texto_;
    QComboBox* columna_;
    QCheckBox* parcial_;
    QLabel* estado_;
};

class TDlgColumnasRejilla : public QDialog {
    Q_OBJECT
public:
    explicit TDlgColumnasRejilla(TQelDBGrid* grid);
    QListWidget* Lista() const { return lista_; }
    void Subir();
    void Bajar();
    // The grid's columns in the list's order, with the list's visibility.
    void Aplicar();

private:
    TQelDBGrid* grid_;
    QListWidget* lista_;
};
