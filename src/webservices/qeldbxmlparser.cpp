#include "webservices/qeldbxmlparser.h"

#include "base/qelutilsbase.h"
#include "base/trace.h"
#include "fbaccess/ibsql.h"
#include "fbaccess/qelsqltokens.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"
#include "platform/xml/detail/libxml.h"
#include "platform/xml/xmldoc.h"
#include "webservices/qeldbparserfmt.h"

#include <QHash>
#include <libxml/parser.h>
#include <unordered_map>
#include <vector>

using qel::detail::AsXmlChar;
using qel::detail::FromXmlChar;
using qel::detail::XmlDocOwner;

namespace {

constexpr QChar kDq = u'"';

xmlNode* N(void* p) {
    return static_cast<xmlNode*>(p);
}

QString QualifiedName(const xmlNode* n) {
    const QString local = FromXmlChar(n->name);
    if (n->ns && n->ns->prefix)
        return FromXmlChar(n->ns->prefix) + u':' + local;
    return local;
}

// The name a node goes by when a template's node is matched with a received one, as
// SameNodeName compares them (the qualified name without its prefix), read in place: a reply's
// lines come by the thousand, each matched against every node of the template beside it.
const xmlChar* LocalName(const xmlNode* n) {
    if (n->ns && n->ns->prefix)
        return n->name;
    const xmlChar* colon = xmlStrchr(n->name, ':');
    return colon ? colon + 1 : n->name;
}

QString AttrName(const xmlAttr* a) {
    const QString local = FromXmlChar(a->name);
    if (a->ns && a->ns->prefix)
        return FromXmlChar(a->ns->prefix) + u':' + local;
    return local;
}

QString AttrValue(const xmlAttr* a) {
    xmlChar* v = xmlNodeListGetString(a->doc, a->children, 1);
    const QString value = FromXmlChar(v);
    xmlFree(v);
    return value;
}

// The attribute of that exact (qualified) name, or null.
const xmlAttr* FindAttr(const xmlNode* n, const QString& name) {
    for (const xmlAttr* a = n->properties; a; a = a->next)
        if (AttrName(a) == name)
            return a;
    return nullptr;
}

QString AttrText(const xmlNode* n, const QString& name) {
    const xmlAttr* a = FindAttr(n, name);
    return a ? AttrValue(a) : QString();
}

// The text of an element: its first child when that is a text node that is not blank.
QString NodeText(const xmlNode* n) {
    if (!n)
        return {};
    const xmlNode* c = n->children;
    if (c && c->type == XML_TEXT_NODE && !xmlIsBlankNode(const_cast<xmlNode*>(c)))
        return FromXmlChar(c->content);
    return {};
}

QList<xmlNode*> ElementChildren(xmlNode* n) {
    QList<xmlNode*> list;
    for (xmlNode* c = n ? n->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            list << c;
    return list;
}

// Parses a whole document; received documents must not bring a DOCTYPE, so nothing can
// declare entities or point at external files.
XmlDocument ParseDocument(const QString& text) {
    XmlDocument doc = XmlDocument::FromString(text);
    const auto* raw = static_cast<const xmlDoc*>(doc.Handle());
    if (raw && (raw->intSubset || raw->extSubset))
        throw EXmlError(
            QStringLiteral("Error XML: no se admiten documentos con declaración DOCTYPE."));
    return doc;
}

// A fragment's text without a leading XML declaration or byte-order mark (a view of it: a
// sheet's thousand records are not copied on the way).
QStringView FragmentBody(QStringView body) {
    if (body.startsWith(QChar(0xFEFF)))
        body = body.mid(1);
    const QStringView trimmed = body.trimmed();
    if (trimmed.startsWith(QLatin1String("<?xml"))) {
        const qsizetype end = trimmed.indexOf(QLatin1String("?>"));
        body = end < 0 ? QStringView() : trimmed.mid(end + 2);
        while (!body.isEmpty() && (body.front() == u'\r' || body.front() == u'\n'))
            body = body.mid(1);
    }
    return body;
}

// ---- Writer ----------------------------------------------------------------------------------

void Escape(QByteArray& out, const xmlChar* s, bool attribute) {
    if (!s)
        return;
    for (const xmlChar* p = s; *p; ++p) {
        switch (*p) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += attribute ? ">" : "&gt;";
            break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        case '\r':
            out += "&#13;";
            break;
        case '\n':
            out += attribute ? "&#10;" : "\n";
            break;
        case '\t':
            out += attribute ? "&#9;" : "\t";
            break;
        default:
            out += char(*p);
        }
    }
}

QByteArray QName(const xmlNode* n) {
    QByteArray name;
    if (n->ns && n->ns->prefix)
        name = QByteArray(reinterpret_cast<const char*>(n->ns->prefix)) + ':';
    return name + reinterpret_cast<const char*>(n->name);
}

struct Writer {
    const QHash<const xmlNode*, QByteArray>& verbatim;
    QByteArray out;

