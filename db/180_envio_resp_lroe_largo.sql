/* The result of an LROE submission from its reply headers, whatever their length: the headers
   come from the service as texts of any size, and a value longer than the operation's column is
   stored cut, ending in "...", so that the reply (and the states of its records, read from the
   body before) is never lost to a "string right truncation" and sent again. TIPO "Correcto",
   "Parcialmente correcto" or "Incorrecto" (NULL: from the records' states), the code and message
   of the result, the submission's identifier (the operation's code) and its registry number, kept
   from the first submission that gave one (an operation sent again keeps it). */

SET TERM ^ ;

CREATE OR ALTER FUNCTION F_TEXTO_CORTADO (
  TEXTO BLOB SUB_TYPE TEXT,
  LARGO INTEGER)
RETURNS VARCHAR(4000)
AS
BEGIN
  IF (TEXTO IS NULL) THEN
    RETURN NULL;
  IF (CHAR_LENGTH(TEXTO) <= LARGO) THEN
    RETURN TEXTO;
  RETURN SUBSTRING(TEXTO FROM 1 FOR LARGO - 3) || '...';
END^

CREATE OR ALTER PROCEDURE SII_ENVIO_RESP_LROE (
  ID             INTEGER,
  COD_LIBRO      VARCHAR(20),
  NRO_LINEA      INTEGER,
  TIPO           BLOB SUB_TYPE TEXT,
  CODIGO         BLOB SUB_TYPE TEXT,
  MENSAJE        BLOB SUB_TYPE TEXT,
  IDENTIFICATIVO BLOB SUB_TYPE TEXT,
  NUMERO_REG     BLOB SUB_TYPE TEXT)
AS
  DECLARE VARIABLE TEXTO VARCHAR(3100);
  DECLARE VARIABLE ESTADO VARCHAR(30);
BEGIN
  TEXTO = NULLIF(TRIM(COALESCE(TRIM(F_TEXTO_CORTADO(CODIGO, 40)) || ' ', '') ||
    COALESCE(F_TEXTO_CORTADO(MENSAJE, 3000), '')), '');
  ESTADO = F_TEXTO_CORTADO(NULLIF(UPPER(REPLACE(TRIM(COALESCE(TIPO, '')), ' ', '')), ''), 30);
  EXECUTE PROCEDURE SII_ENVIO_RESP_OPER :ID, :COD_LIBRO, :NRO_LINEA, :ESTADO,
    F_TEXTO_CORTADO(TRIM(IDENTIFICATIVO), 100), :TEXTO, NULL;
  IF (COALESCE(TRIM(NUMERO_REG), '') <> '') THEN
    UPDATE SII_ENVIO_OPER SET ENVIO_IDENT = F_TEXTO_CORTADO(TRIM(:NUMERO_REG), 100)
    WHERE ID = :ID AND COD_LIBRO = :COD_LIBRO AND NRO_LINEA = :NRO_LINEA AND ENVIO_IDENT IS NULL;
END^

SET TERM ; ^

GRANT EXECUTE ON FUNCTION F_TEXTO_CORTADO TO PROCEDURE SII_ENVIO_RESP_LROE;
GRANT EXECUTE ON FUNCTION F_TEXTO_CORTADO TO ROLE PENDREL_USUARIO;

COMMIT;
