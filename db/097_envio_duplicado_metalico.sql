/* The code of the first submission that a duplicate answer names, kept on the record's sheet
   line (SII_ENVIO.RES_CSV_ORIGINAL, 085) for the other answers that name one:
   - a cash amount the SII holds already: the reply line's CSV (RespuestaLRCobrosMetalico);
   - a withdrawal the SII holds already, of an invoice or of a cash amount: the reply line's CSV
     names that earlier withdrawal.
   The SII's answers to collections and payments name none (a collection sent again is a new
   one), nor do TicketBAI's and Bizkaia's LROE answers to a duplicate. */

SET TERM ^ ;

/* Writes the code of the earlier submission into the lines of operation NRO_LINEA_OPER whose
   cash amount has the counterpart NIF (or, without one, other identifier) and year, found as
   SII_ENVIO_RESP_METALICO finds them. An empty code (no duplicate) changes nothing. */
CREATE OR ALTER PROCEDURE SII_ENVIO_RESP_METALICO_DUP (
  ID             INTEGER,
  COD_LIBRO      VARCHAR(20),
  NRO_LINEA_OPER INTEGER,
  NIF            VARCHAR(20),
  ID_OTRO        VARCHAR(20),
  EJERCICIO      VARCHAR(4),
  CSV_ORIGINAL   VARCHAR(100))
AS
  DECLARE VARIABLE L INTEGER;
BEGIN
  IF (COALESCE(TRIM(CSV_ORIGINAL), '') = '') THEN
    EXIT;
  FOR SELECT e.NRO_LINEA FROM SII_ENVIO e
    JOIN SII_OPER_ANUAL o ON o.COD_LIBRO = e.COD_LIBRO AND o.TIPO_REG = e.TIPO_REG
      AND o.CP_TIPO_TERCERO = e.TIPO_TERCERO AND o.CP_COD_TERCERO = e.COD_TERCERO
      AND o.ANO = e.ANO
    WHERE e.ID = :ID AND e.COD_LIBRO = :COD_LIBRO AND e.NRO_LINEA_OPER = :NRO_LINEA_OPER
      AND TRIM(COALESCE(NULLIF(TRIM(o.DECL_NIF), ''), o.DECL_OTRO_ID)) = TRIM(COALESCE(NULLIF(TRIM(:NIF), ''), :ID_OTRO))
      AND (COALESCE(:EJERCICIO, '') = '' OR CAST(o.ANO AS VARCHAR(4)) = TRIM(:EJERCICIO))
    INTO :L
  DO
    UPDATE SII_ENVIO SET RES_CSV_ORIGINAL = LEFT(TRIM(:CSV_ORIGINAL), 100)
    WHERE ID = :ID AND COD_LIBRO = :COD_LIBRO AND NRO_LINEA = :L;
END^

/* As in 091, and the CSV of the earlier withdrawal that a refusal names is kept on the line. */
CREATE OR ALTER PROCEDURE SII_ENVIO_RESP_BAJA (
  ID             INTEGER,
  COD_LIBRO      VARCHAR(20),
  NRO_LINEA_OPER INTEGER,
  CLAVE          VARCHAR(60),
  ESTADO         VARCHAR(30),
  COD_ERROR      VARCHAR(20),
  DESC_ERROR     VARCHAR(1500),
  CSV            VARCHAR(100) = NULL,
  NIF            VARCHAR(20) = NULL,
  ID_OTRO        VARCHAR(20) = NULL,
  EJERCICIO      VARCHAR(4) = NULL)
AS
  DECLARE VARIABLE DUP VARCHAR(30);
BEGIN
  DUP = IIF(COALESCE(TRIM(CSV), '') <> '', 'Anulada', NULL);
  IF (SII_LIBRO(COD_LIBRO) = 'IMP_SUP') THEN
  BEGIN
    EXECUTE PROCEDURE SII_ENVIO_RESP_METALICO :ID, :COD_LIBRO, :NRO_LINEA_OPER, :NIF, :ID_OTRO,
      :EJERCICIO, :ESTADO, :COD_ERROR, :DESC_ERROR, :DUP;
    EXECUTE PROCEDURE SII_ENVIO_RESP_METALICO_DUP :ID, :COD_LIBRO, :NRO_LINEA_OPER, :NIF,
      :ID_OTRO, :EJERCICIO, :CSV;
  END
  ELSE
  BEGIN
    EXECUTE PROCEDURE SII_ENVIO_RESP_REG :ID, :COD_LIBRO, :NRO_LINEA_OPER, :CLAVE, 'Anulacion',
      :ESTADO, :COD_ERROR, :DESC_ERROR, :DUP;
    EXECUTE PROCEDURE SII_ENVIO_RESP_DUP :ID, :COD_LIBRO, :NRO_LINEA_OPER, :CLAVE, 'Anulacion',
      :CSV;
  END
END^

SET TERM ; ^

-- The definitions first: the grant and the replies below need them committed.
COMMIT;

GRANT EXECUTE ON PROCEDURE SII_ENVIO_RESP_METALICO_DUP TO ROLE PENDREL_USUARIO;

/* The cash amounts' reply reads the line's CSV into CSV_DUP and writes it with the procedure
   above, beside the record's state. */
UPDATE WS_DATOS_FORMATO SET ESQUEMA = REPLACE(REPLACE(REPLACE(ESQUEMA,
    ':DESC_ERROR, :ESTADO_DUP">',
    ':DESC_ERROR, :ESTADO_DUP;
            DUP=execute procedure SII_ENVIO_RESP_METALICO_DUP :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA, :NIF, :ID_OTRO, :EJERCICIO, :CSV_DUP">'),
    'RespuestaLinea _QEL.EJEC="REG">', 'RespuestaLinea _QEL.EJEC="REG;DUP">'),
    '{$DESC_ERROR}</siiR:DescripcionErrorRegistro>',
    '{$DESC_ERROR}</siiR:DescripcionErrorRegistro>
        <siiR:CSV>{$CSV_DUP}</siiR:CSV>')
WHERE CODIGO = 'SII_METALICO_RESP';

COMMIT;