    void Indent(int level) { out.append(QByteArray(2 * level, ' ')); }

    void StartTag(const xmlNode* n) {
        out += '<';
        out += QName(n);
        for (const xmlNs* ns = n->nsDef; ns; ns = ns->next) {
            out += ns->prefix ? QByteArray(" xmlns:") + reinterpret_cast<const char*>(ns->prefix)
                              : QByteArray(" xmlns");
            out += "=\"";
            Escape(out, ns->href, true);
            out += '"';
        }
        for (const xmlAttr* a = n->properties; a; a = a->next) {
            out += ' ';
            if (a->ns && a->ns->prefix)
                out += QByteArray(reinterpret_cast<const char*>(a->ns->prefix)) + ':';
            out += reinterpret_cast<const char*>(a->name);
            out += "=\"";
            xmlChar* v = xmlNodeListGetString(a->doc, a->children, 0);
            Escape(out, v, true);
            xmlFree(v);
            out += '"';
        }
    }

    // Inline: exactly the nodes as they are, no line breaks or indentation added.
    void Inline(const xmlNode* n) {
        switch (n->type) {
        case XML_ELEMENT_NODE:
            Element(n, 0, false);
            break;
        case XML_TEXT_NODE:
            Escape(out, n->content, false);
            break;
        case XML_CDATA_SECTION_NODE:
            out += "<![CDATA[";
            out += reinterpret_cast<const char*>(n->content);
            out += "]]>";
            break;
        case XML_COMMENT_NODE:
            out += "<!--";
            out += reinterpret_cast<const char*>(n->content);
            out += "-->";
            break;
        case XML_PI_NODE:
            out += "<?";
            out += reinterpret_cast<const char*>(n->name);
            if (n->content && *n->content) {
                out += ' ';
                out += reinterpret_cast<const char*>(n->content);
            }
            out += "?>";
            break;
        case XML_ENTITY_REF_NODE:
            out += '&';
            out += reinterpret_cast<const char*>(n->name);
            out += ';';
            break;
        default:
            break;
        }
    }

    void Element(const xmlNode* n, int level, bool format) {
        StartTag(n);
        if (const auto it = verbatim.find(n); it != verbatim.end()) {
            out += '>';
            out += it.value();
            out += "</" + QName(n) + '>';
            return;
        }
        if (!n->children) {
            out += "/>";
            return;
        }
        out += '>';
        bool onlyElements = format;
        for (const xmlNode* c = n->children; c && onlyElements; c = c->next)
            onlyElements = c->type == XML_ELEMENT_NODE || c->type == XML_COMMENT_NODE;
        if (onlyElements) {
            for (const xmlNode* c = n->children; c; c = c->next) {
                out += "\r\n";
                Indent(level + 1);
                if (c->type == XML_ELEMENT_NODE)
                    Element(c, level + 1, true);
                else
                    Inline(c);
            }
            out += "\r\n";
            Indent(level);
        } else {
            for (const xmlNode* c = n->children; c; c = c->next)
                Inline(c);
        }
        out += "</" + QName(n) + '>';
    }
};

// ---- Parsed templates of the export -----------------------------------------------------------

// What the export reads of a template node on every visit: its directives, its other attributes
// with their raw values, its text and its element children. Read once per template, not once per
// message: building a record after another visits the same nodes with the same texts.
struct NodoPlantilla {
    bool conAtributos = false;
    QStringList sentencias; // the SQL directive split into statements
    bool conElse = false;
    QString condicion, formato, variables, para, ejec;
    const xmlAttr* obligatorio = nullptr;
    QString obligatorioTexto;
    QString texto;
    bool textoEnBlanco = true;
    QByteArray nombre;
    struct Atributo {
        xmlAttr* attr;
        QByteArray nombre;
        QString valor;
    };
    std::vector<Atributo> atributos; // those that are no directive, in order
    std::vector<xmlNode*> hijos;

