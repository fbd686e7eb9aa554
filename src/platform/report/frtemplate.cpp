// The template model and its stored form, our own XML band format:
//
//   <report title="..." pageWidth="210" pageHeight="297" marginLeft="10" marginTop="10"
//           marginRight="10" marginBottom="10">
//     <band type="MasterData" name="Band1" height="6" dataset="frLinDatos"
//           forceNewPage="1" groupCondition="[frLinDatos.COPIA]">
//       <memo name="Memo1" left="0" top="0" width="40" height="5" font="DejaVu Sans" size="9"
//             bold="1" italic="1" align="left|center|right" frame="1" wordWrap="0"
//             format="#,##0.00" color="#000000">text with [expressions]</memo>
//       <picture name="Picture1" left=".." top=".." width=".." height=".." keepAspect="0">
//         <text>CODIGOBARRA:[frDatos.QR],QR</text>
//         <image>base64 PNG</image>
//       </picture>
//       <line name="Line1" left="0" top="0" width="190" height="0" lineWidth="0.3"/>
//       <picture name="Logo" ... printIf="[PARAMS.IMP_LOGO]"><image>...</image></picture>
//     </band>
//   </report>
//
// Measures are millimetres. Any view may carry printIf, an expression: the view is left out
// where its value is "N", false or 0, and printed otherwise (also where it names nothing). Unknown
// elements and attributes are ignored, so older programs read newer templates.

#include "platform/report/frreport.h"
#include "platform/report/lectorimagen.h"

#include "platform/report/frlimits.h"
#include "platform/xml/xmldoc.h"

#include <QBuffer>

namespace {

// Serves both directions, writing and reading. The names are part of the stored format, so
// changing one makes saved templates unreadable. A new band type needs a row here: without it the
// type is written as an empty text, which LoadFromString refuses.
const struct {
    TfrBandType type;
    const char* name;
} kBandas[] = {
    {TfrBandType::ReportTitle, "ReportTitle"},     {TfrBandType::PageHeader, "PageHeader"},
    {TfrBandType::MasterHeader, "MasterHeader"},   {TfrBandType::MasterData, "MasterData"},
    {TfrBandType::MasterFooter, "MasterFooter"},   {TfrBandType::GroupHeader, "GroupHeader"},
    {TfrBandType::GroupFooter, "GroupFooter"},     {TfrBandType::PageFooter, "PageFooter"},
    {TfrBandType::ReportSummary, "ReportSummary"},
};

// Used by the reader and by CheckMeasures, so both report a fault in the same words. arg() applies
// just to the last piece, so a "%1" inside the faulty value is shown as it stands.
QString MedidaErronea(const char* atributo, const QString& valor, double max) {
    return QString::fromUtf8("Plantilla de informe no válida: medida errónea ") +
           QLatin1String(atributo) + QStringLiteral("=\"") + valor +
           QStringLiteral("\" (de 0 a %1)").arg(max, 0, 'g', 10);
}

// A measure of the template: a number from 0 to `max` (frlimits.h), the attribute's default where
// it is missing.
double Medida(const XmlNode& n, const char* atributo, double defecto, double max = kfrMaxLado) {
    // An empty attribute counts as a missing one.
    const QString t = n.Attribute(QLatin1String(atributo));
    if (t.isEmpty())
        return defecto;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !frMedidaValida(v, max))
        throw EfrError(MedidaErronea(atributo, t, max));
    return v;
}

