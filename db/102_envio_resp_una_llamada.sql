/* One call per line of a reply. The replies of Verifactu and of the SII's invoice books ran two
   statements for each of their lines (085): the record's state (SII_ENVIO_RESP_REG) and the code
   of an earlier submission that a duplicate names (SII_ENVIO_RESP_DUP), which has nothing to do
   for any line but a duplicate. Each statement the program runs costs it a round into the engine,
   as much as the work of the line itself: a 1000-record sheet ran 2000 of them. The reply
   templates now run SII_ENVIO_RESP_REG_DUP, which does the same two steps in the same order
   inside the database, the second only when the line names a code. Same states, codes,
   messages and records in doubt settled as before. */

SET TERM ^ ;

/* The state of one record of a reply (SII_ENVIO_RESP_REG), then, when the reply names the
   submission that registered it first, that code on its line (SII_ENVIO_RESP_DUP). A failure of
   either leaves the reply's statement failed, as the two statements did. */
CREATE OR ALTER PROCEDURE SII_ENVIO_RESP_REG_DUP (
  ID             INTEGER,
  COD_LIBRO      VARCHAR(20),
  NRO_LINEA_OPER INTEGER,
  CLAVE          VARCHAR(60),
  OPERACION      VARCHAR(20),
  ESTADO         VARCHAR(30),
  COD_ERROR      VARCHAR(20),
  DESC_ERROR     VARCHAR(1500),
  ESTADO_DUP     VARCHAR(30),
  CSV_ORIGINAL   VARCHAR(100))
AS
BEGIN
  EXECUTE PROCEDURE SII_ENVIO_RESP_REG :ID, :COD_LIBRO, :NRO_LINEA_OPER, :CLAVE, :OPERACION,
    :ESTADO, :COD_ERROR, :DESC_ERROR, :ESTADO_DUP;
  IF (COALESCE(TRIM(CSV_ORIGINAL), '') <> '') THEN
    EXECUTE PROCEDURE SII_ENVIO_RESP_DUP :ID, :COD_LIBRO, :NRO_LINEA_OPER, :CLAVE, :OPERACION,
      :CSV_ORIGINAL;
END^

SET TERM ; ^

COMMIT;

GRANT EXECUTE ON PROCEDURE SII_ENVIO_RESP_REG_DUP TO ROLE PENDREL_USUARIO;

/* The two statements of each reply line become the one above. */
UPDATE WS_DATOS_FORMATO SET ESQUEMA = REPLACE(REPLACE(ESQUEMA,
    'REG=execute procedure SII_ENVIO_RESP_REG :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA, :NUM_SERIE, :TIPO_OPERACION, :ESTADO, :COD_ERROR, :DESC_ERROR, :ESTADO_DUP;
            DUP=execute procedure SII_ENVIO_RESP_DUP :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA, :NUM_SERIE, :TIPO_OPERACION, :CSV_DUP">',
    'REG=execute procedure SII_ENVIO_RESP_REG_DUP :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA, :NUM_SERIE, :TIPO_OPERACION, :ESTADO, :COD_ERROR, :DESC_ERROR, :ESTADO_DUP, :CSV_DUP">'),
    'RespuestaLinea _QEL.EJEC="REG;DUP">', 'RespuestaLinea _QEL.EJEC="REG">')
WHERE CODIGO IN ('VERIFACTU_HOJA_RESP', 'SII_EMITIDAS_RESP', 'SII_RECIBIDAS_RESP');

COMMIT;