    NodoPlantilla(xmlNode* e, const TQelDBParser& parser) {
        auto def = [&](const char* word) {
            return parser.StartDef + QLatin1String(word) + parser.EndDef;
        };
        conAtributos = e->properties != nullptr;
        if (conAtributos) {
            if (const QString sql = AttrText(e, def("SQL")); !sql.isEmpty())
                sentencias = qel::detail::SplitScript(sql);
            conElse = !AttrText(e, def("ELSE")).isEmpty();
            condicion = AttrText(e, def("IF"));
            formato = AttrText(e, def("FORMAT"));
            variables = AttrText(e, def("VAR"));
            obligatorio = FindAttr(e, def("OBLIGATORIO"));
            obligatorioTexto = obligatorio ? AttrValue(obligatorio) : QString();
            para = AttrText(e, def("FOR"));
            ejec = AttrText(e, def("EJEC"));
            for (xmlAttr* a = e->properties; a; a = a->next) {
                const QString aname = AttrName(a);
                if (!parser.IsDef(aname))
                    atributos.push_back({a, aname.toUtf8(), AttrValue(a)});
            }
        }
        texto = NodeText(e);
        textoEnBlanco = texto.trimmed().isEmpty();
        nombre = QualifiedName(e).toUtf8();
        for (xmlNode* c = e->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE)
                hijos.push_back(c);
    }
};

// A template parsed for the export, with what has been read of its nodes. Found by its text
// and the directive marks, so a changed template is parsed anew.
struct PlantillaExport {
    QString texto, startDef, endDef;
    XmlDocOwner doc;
    // Filled as the nodes are first visited (a statement list that cannot be split raises there,
    // as it did before the template was kept).
    std::unordered_map<const xmlNode*, std::unique_ptr<NodoPlantilla>> nodos;

    const NodoPlantilla& Nodo(xmlNode* e, const TQelDBParser& parser) {
        auto& slot = nodos[e];
        if (!slot) {
            try {
                slot = std::make_unique<NodoPlantilla>(e, parser);
            } catch (...) {
                nodos.erase(e);
                throw;
            }
        }
        return *slot;
    }
};

// The templates this thread exported last, the most recent first: a handful (the record, the
// annulment, a sheet's header) are used again and again. Per thread, so that no lock is needed
// and the nodes' reading may fill in as it goes.
std::shared_ptr<PlantillaExport> PlantillaDe(const QString& texto, const QString& startDef,
                                             const QString& endDef) {
    constexpr std::size_t kMaxPlantillas = 8;
    thread_local std::vector<std::shared_ptr<PlantillaExport>> guardadas;
    for (auto it = guardadas.begin(); it != guardadas.end(); ++it) {
        const std::shared_ptr<PlantillaExport>& p = *it;
        if (p->texto == texto && p->startDef == startDef && p->endDef == endDef) {
            std::shared_ptr<PlantillaExport> encontrada = p;
            guardadas.erase(it);
            guardadas.insert(guardadas.begin(), encontrada);
            return encontrada;
        }
    }
    auto nueva = std::make_shared<PlantillaExport>();
    XmlDocument schema = ParseDocument(texto);
    nueva->doc.reset(static_cast<xmlDoc*>(schema.Detach()));
    nueva->texto = texto;
    nueva->startDef = startDef;
    nueva->endDef = endDef;
    if (guardadas.size() >= kMaxPlantillas)
        guardadas.pop_back();
    guardadas.insert(guardadas.begin(), nueva);
    return nueva;
}

} // namespace

