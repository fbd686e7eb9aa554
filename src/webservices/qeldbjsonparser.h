#pragma once
// Module qeldbjsonparser: the JSON form of the template engine. Its template is a JSON document
// whose strings hold value references; objects carry directives as members named StartDef +
// word + EndDef, arrays as string items "StartDef word EndDef=value". Exportar writes the
// message on one line; Importar matches a received JSON document against the template.
//
// Numbers are written and matched with "." as the decimal point whatever the process settings;
// received documents nested deeper than 512 levels are refused.

#include "webservices/qeldbparser.h"

#include <memory>

class TQelDBJsonParser : public TQelDBParser {
    QEL_TOBJECT(TQelDBJsonParser, TQelDBParser)
public:
    TQelDBJsonParser(TIBSQL* aSqlSys, TIBSQL* aSqlIni);
    ~TQelDBJsonParser() override;

    // A backslash that ends a line inside a template string continues the string on the next
    // line with an escaped line break.
    QString EscapeEsquema(const QString& text) override;
    void GetPosStr(const void* aPos, QString& aText) override;
    void Exportar() override;
    bool Importar() override;

    struct Impl;

protected:
    // The walks take nlohmann ordered_json values, kept opaque here.
    bool GetDefBool(const void* aElement, const QString& aName, bool aDefault) const;
    QString GetDef(const void* aElement, const QString& aName) const;
    bool EsObligatorio(const void* aElement, const QString& aName) const;
    virtual bool ParseOutJson(const void* aSchema, void* aParent, const QString& aNameOrIndex,
                              bool aMandatory, bool aPrevious);
    virtual bool ParseInJson(const void* aSchema, const void* aData);

private:
    std::unique_ptr<Impl> d_;
};
