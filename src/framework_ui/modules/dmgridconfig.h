#pragma once
// The user's grid layout kept in the database: per application, form, dataset and field the
// rows of Z_FORM_CAMPO, and per database user the rows of Z_FORM_CAMPO_USUARIO (visibility,
// width, column position and place in the ordering). Both run on the grid dataset's own
// transaction and end with a commit that keeps its context.

#include <QString>

class TQelDBGrid;

// Stores the current user's layout of the grid's columns (those with a field): the form and its
// dataset are registered (Z_FORM, Z_FORM_TABLA), the user's previous rows are replaced, and a
// field row that no user shows any more is removed. Other users' rows are never touched. Raises
// the system's messages when the grid cannot be stored (no form, data source, dataset,
// transaction, application code or names).
void GuardarConfigRejilla(TQelDBGrid* grid, const QString& codAplicacion);
// Deletes the current user's layout rows of the grid's dataset (same checks).
void LimpiarConfigRejilla(TQelDBGrid* grid, const QString& codAplicacion);
