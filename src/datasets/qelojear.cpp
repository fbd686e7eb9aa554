#include "datasets/qelojear.h"

#include "base/qelutils.h"
#include "base/trace.h"
#include "datasets/qeldatasource.h"
#include "datasets/qelibfields.h"
#include "datasets/qelibquery.h"
#include "datasets/qelibtable.h"
#include "datasets/qelmemorytable.h"
#include "dbutils/connection/dbtransguard.h"
#include "dbutils/dictionary/qellookupsql.h"
#include "dbutils/select/qeldssql.h"
#include "fbaccess/ibsql.h"
#include "platform/db/params.h"
#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

namespace {

// Longest code or description an option of a text field keeps (the option table's column size).
constexpr int kOpcionMax = 1024;

// What the lookup routines use of a framework field, whatever its class.
struct Parts {
    TQelOjear* ojear = nullptr;
    TQelLookupObjects* lookup = nullptr;
    QString* descValor = nullptr; // text and memo fields only
    QString* descLeida = nullptr;
    bool texto = false; // text or memo: option lists, descriptions
    bool memo = false;  // options are not cut
};

Parts PartsOf(TField* field) {
    if (auto* f = qobject_cast<TQelIBStringField*>(field))
        return {&f->Ojear(), &f->Lookup(), &f->DescValor, &f->DescLeida, true, false};
    if (auto* f = qobject_cast<TQelIBMemoField*>(field))
        return {&f->Ojear(), &f->Lookup(), &f->DescValor, &f->DescLeida, true, true};
    if (auto* f = qobject_cast<TQelIntegerField*>(field))
        return {&f->Ojear(), &f->Lookup(), nullptr, nullptr, false, false};
    if (auto* f = qobject_cast<TQelLargeintField*>(field))
        return {&f->Ojear(), &f->Lookup(), nullptr, nullptr, false, false};
    return {};
}

bool IsFrameworkDataSet(const TDataSet* ds) {
    return qobject_cast<const TQelIBQuery*>(ds) || qobject_cast<const TQelIBDataSet*>(ds) ||
           qobject_cast<const TQelIBTable*>(ds) || qobject_cast<const TQelMemoryTable*>(ds);
}

QString ComponentNameFor(const QString& table) {
    QString name = table;
    name.replace(u'$', u'_');
    return name;
}

// The text without one pair of enclosing double quotes.
QString WithoutQuotes(const QString& text) {
    if (text.size() >= 2 && text.startsWith(u'"') && text.endsWith(u'"'))
        return text.mid(1, text.size() - 2);
    return text;
}

// One line of an option list: the code before the first "=" (a code in double quotes may hold
// "="), the description after it.
void SplitOption(const QString& line, QString& code, QString& description) {
    qsizetype eq = -1;
    if (line.startsWith(u'"')) {
        const qsizetype close = line.indexOf(QLatin1String("\"="), 1);
        eq = close >= 0 ? close + 1 : -1;
        if (eq < 0 && !(line.size() >= 2 && line.endsWith(u'"')))
            eq = line.indexOf(u'='); // no closing quote: a plain line
    } else
        eq = line.indexOf(u'=');
    if (eq < 0) {
        code = WithoutQuotes(line);
        description.clear();
        return;
    }
    code = WithoutQuotes(line.left(eq));
    description = WithoutQuotes(line.mid(eq + 1));
}

// The line that SplitOption reads back as `code` and `description`: a code holding "=" or
// starting with a double quote is quoted, and so is a description that would lose its quotes.
QString JoinOption(const QString& code, const QString& description) {
    const bool quoteCode = code.contains(u'=') || code.startsWith(u'"');
    QString line = quoteCode ? u'"' + code + u'"' : code;
    if (description.isEmpty())
        return line;
    const bool quoteDesc =
        description.size() >= 2 && description.startsWith(u'"') && description.endsWith(u'"');
    return line + u'=' + (quoteDesc ? u'"' + description + u'"' : description);
}

// The option table of a text field: the option list as rows (CODIGO, DESCRIPCION).
TDataSet* OptionTable(TField* field, const Parts& p) {
    TQelMemoryTable* table = p.lookup->TablaOpciones();
    if (table->FieldDefs().Count() == 0) {
        table->FieldDefs().Add(QStringLiteral("CODIGO"), ftString, kOpcionMax);
        table->FieldDefs().Add(QStringLiteral("DESCRIPCION"), ftString, kOpcionMax);
    } else
        table->Close();
    table->AfterPost = nullptr;
    table->AfterDelete = nullptr;
    table->Open();
    TField* codigo = table->FieldByName(QStringLiteral("CODIGO"));
    TField* descripcion = table->FieldByName(QStringLiteral("DESCRIPCION"));
    codigo->SetDisplayLabel(QStringLiteral("Código"));
    descripcion->SetDisplayLabel(QStringLiteral("Descripción"));
    int longestCode = 0;
    int longestDesc = 0;
    // The lines as they are now: posting rows must not rewrite the list being read.
    const QStringList lines = p.ojear->OjearSQL.ToQStringList();
    for (const QString& line : lines) {
        QString code, description;
        SplitOption(line, code, description);
        if (!p.memo) {
            code.truncate(kOpcionMax);
            description.truncate(kOpcionMax);
        }
        table->Append();
        codigo->SetAsString(code);
        descripcion->SetAsString(description);
        table->Post();
        longestCode = std::max(longestCode, int(code.size()));
        longestDesc = std::max(longestDesc, int(description.size()));
    }
    codigo->SetDisplayWidth(longestCode);
    descripcion->SetDisplayWidth(longestDesc);
    table->AfterPost = [field](TDataSet* ds) { ActualizarOpciones(field, ds); };
    table->AfterDelete = [field](TDataSet* ds) { ActualizarOpciones(field, ds); };
    return table;
}

// The lookup query of a field, open.
TDataSet* LookupQuery(TField* field, const Parts& p, const TOjearParamCallback& callback) {
    TQelIBQuery* query = p.lookup->QueryOjear();
    query->Close();
    if (TIBTransaction* tr = GetTransaccionOjear(field))
        query->SetTransaction(tr);
    query->SetSQLText(p.ojear->OjearSQL.Text());
    TDataSet* ds = field->DataSet();
    TParams& params = query->Params();
    for (int i = 0; i < params.Count(); ++i) {
        TParam& param = *params[i];
        const QString name = param.Name();
        if (const TField* source = ds->FindField(name))
            param.SetValue(source->AsVariant());
        else if (name.compare(QLatin1String("NOMBRE_CAMPO"), Qt::CaseInsensitive) == 0)
            param.SetAsString(field->FieldName());
        else if (name.compare(QLatin1String("SIMULACION"), Qt::CaseInsensitive) == 0) {
            int simulacion = 1;
            if (!TryStrToInt(GetVar(QStringLiteral("SIMULACION")), simulacion))
                simulacion = 1;
            param.SetAsInteger(simulacion);
        } else {
            // Nothing of an earlier call stays: a parameter nobody fills is NULL.
            param.Clear();
            if (callback)
                callback(param);
        }
    }
    query->Open();
    if (const TField* opciones = query->FindField(QStringLiteral("OPCIONES_F6"))) {
        const QString value = query->IsEmpty() ? QString() : opciones->AsString();
        query->Close();
        // The value is data: it goes to the procedure as a parameter, never into the text.
        query->SetSQLText(QStringLiteral(
            "SELECT S_SUBCADENA AS \"Opciones\" FROM DIVIDE_CADENA_LARGA(:OPCIONES_F6)"));
        query->ParamByName(QStringLiteral("OPCIONES_F6"))->SetAsString(value);
    }
    query->Titulo = p.ojear->OjearTitulo;
    SetComponentName(query, ComponentNameFor(p.ojear->OjearTabla));
    query->SetTableName(p.ojear->OjearTabla);
    if (!query->Active())
        query->Open();
    return query;
}

// The lookup table of a field, open unless `soloTabla`; null when it cannot be made.
TDataSet* LookupTable(TField* field, const Parts& p, bool soloTabla) {
    try {
        TQelIBTable* table = p.lookup->TablaOjear();
        table->Close();
        // The fixed values are part of the generated statements: generate them again.
        if (table->Prepared())
            table->UnPrepare();
        if (TIBTransaction* tr = GetTransaccionOjear(field))
            table->SetTransaction(tr);
        table->SetFiltered(false);
        table->SetTableName(p.ojear->OjearTabla);
        table->ExcluirCampos = soloTabla && p.ojear->OjearExcluir.isEmpty() ? p.ojear->OjearDatos
                                                                            : p.ojear->OjearExcluir;
        // A fixed column whose value the row does not have yet (a new record before its keys
        // are given) would hold the lookup to nothing: the open lookup leaves it free instead.
        const QStringList fijas = table->ExcluirCampos.split(u';', Qt::SkipEmptyParts);
        const QStringList datos = p.ojear->OjearDatos.split(u';');
        TDataSet* ds = field->DataSet();
        QStringList campos, valores;
        for (int i = 0; i < fijas.size(); ++i) {
            const TField* source = i < datos.size() ? ds->FindField(datos[i]) : nullptr;
            const QString valor = source && !source->IsNull() ? source->AsString() : QString();
            if (valor.isEmpty() && !soloTabla)
                continue;
            campos << fijas[i];
            valores << valor;
        }
        table->ExcluirCampos = campos.join(u';');
        table->ExcluirValores = valores.join(u';');
        if (!soloTabla) {
            table->Titulo.clear();
            SetComponentName(table, ComponentNameFor(p.ojear->OjearTabla));
            table->Open();
        }
        return table;
    } catch (const std::exception& e) {
        Trace(tlError, QStringLiteral("CrearDatasetOjear: ") + field->FieldName() +
                           QStringLiteral(": ") + QString::fromUtf8(e.what()));
        return nullptr;
    }
}

} // namespace

