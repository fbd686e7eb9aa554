/* A reply of LROE's chapter 1.1 that names a record by its TicketBAI document gives the record's
   invoice number as that document writes it, escaped as XML text ("T/4 &amp;" for "T/4 &"):
   the number is decoded before the record's line is looked for, so that a number with "&", "<",
   ">" or quotes finds its line like any other (before, it matched none, its operation stayed in
   ERROR and went again on every run). */

SET TERM ^ ;

/* An XML text's character references replaced by their characters: the five named ones and
   the numeric ones (decimal or hexadecimal); anything else that begins with "&" stays. */
CREATE OR ALTER FUNCTION F_XML_TEXTO_PLANO (
  TEXTO VARCHAR(2000))
RETURNS VARCHAR(2000)
AS
  DECLARE VARIABLE R VARCHAR(2000) = '';
  DECLARE VARIABLE P INTEGER;
  DECLARE VARIABLE F INTEGER;
  DECLARE VARIABLE E VARCHAR(12);
  DECLARE VARIABLE N BIGINT;
  DECLARE VARIABLE C VARCHAR(1);
  DECLARE VARIABLE B VARCHAR(4) CHARACTER SET OCTETS;
  DECLARE VARIABLE H VARCHAR(16) = '0123456789ABCDEF';
  DECLARE VARIABLE I INTEGER;
BEGIN
  IF (TEXTO IS NULL) THEN
    RETURN NULL;
  P = POSITION('&' IN TEXTO);
  WHILE (P > 0) DO
  BEGIN
    R = R || LEFT(TEXTO, P - 1);
    TEXTO = SUBSTRING(TEXTO FROM P);
    F = POSITION(';' IN TEXTO);
    E = IIF(F BETWEEN 3 AND 12, SUBSTRING(TEXTO FROM 2 FOR F - 2), NULL);
    C = NULL;
    N = NULL;
    IF (E = 'amp') THEN
      C = '&';
    ELSE IF (E = 'lt') THEN
      C = '<';
    ELSE IF (E = 'gt') THEN
      C = '>';
    ELSE IF (E = 'quot') THEN
      C = '"';
    ELSE IF (E = 'apos') THEN
      C = '''';
    ELSE IF (E SIMILAR TO '#[0-9]{1,7}') THEN
      N = CAST(SUBSTRING(E FROM 2) AS BIGINT);
    ELSE IF (E SIMILAR TO '#[xX][0-9A-Fa-f]{1,6}') THEN
    BEGIN
      N = 0;
      I = 3;
      WHILE (I <= CHAR_LENGTH(E)) DO
      BEGIN
        N = N * 16 + POSITION(UPPER(SUBSTRING(E FROM I FOR 1)) IN H) - 1;
        I = I + 1;
      END
    END
    IF (N IS NOT NULL AND N > 0 AND N <= 1114111 AND N NOT BETWEEN 55296 AND 57343) THEN
    BEGIN
      /* The character's UTF-8 bytes. */
      IF (N < 128) THEN
        B = ASCII_CHAR(N);
      ELSE IF (N < 2048) THEN
        B = ASCII_CHAR(192 + BIN_SHR(N, 6)) || ASCII_CHAR(128 + BIN_AND(N, 63));
      ELSE IF (N < 65536) THEN
        B = ASCII_CHAR(224 + BIN_SHR(N, 12)) || ASCII_CHAR(128 + BIN_AND(BIN_SHR(N, 6), 63)) ||
          ASCII_CHAR(128 + BIN_AND(N, 63));
      ELSE
        B = ASCII_CHAR(240 + BIN_SHR(N, 18)) || ASCII_CHAR(128 + BIN_AND(BIN_SHR(N, 12), 63)) ||
          ASCII_CHAR(128 + BIN_AND(BIN_SHR(N, 6), 63)) || ASCII_CHAR(128 + BIN_AND(N, 63));
      C = CAST(B AS VARCHAR(1) CHARACTER SET UTF8);
    END
    IF (C IS NOT NULL) THEN
    BEGIN
      R = R || C;
      TEXTO = SUBSTRING(TEXTO FROM F + 1);
    END
    ELSE
    BEGIN
      R = R || '&';
      TEXTO = SUBSTRING(TEXTO FROM 2);
    END
    P = POSITION('&' IN TEXTO);
  END
  RETURN R || TEXTO;
END^

/* As in 130, the number inside a record's document decoded. */
CREATE OR ALTER PROCEDURE SII_ENVIO_RESP_LROE_REG (
  ID             INTEGER,
  COD_LIBRO      VARCHAR(20),
  NRO_LINEA_OPER INTEGER,
  NUMERO         VARCHAR(60),
  OPERACION      VARCHAR(20),
  ESTADO         VARCHAR(30),
  COD_ERROR      VARCHAR(20),
  DESC_ERROR     VARCHAR(1400),
  TBAI           BLOB SUB_TYPE TEXT = NULL)
AS
  DECLARE VARIABLE DUP VARCHAR(30);
  DECLARE VARIABLE TEXTO VARCHAR(1500);
  DECLARE VARIABLE CODIGO VARCHAR(20);
  DECLARE VARIABLE DESDE INTEGER;
  DECLARE VARIABLE HASTA INTEGER;
  DECLARE VARIABLE ORIGINAL VARCHAR(100);
  DECLARE VARIABLE EN_DOC VARCHAR(2000);
BEGIN
  IF (COALESCE(TRIM(NUMERO), '') = '' AND TBAI IS NOT NULL) THEN
  BEGIN
    /* The invoice's own number comes first in both documents (a rectified invoice's after it);
       escaped, a number of 60 characters may take up to ten times as many. */
    DESDE = POSITION('<NumFactura>' IN TBAI);
    HASTA = POSITION('</NumFactura>' IN TBAI);
    IF (DESDE > 0 AND HASTA > DESDE + 12 AND HASTA - DESDE - 12 <= 600) THEN
    BEGIN
      EN_DOC = F_XML_TEXTO_PLANO(CAST(SUBSTRING(TBAI FROM DESDE + 12 FOR HASTA - DESDE - 12)
        AS VARCHAR(600)));
      IF (CHAR_LENGTH(TRIM(EN_DOC)) <= 60) THEN
        NUMERO = TRIM(EN_DOC);
    END
  END
  CODIGO = TRIM(COALESCE(COD_ERROR, ''));
  DUP = IIF(CODIGO = 'B4_2000003' OR (CODIGO = 'B4_2000006' AND OPERACION = 'Anulacion'),
    'Correcta', NULL);
  TEXTO = NULLIF(TRIM(COALESCE(TRIM(COD_ERROR) || ' ', '') || COALESCE(DESC_ERROR, '')), '');
  ORIGINAL = NULL;
  IF (DUP IS NOT NULL) THEN
    SELECT ENVIO_IDENT FROM SII_ENVIO_OPER
    WHERE ID = :ID AND COD_LIBRO = :COD_LIBRO AND NRO_LINEA = :NRO_LINEA_OPER
    INTO :ORIGINAL;
  EXECUTE PROCEDURE SII_ENVIO_RESP_REG_DUP :ID, :COD_LIBRO, :NRO_LINEA_OPER, :NUMERO, :OPERACION,
    :ESTADO, NULL, :TEXTO, :DUP, :ORIGINAL;
END^

SET TERM ; ^

GRANT EXECUTE ON FUNCTION F_XML_TEXTO_PLANO TO PROCEDURE SII_ENVIO_RESP_LROE_REG;

COMMIT;
