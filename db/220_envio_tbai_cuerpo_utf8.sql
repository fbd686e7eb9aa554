/* The TicketBAI sending of a sheet (057) takes each stored record's content with a text
   expression over the record's blob: five searches and a substring, each reading the whole
   record character by character, and a new text blob that the engine converts into the
   connection's code page as the program fetches it and that the program converts back to UTF-8
   for the request. With a thousand records that was most of the engine's work of fetching the
   next record. The content now comes from UT_XML_CONTENIDO_UTF8: found in the record's bytes
   (the tags searched for are ASCII, so byte and character positions give the same cut) and
   handed over as the UTF-8 bytes it is, which the template writes as it writes the Verifactu
   sheet's records (106). The request is the same, byte for byte; a record holding a character
   the connection's code page lacks can now be sent too. */

SET TERM ^ ;

/* The bytes between the end of the start tag of the first element RAIZ of a document and the
   first end tag of RAIZ, as a binary blob (NULL for NULL). A document of up to 32000 bytes is
   searched in one OCTETS string; a longer one, or one without both tags in that order, takes the
   text expression the sending used before (with its errors), converted by UT_TEXTO_UTF8. */
CREATE OR ALTER FUNCTION UT_XML_CONTENIDO_UTF8 (
  XML  BLOB SUB_TYPE TEXT CHARACTER SET UTF8,
  RAIZ VARCHAR(60) CHARACTER SET UTF8)
RETURNS BLOB SUB_TYPE BINARY
AS
  DECLARE S VARCHAR(32000) CHARACTER SET OCTETS;
  DECLARE ABRE VARCHAR(64) CHARACTER SET OCTETS;
  DECLARE CIERRA VARCHAR(64) CHARACTER SET OCTETS;
  DECLARE A INTEGER = 0;
  DECLARE B INTEGER = 0;
BEGIN
  IF (XML IS NULL) THEN
    RETURN NULL;
  IF (OCTET_LENGTH(XML) <= 32000) THEN
  BEGIN
    S = CAST(XML AS VARCHAR(32000) CHARACTER SET OCTETS);
    ABRE = CAST('<' || RAIZ AS VARCHAR(64) CHARACTER SET OCTETS);
    CIERRA = CAST('</' || RAIZ || '>' AS VARCHAR(64) CHARACTER SET OCTETS);
    A = POSITION(ABRE, S);
    IF (A > 0) THEN
      A = POSITION(CAST('>' AS CHAR(1) CHARACTER SET OCTETS), S, A);
    B = POSITION(CIERRA, S);
    IF (A > 0 AND B > A) THEN
      RETURN CAST(SUBSTRING(S FROM A + 1 FOR B - A - 1) AS BLOB SUB_TYPE BINARY);
  END
  RETURN UT_TEXTO_UTF8(SUBSTRING(XML FROM POSITION('>', XML, POSITION('<' || RAIZ, XML)) + 1
    FOR POSITION('</' || RAIZ || '>', XML) - POSITION('>', XML, POSITION('<' || RAIZ, XML)) - 1));
END^

SET TERM ; ^

COMMIT;

GRANT EXECUTE ON FUNCTION UT_XML_CONTENIDO_UTF8 TO ROLE PENDREL_USUARIO;
GRANT EXECUTE ON FUNCTION UT_TEXTO_UTF8 TO FUNCTION UT_XML_CONTENIDO_UTF8;

/* The registrations' and the annulments' initial selects. A select changed since that no longer
   holds the shipped expression is left as it is. */
UPDATE WS_OP SET SQL_SELECT = REPLACE(SQL_SELECT,
'  substring(n.XML from position(''>'', n.XML, position(''<T:TicketBai'', n.XML)) + 1
    for position(''</T:TicketBai>'', n.XML) - position(''>'', n.XML, position(''<T:TicketBai'', n.XML)) - 1) as CUERPO',
'  UT_XML_CONTENIDO_UTF8(n.XML, ''T:TicketBai'') as CUERPO')
WHERE COD_WS = 'TICKETBAI' AND CODIGO = 'ENVIO_HOJA';

UPDATE WS_OP SET SQL_SELECT = REPLACE(SQL_SELECT,
'  substring(n.XML from position(''>'', n.XML, position(''<T:AnulaTicketBai'', n.XML)) + 1
    for position(''</T:AnulaTicketBai>'', n.XML) - position(''>'', n.XML, position(''<T:AnulaTicketBai'', n.XML)) - 1) as CUERPO',
'  UT_XML_CONTENIDO_UTF8(n.XML, ''T:AnulaTicketBai'') as CUERPO')
WHERE COD_WS = 'TICKETBAI' AND CODIGO = 'ENVIO_ANULA';

COMMIT;