struct TQelDBXmlParser::Impl {
    XmlDocOwner schema;
    // The export's template, kept parsed for the next messages (the import parses its own).
    std::shared_ptr<PlantillaExport> plantilla;
    XmlDocOwner data;
    // Elements whose content is an embedded fragment, written back as it was received.
    QHash<const xmlNode*, QByteArray> verbatim;
    // The parser that checks the fragments, made once per export and reset for each one: a
    // sheet embeds a thousand of them.
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxt*)> checker{nullptr, xmlFreeParserCtxt};

    void Release() {
        checker.reset();
        verbatim.clear();
        schema.reset();
        plantilla.reset();
        data.reset();
    }

    QByteArray Write(qsizetype schemaSize) const {
        Writer w{verbatim, {}};
        // One buffer sized ahead: the embedded fragments (a sheet's records, megabytes) and
        // about the template's own text once more; regrowing a message of that size copies it
        // again at every step.
        qsizetype size = 2 * schemaSize + 64;
        for (const QByteArray& fragment : verbatim)
            size += fragment.size() + 64;
        w.out.reserve(size);
        w.out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
        for (const xmlNode* c = data->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE)
                w.Element(c, 0, true);
            else
                w.Inline(c);
            w.out += "\r\n";
        }
        return w.out;
    }
};

TQelDBXmlParser::TQelDBXmlParser(TIBSQL* aSqlSys, TIBSQL* aSqlIni)
    : TQelDBParser(aSqlSys, aSqlIni), d_(std::make_unique<Impl>()) {}

TQelDBXmlParser::~TQelDBXmlParser() = default;

void TQelDBXmlParser::GetPosStr(const void* aPos, QString& aText) {
    aText.clear();
    const auto* node = static_cast<const xmlNode*>(aPos);
    if (!node)
        return;
    QString attrs;
    bool attrGiven = false;
    if (node->type == XML_ATTRIBUTE_NODE) {
        const auto* a = reinterpret_cast<const xmlAttr*>(node);
        attrs = u' ' + AttrName(a) + QStringLiteral("=\"") + AttrValue(a) + kDq;
        attrGiven = true;
        node = a->parent;
        if (!node)
            return;
    }
    if (node->type == XML_ELEMENT_NODE) {
        if (!attrGiven)
            for (const xmlAttr* a = node->properties; a; a = a->next)
                attrs += u' ' + AttrName(a) + QStringLiteral("=\"") + AttrValue(a) + kDq;
        const QString name = QualifiedName(node);
        const QString text = NodeText(node);
        aText = text.isEmpty()
                    ? u'<' + name + attrs + QStringLiteral("/>")
                    : u'<' + name + attrs + u'>' + text + QStringLiteral("</") + name + u'>';
        return;
    }
    aText = kDq + FromXmlChar(node->name) + QStringLiteral(": ") + FromXmlChar(node->content) + kDq;
}