// A text other than "1" or "true" means false even where the default is true: wordWrap="yes"
// switches wrapping off. The default applies just to a missing or empty attribute.
bool Marca(const XmlNode& n, const char* atributo, bool defecto) {
    const QString t = n.Attribute(QLatin1String(atributo));
    if (t.isEmpty())
        return defecto;
    return t == QLatin1String("1") || t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// Ten significant digits hide binary rounding, so 0.1 + 0.2 is stored as 0.3. The decimal
// separator is a point, as Medida expects.
QString Num(double v) {
    return QString::number(v, 'g', 10);
}

// The part shared by the three kinds of view. A view without measures becomes a box of 10 by 5 in
// the band's corner; the line reader corrects the height afterwards.
void LeerRect(const XmlNode& n, TfrView& v) {
    v.Name = n.Attribute(QStringLiteral("name"));
    v.Rect = QRectF(Medida(n, "left", 0), Medida(n, "top", 0), Medida(n, "width", 10),
                    Medida(n, "height", 5));
    v.PrintIf = n.Attribute(QStringLiteral("printIf"));
}

// Counterpart of LeerRect. The four measures are written even when they equal the defaults, so a
// saved view does not depend on those; name and printIf appear only when set.
void EscribirRect(XmlNode& n, const TfrView& v) {
    if (!v.Name.isEmpty())
        n.SetAttribute(QStringLiteral("name"), v.Name);
    n.SetAttribute(QStringLiteral("left"), Num(v.Rect.left()));
    n.SetAttribute(QStringLiteral("top"), Num(v.Rect.top()));
    n.SetAttribute(QStringLiteral("width"), Num(v.Rect.width()));
    n.SetAttribute(QStringLiteral("height"), Num(v.Rect.height()));
    if (!v.PrintIf.isEmpty())
        n.SetAttribute(QStringLiteral("printIf"), v.PrintIf);
}

// Splitting an empty text would give one empty line, so it is answered with an empty list first.
// Windows line ends are reduced to "\n" so that no "\r" stays at the end of a line. Blank lines
// are kept, also a last one: "a\n" gives "a" and "".
QStringList Lineas(const QString& texto) {
    if (texto.isEmpty())
        return {};
    QString t = texto;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t.split(QLatin1Char('\n'));
}

} // namespace

// Gives an empty text for a type that is not in the table.
QString frBandTypeName(TfrBandType type) {
    for (const auto& b : kBandas)
        if (b.type == type)
            return QLatin1String(b.name);
    return QString();
}

// Case does not matter when reading, but saving uses the table's spelling: "masterdata" comes back
// as "MasterData". `type` is left untouched when the name is unknown.
bool frBandTypeFromName(const QString& name, TfrBandType& type) {
    for (const auto& b : kBandas)
        if (name.compare(QLatin1String(b.name), Qt::CaseInsensitive) == 0) {
            type = b.type;
            return true;
        }
    return false;
}

// Virtual because bands own their views through pointers to this base class; deleting a memo or
// picture that way must run its own destructor.
TfrView::~TfrView() = default;

// The copy constructor takes all fields, those of the base class included, so a new field needs no
// change here. PrepareReport makes such a copy for each view it prints.
std::unique_ptr<TfrView> TfrMemoView::Clone() const {
    return std::make_unique<TfrMemoView>(*this);
}

// QImage shares its pixels between copies until one of them is changed, so cloning a logo for
// every page or row does not duplicate the image.
std::unique_ptr<TfrView> TfrPictureView::Clone() const {
    return std::make_unique<TfrPictureView>(*this);
}

std::unique_ptr<TfrView> TfrLineView::Clone() const {
    return std::make_unique<TfrLineView>(*this);
}

TfrTemplate::TfrTemplate() = default;
TfrTemplate::~TfrTemplate() = default;

// Returns to the same values a newly constructed template has; the defaults in the class and the
// ones here must be changed together. Dropping the bands destroys their views, so pointers to them
// end here.
void TfrTemplate::Clear() {
    Title.clear();
    PageWidth = 210;
    PageHeight = 297;
    MarginLeft = MarginTop = MarginRight = MarginBottom = 10;
    Bands.clear();
}

