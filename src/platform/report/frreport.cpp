/*
 * Turns a template of bands into pages of placed objects. Preparing sorts the bands by type, walks
 * the rows of the master dataset and places headers, rows and footers from top to bottom, changing
 * page when the space runs out. The state of that walk (page, row, height reached, sums) sits in a
 * Run on the stack, and run_ points to it while it lasts. Expressions reach that state through
 * ResolveName, which also asks the bound datasets, the program's handler and the built-in names.
 * Datasets must be bound beforehand: a master band naming an unbound one ends the run with an
 * error.
 */
#include "platform/report/frreport.h"

#include "platform/db/dataset.h"
#include "platform/db/fields.h"
#include "platform/report/frexpr.h"
#include "platform/rtl/dateutils.h"
#include "platform/rtl/sysutils.h"

#include <map>
#include <mutex>

namespace {

// Trims first and then takes off one pair of enclosing quotes, so blanks inside the quotes stay
// part of the name. The length test keeps a lone quote character from counting as both ends.
QString SinComillas(QString t) {
    t = t.trimmed();
    if (t.size() >= 2 && t.startsWith(QLatin1Char('"')) && t.endsWith(QLatin1Char('"')))
        t = t.mid(1, t.size() - 2);
    return t;
}

// The position of the dot between a dataset and a field name, outside double quotes; -1 if none.
qsizetype PuntoDeCampo(const QString& ref) {
    bool comillas = false;
    for (qsizetype i = 0; i < ref.size(); ++i) {
        // A dot counts only while no quote is open: in "A.B".C the dot at index 2 is skipped and 5
        // is returned.
        if (ref.at(i) == QLatin1Char('"'))
            comillas = !comillas;
        else if (ref.at(i) == QLatin1Char('.') && !comillas)
            return i;
    }
    return -1;
}

// A group condition is written as an expression, with or without the brackets of a memo.
QString Condicion(const QString& c) {
    QString t = c.trimmed();
    if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']')))
        t = t.mid(1, t.size() - 2);
    return t;
}

// The value of a view's print condition: "N", false and 0 leave it out; anything else, an
// empty value too, prints it.
bool SeImprime(const Variant& v) {
    if (VarIsEmpty(v) || VarIsNull(v))
        return true;
    if (VarIsNumeric(v)) // ordinal kinds include Boolean
        return VarToFloat(v) != 0;
    // Blanks and case do not matter, so " n " leaves the view out, while a longer text such as
    // "No" prints it.
    return VarToStr(v).trimmed().compare(QLatin1String("N"), Qt::CaseInsensitive) != 0;
}

// The report's own aggregate: SUM(FIELD) reads the report variable "SUM#FIELD", the sum that the
// preparation keeps of that field of the master data's rows.
const QString kSuma = QStringLiteral("SUM#");

// Adds nothing up itself: it turns the argument into a variable name and hands that to the
// evaluator, and ResolveName answers it from the sums of the run.
class TfrAgregados : public TfrFunctionLibrary {
public:
    TfrAgregados() { List << QStringLiteral("SUM"); }
    void DoFunction(int, const QString& p1, const QString&, const QString&, Variant& val,
                    const TfrCalc& calc) override {
        // Taking off the brackets makes SUM([IMPORTE]) and SUM(IMPORTE) read the same variable,
        // SUM#IMPORTE.
        val = calc(kSuma + Condicion(p1).trimmed());
    }
    void AddFunctionDescriptions() override {
        AddFunctionDesc(QStringLiteral("SUM"), QStringLiteral("Math"),
                        QString::fromUtf8("SUM(<Campo>)/Suma del campo en las filas de datos "
                                          "impresas hasta aquí."));
    }
};

} // namespace