TIBTransaction* GetTransaccionOjear(const TField* field) {
    const TDataSet* ds = field ? field->DataSet() : nullptr;
    if (const auto* ib = qobject_cast<const TIBCustomDataSet*>(ds))
        return ib->Transaction();
    if (const auto* mem = qobject_cast<const TQelMemoryTable*>(ds)) {
        if (mem->IBTransaction)
            return mem->IBTransaction;
        if (const QObject* owner = field->parent())
            return owner->findChild<TIBTransaction*>(QStringLiteral("FIBT"),
                                                     Qt::FindDirectChildrenOnly);
    }
    return nullptr;
}

bool CrearDatasetOjear(TField* field, TDataSet*& dataSet, TDataSource*& dataSource, bool soloTabla,
                       const TOjearParamCallback& callback) {
    const Parts p = PartsOf(field);
    TDataSet* ds = field ? field->DataSet() : nullptr;
    if (!p.ojear || !IsFrameworkDataSet(ds))
        return false;
    const TQelOjear& o = *p.ojear;
    if (o.OjearTabla.isEmpty() && o.OjearSQL.Count() == 0)
        return false;
    // A value picked needs a record to go to; a closed dataset cannot take one.
    if (!o.OjearTabla.isEmpty() && !soloTabla && ds->Active() && ds->State() != dsEdit &&
        ds->State() != dsInsert && ds->Bof() && ds->Eof())
        ds->Insert();

    TDataSet* chosen = nullptr;
    if (p.texto && o.OjearTabla.isEmpty() && !soloTabla)
        chosen = OptionTable(field, p);
    else if (o.OjearSQL.Count() > 0 && (!soloTabla || !p.texto))
        chosen = LookupQuery(field, p, callback);
    else
        chosen = LookupTable(field, p, soloTabla);
    if (!chosen)
        return false;

    TQelDataSource* source = p.lookup->DataSourceOjear();
    source->SetDataSet(chosen);
    try {
        source->AplicarFiltros();
    } catch (const std::exception&) {
        source->BorrarFiltros(false);
    }
    dataSet = chosen;
    dataSource = source;
    return true;
}

