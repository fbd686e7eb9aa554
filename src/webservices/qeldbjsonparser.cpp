/*
 * Exports and imports JSON under the control of a JSON schema whose command entries, marked by
 * StartDef and EndDef, carry the SQL, conditions, loops and variables. Exportar parses the schema
 * and ParseOutJson walks it recursively, writing a result tree beside it; Importar parses schema
 * and data and ParseInJson matches one against the other, running the EJEC statements where they
 * agree. Both walkers push an element's statements before visiting its children and pop them on
 * the way out. The two trees live in Impl for a single run, and PosActual and PosDatos follow the
 * nodes being handled.
 */
#include "webservices/qeldbjsonparser.h"

#include "base/trace.h"
#include "fbaccess/ibsql.h"
#include "fbaccess/qelsqltokens.h"
#include "platform/rtl/exceptions.h"
#include "webservices/qeldbparserfmt.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

namespace {

// Bounds the recursion of WriteJson and the two walkers, which go one call deeper for each level
// of nesting.
constexpr int kMaxDepth = 512;

const json* J(const void* p) {
    return static_cast<const json*>(p);
}

json ParseJson(const QString& text) {
    const std::string utf8 = text.toStdString();
    // Returning true keeps every parsed value. The depth error is raised as Exception, which the
    // handler for json::exception below does not catch, so its text arrives without a second
    // prefix.
    json::parser_callback_t limit = [](int depth, json::parse_event_t, json&) {
        if (depth > kMaxDepth)
            throw Exception(
                QStringLiteral("Error JSON: el documento tiene más de %1 niveles.").arg(kMaxDepth));
        return true;
    };
    try {
        return json::parse(utf8, limit);
    } catch (const json::exception& e) {
        throw Exception(QStringLiteral("Error JSON: ") + QString::fromUtf8(e.what()));
    }
}

void WriteString(std::string& out, const std::string& s) {
    static const char hex[] = "0123456789ABCDEF";
    out += '"';
    for (const char ch : s) {
        // Where char is signed, bytes above 127 are negative and would fall into the
        // control-character branch; as unsigned they are copied unchanged, which keeps UTF-8
        // sequences whole.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 32) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

// The one-line form: "{ "a" : 1, "b" : [1, 2] }"; numbers always with "." as decimal point.
void WriteJson(std::string& out, const json& v) {
    switch (v.type()) {
    case json::value_t::object: {
        if (v.empty()) {
            out += "{}";
            break;
        }
        out += "{ ";
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += ", ";
            first = false;
            WriteString(out, it.key());
            out += " : ";
            WriteJson(out, it.value());
        }
        out += " }";
        break;
    }
    case json::value_t::array: {
        out += '[';
        bool first = true;
        for (const json& item : v) {
            if (!first)
                out += ", ";
            first = false;
            WriteJson(out, item);
        }
        out += ']';
        break;
    }
    case json::value_t::string:
        WriteString(out, v.get_ref<const std::string&>());
        break;
    default:
        out += v.dump();
    }
}

QString JsonText(const json& v) {
    std::string out;
    WriteJson(out, v);
    return QString::fromStdString(out);
}

// A received value as text for matching: Booleans as "S"/"N", numbers with ".".
QString JsonToString(const json& v) {
    switch (v.type()) {
    case json::value_t::null:
        return {};
    case json::value_t::boolean:
        return v.get<bool>() ? QStringLiteral("S") : QStringLiteral("N");
    case json::value_t::number_float:
        return QString::number(v.get<double>(), 'g', 15);
    case json::value_t::number_integer:
        return QString::number(v.get<qint64>());
    case json::value_t::number_unsigned:
        return QString::number(v.get<quint64>());
    case json::value_t::string:
        return QString::fromStdString(v.get_ref<const std::string&>());
    default:
        return JsonText(v);
    }
}

bool IsInteger(const json& v) {
    return v.is_number_integer() || v.is_number_unsigned();
}

// A schema string is a pattern, so it accepts any scalar, null included. The library stores a
// parsed 5 as unsigned and -5 as signed, hence the separate integer test; 1 in the schema does not
// pair with 1.5, because their types differ.
bool SameKind(const json& s, const json& d) {
    if (s.is_string())
        return d.is_string() || d.is_null() || d.is_boolean() || d.is_number();
    if (IsInteger(s) && IsInteger(d))
        return true;
    return s.type() == d.type();
}

} // namespace

struct TQelDBJsonParser::Impl {
    // The walkers keep raw pointers into these trees, so neither may be released while a walk is
    // running.
    std::unique_ptr<json> schema;
    std::unique_ptr<json> data;
    void Release() {
        schema.reset();
        data.reset();
    }
};

TQelDBJsonParser::TQelDBJsonParser(TIBSQL* aSqlSys, TIBSQL* aSqlIni)
    : TQelDBParser(aSqlSys, aSqlIni), d_(std::make_unique<Impl>()) {}

// Defined here because unique_ptr needs the complete Impl to destroy it.
TQelDBJsonParser::~TQelDBJsonParser() = default;

QString TQelDBJsonParser::EscapeEsquema(const QString& text) {
    QString s = text;
    // JSON strings cannot hold raw line breaks, so a backslash at the end of a line stands for an
    // escaped break. The CR LF pair goes first; the CR rule alone would leave its line feed raw.
    // Breaks without a backslash are untouched.
    s.replace(QLatin1String("\\\r\n"), QLatin1String("\\r\\n"));
    s.replace(QLatin1String("\\\r"), QLatin1String("\\r"));
    return s;
}

void TQelDBJsonParser::GetPosStr(const void* aPos, QString& aText) {
    aText.clear();
    if (!aPos)
        return;
    aText = JsonText(*J(aPos));
    if (aText.size() > 60)
        aText = aText.left(60) + QStringLiteral("[...]");
}

QString TQelDBJsonParser::GetDef(const void* aElement, const QString& aName) const {
    const json* e = J(aElement);
    if (!e)
        return {};
    const std::string name = aName.toStdString();
    // An object keeps a command as a member with a string value; an array, having no names, keeps
    // it as a string item "name=value". With the name N, the item "N=a=b" yields "a=b", and the
    // first such item wins. A missing command and an empty one both give empty text.
    if (e->is_object()) {
        const auto it = e->find(name);
        return it != e->end() && it->is_string()
                   ? QString::fromStdString(it->get_ref<const std::string&>())
                   : QString();
    }
    if (e->is_array()) {
        const std::string prefix = name + '=';
        for (const json& item : *e)
            if (item.is_string()) {
                const std::string& s = item.get_ref<const std::string&>();
                if (s.compare(0, prefix.size(), prefix) == 0)
                    return QString::fromStdString(s.substr(prefix.size()));
            }
    }
    return {};
}

bool TQelDBJsonParser::GetDefBool(const void* aElement, const QString& aName, bool aDefault) const {
    const json* e = J(aElement);
    if (!e)
        return aDefault;
    if (e->is_object()) {
        const auto it = e->find(aName.toStdString());
        return it != e->end() && it->is_boolean() ? it->get<bool>() : aDefault;
    }
    if (e->is_array()) {
        const std::string prefix = aName.toStdString() + '=';
        for (const json& item : *e)
            if (item.is_string() &&
                item.get_ref<const std::string&>().compare(0, prefix.size(), prefix) == 0) {
                const QString v =
                    QString::fromStdString(item.get_ref<const std::string&>().substr(prefix.size()))
                        .toUpper();
                // Only the first letter decides: "yes" becomes "YES" and is true, "no" is false.
                // An item present with nothing after "=" is false, not the default.
                return !v.isEmpty() && QStringLiteral("STY1").contains(v.at(0));
            }
    }
    return aDefault;
}

bool TQelDBJsonParser::EsObligatorio(const void* aElement, const QString& aName) const {
    if (!aElement)
        return false;
    QString text = GetDef(aElement, StartDef + QStringLiteral("OBLIGATORIO") + EndDef);
    if (aName.isEmpty())
        return !text.isEmpty();
    // Separators are unified and the list is fenced with them, so that whole names are compared:
    // "A,BC|D" becomes ";A;BC;D;", which contains ";BC;" but not ";B;". Blanks are not trimmed.
    text.replace(u'|', u';').replace(u',', u';');
    return (u';' + text + u';').contains(u';' + aName + u';');
}

void TQelDBJsonParser::Exportar() {
    TQelDBParser::Exportar();
    if (GetEsquema().isEmpty())
        return;
    // Declared outside the try, so the trees are still there while the handler marks the run as
    // failed, and are released on every way out.
    struct Release {
        Impl& d;
        ~Release() { d.Release(); }
    } release{*d_};
    try {
        d_->schema = std::make_unique<json>(ParseJson(GetEsquema()));
        // The root has no parent and so needs no name. Starting with true lets a root marked ELSE
        // be written.
        ParseOutJson(d_->schema.get(), nullptr, QString(), false, true);
        SetDatos(d_->data ? JsonText(*d_->data) : QString());
    } catch (...) {
        MarkRunFailed();
        throw;
    }
}

// The result tells the next sibling whether its ELSE part may be written. An IF that holds gives
// false, so a sibling with ELSE is skipped; one that fails gives true. An element without IF gives
// true.
bool TQelDBJsonParser::ParseOutJson(const void* aSchema, void* aParent, const QString& aNameOrIndex,
                                    bool aMandatory, bool aPrevious) {
    const json* e = J(aSchema);
    json* p = static_cast<json*>(aParent);
    PosActual = e;
    PosDatos = p;
    const bool tracing = TraceEnabled(tlTrace);
    if (tracing) {
        QString se, sp;
        GetPosStr(e, se);
        GetPosStr(p, sp);
        Trace(tlTrace, QStringLiteral("ParseOutJson(") + se + u',' + sp + u',' + aNameOrIndex +
                           u',' + (aPrevious ? u'1' : u'0') + QStringLiteral(")..."));
    }
    bool r = true;
    bool output = true;
    bool hasIf = false;
    QStringList opened;
    auto def = [this](const char* word) { return StartDef + QLatin1String(word) + EndDef; };
    const bool container = e->is_object() || e->is_array();
    if (container) {
        // Statements are pushed before the other commands are read, so that a FOR can name one of
        // them. They are pushed even for an element that is then not written, and popped in that
        // case too.
        if (const QString sql = GetDef(e, def("SQL")); !sql.isEmpty()) {
            Trace(tlTrace, QStringLiteral("...elemento ") + def("SQL") + QStringLiteral("..."));
            for (const QString& stmt : qel::detail::SplitScript(sql)) {
                QString name;
                PushSQL(stmt, name);
                opened << name;
            }
        }
        if (!GetDef(e, def("ELSE")).isEmpty())
            output = aPrevious;
        if (const QString cond = GetDef(e, def("IF")); !cond.isEmpty()) {
            output = PushIF(cond);
            hasIf = true;
            r = !output;
        }
    }
    if (output) {
        TIBSQL* forQuery = nullptr;
        if (container) {
            if (const QString f = GetDef(e, def("FORMAT")); !f.isEmpty())
                AddFormats(f);
            if (const QString v = GetDef(e, def("VAR")); !v.isEmpty())
                SetVars(v);
            if (const QString f = GetDef(e, def("FOR")); !f.isEmpty())
                forQuery = FindSQL(f);
        }
        const std::string startDef = StartDef.toStdString();
        auto isDefName = [&startDef](const std::string& s) {
            return s.compare(0, startDef.size(), startDef) == 0;
        };
        // The body runs before the query is tested. With three rows it runs three times, moving on
        // after each; with no rows it still runs once, so an element that must vanish then needs
        // an IF.
        for (;;) {
            if (forQuery && TraceEnabled(tlAll))
                Trace(tlAll, QStringLiteral("Select: ") + forQuery->SQLText());
            PosActual = e;
            json n;
            if (e->is_string()) {
                const QString text = QString::fromStdString(e->get_ref<const std::string&>());
                if (text.trimmed().isEmpty()) {
                    n = std::string();
                } else {
                    QString value, format;
                    Variant v;
                    // A result of -1 means that there is no value: the member stays in the output
                    // as null, or the export stops if it is mandatory. Any other result is written
                    // as a JSON string, even when the value is numeric.
                    if (ParseOutSchema(text, value, format, v, false) == -1) {
                        if (aMandatory) {
                            QString pos;
                            GetPosStr(e, pos);
                            throw EQelParser(
                                pos + QStringLiteral(": Elemento obligatorio pero el campo está "
                                                     "vacío."));
                        }
                        n = nullptr;
                    } else {
                        n = value.toStdString();
                    }
                }
            } else if (e->is_array()) {
                n = json::array();
            } else if (e->is_object()) {
                n = json::object();
            } else {
                Trace(tlTrace, QStringLiteral("Clone elemento del esquema..."));
                n = *e;
            }
            // Containers are added before their items are built.
            json* node = nullptr;
            if (!p) {
                d_->data = std::make_unique<json>(std::move(n));
                node = d_->data.get();
            } else if (p->is_array()) {
                // Growing the array can move its items, so a node pointer is good only until the
                // next sibling is added; it is used just for the descent below, within this pass.
                p->push_back(std::move(n));
                node = &p->back();
            } else {
                if (aNameOrIndex.isEmpty()) {
                    QString pos;
                    GetPosStr(e, pos);
                    throw EQelParser(pos + QStringLiteral(": Error en la llamada a ParseOutJson: "
                                                          "nombreOIndex vacío."));
                }
                // The slot is reused when the key exists. A FOR on a member therefore leaves the
                // values of the last row; to get one element per row, the repeated element has to
                // be an item of an array.
                json& slot = (*p)[aNameOrIndex.toStdString()];
                slot = std::move(n);
                node = &slot;
            }
            if (e->is_array()) {
                Trace(tlTrace, QStringLiteral("Recorrer JSON array..."));
                // Carries each item's result to the next one's ELSE. Command items are skipped
                // without touching it, so they may stand between an IF and its ELSE.
                bool b = true;
                const bool mandatoryItems = EsObligatorio(e, QString());
                for (std::size_t i = 0; i < e->size(); ++i) {
                    const json& item = (*e)[i];
                    if (item.is_string() && isDefName(item.get_ref<const std::string&>())) {
                        Trace(tlTrace, QStringLiteral("...skip elemento \"%1\"...").arg(i));
                        continue;
                    }
                    b = ParseOutJson(&item, node, QString::number(i), mandatoryItems, b);
                }
                Trace(tlTrace, QStringLiteral("...recorrer JSON array"));
            } else if (e->is_object()) {
                Trace(tlTrace, QStringLiteral("Recorrer JSON object..."));
                bool b = true;
                for (auto it = e->begin(); it != e->end(); ++it) {
                    if (isDefName(it.key())) {
                        Trace(tlTrace, QStringLiteral("...skip elemento \"") +
                                           QString::fromStdString(it.key()) +
                                           QStringLiteral("\"..."));
                        continue;
                    }
                    const QString key = QString::fromStdString(it.key());
                    b = ParseOutJson(&it.value(), node, key, EsObligatorio(e, key), b);
                }
                Trace(tlTrace, QStringLiteral("...recorrer JSON object"));
            }
            PosActual = e;
            PosDatos = p;
            if (container) {
                if (const QString ejec = GetDef(e, def("EJEC")); !ejec.isEmpty()) {
                    Trace(tlTrace, QStringLiteral("...elemento ") + def("EJEC") +
                                       QStringLiteral(": ") + ejec + QStringLiteral("..."));
                    // Runs after the children and once per pass, so a FOR over three rows runs
                    // these statements three times.
                    EjecutarNombradas(ejec);
                }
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
    for (const QString& name : opened)
        PopSQL(name);
    return r;
}

bool TQelDBJsonParser::Importar() {
    TQelDBParser::Importar();
    if (GetEsquema().isEmpty() || GetDatos().isEmpty())
        return false;
    struct Release {
        Impl& d;
        ~Release() { d.Release(); }
    } release{*d_};
    try {
        d_->schema = std::make_unique<json>(ParseJson(GetEsquema()));
        d_->data = std::make_unique<json>(ParseJson(GetDatos()));
        return ParseInJson(d_->schema.get(), d_->data.get());
    } catch (...) {
        MarkRunFailed();
        throw;
    }
}

// The result says whether the data fits the schema element, and a parent object needs it from its
// members. IF, ELSE and FOR have no effect on this side: only SQL, FORMAT, VAR, EJEC and
// OBLIGATORIO are read.
bool TQelDBJsonParser::ParseInJson(const void* aSchema, const void* aData) {
    const json* s = J(aSchema);
    const json* d = J(aData);
    PosActual = s;
    PosDatos = d;
    if (TraceEnabled(tlTrace)) {
        QString ss, sd;
        GetPosStr(s, ss);
        GetPosStr(d, sd);
        Trace(tlTrace, QStringLiteral("ParseInJson(") + ss + u',' + sd + QStringLiteral(")..."));
    }
    bool r = false;
    auto def = [this](const char* word) { return StartDef + QLatin1String(word) + EndDef; };
    QStringList opened;
    const bool container = s->is_object() || s->is_array();
    if (container) {
        for (const QString& stmt : qel::detail::SplitScript(GetDef(s, def("SQL")))) {
            QString name;
            PushSQL(stmt, name);
            opened << name;
        }
        if (const QString f = GetDef(s, def("FORMAT")); !f.isEmpty())
            AddFormats(f);
        if (const QString v = GetDef(s, def("VAR")); !v.isEmpty())
            SetVars(v);
    }
    // Statements are pushed before the kinds are compared, so every return from here on, including
    // the mismatch, has to go through this to pop them.
    auto finish = [&] {
        for (const QString& name : opened)
            PopSQL(name);
        return r;
    };
    if (!SameKind(*s, *d))
        return finish();
    r = true;
    if (!container) {
        const QString st = JsonToString(*s), dt = JsonToString(*d);
        // The pair goes through ParseInSchema twice, and the call with false is made only after
        // the call with true has succeeded, so a mismatch stops before it. A negative result means
        // no match.
        r = ParseInSchema(st, dt, true) >= 0;
        if (r)
            r = ParseInSchema(st, dt, false) >= 0;
        return finish();
    }
    // A statement to run for matched data, with the parameters that were already set, each fenced
    // as "|NAME|" so that ID is not found inside ID2.
    struct Entry {
        QString name;
        QString kept;
    };
    // Noted before the children are visited, while the parameters still hold just what was set
    // earlier. If an insert has A set and B null, kept is "|A|": B is nulled after each run and A
    // stays for the next. A name with "!" in front keeps all its parameters.
    std::vector<Entry> entries;
    if (const QString ejec = GetDef(s, def("EJEC")); !ejec.isEmpty()) {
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
    const std::string startDef = StartDef.toStdString();
    auto isDefItem = [&startDef](const json& item) {
        return item.is_string() &&
               item.get_ref<const std::string&>().compare(0, startDef.size(), startDef) == 0;
    };
    auto runEntries = [&] {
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
            if (q->Open())
                q->Close();
            q->ExecQuery();
        }
        // Clearing waits until the whole list has run. It keeps one item's values from reaching
        // the next: an optional field absent from the second item must not carry the first item's
        // value.
        for (const Entry& entry : entries) {
            TIBSQL* q = FindSQL(entry.name);
            if (q->Open())
                q->Close();
            TIBXSQLDA& params = q->Params();
            for (int i = 0; i < params.Count(); ++i)
                if (!entry.kept.contains(u'|' + params[i].Name() + u'|')) {
                    Trace(tlTrace, QStringLiteral("Poner param en nulo: ") + params[i].Name());
                    params[i].Clear();
                }
        }
    };
    auto posOf = [this](const json* v) {
        QString text;
        GetPosStr(v, text);
        return text;
    };
    if (s->is_array()) {
        if (d->empty() && EsObligatorio(s, QString())) {
            Trace(tlTrace,
                  posOf(s) + QStringLiteral(": ...elemento obligatorio pero el array en los "
                                            "datos está vacío, excepción..."));
            throw EQelParser(QStringLiteral("No se encuentra el elemento obligatorio ") + posOf(s) +
                             QStringLiteral(" en los datos ") + posOf(d));
        }
        Trace(tlTrace, QStringLiteral("JSON array, buscar primer elemento que no es un comando "
                                      "interno (") +
                           StartDef + QStringLiteral("...)"));
        // Leading commands are passed over, and what follows is the pattern. In an array of an SQL
        // item, an EJEC item and an object, first ends at 2.
        std::size_t first = 0;
        while (first < s->size() && isDefItem((*s)[first]))
            ++first;
        if (first >= s->size()) {
            const QString what = QStringLiteral("Error en la definición del esquema: array sin "
                                                "elemento que no es una definición interna (") +
                                 StartDef + QStringLiteral("...)");
            Trace(tlTrace, what + QStringLiteral(". Excepción..."));
            throw EQelParser(what + QStringLiteral(" en el elemento ") + posOf(s));
        }
        if (entries.empty()) {
            Trace(tlTrace,
                  QStringLiteral("Array de esquema sin EJECs, recorrer el array de esquema "
                                 "para mapear valores con el array de datos.."));
            // Each schema item looks from the start for the first data item that fits, so two
            // schema items may settle on the same one. An item without a match is only traced and
            // does not make the array fail.
            for (std::size_t i = first; i < s->size(); ++i) {
                const json& item = (*s)[i];
                bool matched = false;
                for (std::size_t j = 0; j < d->size() && !matched; ++j) {
                    Trace(tlTrace, QStringLiteral("Comparar elemento %1 del esquema con el %2 de "
                                                  "datos...")
                                       .arg(i)
                                       .arg(j));
                    matched = ParseInJson(&item, &(*d)[j]);
                }
                PosActual = s;
                PosDatos = d;
                Trace(tlTrace, matched ? QStringLiteral("...coincidencia")
                                       : QStringLiteral("...SIN coincidencia"));
                if (!matched && EsObligatorio(&item, QString()))
                    Trace(tlTrace, posOf(&item) + QStringLiteral(": ...elemento obligatorio sin "
                                                                 "correspondencia en el array..."));
                else
                    runEntries();
            }
        } else {
            Trace(tlTrace,
                  QStringLiteral("Array de esquema con EJECs, recorrer el array de datos y "
                                 "realizar los ejecs para cada elemento..."));
            // Every data item is compared with the one pattern at first. Of three items where the
            // second does not fit, the statements run twice, and the array still counts as
            // matched.
            for (const json& item : *d) {
                const bool ok = ParseInJson(&(*s)[first], &item);
                PosActual = s;
                PosDatos = d;
                if (ok)
                    runEntries();
            }
        }
        return finish();
    }
    bool ok = true;
    // The schema leads, so data keys it does not mention are ignored. With b mandatory, the data
    // {"a":1,"c":2} fails at b. Command keys need no skipping: absent from the data, they pass
    // like any optional key.
    for (auto it = s->begin(); it != s->end() && ok; ++it) {
        const QString key = QString::fromStdString(it.key());
        const bool mandatory = EsObligatorio(s, key);
        Trace(tlTrace, key + QStringLiteral(": buscar y comparar en datos..."));
        const auto found = d->find(it.key());
        if (found != d->end()) {
            if (!ParseInJson(&it.value(), &found.value()))
                ok = false;
        } else if (mandatory) {
            Trace(tlTrace, key + QStringLiteral(": ...no se ha encontrado ninguna coincidencia "
                                                "para el elemento obligatorio..."));
            ok = false;
        }
    }
    PosActual = s;
    PosDatos = d;
    // Children have already run their own statements by now, so inner ones come before those of
    // this object. They must run before finish pops the statements they refer to.
    r = ok;
    if (ok)
        runEntries();
    return finish();
}