// State of one preparation. It is a local of PrepareReport, so nothing may keep a pointer to it
// after the run.
struct TfrReport::Run {
    std::vector<TfrPreparedPage> pages;
    int pageNo = 0;
    int line = 0;
    // False between the end of a page and the next band; the new page is made when a band needs
    // it.
    bool pageOpen = false;
    double y = 0;
    // The height on the page that a band may not pass: where the page footer starts, or the bottom
    // margin without one.
    double limit = 0;
    TfrBand* pageHeader = nullptr;
    TfrBand* pageFooter = nullptr;
    // Searched first for bare field names. Null outside the master section and while a page header
    // is drawn.
    TDataSet* bandDataSet = nullptr;
    std::map<QString, double> sumas; // upper-case field name: sum over the master data's rows
    // What the pages hold so far against what a saved report may hold: a report too large to
    // open again once saved is refused while it is made, not when it is opened.
    TfrTotalesPreparado totales;
};

TfrReport::TfrReport(QObject* parent)
    : QObject(parent), template_(std::make_unique<TfrTemplate>()) {
    // The function library is shared by all reports, so it is registered by the first one
    // constructed and not again.
    static std::once_flag registrado;
    std::call_once(registrado, [] { frRegisterFunctionLibrary(std::make_unique<TfrAgregados>()); });
}

TfrReport::~TfrReport() = default;

// Names match without regard to case. Rebinding keeps the entry's place in the list, and that
// place decides which dataset answers first for a bare field name.
void TfrReport::SetDataSet(const QString& name, TDataSet* dataSet) {
    for (qsizetype i = 0; i < dataSets_.size(); ++i)
        if (dataSets_.at(i).first.compare(name, Qt::CaseInsensitive) == 0) {
            if (dataSet)
                dataSets_[i].second = dataSet;
            else
                dataSets_.removeAt(i);
            return;
        }
    // The QPointer turns null when the dataset is destroyed; the entry stays, and the lookups
    // treat it as unbound.
    if (dataSet)
        dataSets_.append({name, QPointer<TDataSet>(dataSet)});
}

TDataSet* TfrReport::FindDataSet(const QString& name) const {
    for (const auto& p : dataSets_)
        if (p.first.compare(name, Qt::CaseInsensitive) == 0)
            return p.second.data();
    return nullptr;
}

QStringList TfrReport::DataSetNames() const {
    QStringList l;
    for (const auto& p : dataSets_)
        if (p.second)
            l << p.first;
    return l;
}

TField* TfrReport::FindField(const QString& reference) const {
    const QString ref = reference.trimmed();
    const qsizetype punto = PuntoDeCampo(ref);
    if (punto >= 0) {
        TDataSet* ds = FindDataSet(SinComillas(ref.left(punto)));
        // A reference with a dataset does not fall back on the others: an unknown or closed
        // dataset gives null.
        return ds && ds->Active() ? ds->FindField(SinComillas(ref.mid(punto + 1))) : nullptr;
    }
    const QString campo = SinComillas(ref);
    // The dataset of the running band goes first, so a column that several datasets share is read
    // from the row being printed.
    if (run_ && run_->bandDataSet && run_->bandDataSet->Active())
        if (TField* f = run_->bandDataSet->FindField(campo))
            return f;
    for (const auto& p : dataSets_)
        if (p.second && p.second->Active())
            if (TField* f = p.second->FindField(campo))
                return f;
    return nullptr;
}