void TQelDBXmlParser::Exportar() {
    TQelDBParser::Exportar();
    if (GetEsquema().isEmpty())
        return;
    struct Release {
        Impl& d;
        ~Release() { d.Release(); }
    } release{*d_};
    try {
        d_->plantilla = PlantillaDe(GetEsquema(), StartDef, EndDef);
        d_->data.reset(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
        ParseOutNode(xmlDocGetRootElement(d_->plantilla->doc.get()), nullptr, true);
        if (xmlDocGetRootElement(d_->data.get()))
            SetDatosUtf8(d_->Write(GetEsquema().size()));
        else
            SetDatos(QString());
    } catch (const std::exception& e) {
        MarkRunFailed();
        const auto* ex = dynamic_cast<const Exception*>(&e);
        throw Exception(QStringLiteral("Error en el formato ") + kDq +
                        TruncateStr(GetEsquema(), 60, QStringLiteral("...")) + kDq +
                        QStringLiteral(": ") + (ex ? ex->Message() : QString::fromUtf8(e.what())));
    }
}

bool TQelDBXmlParser::ParseOutNode(void* aSchemaNode, void* aDataParent, bool aPrevious) {
    xmlNode* e = N(aSchemaNode);
    xmlNode* p = N(aDataParent);
    PosActual = e;
    PosDatos = p;
    const bool tracing = TraceEnabled(tlTrace);
    if (tracing) {
        QString se, sp;
        GetPosStr(e, se);
        GetPosStr(p, sp);
        Trace(tlTrace, QStringLiteral("ParseOutNode(") + se + u',' + sp + u',' +
                           (aPrevious ? u'1' : u'0') + QStringLiteral(")..."));
    }
    // The node's directives as read the first time (a node of another document is read now).
    std::unique_ptr<NodoPlantilla> suelto;
    const NodoPlantilla& nodo = d_->plantilla && e->doc == d_->plantilla->doc.get()
                                    ? d_->plantilla->Nodo(e, *this)
                                    : *(suelto = std::make_unique<NodoPlantilla>(e, *this));
    bool r = true;
    bool output = true;
    bool hasIf = false;
    QStringList opened;
    auto def = [this](const char* word) { return StartDef + QLatin1String(word) + EndDef; };
    auto popOpened = [&] {
        for (const QString& name : opened)
            PopSQL(name);
        opened.clear();
    };

    if (!nodo.sentencias.isEmpty()) {
        if (tracing)
            Trace(tlTrace, QStringLiteral("...atributo ") + def("SQL") + QStringLiteral("..."));
        for (const QString& stmt : nodo.sentencias) {
            QString name;
            PushSQL(stmt, name);
            opened << name;
        }
    }
    if (nodo.conElse)
        output = aPrevious;
    if (!nodo.condicion.isEmpty()) {
        output = PushIF(nodo.condicion);
        hasIf = true;
        r = !output;
    }
    if (output) {
        if (!nodo.formato.isEmpty())
            AddFormats(nodo.formato);
        if (!nodo.variables.isEmpty())
            SetVars(nodo.variables);
        const xmlAttr* mandatoryAttr = nodo.obligatorio;
        const QString& mandatoryText = nodo.obligatorioTexto;
        TIBSQL* forQuery = nullptr;
        if (!nodo.para.isEmpty())
            forQuery = FindSQL(nodo.para);
        const QString& text = nodo.texto;
        for (;;) {
            QString value, format;
            QByteArray documento;
            Variant v;
            int count = 0;
            if (!nodo.textoEnBlanco) {
                PosActual = e;
                // A stored document embedded whole (a sheet's records) goes in as its bytes; a
                // trace wants the steps of the ordinary path.
                if (!tracing)
                    count = ParseOutXmlRef(text, documento, value, format);
                if (count == 0)
                    count = ParseOutSchema(text, value, format, v, false);
                if (count == -1 && mandatoryAttr) {
                    QString pos;
                    GetPosStr(e, pos);
                    throw EQelParser(
                        pos + QStringLiteral(": Nodo obligatorio pero el campo está vacío") +
                        (mandatoryText.isEmpty() ? QString()
                                                 : QStringLiteral(" [") + mandatoryText + u']') +
                        u'.');
                }
            } else {
                value = text;
            }
            if (count == -1) {
                if (tracing)
                    Trace(tlTrace,
                          QStringLiteral("No se crea el nodo ") + QualifiedName(e) +
                              QStringLiteral(" porque el campo de uno de sus parámetros es "
                                             "nulo"));
            } else {
                xmlNode* n =
                    xmlNewDocNode(d_->data.get(), nullptr, AsXmlChar(nodo.nombre), nullptr);
                if (p)
                    xmlAddChild(p, n);
                else
                    xmlDocSetRootElement(d_->data.get(), n);
                // Namespace declarations are copied as written.
                for (const xmlNs* ns = e->nsDef; ns; ns = ns->next)
                    xmlNewNs(n, ns->href, ns->prefix);
                for (const NodoPlantilla::Atributo& a : nodo.atributos) {
                    QString avalue, aformat;
                    Variant av;
                    PosActual = a.attr;
                    const int acount = ParseOutSchema(a.valor, avalue, aformat, av, false);
                    PosActual = e;
                    if (acount != -1)
                        xmlNewProp(n, AsXmlChar(a.nombre), AsXmlChar(avalue.toUtf8()));
                }
                if (!documento.isEmpty()) {
                    AppendFragment(n, documento);
                } else if (!value.isEmpty()) {
                    if (format.startsWith(QLatin1String("XML")))
                        AppendFragment(n, value);
                    else if (format == QLatin1String("CDATA")) {
                        const QByteArray bytes = value.toUtf8();
                        xmlAddChild(n, xmlNewCDataBlock(d_->data.get(), AsXmlChar(bytes),
                                                        int(bytes.size())));
                    } else {
                        const QByteArray bytes = value.toUtf8();
                        xmlAddChild(n, xmlNewDocTextLen(d_->data.get(), AsXmlChar(bytes),
                                                        int(bytes.size())));
                    }
                }
                if (tracing) {
                    QString sn;
                    GetPosStr(n, sn);
                    Trace(tlTrace, QStringLiteral("Nodo nuevo: ") + sn);
                }
                bool b = true;
                for (xmlNode* child : nodo.hijos)
                    b = ParseOutNode(child, n, b);
                PosActual = e;
                PosDatos = p;
            }
            if (!nodo.ejec.isEmpty()) {
                if (tracing)
                    Trace(tlTrace, QStringLiteral("...atributo ") + def("EJEC") +
                                       QStringLiteral(": ") + nodo.ejec + QStringLiteral("..."));
                EjecutarNombradas(nodo.ejec);
            }
            if (forQuery && forQuery->Open() && !forQuery->Eof()) {
                forQuery->Next();
                if (!forQuery->Eof())
                    continue;
            }
            break;
        }
    }
    if (hasIf)
        PopIF();
    popOpened();
    return r;
}

// The fragment is checked for well-formedness and written back as it came (the writer takes it
// verbatim), so its nodes are not copied into the message. The check builds no tree: a sheet
// holds a thousand records, and a document built for each only to be thrown away cost more than
// the rest of the message.
void TQelDBXmlParser::AppendFragment(void* aNode, const QString& aText) {
    AppendCheckedFragment(aNode, FragmentBody(aText).toUtf8());
}

// Bytes that are valid UTF-8 go in as they are where the text form would give the same bytes
// back: when they begin with an element; and when they begin with an XML declaration and end
// with a tag and ASCII white space (a stored record: the declaration, the element, a line break),
// the bytes between the declaration with the line breaks after it and that white space, which the
// text form trims off. Anything else (a byte-order mark, white space before them, other white
// space at the end, bytes that are no UTF-8) takes the text form, which has the rules for those.
void TQelDBXmlParser::AppendFragment(void* aNode, const QByteArray& aUtf8) {
    if (aUtf8.startsWith('<') && !aUtf8.startsWith("<?") && aUtf8.isValidUtf8()) {
        AppendCheckedFragment(aNode, aUtf8);
        return;
    }
    if (aUtf8.startsWith("<?xml")) {
        qsizetype fin = aUtf8.size();
        while (fin > 0 && (aUtf8.at(fin - 1) == ' ' ||
                           (aUtf8.at(fin - 1) >= '\t' && aUtf8.at(fin - 1) <= '\r')))
            --fin;
        qsizetype at = aUtf8.indexOf("?>");
        if (aUtf8.at(fin - 1) == '>' && at >= 0 && at + 2 <= fin && aUtf8.isValidUtf8()) {
            at += 2;
            while (at < fin && (aUtf8.at(at) == '\r' || aUtf8.at(at) == '\n'))
                ++at;
            AppendCheckedFragment(aNode, aUtf8.sliced(at, fin - at));
            return;
        }
    }
    AppendFragment(aNode, QString::fromUtf8(aUtf8));
}

void TQelDBXmlParser::AppendCheckedFragment(void* aNode, QByteArray body) {
    xmlNode* n = N(aNode);
    static const QByteArray kAbre = "<qel-fragment>";
    static const QByteArray kCierra = "</qel-fragment>";
    auto& ctxt = d_->checker;
    if (ctxt) {
        // As new: no state of the fragment before (its errors included) carries over.
        if (xmlCtxtResetPush(ctxt.get(), nullptr, 0, nullptr, nullptr) != 0)
            ctxt.reset();
    }
    if (!ctxt) {
        // No callbacks: the parser only reads; an entity the fragment names is undeclared (it
        // has no DOCTYPE to declare one) and so an error, as in a whole document.
        xmlSAXHandler sax{};
        sax.initialized = XML_SAX2_MAGIC;
        ctxt.reset(xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr));
        if (!ctxt)
            throw EXmlError(QStringLiteral("No hay memoria para leer el documento XML."));
    }
    // Prefixes declared further up in the message are not known here: only well-formedness
    // counts.
    xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlParseChunk(ctxt.get(), kAbre.constData(), int(kAbre.size()), 0);
    if (ctxt->wellFormed)
        xmlParseChunk(ctxt.get(), body.constData(), int(body.size()), 0);
    if (ctxt->wellFormed)
        xmlParseChunk(ctxt.get(), kCierra.constData(), int(kCierra.size()), 1);
    if (!ctxt->wellFormed) {
        const xmlError* last = xmlCtxtGetLastError(ctxt.get());
        throw EXmlError(QStringLiteral("Error XML: ") +
                        (last && last->message ? QString::fromUtf8(last->message).trimmed()
                                               : QStringLiteral("fragmento XML no válido")));
    }
    d_->verbatim.insert(n, std::move(body));
}