// Parses and checks everything before touching this object: faults found on the way are raised
// while the old content is still in place. Bands and views keep the order of the text, which is
// also the order in which views are drawn.
void TfrTemplate::LoadFromString(const QString& text) {
    XmlDocument doc;
    try {
        doc = XmlDocument::FromString(text, false);
    } catch (const Exception& e) {
        // Parser errors are turned into EfrError with their cause, so a caller handles one kind of
        // exception for a faulty template.
        throw EfrError(QString::fromUtf8("Plantilla de informe no válida: ") + e.Message());
    }
    // No DOCTYPE, so no entity can expand a few bytes of template into gigabytes of text.
    if (doc.HasDoctype())
        throw EfrError(QString::fromUtf8(
            "Plantilla de informe no válida: no se admiten documentos con declaración DOCTYPE."));
    const XmlNode root = doc.Root();
    // The local name is compared, so a namespace prefix on the element does not matter.
    if (!root || root.LocalName() != QLatin1String("report"))
        throw EfrError(
            QString::fromUtf8("Plantilla de informe no válida: falta el elemento report"));
    // Read into a new template first: a faulty text leaves the current one as it was.
    TfrTemplate t;
    t.Title = root.Attribute(QStringLiteral("title"));
    t.PageWidth = Medida(root, "pageWidth", 210);
    t.PageHeight = Medida(root, "pageHeight", 297);
    t.MarginLeft = Medida(root, "marginLeft", 10);
    t.MarginTop = Medida(root, "marginTop", 10);
    t.MarginRight = Medida(root, "marginRight", 10);
    t.MarginBottom = Medida(root, "marginBottom", 10);
    // Each measure may be in range while together they leave nothing: on a width of 210, margins
    // of 105 and 105 are refused, since the space left has to be greater than zero.
    if (t.PageWidth <= t.MarginLeft + t.MarginRight || t.PageHeight <= t.MarginTop + t.MarginBottom)
        throw EfrError(QString::fromUtf8(
            "Plantilla de informe no válida: los márgenes no dejan sitio en la página"));
    for (const XmlNode& nb : root.ChildElements()) {
        if (nb.LocalName() != QLatin1String("band"))
            continue;
        auto band = std::make_unique<TfrBand>();
        const QString tipo = nb.Attribute(QStringLiteral("type"));
        // Unlike an unknown element, an unknown band type is an error, and so is a missing one,
        // because its empty text matches no row of the table.
        if (!frBandTypeFromName(tipo, band->Type))
            throw EfrError(QString::fromUtf8("Plantilla de informe no válida: tipo de banda "
                                             "desconocido \"") +
                           tipo + QStringLiteral("\""));
        band->Name = nb.Attribute(QStringLiteral("name"));
        band->Height = Medida(nb, "height", 5);
        band->DataSet = nb.Attribute(QStringLiteral("dataset"));
        band->ForceNewPage = Marca(nb, "forceNewPage", false);
        band->GroupCondition = nb.Attribute(QStringLiteral("groupCondition"));
        for (const XmlNode& nv : nb.ChildElements()) {
            const QString k = nv.LocalName();
            if (k == QLatin1String("memo")) {
                auto m = std::make_unique<TfrMemoView>();
                LeerRect(nv, *m);
                m->Memo = Lineas(nv.Text());
                m->FontName = nv.Attribute(QStringLiteral("font"), m->FontName);
                // Font sizes are in points and have a bound of their own, apart from the one for
                // lengths.
                m->FontSize = Medida(nv, "size", 9, kfrMaxPuntos);
                m->Bold = Marca(nv, "bold", false);
                m->Italic = Marca(nv, "italic", false);
                m->Frame = Marca(nv, "frame", false);
                m->WordWrap = Marca(nv, "wordWrap", true);
                m->Format = nv.Attribute(QStringLiteral("format"));
                const QString al = nv.Attribute(QStringLiteral("align"));
                // Compared with case: a missing or different text, "Right" included, gives left.
                m->Align = al == QLatin1String("right")    ? TfrAlign::Right
                           : al == QLatin1String("center") ? TfrAlign::Center
                                                           : TfrAlign::Left;
                const QString color = nv.Attribute(QStringLiteral("color"));
                // A colour that Qt does not know is no error; the memo stays black.
                if (!color.isEmpty() && QColor::isValidColorName(color))
                    m->Color = QColor::fromString(color);
                band->Views.push_back(std::move(m));
            } else if (k == QLatin1String("picture")) {
                auto p = std::make_unique<TfrPictureView>();
                LeerRect(nv, *p);
                // A picture is drawn at its size (a bar code at print resolution): no larger
                // than the page that holds it.
                if (p->Rect.width() > t.PageWidth || p->Rect.height() > t.PageHeight)
                    throw EfrError(QString::fromUtf8("Plantilla de informe no válida: la imagen ") +
                                   p->Name + QString::fromUtf8(" no cabe en la página"));
                p->KeepAspect = Marca(nv, "keepAspect", true);
                // The text is optional and may stand beside an image; without the element the memo
                // stays empty.
                if (XmlNode t2 = nv.FindChild(QStringLiteral("text")))
                    p->Memo = Lineas(t2.Text());
                if (XmlNode im = nv.FindChild(QStringLiteral("image"))) {
                    // The decoder skips characters that are not base64, so line breaks inside the
                    // data do no harm. Damaged data therefore shows up when the image is read, not
                    // here.
                    const QByteArray png = QByteArray::fromBase64(im.Text().trimmed().toLatin1());
                    // An empty image element is accepted and leaves the picture without an image,
                    // to be set by a handler, for example.
                    if (!png.isEmpty()) {
                        TImagenLeida leida = LeerImagen(png);
                        // The message names the view; the reader's own explanation is added just
                        // for an image that is too large.
                        if (!leida.Ok())
                            throw EfrError(
                                QString::fromUtf8(
                                    "Plantilla de informe no válida: imagen errónea en ") +
                                p->Name +
                                (leida.Estado == TImagenLeida::DemasiadoGrande
                                     ? QStringLiteral(": ") + leida.Error
                                     : QString()));
                        p->Picture = std::move(leida.Imagen);
                    }
                }
                band->Views.push_back(std::move(p));
            } else if (k == QLatin1String("line")) {
                auto l = std::make_unique<TfrLineView>();
                LeerRect(nv, *l);
                // LeerRect gives a missing height the value 5, which would slant the line or make
                // it a box. Read again with 0 as the default, it is horizontal.
                l->Rect.setHeight(Medida(nv, "height", 0));
                l->Width = Medida(nv, "lineWidth", 0.3, kfrMaxGrosor);
                band->Views.push_back(std::move(l));
            }
        }
        t.Bands.push_back(std::move(band));
    }
    // The template cannot be copied, so its fields are taken over one by one. A new field has to
    // be added here as well as in Clear and SaveToString, or a loaded template loses it. Replacing
    // the bands destroys the old ones, so pointers to them are invalid from here on.
    Title = t.Title;
    PageWidth = t.PageWidth;
    PageHeight = t.PageHeight;
    MarginLeft = t.MarginLeft;
    MarginTop = t.MarginTop;
    MarginRight = t.MarginRight;
    MarginBottom = t.MarginBottom;
    Bands = std::move(t.Bands);
}

