/* One call per TicketBAI reply. The service answers one record per exchange, and its reply
   template ran two statements for it: the record's state (SII_ENVIO_RESP_REG) and the state of
   its operation worked out from the lines (SII_ENVIO_RESP_OPER). Each statement the program runs
   costs it a round into the engine: a 1000-record sheet ran 2000 of them. The template now runs
   SII_ENVIO_RESP_REG_OPER, which does the same two steps in the same order inside the database.
   Same states, messages and counts as before; the two procedures stay for their other callers. */

SET TERM ^ ;

/* The state of the record a reply names (SII_ENVIO_RESP_REG), then the state of its operation
   (SII_ENVIO_RESP_OPER with the submission's own state, code, message and waiting time, NULL
   where the reply gives none). A failure of the first leaves the operation untouched, as the two
   statements did. */
CREATE OR ALTER PROCEDURE SII_ENVIO_RESP_REG_OPER (
  ID             INTEGER,
  COD_LIBRO      VARCHAR(20),
  NRO_LINEA_OPER INTEGER,
  CLAVE          VARCHAR(60),
  OPERACION      VARCHAR(20),
  ESTADO         VARCHAR(30),
  COD_ERROR      VARCHAR(20),
  DESC_ERROR     VARCHAR(1500),
  ESTADO_DUP     VARCHAR(30),
  NRO_LINEA      INTEGER,
  ESTADO_ENVIO   VARCHAR(30),
  CODIGO         VARCHAR(100),
  MENSAJE        VARCHAR(4000),
  ESPERA         VARCHAR(10))
AS
BEGIN
  EXECUTE PROCEDURE SII_ENVIO_RESP_REG :ID, :COD_LIBRO, :NRO_LINEA_OPER, :CLAVE, :OPERACION,
    :ESTADO, :COD_ERROR, :DESC_ERROR, :ESTADO_DUP, :NRO_LINEA;
  EXECUTE PROCEDURE SII_ENVIO_RESP_OPER :ID, :COD_LIBRO, :NRO_LINEA_OPER, :ESTADO_ENVIO, :CODIGO,
    :MENSAJE, :ESPERA;
END^

SET TERM ; ^

COMMIT;

GRANT EXECUTE ON PROCEDURE SII_ENVIO_RESP_REG_OPER TO ROLE PENDREL_USUARIO;

/* The two statements of the reply become the one above. */
UPDATE WS_DATOS_FORMATO SET ESQUEMA = REPLACE(REPLACE(ESQUEMA,
    'REG=execute procedure SII_ENVIO_RESP_REG :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA_OPER, :INI$NRO_FAC_VTA, :INI$OPERACION, :ESTADO, :COD_ERROR, :DESC_ERROR, :ESTADO_DUP, :INI$NRO_LINEA_REG;
            OPER=execute procedure SII_ENVIO_RESP_OPER :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA_OPER, :ESTADO_ENVIO, :CSV, :MENSAJE_ENVIO, :ESPERA">',
    'REG=execute procedure SII_ENVIO_RESP_REG_OPER :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA_OPER, :INI$NRO_FAC_VTA, :INI$OPERACION, :ESTADO, :COD_ERROR, :DESC_ERROR, :ESTADO_DUP, :INI$NRO_LINEA_REG, :ESTADO_ENVIO, :CSV, :MENSAJE_ENVIO, :ESPERA">'),
    '<Salida _QEL.EJEC="REG;OPER">', '<Salida _QEL.EJEC="REG">')
WHERE CODIGO = 'TBAI_HOJA_RESP';

COMMIT;