bool TQelDBXmlParser::Importar() {
    TQelDBParser::Importar();
    if (GetEsquema().isEmpty() || GetDatos().isEmpty())
        return false;
    struct Release {
        Impl& d;
        ~Release() { d.Release(); }
    } release{*d_};
    try {
        XmlDocument schema = ParseDocument(GetEsquema());
        XmlDocument data = ParseDocument(GetDatos());
        d_->schema.reset(static_cast<xmlDoc*>(schema.Detach()));
        d_->data.reset(static_cast<xmlDoc*>(data.Detach()));
        SetDatos(QString::fromUtf8(d_->Write(GetDatos().size())));
        bool error = false;
        return ParseInNode(xmlDocGetRootElement(d_->schema.get()),
                           xmlDocGetRootElement(d_->data.get()), error);
    } catch (...) {
        MarkRunFailed();
        throw;
    }
}

bool TQelDBXmlParser::ParseInNode(void* aSchemaNode, void* aDataNode, bool& aError) {
    if (aError)
        return false;
    xmlNode* s = N(aSchemaNode);
    xmlNode* d = N(aDataNode);
    PosActual = s;
    PosDatos = d;
    const bool tracing = TraceEnabled(tlTrace);
    if (tracing) {
        QString ss, sd;
        GetPosStr(s, ss);
        GetPosStr(d, sd);
        Trace(tlTrace, QStringLiteral("ParseInNode(") + ss + u',' + sd + QStringLiteral(")..."));
    }
    bool r = false;
    auto def = [this](const char* word) { return StartDef + QLatin1String(word) + EndDef; };
    QStringList opened;
    // A node without attributes has no directives (a reply's lines come by the thousand).
    const bool conAtributos = s->properties != nullptr;
    const QString sql = conAtributos ? AttrText(s, def("SQL")) : QString();
    for (const QString& stmt : qel::detail::SplitScript(sql)) {
        QString name;
        PushSQL(stmt, name);
        opened << name;
    }
    if (const QString f = conAtributos ? AttrText(s, def("FORMAT")) : QString(); !f.isEmpty())
        AddFormats(f);
    if (const QString v = conAtributos ? AttrText(s, def("VAR")) : QString(); !v.isEmpty())
        SetVars(v);
    if (tracing) {
        for (const auto& [label, node] :
             {std::pair<const char*, xmlNode*>{"nodoDatos", d}, {"nodoEsquema", s}})
            Trace(tlTrace, QLatin1String(label) + QStringLiteral(": ") + QualifiedName(node) +
                               u',' + FromXmlChar(node->name) + u',' +
                               (node->ns ? FromXmlChar(node->ns->href) : QString()));
    }
    const QString schemaText = NodeText(s);
    const QString dataText = NodeText(d);
    int checked = -1;
    if (xmlStrEqual(LocalName(s), LocalName(d))) {
        checked = ParseInSchema(schemaText, dataText, true);
        r = checked >= 0;
    }
    if (r) {
        struct Entry {
            QString name;
            QString kept;
        };
        std::vector<Entry> entries;
        if (const QString ejec = conAtributos ? AttrText(s, def("EJEC")) : QString();
            !ejec.isEmpty()) {
            Trace(tlTrace, QStringLiteral("...atributo ") + def("EJEC") + QStringLiteral(": ") +
                               ejec + QStringLiteral("..."));
            for (const QString& item : SplitNames(ejec)) {
                const bool keepAll = item.startsWith(u'!');
                const QString name = keepAll ? item.mid(1) : item;
                TIBSQL* q = FindSQL(name);
                QString kept;
                TIBXSQLDA& params = q->Params();
                for (int i = 0; i < params.Count(); ++i)
                    if (keepAll || !params[i].IsNull())
                        kept += u'|' + params[i].Name() + u'|';
                entries.push_back({name, kept});
                Trace(tlTrace, QStringLiteral("Guardar params ya puestos: ") + name + u'=' + kept);
            }
        }
        bool childFailed = false;
        const QList<xmlNode*> dataChildren = ElementChildren(d);
        for (xmlNode* c : ElementChildren(s)) {
            if (childFailed)
                break;
            if (tracing) {
                QString sc;
                GetPosStr(c, sc);
                Trace(tlTrace, sc + QStringLiteral(": comparar hijo..."));
            }
            bool found = false;
            const xmlChar* cname = LocalName(c);
            for (xmlNode* dc : dataChildren) {
                if (!xmlStrEqual(cname, LocalName(dc)))
                    continue;
                if (ParseInNode(c, dc, aError))
                    found = true;
                else
                    childFailed = true;
            }
            if (!found && c->properties && FindAttr(c, def("OBLIGATORIO"))) {
                QString sc;
                GetPosStr(c, sc);
                Trace(tlTrace, sc + QStringLiteral(": ...(hijo) no se ha encontrado ninguna "
                                                   "coincidencia para el hijo obligatorio, "
                                                   "error..."));
                aError = true;
            }
            if (aError) {
                Trace(tlTrace, QStringLiteral("No existe algún error obligatorio, salimos..."));
                for (const QString& name : opened)
                    PopSQL(name);
                return false;
            }
        }
        PosActual = s;
        PosDatos = d;
        if (!childFailed) {
            if (checked > 0)
                ParseInSchema(schemaText, dataText, false);
            for (xmlAttr* a = s->properties; a; a = a->next) {
                const QString aname = AttrName(a);
                if (aname.startsWith(StartDef))
                    continue;
                const xmlAttr* da = FindAttr(d, aname);
                ParseInSchema(AttrValue(a), da ? AttrValue(da) : QString(), false);
            }
            for (const Entry& entry : entries) {
                Trace(tlTrace, QStringLiteral("Ejecutar ") + entry.name);
                TIBSQL* q = FindSQL(entry.name);
                TIBXSQLDA& params = q->Params();
                for (int i = 0; i < params.Count(); ++i) {
                    if (!params[i].IsNull())
                        continue;
                    Variant v;
                    TQelParamHolder holder;
                    InternalGetParam(params[i].Name(), holder, v, true);
                    if (!VarIsEmptyOrNull(v))
                        qel::detail::StoreXsqlValue(params[i], v);
                }
                if (q->SQLType() == SQLSelect || q->SQLType() == SQLSelectForUpdate ||
                    q->SQLType() == SQLExecProcedure) {
                    Trace(tlTrace, QStringLiteral("...cerrar..."));
                    if (q->Open())
                        q->Close();
                    Trace(tlTrace, QStringLiteral("...abrir..."));
                } else {
                    Trace(tlTrace, QStringLiteral("...ejecutar..."));
                }
                q->ExecQuery();
            }
            for (const Entry& entry : entries) {
                TIBSQL* q = FindSQL(entry.name);
                if (q->Open()) {
                    Trace(tlTrace, QStringLiteral("...cerrar ") + entry.name);
                    q->Close();
                }
                TIBXSQLDA& params = q->Params();
                for (int i = 0; i < params.Count(); ++i)
                    if (!entry.kept.contains(u'|' + params[i].Name() + u'|')) {
                        Trace(tlTrace, QStringLiteral("Poner param en nulo: ") + params[i].Name());
                        params[i].Clear();
                    }
            }
        }
    }
    for (const QString& name : opened)
        PopSQL(name);
    return r;
}