// Stops at the first fault. It tests each measure by itself; that the margins leave room on the
// page is tested by LoadFromString.
void TfrTemplate::CheckMeasures() const {
    const auto medida = [](double v, const char* atributo, double max = kfrMaxLado) {
        // The value is formatted as it would be saved; one that is not a number appears as "nan".
        if (!frMedidaValida(v, max))
            throw EfrError(MedidaErronea(atributo, Num(v), max));
    };
    medida(PageWidth, "pageWidth");
    medida(PageHeight, "pageHeight");
    medida(MarginLeft, "marginLeft");
    medida(MarginTop, "marginTop");
    medida(MarginRight, "marginRight");
    medida(MarginBottom, "marginBottom");
    for (const auto& b : Bands) {
        medida(b->Height, "height");
        for (const auto& v : b->Views) {
            medida(v->Rect.left(), "left");
            medida(v->Rect.top(), "top");
            medida(v->Rect.width(), "width");
            medida(v->Rect.height(), "height");
            // Kind() decides the cast, so each view class must return its own kind. Pictures have
            // no measure beyond their rectangle.
            if (v->Kind() == TfrViewKind::Memo)
                medida(static_cast<const TfrMemoView&>(*v).FontSize, "size", kfrMaxPuntos);
            else if (v->Kind() == TfrViewKind::Line)
                medida(static_cast<const TfrLineView&>(*v).Width, "lineWidth", kfrMaxGrosor);
        }
    }
}

