/* Bizkaia's LROE: an operation sent again (the states of some of its records lost after the
   service took them) is answered with those records as duplicates and a new registry number,
   which registered none of them. The operation keeps the registry number of the submission that
   registered its records first, and each record answered as a duplicate names that number as its
   original code (SII_ENVIO.RES_CSV_ORIGINAL, SII_ENVIO_RESP_LROE_REG in 130), as the other
   services' duplicates keep the code they name. */

SET TERM ^ ;

/* The result of an LROE submission from its reply headers (067); its registry number only when
   the operation has none yet. */
CREATE OR ALTER PROCEDURE SII_ENVIO_RESP_LROE (
  ID             INTEGER,
  COD_LIBRO      VARCHAR(20),
  NRO_LINEA      INTEGER,
  TIPO           VARCHAR(40),
  CODIGO         VARCHAR(40),
  MENSAJE        VARCHAR(3000),
  IDENTIFICATIVO VARCHAR(100),
  NUMERO_REG     VARCHAR(100))
AS
  DECLARE VARIABLE TEXTO VARCHAR(3100);
BEGIN
  TEXTO = NULLIF(TRIM(COALESCE(TRIM(CODIGO) || ' ', '') || COALESCE(MENSAJE, '')), '');
  EXECUTE PROCEDURE SII_ENVIO_RESP_OPER :ID, :COD_LIBRO, :NRO_LINEA,
    NULLIF(UPPER(REPLACE(TRIM(COALESCE(:TIPO, '')), ' ', '')), ''), :IDENTIFICATIVO, :TEXTO, NULL;
  IF (COALESCE(TRIM(NUMERO_REG), '') <> '') THEN
    UPDATE SII_ENVIO_OPER SET ENVIO_IDENT = LEFT(TRIM(:NUMERO_REG), 100)
    WHERE ID = :ID AND COD_LIBRO = :COD_LIBRO AND NRO_LINEA = :NRO_LINEA AND ENVIO_IDENT IS NULL;
END^

SET TERM ; ^

COMMIT;
