/* The stored records of a Verifactu submission reach the program as the UTF-8 bytes they are.
   A text blob the program reads is converted by the engine, as it is fetched, into the
   connection's code page (a new blob for each record, through the engine's converters), and the
   program converted it back to UTF-8 for the message: for a 1000-record sheet that was most of
   the engine's work of the export. Nor could a record holding a character the code page lacks
   be sent at all ("Cannot transliterate character between character sets"). The submission's
   template now reads each record through UT_TEXTO_UTF8, a binary blob that the engine passes as
   it is and that the template writes as the UTF-8 document it holds. The message is the same,
   byte for byte. */

SET TERM ^ ;

/* The UTF-8 bytes of a text, as a binary blob (NULL for NULL). A text of up to 32000 bytes is
   copied in one cast; a longer one in pieces of 8000 characters (at most 32000 bytes each). A
   cast between two blobs would convert, a cast through an OCTETS string does not. */
CREATE OR ALTER FUNCTION UT_TEXTO_UTF8 (TEXTO BLOB SUB_TYPE TEXT CHARACTER SET UTF8)
RETURNS BLOB SUB_TYPE BINARY
AS
  DECLARE N INTEGER;
  DECLARE I INTEGER = 1;
  DECLARE B BLOB SUB_TYPE BINARY;
BEGIN
  IF (TEXTO IS NULL) THEN
    RETURN NULL;
  IF (OCTET_LENGTH(TEXTO) <= 32000) THEN
    RETURN CAST(CAST(TEXTO AS VARCHAR(32000) CHARACTER SET OCTETS) AS BLOB SUB_TYPE BINARY);
  N = CHAR_LENGTH(TEXTO);
  B = CAST('' AS BLOB SUB_TYPE BINARY);
  WHILE (I <= N) DO
  BEGIN
    B = B || CAST(SUBSTRING(TEXTO FROM I FOR 8000) AS VARCHAR(32000) CHARACTER SET OCTETS);
    I = I + 8000;
  END
  RETURN B;
END^

SET TERM ; ^

COMMIT;

GRANT EXECUTE ON FUNCTION UT_TEXTO_UTF8 TO ROLE PENDREL_USUARIO;

/* The records of the submission, read as above (the inner select is the one it had, so that a
   template changed from it reads as before). */
UPDATE WS_DATOS_FORMATO SET ESQUEMA = REPLACE(ESQUEMA,
    '_QEL.SQL="REG=select n.XML from SII_ENVIO e join SII_FAC_VTA f on f.TIPO_REG = e.TIPO_REG and f.NRO_FACTURA = e.NRO_FAC_VTA join SII_TBAI_NROS n on n.COD_ENTORNO = f.COD_ENTORNO and n.TBAI_NRO = iif(e.TIPO_OPER = ''AN0'', f.TBAI_ANULACION_NRO, f.TBAI_NRO) where e.ID = :INI$ID and e.COD_LIBRO = :INI$COD_LIBRO and e.NRO_LINEA_OPER = :INI$NRO_LINEA order by e.NRO_LINEA">',
    '_QEL.SQL="REG=select UT_TEXTO_UTF8(r.XML) as XML from (select n.XML from SII_ENVIO e join SII_FAC_VTA f on f.TIPO_REG = e.TIPO_REG and f.NRO_FACTURA = e.NRO_FAC_VTA join SII_TBAI_NROS n on n.COD_ENTORNO = f.COD_ENTORNO and n.TBAI_NRO = iif(e.TIPO_OPER = ''AN0'', f.TBAI_ANULACION_NRO, f.TBAI_NRO) where e.ID = :INI$ID and e.COD_LIBRO = :INI$COD_LIBRO and e.NRO_LINEA_OPER = :INI$NRO_LINEA order by e.NRO_LINEA) r">')
WHERE CODIGO = 'VERIFACTU_HOJA';

COMMIT;