// Flags and optional texts are left out where they equal what LoadFromString assumes for a missing
// attribute. Changing a default in the reader would thus change the meaning of templates already
// saved.
QString TfrTemplate::SaveToString() const {
    XmlDocument doc;
    XmlNode root = doc.CreateRoot(QStringLiteral("report"));
    if (!Title.isEmpty())
        root.SetAttribute(QStringLiteral("title"), Title);
    root.SetAttribute(QStringLiteral("pageWidth"), Num(PageWidth));
    root.SetAttribute(QStringLiteral("pageHeight"), Num(PageHeight));
    root.SetAttribute(QStringLiteral("marginLeft"), Num(MarginLeft));
    root.SetAttribute(QStringLiteral("marginTop"), Num(MarginTop));
    root.SetAttribute(QStringLiteral("marginRight"), Num(MarginRight));
    root.SetAttribute(QStringLiteral("marginBottom"), Num(MarginBottom));
    for (const auto& b : Bands) {
        XmlNode nb = root.AppendElement(QStringLiteral("band"));
        // Written always, since the reader refuses a band without a type.
        nb.SetAttribute(QStringLiteral("type"), frBandTypeName(b->Type));
        if (!b->Name.isEmpty())
            nb.SetAttribute(QStringLiteral("name"), b->Name);
        nb.SetAttribute(QStringLiteral("height"), Num(b->Height));
        if (!b->DataSet.isEmpty())
            nb.SetAttribute(QStringLiteral("dataset"), b->DataSet);
        if (b->ForceNewPage)
            nb.SetAttribute(QStringLiteral("forceNewPage"), QStringLiteral("1"));
        if (!b->GroupCondition.isEmpty())
            nb.SetAttribute(QStringLiteral("groupCondition"), b->GroupCondition);
        for (const auto& v : b->Views) {
            if (v->Kind() == TfrViewKind::Memo) {
                const auto& m = static_cast<const TfrMemoView&>(*v);
                XmlNode n = nb.AppendElement(QStringLiteral("memo"));
                EscribirRect(n, m);
                n.SetAttribute(QStringLiteral("font"), m.FontName);
                n.SetAttribute(QStringLiteral("size"), Num(m.FontSize));
                if (m.Bold)
                    n.SetAttribute(QStringLiteral("bold"), QStringLiteral("1"));
                if (m.Italic)
                    n.SetAttribute(QStringLiteral("italic"), QStringLiteral("1"));
                if (m.Frame)
                    n.SetAttribute(QStringLiteral("frame"), QStringLiteral("1"));
                // The default is to wrap, so here the "0" is what gets written, the reverse of
                // bold, italic and frame.
                if (!m.WordWrap)
                    n.SetAttribute(QStringLiteral("wordWrap"), QStringLiteral("0"));
                if (!m.Format.isEmpty())
                    n.SetAttribute(QStringLiteral("format"), m.Format);
                if (m.Align != TfrAlign::Left)
                    n.SetAttribute(QStringLiteral("align"), m.Align == TfrAlign::Right
                                                                ? QStringLiteral("right")
                                                                : QStringLiteral("center"));
                // name() gives "#rrggbb", so transparency is not stored.
                if (m.Color != Qt::black)
                    n.SetAttribute(QStringLiteral("color"), m.Color.name());
                // Lineas splits the text again at the same character. A memo of one empty line is
                // stored as an empty text and comes back with no lines.
                n.SetText(m.Memo.join(QLatin1Char('\n')));
            } else if (v->Kind() == TfrViewKind::Picture) {
                const auto& p = static_cast<const TfrPictureView&>(*v);
                XmlNode n = nb.AppendElement(QStringLiteral("picture"));
                EscribirRect(n, p);
                if (!p.KeepAspect)
                    n.SetAttribute(QStringLiteral("keepAspect"), QStringLiteral("0"));
                if (!p.Memo.isEmpty())
                    n.AppendElement(QStringLiteral("text")).SetText(p.Memo.join(QLatin1Char('\n')));
                // The image is stored as PNG, which loses no pixels, whatever format it came from.
                // A picture without an image gets no element, which the reader takes as none.
                if (!p.Picture.isNull()) {
                    QByteArray png;
                    QBuffer buf(&png);
                    buf.open(QIODevice::WriteOnly);
                    p.Picture.save(&buf, "PNG");
                    n.AppendElement(QStringLiteral("image"))
                        .SetText(QString::fromLatin1(png.toBase64()));
                }
            } else {
                // The remaining kind is the line. Its height goes out with the rectangle, so the
                // reader's different default for lines does not come into play.
                const auto& l = static_cast<const TfrLineView&>(*v);
                XmlNode n = nb.AppendElement(QStringLiteral("line"));
                EscribirRect(n, l);
                n.SetAttribute(QStringLiteral("lineWidth"), Num(l.Width));
            }
        }
    }
    XmlSaveOptions opt;
    opt.indent = true;
    return QString::fromUtf8(doc.SaveToBytes(opt));
}
