#pragma once
// The administration tools: the SQL query tool, the data dictionary, the form designer, the
// numbering series and the ordering of report rows.

// Registers their classes by name (the main window's tools menu opens them so).
void RegisterAdminForms();
