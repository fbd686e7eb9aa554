#pragma once

// Rules of the VAT columns that the books' windows share: a breakdown line's tax follows its
// base and rate as they are typed, and a Spanish tax identifier with a wrong check character is
// refused before it is kept or confirmed.

#include <QString>

#include <functional>
#include <initializer_list>

class QObject;
class TDataSet;
class TFormCabLinDet;
class TIBTransaction;

namespace qel::iva {

// Base × rate / 100, rounded to cents half away from zero (1000 at 21 gives 210; 10,05 at 21
// gives 2,11).
double Cuota(double base, double tipo);

// A rate column and the tax column it gives.
struct TTipoCuota {
    const char* tipo;
    const char* cuota;
};

// Makes a change of `base` or of a rate on `lin` write that rate's tax (base × rate, both
// given). With `deducible`, the deductible tax follows the first tax while it was empty, zero or
// equal to it. A line with one of the `causas` (exemption, not subject) has no tax: choosing a
// cause empties the taxes, removing it computes them again. Run after each opening of `lin`
// (its fields are made again).
void CalcularCuota(TDataSet* lin, const char* base, std::initializer_list<TTipoCuota> cuotas,
                   const char* deducible = nullptr, std::initializer_list<const char*> causas = {});

// Empty when `nif` is empty, foreign (two leading letters) or a valid Spanish NIF, NIE or CIF;
// otherwise the reason, naming the identifier and, when its shape is known, the check character
// it would have.
QString ErrorNIF(const QString& nif);

// Refuses the confirmation of invoice `nroFactura` whose party's identifier `nif` ErrorNIF
// refuses: raises "No se puede confirmar la factura <nro>. " and the reason.
void ComprobarNIFAlConfirmar(const QString& nroFactura, const QString& nif);

// Refuses (raises the reason of ErrorNIF) a value of `campo` on `ds` that is not a valid
// identifier, when it is typed. Run after each opening of `ds`.
void ComprobarNIFAlTeclear(TDataSet* ds, const char* campo);

// Asks the database for the header's totals from its lines: "RECALCULAR" = "S" posted on the
// header (`cab`, in browse state), committed with retaining on `tr` and read back.
void RecalcularCabecera(TDataSet* cab, TIBTransaction* tr);

// Shows on the header of `form` (in browse state) the totals the database gave it when one of
// its lines was saved or deleted (the line's triggers compute them in the same statement): what
// the line's save left open is committed with retaining and the header's row is read again,
// without reading its lines again (a line begun meanwhile stays as it is).
void MostrarTotales(TFormCabLinDet* form);

// Runs `recalcular` once, after the event that asked for it (a line's post commits and reopens
// its list first), however many times it was asked meanwhile (`pedido` keeps that). A failure
// cancels an edit of `cab` and reaches the user.
void PedirTotalesDiferido(QObject* form, bool& pedido, TDataSet* cab,
                          std::function<void()> recalcular);

} // namespace qel::iva