// The order of the lookups is the precedence: sums, fields, the OnGetValue handler, built-in
// names. A field called DATE therefore hides the built-in one.
void TfrReport::ResolveName(const QString& name, Variant& value) const {
    if (name.startsWith(kSuma, Qt::CaseInsensitive)) {
        const QString campo = SinComillas(name.mid(kSuma.size())).toUpper();
        // Without a run the iterator is a mere placeholder; the next line tests run_ before
        // comparing it, and the sum reads as 0.
        const auto it = run_ ? run_->sumas.find(campo) : decltype(run_->sumas)::const_iterator();
        value = Variant(run_ && it != run_->sumas.end() ? it->second : 0.0);
        return;
    }
    if (TField* f = FindField(name)) {
        // A null field gives Null and not an empty value, so the name counts as found and the
        // handler is not asked.
        value = f->IsNull() ? Variant::Null() : f->Value();
        return;
    }
    if (OnGetValue) {
        OnGetValue(name, value);
        if (!VarIsEmpty(value))
            return;
    }
    // Reached when the handler is missing or left the value empty. Outside a run PAGE# and LINE#
    // are 0, DATE drops the time of day by cutting to the whole day, and an unknown name leaves
    // the value untouched.
    const QString n = name.toUpper();
    if (n == QLatin1String("PAGE#"))
        value = Variant(run_ ? run_->pageNo : 0);
    else if (n == QLatin1String("LINE#"))
        value = Variant(run_ ? run_->line : 0);
    else if (n == QLatin1String("DATE"))
        value = Variant::FromDate(double(qint64(Now())));
    else if (n == QLatin1String("TIME"))
        value = Variant(FormatDateTime(QStringLiteral("hh:nn:ss"), Now()));
}

Variant TfrReport::GetValue(const QString& name) const {
    Variant v;
    ResolveName(name, v);
    return v;
}

Variant TfrReport::Calc(const QString& expression) const {
    return frEvaluate(expression,
                      [this](const QString& name, Variant& value) { ResolveName(name, value); });
}

