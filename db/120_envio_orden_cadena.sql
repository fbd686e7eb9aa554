/* Chained records reach the service in the order of their chain, and every exchange leaves each
   record in a state the next run settles.

   - The lines of a sheet follow the numbers its records had when it was computed; records that
     the run confirms get theirs as they are confirmed (invoices that rectify or substitute
     another last), so line order and chain order part. Verifactu takes a submission's records
     in the order they come and TicketBAI one per request: both requests now take the records
     by their number in the environment's chain (Bizkaia's LROE already did).
   - A record whose predecessor the service has not received yet (not sent, or sent without an
     answer) and that does not travel before it in the same operation waits behind it: the
     operation is not sent (SII_ENVIO_ESPERA) and the next run sends it.
   - An exchange whose reply leaves records without a state (an empty reply, or one that names
     only some of them), or whose chained records the service refused for their chaining, ends
     with the operation in "ERROR" (SII_ENVIO_OPER_CERRAR), so the next run sends those records
     again: the ones in doubt are settled, the refused ones go once the records before them are
     in. Before, a TicketBAI operation kept the state of its last full reply ("Parcialmente
     correcto") and was never sent again.
   - A TicketBAI duplicate (refusal 005) names the code with which the service took the invoice
     first: the line keeps it (RES_CSV_ORIGINAL), as Verifactu's and the SII's duplicates. */

/* The requests, by chain number. The Verifactu submission's inner select is the one 106 left. */
UPDATE WS_DATOS_FORMATO SET ESQUEMA = REPLACE(ESQUEMA,
    'and e.NRO_LINEA_OPER = :INI$NRO_LINEA order by e.NRO_LINEA) r">',
    'and e.NRO_LINEA_OPER = :INI$NRO_LINEA order by n.TBAI_NRO) r">')
WHERE CODIGO = 'VERIFACTU_HOJA';

/* TicketBAI asks one request per record: a record the service took already (an operation sent
   again because another of its records is not settled) is not sent again. */
