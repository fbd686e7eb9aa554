#pragma once
// Module qelmime: content formats of the web-service operations and their MIME bodies.
//
// An operation names its data formats by kind ("XML", "JSON"); HTTP names them by content type.
// The format table maps between the two. When the send template produced attachments, the
// request body is an MTOM-style multipart/related message: the root part is the XML or JSON
// data, every attachment follows as a part of its own sent raw ("binary"). A reply may be such a
// message: LeerMime gives its text part as the data and keeps the other parts as attachments.
//
// Attachment lists hold an in-memory stream (TQelParserStream) per entry. Send entries read
// "extension=CID" or "CID"; reply entries are written "EXT=<Content-ID as sent>" (the extension
// in upper case without a dot, "BIN" when unknown).

#include <QByteArray>
#include <QString>
#include <QStringList>

class TStringList;

// "application/xop+xml" for XML, "application/json" for JSON, "text/plain" for TXT (any case);
// empty for other kinds.
QString FormatoToContentType(const QString& kind);
// The kind of a bare content type (type "/" subtype, no parameters), compared without regard to
// case; empty when not in the table. application/soap+xml reads as XML.
QString ContentTypeToFormato(const QString& contentType);
// ".xml", ".json", ... for the format table's types; "PDF", "ZIP", ... (no dot, upper case) for
// the general table; empty when neither knows it.
QString ContentTypeToExt(const QString& contentType);

// The multipart/related body of `data` (root part of `contentType`) and of the attachments in
// `adjuntos` whose object is a TQelParserStream; appends "MIME-Version: ..." and the multipart
// "Content-type: ..." line to `headers`. Raises only what the lists raise.
QByteArray ComponerMime(const QString& data, const QString& contentType, QStringList& headers,
                        const TStringList& adjuntos);

// Reads `message` (header lines, an empty line, the body). Returns the data of its last text part
// (XML, SOAP, HTML or JSON; its lines each followed by CR LF) and sets `contentType` to that
// part's "TYPE/SUBTYPE" in upper case; empty data and type when there is none. Other parts with a
// Content-ID are added to `adjuntosRecep`. Never raises: a failure is traced at tlWarning
// ("MimeMess exception: ...") and what was found before it stays.
QString LeerMime(const QByteArray& message, QString& contentType, TStringList& adjuntosRecep);
