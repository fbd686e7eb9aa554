/*
 * Keeps line taxes in step with base and rate through field change events, refuses wrong tax
 * identifiers and brings a header's totals back from the database. CalcularCuota and
 * ComprobarNIFAlTeclear only install handlers on the open dataset's fields; the work runs later,
 * when a value changes. Both identifier checks raise the text that ErrorNIF returns. The two
 * totals functions commit before they read the header again, and PedirTotalesDiferido postpones
 * such work to the event loop.
 */
#include "taxrecords/books/reglasiva.h"

#include "base/qelutilsbase.h"
#include "datasets/qelibdataset.h"
#include "fbaccess/ibdatabase.h"
#include "framework_ui/forms/formcablindet.h"
#include "platform/db/dataset.h"
#include "platform/db/fields.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/qelapplication.h"

#include <QMetaObject>
#include <QPointer>

#include <cmath>
#include <vector>

namespace qel::iva {

double Cuota(double base, double tipo) {
    // In cents and hundredths of a point, so that binary fractions do not move a half cent.
    const qint64 centimos = std::llround(base * 100);
    const qint64 centesimas = std::llround(tipo * 100);
    // 0.50 at 21 is 50 × 2100 / 10000 = 10.5 cents, which llround takes to 11, so 0.11; a negative
    // base rounds symmetrically to -0.11.
    const long double producto = static_cast<long double>(centimos) * centesimas / 10000.0L;
    return static_cast<double>(std::llround(producto)) / 100.0;
}

void CalcularCuota(TDataSet* lin, const char* base, std::initializer_list<TTipoCuota> cuotas,
                   const char* deducible, std::initializer_list<const char*> causas) {
    TField* fBase = lin->FindField(QLatin1String(base));
    if (!fBase)
        return;
    TField* fDeducible = deducible ? lin->FindField(QLatin1String(deducible)) : nullptr;
    std::vector<TField*> fCausas;
    for (const char* c : causas)
        if (TField* f = lin->FindField(QLatin1String(c)))
            fCausas.push_back(f);
    // Captures by value, because the handlers that use it run long after this function has
    // returned.
    auto conCausa = [fCausas] {
        for (TField* f : fCausas)
            if (!f->IsNull() && !f->AsString().trimmed().isEmpty())
                return true;
        return false;
    };
    // Fields kept from an earlier opening must not run the rule twice.
    fBase->OnChange = nullptr;
    std::vector<std::function<void(TField*)>> reglas;
    bool primera = true;
    for (const TTipoCuota& tc : cuotas) {
        TField* fTipo = lin->FindField(QLatin1String(tc.tipo));
        TField* fCuota = lin->FindField(QLatin1String(tc.cuota));
        if (!fTipo || !fCuota)
            continue;
        // The deductible field goes to the first pair whose two columns both exist, which need not
        // be the first pair listed.
        TField* sigue = primera ? fDeducible : nullptr;
        primera = false;
        auto calcular = [fBase, fTipo, fCuota, sigue, conCausa](TField*) {
            if (fCuota->ReadOnly())
                return;
            // An exempt or not-subject line charges no tax, whatever its rate says.
            if (conCausa()) {
                if (!fCuota->IsNull())
                    fCuota->Clear();
                return;
            }
            if (fBase->IsNull() || fTipo->IsNull())
                return;
            // Read before the tax is overwritten, to tell whether the deductible was still
            // following it. With 210 in both, a base going from 1000 to 2000 at 21 moves both to
            // 420; a deductible typed as 100 stays.
            const double anterior = fCuota->IsNull() ? 0 : fCuota->AsFloat();
            const double nueva = Cuota(fBase->AsFloat(), fTipo->AsFloat());
            fCuota->SetAsFloat(nueva);
            if (sigue && !sigue->ReadOnly() &&
                (sigue->IsNull() || sigue->AsFloat() == 0 ||
                 std::abs(sigue->AsFloat() - anterior) < 0.005))
                sigue->SetAsFloat(nueva);
        };
        fTipo->OnChange = calcular;
        reglas.push_back(calcular);
        // The base gives every tax of the line.
        fBase->OnChange = [previo = fBase->OnChange, calcular](TField* f) {
            // Each rate wraps the handler of the one before, so a base change writes the taxes in
            // the order of `cuotas`.
            if (previo)
                previo(f);
            calcular(f);
        };
    }
    // A cause chosen or removed after the rate decides the line's taxes as well.
    for (TField* f : fCausas)
        f->OnChange = [reglas](TField* causa) {
            // `reglas` is copied into each handler, so this loop must come after the one that
            // fills it.
            for (const auto& regla : reglas)
                regla(causa);
        };
}

QString ErrorNIF(const QString& nif) {
    QString normal = nif.trimmed();
    if (normal.isEmpty())
        return QString();
    QString corregido;
    if (ValidarNIF(normal, corregido))
        return QString();
    // A failed validation that leaves `corregido` empty is reported as an unknown shape; otherwise
    // the message quotes what it suggests.
    if (corregido.isEmpty())
        return QStringLiteral("El NIF ") + nif.trimmed() +
               QStringLiteral(" no es válido: no tiene la forma de un NIF, NIE o CIF español "
                              "(un identificador extranjero empieza por el código de su país).");
    return QStringLiteral("El NIF ") + nif.trimmed() +
           QStringLiteral(" no es válido: su carácter de control no corresponde (sería ") +
           corregido + QStringLiteral(").");
}

// An empty identifier passes, since ErrorNIF gives no reason for it.
void ComprobarNIFAlConfirmar(const QString& nroFactura, const QString& nif) {
    if (const QString error = ErrorNIF(nif); !error.isEmpty())
        throw Exception(QStringLiteral("No se puede confirmar la factura ") + nroFactura +
                        QStringLiteral(". ") + error);
}

// Replaces any OnValidate the field already had; a missing field is ignored.
void ComprobarNIFAlTeclear(TDataSet* ds, const char* campo) {
    if (TField* f = ds->FindField(QLatin1String(campo)))
        f->OnValidate = [](TField* sender) {
            if (const QString error = ErrorNIF(sender->AsString()); !error.isEmpty())
                throw Exception(error);
        };
}

void RecalcularCabecera(TDataSet* cab, TIBTransaction* tr) {
    cab->Edit();
    cab->FieldByName(QStringLiteral("RECALCULAR"))->SetAsString(QStringLiteral("S"));
    cab->Post();
    if (tr->Active())
        tr->CommitRetaining();
    // Comes last, so that the row read back includes what the post made the database compute.
    cab->Refresh();
}

void MostrarTotales(TFormCabLinDet* form) {
    if (form->IBT()->Active())
        form->IBT()->CommitRetaining();
    const bool sincronizar = form->AutoRefreshDatasets();
    form->SetAutoRefreshDatasets(false);
    // Restores the form's setting on leaving the function, even when Refresh raises.
    struct Restaurar {
        TFormCabLinDet* form;
        bool valor;
        ~Restaurar() { form->SetAutoRefreshDatasets(valor); }
    } restaurar{form, sincronizar};
    form->Cab()->Refresh();
}

// `pedido` and `cab` are used when the queued call runs, so they must live as long as `form`; Qt
// drops the call if `form` is destroyed first.
void PedirTotalesDiferido(QObject* form, bool& pedido, TDataSet* cab,
                          std::function<void()> recalcular) {
    if (pedido)
        return;
    pedido = true;
    QMetaObject::invokeMethod(
        form,
        [&pedido, cab, recalcular = std::move(recalcular)] {
            // Cleared before the work starts, so a request made during `recalcular` queues another
            // run instead of being lost.
            pedido = false;
            try {
                recalcular();
            } catch (...) {
                // A failure halfway through RecalcularCabecera, for instance, can leave the header
                // in edit.
                if (cab->State() == dsEdit)
                    cab->Cancel();
                TQelApplication::HandleException(std::current_exception());
            }
        },
        Qt::QueuedConnection);
}

} // namespace qel::iva