QString OjearDescTabla(const TField* field) {
    const TDataSet* ds = field ? field->DataSet() : nullptr;
    if (!ds)
        return QString();
    if (qobject_cast<const TQelIBStringField*>(field) ||
        qobject_cast<const TQelIBMemoField*>(field)) {
        if (const auto* query = qobject_cast<const TQelIBQuery*>(ds))
            return query->GetTableName();
        if (const auto* table = qobject_cast<const TQelIBDataSet*>(ds))
            return table->GetTableName();
        return QString();
    }
    QString table;
    GetDataSetTableName(ds, table);
    return table;
}

QString GetOjearDescSql(TField* field) {
    const Parts p = PartsOf(field);
    if (!p.ojear)
        return QString();
    TQelOjear& o = *p.ojear;
    const QString tabla = OjearDescTabla(field);
    if (o.DescSqlValida && tabla == o.DescSqlTabla)
        return o.DescSql.Text();
    o.DescSqlTabla = tabla;
    o.DescSql.Clear();
    TIBTransaction* tr = GetTransaccionOjear(field);
    if (!tr)
        return o.DescSql.Text();
    // Without a description column there is nothing to read (a statement would select nothing).
    if (!o.OjearDescCampo.isEmpty()) {
        try {
            QString sql;
            GetOjearDescSQL(tr, tabla, field->FieldName(), o.OjearTabla, o.OjearSQL.Text(),
                            o.OjearDescCampo, sql);
            o.DescSql.SetText(sql);
        } catch (const std::exception& e) {
            // No description then, and no new attempt until the lookup changes.
            o.DescSql.Clear();
            Trace(tlWarning, QStringLiteral("GetOjearDescSql: ") + field->FieldName() +
                                 QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
    }
    o.SetDescSqlValida(true);
    return o.DescSql.Text();
}

QString GetDescripcion(TField* field) {
    const Parts p = PartsOf(field);
    if (!p.descValor)
        return QString();
    const QString value = field->AsString();
    if (value == *p.descValor)
        return *p.descLeida;
    *p.descValor = value;

    const QString sql = GetOjearDescSql(field);
    if (sql.trimmed().isEmpty())
        return *p.descLeida;
    TIBTransaction* tr = GetTransaccionOjear(field);
    if (!tr)
        return *p.descLeida;
    // Reading only: a transaction started here is made inactive again on every exit.
    TTransactionGuard guard(tr, TARollback, TGuardOnFailure::End);
    p.descLeida->clear();
    TIBSQL* query = p.lookup->QueryDesc();
    query->SetTransaction(tr);
    // The statement follows the description statement: a changed lookup or dataset table gives
    // a new text, which is prepared in place of the old one.
    if (query->SQLText() != sql) {
        query->SetSQLText(sql);
    }
    if (!query->Prepared())
        query->Prepare();
    TDataSet* ds = field->DataSet();
    TIBXSQLDA& params = query->Params();
    bool complete = true;
    for (int i = 0; i < params.Count() && complete; ++i) {
        TIBXSQLVAR& param = params[i];
        if (param.Name().compare(field->FieldName(), Qt::CaseInsensitive) == 0)
            param.SetAsString(value);
        else if (const TField* other = ds ? ds->FindField(param.Name()) : nullptr)
            param.SetAsVariant(other->AsVariant());
        else
            complete = false;
    }
    if (complete) {
        query->ExecQuery();
        if (!query->Eof())
            *p.descLeida = query->Fields(0).AsString();
        query->Close();
    }
    guard.Finish();
    return *p.descLeida;
}

void ActualizarOpciones(TField* field, TDataSet* dataSet) {
    const Parts p = PartsOf(field);
    if (!p.texto || !p.lookup->HasTablaOpciones() || dataSet != p.lookup->TablaOpciones() ||
        !p.ojear->OjearTabla.isEmpty() || p.ojear->OjearSQL.Count() == 0)
        return;
    const QByteArray position = dataSet->GetBookmark();
    dataSet->DisableControls();
    try {
        TStringList& lines = p.ojear->OjearSQL;
        const TField* codigo = dataSet->FieldByName(QStringLiteral("CODIGO"));
        const TField* descripcion = dataSet->FieldByName(QStringLiteral("DESCRIPCION"));
        lines.BeginUpdate();
        try {
            lines.Clear();
            for (dataSet->First(); !dataSet->Eof(); dataSet->Next())
                lines.Add(JoinOption(codigo->AsString(), descripcion->AsString()));
        } catch (...) {
            lines.EndUpdate();
            throw;
        }
        lines.EndUpdate();
        try {
            if (!position.isEmpty() && dataSet->BookmarkValid(position))
                dataSet->GotoBookmark(position);
        } catch (const std::exception&) {
            // The row may be gone (deleted): staying where the walk ended is fine.
        }
    } catch (...) {
        dataSet->EnableControls();
        throw;
    }
    dataSet->EnableControls();
}
