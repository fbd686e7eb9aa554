#pragma once
// Module qeldbxmlparser: the XML form of the template engine. The template is an XML document
// whose texts and attribute values hold value references and whose directive attributes
// (StartDef + SQL, IF, ELSE, FOR, EJEC, FORMAT, VAR, OBLIGATORIO + EndDef) connect its shape to
// the database. Exportar builds the message into Datos; Importar reads a received document in
// Datos against the template and runs the template's statements with the values it finds.
//
// Received documents are parsed without network access, DTD loading or entity expansion; a
// document that declares a DOCTYPE is refused.

#include "webservices/qeldbparser.h"

#include <memory>

class TQelDBXmlParser : public TQelDBParser {
    QEL_TOBJECT(TQelDBXmlParser, TQelDBParser)
public:
    TQelDBXmlParser(TIBSQL* aSqlSys, TIBSQL* aSqlIni);
    ~TQelDBXmlParser() override;

    void GetPosStr(const void* aPos, QString& aText) override;
    void Exportar() override;
    bool Importar() override;

    struct Impl;

protected:
    // The walks take libxml2 nodes (xmlNode*), kept opaque here.
    virtual bool ParseOutNode(void* aSchemaNode, void* aDataParent, bool aPrevious);
    virtual bool ParseInNode(void* aSchemaNode, void* aDataNode, bool& aError);

private:
    void AppendFragment(void* aNode, const QString& aText);
    // The same for a fragment given as UTF-8 bytes.
    void AppendFragment(void* aNode, const QByteArray& aUtf8);
    // Checks that the fragment is well formed and keeps it to be written as it is.
    void AppendCheckedFragment(void* aNode, QByteArray aBody);

    std::unique_ptr<Impl> d_;
};
