#pragma once
// What of a document form's header takes typing, by a rule of the window's own: the header's edits
// and the columns of its list over the header follow the same rule, so a record the form keeps
// from typing is kept from it in the list too.

#include <QString>

#include <functional>

class TFormCabLinDet;

namespace qel::sololectura {

// The rule: true for a field of the header (by its name) that takes no typing now.
using TRegla = std::function<bool(const QString& campo)>;

// Makes the header's edits and the list's columns over the header read-only or writable by `regla`.
void Aplicar(TFormCabLinDet& form, const TRegla& regla);

// Runs `ajustar` whenever the form's list makes its columns anew (the first time it is shown and
// when the header is reopened), so that they take the rule too. The form disconnects the list
// from itself in its destructor (Dejar) before the base closes the datasets.
void SeguirLista(TFormCabLinDet& form, const std::function<void()>& ajustar);
void Dejar(TFormCabLinDet& form);

} // namespace qel::sololectura