UPDATE WS_OP SET SQL_SELECT = REPLACE(SQL_SELECT,
    'where e.ID = :ID and e.COD_LIBRO = :COD_LIBRO and e.NRO_LINEA_OPER = :NRO_LINEA
order by e.NRO_LINEA',
    'where e.ID = :ID and e.COD_LIBRO = :COD_LIBRO and e.NRO_LINEA_OPER = :NRO_LINEA
  and not exists (select 1 from SII_ESTADO_REG r where r.CODIGO = e.RES_ESTADO_REG and r.ACEPTADO = ''S'')
order by n.TBAI_NRO')
WHERE COD_WS = 'TICKETBAI' AND CODIGO IN ('ENVIO_HOJA', 'ENVIO_ANULA');

COMMIT;

SET TERM ^ ;

/* Whether a line's answer refuses a chained record for its chaining (TicketBAI's code 010: the
   record it names as the one before is not at the service): the record may go again once that
   one is in. */
CREATE OR ALTER FUNCTION SII_ENVIO_RECHAZO_CADENA (
  COD_LIBRO VARCHAR(20),
  ESTADO    VARCHAR(30),
  COD_ERROR INTEGER) RETURNS CHAR(1)
AS
BEGIN
  RETURN IIF(SII_LIBRO(COD_LIBRO) = 'FAC_VTA_ENC' AND ESTADO = 'INCORRECTO' AND COD_ERROR = 10,
    'S', 'N');
END^

/* Whether an operation of the chained book has to wait: S_ESPERAN counts its records, not
   accepted and not in doubt, whose previous record in the chain neither travels before them in
   the operation nor has been received by the service (its invoice marks it sent, or a line of it
   got an answer, accepted or refused for another cause than its chaining), or is in doubt. S_ANTERIOR and S_FACTURA name the first
   such previous record and its invoice; the operation's message says what it waits for. A
   record in doubt never waits: only sending it settles it. TicketBAI annulments are not
   chained. Any other book: 0. */
CREATE OR ALTER PROCEDURE SII_ENVIO_ESPERA (
  ID        INTEGER,
  COD_LIBRO VARCHAR(20),
  NRO_LINEA INTEGER)
RETURNS (
  S_ESPERAN  INTEGER,
  S_ANTERIOR INTEGER,
  S_FACTURA  VARCHAR(60))
AS
  DECLARE VARIABLE ENTORNO VARCHAR(20);
  DECLARE VARIABLE NRO INTEGER;
  DECLARE VARIABLE ANT INTEGER;
  DECLARE VARIABLE PREVIO INTEGER;
  DECLARE VARIABLE PENDIENTE CHAR(1);
  DECLARE VARIABLE DUDA CHAR(1);
  DECLARE VARIABLE ENCADENA CHAR(1);
  DECLARE VARIABLE A_TIPO CHAR(1);
  DECLARE VARIABLE A_TIPO_REG VARCHAR(3);
  DECLARE VARIABLE A_FACTURA VARCHAR(60);
  DECLARE VARIABLE A_DUDA CHAR(1);
  DECLARE VARIABLE A_OPER VARCHAR(3);
BEGIN
  S_ESPERAN = 0;
  S_ANTERIOR = NULL;
  S_FACTURA = NULL;
  IF (SII_LIBRO(COD_LIBRO) IS DISTINCT FROM 'FAC_VTA_ENC') THEN
    EXIT;
  /* The operation's records by number: the previous record of one travels before it in the
     operation when it is the record just before it here (an operation holds records of one
     kind, and the previous record is the highest one below of the kinds that chain). */
  PREVIO = NULL;
  FOR SELECT n.COD_ENTORNO, n.TBAI_NRO, n.ANT_NRO, n.EN_DUDA,
        IIF(COALESCE(r.ACEPTADO, 'N') = 'S', 'N', 'S'),
        IIF(n.TIPO = 'A' OR n.COD_ENTORNO STARTING WITH 'VERIFACTU', 'S', 'N')
      FROM SII_ENVIO e
      JOIN SII_FAC_VTA f ON f.TIPO_REG = e.TIPO_REG AND f.NRO_FACTURA = e.NRO_FAC_VTA
      JOIN SII_TBAI_NROS n ON n.COD_ENTORNO = f.COD_ENTORNO
        AND n.TBAI_NRO = IIF(e.TIPO_OPER = 'AN0', f.TBAI_ANULACION_NRO, f.TBAI_NRO)
      LEFT JOIN SII_ESTADO_REG r ON r.CODIGO = e.RES_ESTADO_REG
      WHERE e.ID = :ID AND e.COD_LIBRO = :COD_LIBRO AND e.NRO_LINEA_OPER = :NRO_LINEA
      ORDER BY n.TBAI_NRO
      INTO :ENTORNO, :NRO, :ANT, :DUDA, :PENDIENTE, :ENCADENA
  DO
  BEGIN
    IF (PENDIENTE = 'S' AND DUDA = 'N' AND ENCADENA = 'S' AND ANT IS NOT NULL
        AND ANT IS DISTINCT FROM PREVIO) THEN
    BEGIN
      A_TIPO = NULL;
      SELECT TIPO, TIPO_REG, NRO_FACTURA, EN_DUDA FROM SII_TBAI_NROS
      WHERE COD_ENTORNO = :ENTORNO AND TBAI_NRO = :ANT
      INTO :A_TIPO, :A_TIPO_REG, :A_FACTURA, :A_DUDA;
      A_OPER = IIF(A_TIPO = 'N', 'AN0', 'A00');
      IF (A_TIPO IS NOT NULL AND (A_DUDA = 'S' OR (
          NOT EXISTS (SELECT 1 FROM SII_FAC_VTA f
            WHERE f.TIPO_REG = :A_TIPO_REG AND f.NRO_FACTURA = :A_FACTURA
              AND IIF(:A_OPER = 'AN0', f.ENVIADO_ANULACION, f.ENVIADO) = 'S')
          AND NOT EXISTS (SELECT 1 FROM SII_ENVIO e
            WHERE e.TIPO_REG = :A_TIPO_REG AND e.NRO_FAC_VTA = :A_FACTURA
              AND e.TIPO_OPER = :A_OPER AND e.RES_ESTADO_REG IS NOT NULL
              AND SII_LIBRO(e.COD_LIBRO) = 'FAC_VTA_ENC'
              AND SII_ENVIO_RECHAZO_CADENA(e.COD_LIBRO, e.RES_ESTADO_REG, e.RES_COD_ERROR) = 'N')))) THEN
      BEGIN
        S_ESPERAN = S_ESPERAN + 1;
        IF (S_ANTERIOR IS NULL) THEN
        BEGIN
          S_ANTERIOR = ANT;
          S_FACTURA = TRIM(A_FACTURA);
        END
      END
    END
    PREVIO = NRO;
  END
  IF (S_ESPERAN > 0) THEN
    UPDATE SII_ENVIO_OPER SET ENVIO_MENSAJE = 'La operación espera a que el servicio reciba el ' ||
      'registro encadenado ' || :S_ANTERIOR || ' (factura ' || :S_FACTURA ||
      '), anterior a los suyos; se enviará cuando lo tenga.'
    WHERE ID = :ID AND COD_LIBRO = :COD_LIBRO AND NRO_LINEA = :NRO_LINEA;
END^

/* As in 105, and the code of the first submission that a duplicate names (TicketBAI's refusal
   005 carries it as its CSV) written in the line's own write, as SII_ENVIO_RESP_REG_DUP does. */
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
  DECLARE VARIABLE DUPLICADO CHAR(1);
BEGIN
  DUPLICADO = IIF(TRIM(COALESCE(ESTADO, '')) = '01' AND TRIM(COALESCE(COD_ERROR, '')) = '005'
    AND COALESCE(TRIM(CODIGO), '') <> '', 'S', 'N');
  IF (DUPLICADO = 'S') THEN
    RDB$SET_CONTEXT('USER_TRANSACTION', 'SII_ENVIO_LINEA_CSV_ORIGINAL', LEFT(TRIM(CODIGO), 100));
  BEGIN
    EXECUTE PROCEDURE SII_ENVIO_RESP_REG :ID, :COD_LIBRO, :NRO_LINEA_OPER, :CLAVE, :OPERACION,
      :ESTADO, :COD_ERROR, :DESC_ERROR, :ESTADO_DUP, :NRO_LINEA;
    WHEN ANY DO
    BEGIN
      RDB$SET_CONTEXT('USER_TRANSACTION', 'SII_ENVIO_LINEA_CSV_ORIGINAL', NULL);
      EXCEPTION;
    END
  END
  RDB$SET_CONTEXT('USER_TRANSACTION', 'SII_ENVIO_LINEA_CSV_ORIGINAL', NULL);
  EXECUTE PROCEDURE SII_ENVIO_RESP_OPER :ID, :COD_LIBRO, :NRO_LINEA_OPER, :ESTADO_ENVIO, :CODIGO,
    :MENSAJE, :ESPERA;
END^

SET TERM ; ^

COMMIT;

/* Operations sent before, whose chained records the service refused for their chaining, are
   sent again by the next run like those of new exchanges. */
UPDATE SII_ENVIO_OPER o SET ENVIO_ESTADO = 'ERROR'
WHERE o.ENVIO_ESTADO IS DISTINCT FROM 'ERROR' AND SII_LIBRO(o.COD_LIBRO) = 'FAC_VTA_ENC'
  AND EXISTS (SELECT 1 FROM SII_ENVIO e
    WHERE e.ID = o.ID AND e.COD_LIBRO = o.COD_LIBRO AND e.NRO_LINEA_OPER = o.NRO_LINEA
      AND SII_ENVIO_RECHAZO_CADENA(e.COD_LIBRO, e.RES_ESTADO_REG, e.RES_COD_ERROR) = 'S');

GRANT EXECUTE ON PROCEDURE SII_ENVIO_ESPERA TO ROLE PENDREL_USUARIO;
GRANT EXECUTE ON FUNCTION SII_ENVIO_RECHAZO_CADENA TO ROLE PENDREL_USUARIO;
GRANT SELECT ON SII_TBAI_NROS TO PROCEDURE SII_ENVIO_ESPERA;

COMMIT;