// Old pages are dropped at once, so after a false result or an exception the report has none. The
// new ones are built in the local Run and handed over at the end.
bool TfrReport::PrepareReport() {
    pages_.clear();
    TfrTemplate& t = *template_;
    if (t.Bands.empty())
        return false;
    // A measure that is no number places nothing: a band of height NaN would put every row and
    // the summary after it nowhere, and the pages would show nothing of them without an error.
    t.CheckMeasures();
    // The first band of each of these types is used and later ones are passed over; group bands
    // are all kept, in template order, outermost first. The pointers belong to the template, so
    // event handlers must not remove bands during the run.
    TfrBand *title = nullptr, *mHeader = nullptr, *mData = nullptr, *mFooter = nullptr,
            *summary = nullptr;
    std::vector<TfrBand*> gHeaders, gFooters;
    Run r;
    for (const auto& b : t.Bands) {
        switch (b->Type) {
        case TfrBandType::ReportTitle:
            title = title ? title : b.get();
            break;
        case TfrBandType::PageHeader:
            r.pageHeader = r.pageHeader ? r.pageHeader : b.get();
            break;
        case TfrBandType::PageFooter:
            r.pageFooter = r.pageFooter ? r.pageFooter : b.get();
            break;
        case TfrBandType::MasterHeader:
            mHeader = mHeader ? mHeader : b.get();
            break;
        case TfrBandType::MasterData:
            mData = mData ? mData : b.get();
            break;
        case TfrBandType::MasterFooter:
            mFooter = mFooter ? mFooter : b.get();
            break;
        case TfrBandType::GroupHeader:
            gHeaders.push_back(b.get());
            break;
        case TfrBandType::GroupFooter:
            gFooters.push_back(b.get());
            break;
        case TfrBandType::ReportSummary:
            summary = summary ? summary : b.get();
            break;
        }
    }
    // What a page leaves for the other bands: 297 high with margins of 10, a header of 20 and a
    // footer of 15 gives 242. A taller band would not fit even on a fresh page, and printBand
    // changes page just once.
    const double usable = t.PageHeight - t.MarginTop - t.MarginBottom -
                          (r.pageHeader ? r.pageHeader->Height : 0) -
                          (r.pageFooter ? r.pageFooter->Height : 0);
    for (const auto& b : t.Bands)
        if (b->Type != TfrBandType::PageHeader && b->Type != TfrBandType::PageFooter &&
            b->Height > usable)
            throw EfrError(QString::fromUtf8("La banda ") + b->Name +
                           QString::fromUtf8(" no cabe en la página"));

    run_ = &r;
    // Resets run_ on exceptions too; otherwise it would point to a Run that has left the stack.
    struct Fin {
        TfrReport* self;
        ~Fin() { self->run_ = nullptr; }
    } fin{this};
    const TfrGetName resolver = [this](const QString& name, Variant& value) {
        ResolveName(name, value);
    };

    // Adds the band's views to the last page, so a page must have been begun. It does not move
    // r.y; the callers do.
    auto drawBand = [&](TfrBand* band, double top) {
        TfrPreparedPage& page = r.pages.back();
        for (const auto& v : band->Views) {
            if (!v->PrintIf.isEmpty() && !SeImprime(Calc(Condicion(v->PrintIf))))
                continue;
            // Handlers work on a copy, so what they change for one row does not carry over to the
            // next.
            std::unique_ptr<TfrView> copia = v->Clone();
            QStringList memo = copia->Memo;
            if (OnEnterRect)
                OnEnterRect(memo, copia.get());
            // The list given to the handler wins: lines set directly in the view's Memo are
            // overwritten here.
            copia->Memo = memo;
            TfrPreparedObject o;
            o.Kind = copia->Kind();
            // From band to page coordinates: a view at (5, 2) in a band placed at 50, with a left
            // margin of 10, lands at (15, 52).
            o.Rect = copia->Rect.translated(t.MarginLeft, top);
            if (o.Kind == TfrViewKind::Memo) {
                const auto& m = static_cast<const TfrMemoView&>(*copia);
                o.Text = frExpandText(memo.join(QLatin1Char('\n')), resolver, m.Format);
                o.FontName = m.FontName;
                o.FontSize = m.FontSize;
                o.Bold = m.Bold;
                o.Italic = m.Italic;
                o.Frame = m.Frame;
                o.WordWrap = m.WordWrap;
                o.Align = m.Align;
                o.Color = m.Color;
            } else if (o.Kind == TfrViewKind::Picture) {
                const auto& p = static_cast<const TfrPictureView&>(*copia);
                o.Picture = p.Picture;
                o.KeepAspect = p.KeepAspect;
                // A picture's text is passed on without expanding expressions; a handler that
                // wants values in it must put them there.
                o.Text = memo.join(QLatin1Char('\n')).trimmed();
                o.FontSize = 7;
                o.FontName = QStringLiteral("DejaVu Sans");
            } else {
                o.LineWidth = static_cast<const TfrLineView&>(*copia).Width;
            }
            // Counted before it is added, so an object over the limits raises its error and ends
            // the run.
            r.totales.Objeto(o);
            page.Objects.push_back(std::move(o));
        }
    };
    auto endBand = [&](TfrBand* band) {
        if (OnEndBand)
            OnEndBand(band);
    };
    auto beginPage = [&] {
        if (r.pageOpen)
            return;
        ++r.pageNo;
        TfrPreparedPage p;
        p.Width = t.PageWidth;
        p.Height = t.PageHeight;
        r.totales.Pagina(p);
        r.pages.push_back(std::move(p));
        r.pageOpen = true;
        r.y = t.MarginTop;
        r.limit = t.PageHeight - t.MarginBottom - (r.pageFooter ? r.pageFooter->Height : 0);
        if (OnBeginPage)
            OnBeginPage(r.pageNo);
        if (r.pageHeader) {
            // The page header may fall in the middle of the rows; without the band's dataset, its
            // bare names are looked up in binding order on every page alike.
            TDataSet* antes = std::exchange(r.bandDataSet, nullptr);
            drawBand(r.pageHeader, r.y);
            r.y += r.pageHeader->Height;
            r.bandDataSet = antes;
            endBand(r.pageHeader);
        }
    };
    auto endPage = [&] {
        if (!r.pageOpen)
            return;
        if (r.pageFooter) {
            // Placed from the bottom of the page and not at r.y, so a half-empty page has its
            // footer at the same height.
            drawBand(r.pageFooter, t.PageHeight - t.MarginBottom - r.pageFooter->Height);
            endBand(r.pageFooter);
        }
        r.pageOpen = false;
    };
    auto printBand = [&](TfrBand* band) {
        beginPage();
        // The tiny tolerance absorbs rounding in the added heights, so a band that fills the page
        // exactly is not pushed to the next.
        if (r.y + band->Height > r.limit + 1e-6) {
            endPage();
            beginPage();
        }
        drawBand(band, r.y);
        r.y += band->Height;
        // Only closes the page. The next band opens the new one, so a forced break after the last
        // band leaves no blank page.
        if (band->ForceNewPage)
            endPage();
        endBand(band);
    };

    if (OnBeginDoc)
        OnBeginDoc();
    if (title)
        printBand(title);
    if (mData) {
        TDataSet* ds = nullptr;
        if (!mData->DataSet.isEmpty()) {
            ds = FindDataSet(mData->DataSet);
            if (!ds)
                throw EfrError(QString::fromUtf8("No se encuentra el dataset del informe: ") +
                               mData->DataSet);
            if (!ds->Active())
                ds->Open();
            // The master header (and a page header) shows the first row.
            ds->First();
        }
        // Set before the master header, so that its bare names already read the first row.
        r.bandDataSet = ds;
        if (mHeader)
            printBand(mHeader);
        const size_t niveles = gHeaders.size();
        // Prints footers from the innermost level out to `desde`: with three of them and desde 1,
        // number 2 and then number 1. Footers pair with headers by their position.
        auto footers = [&](size_t desde) {
            for (size_t k = gFooters.size(); k-- > desde;)
                printBand(gFooters[k]);
        };
        if (ds) {
            std::vector<QString> valores(niveles);
            // Each field's running sum, found once: the rows only add to it.
            std::vector<std::pair<TField*, double*>> sumandos;
            // Pointers into a std::map stay valid as entries are added, so they can be kept for
            // the whole loop.
            for (int i = 0; i < ds->FieldCount(); ++i) {
                TField* f = ds->Fields()[i];
                sumandos.emplace_back(f, &r.sumas[f->FieldName().toUpper()]);
            }
            bool primero = true;
            for (ds->First(); !ds->Eof(); ds->Next()) {
                // The outermost level whose value changed; `niveles` means none. Going from (A, 1,
                // x) to (A, 2, x) gives 1, so levels 1 and 2 both end and start again although x
                // is the same. All conditions are evaluated even so, to keep `valores` current.
                size_t cambio = niveles;
                for (size_t g = 0; g < niveles; ++g) {
                    const QString v = VarToStr(Calc(Condicion(gHeaders[g]->GroupCondition)));
                    if ((primero || v != valores[g]) && cambio == niveles)
                        cambio = g;
                    valores[g] = v;
                }
                if (!primero && cambio < niveles) {
                    // The footers show the last row of the group that ends.
                    ds->Prior();
                    // The new row is not yet counted or summed, so LINE# and SUM stand at the last
                    // row of the ended group. Sums are not reset between groups.
                    footers(cambio);
                    ds->Next();
                }
                for (size_t g = cambio; g < niveles; ++g)
                    printBand(gHeaders[g]);
                primero = false;
                // Row number and sums advance before the row is printed, so the row's own values
                // are included; the group headers above were printed before that.
                ++r.line;
                for (const auto& [f, suma] : sumandos)
                    if (const Variant v = f->IsNull() ? Variant() : f->Value(); VarIsNumeric(v))
                        *suma += VarToFloat(v);
                printBand(mData);
            }
            if (!primero)
                footers(0);
        } else {
            // A master band without a dataset prints once, as row 1.
            r.line = 1;
            printBand(mData);
        }
        if (mFooter)
            printBand(mFooter);
        // From here on, bare names in the summary and the last page footer are looked up in
        // binding order; the sums remain readable.
        r.bandDataSet = nullptr;
    }
    if (summary)
        printBand(summary);
    // A template with nothing but page bands still gives one page, with its header and footer.
    if (r.pages.empty())
        beginPage();
    endPage();
    pages_ = std::move(r.pages);
    return true;
}
