/* A line of a sheet takes the service's answer only when it went in a request, and only from
   the procedures.

   - SII_ENVIO.EN_PETICION says that the line went in a request: SII_ENVIO_INICIAR, run before
     every exchange, sets it for the lines of its operation, and nothing takes it back. A reply
     (SII_ENVIO_RESP_LINEA with SII_ENVIO_RESP_LINEAS, SII_ENVIO_RESP_REG_DUP and the other
     procedures of the replies, which all end in the line's write) that gives a state to a line
     that never went in a request is refused: before, a row typed into SII_ENVIO_RESP_LINEA
     marked a record that the service never received as sent. Marking lines by hand
     ("Marcar enviados", state MANUALOK) and the keepers of the database are not held.
   - The answer columns (RES_ESTADO_REG, RES_COD_ERROR, RES_DESC_ERROR, RES_CSV_ORIGINAL) and
     EN_PETICION are written only by a procedure or trigger of the database, whatever grants a
     user holds on the table: a user holding every grant on SII_ENVIO settled a record in doubt
     with "update SII_ENVIO set RES_ESTADO_REG = 'INCORRECTO'". The role PENDREL_USUARIO updates
     the line's other columns.
   - An operation waits for its reply (SII_ENVIO_OPER.ESPERA_RESPUESTA) from SII_ENVIO_INICIAR
     until SII_ENVIO_OPER_CERRAR, which the sending loop runs once the reply is stored: only then
     does a reply give its lines a new state. A reply read again later ("Tratar resultado") that
     finds the states it gives leaves them as they are; one that would change a line of a closed
     operation is refused. An operation whose exchange failed before its reply was stored stays
     waiting, so its stored reply can still be read again. The mark is written only by those
     procedures. */

ALTER TABLE SII_ENVIO ADD EN_PETICION CHAR(1) DEFAULT 'N' NOT NULL;
ALTER TABLE SII_ENVIO_OPER ADD ESPERA_RESPUESTA CHAR(1) DEFAULT 'N' NOT NULL;

COMMIT;

UPDATE OR INSERT INTO Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA, SOLO_LECTURA)
VALUES ('SII_ENVIO', 'EN_PETICION', 'En petición', 'S') MATCHING (NOMBRE_TABLA, NOMBRE_CAMPO);
UPDATE OR INSERT INTO Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA, SOLO_LECTURA)
VALUES ('SII_ENVIO_OPER', 'ESPERA_RESPUESTA', 'Espera respuesta', 'S')
MATCHING (NOMBRE_TABLA, NOMBRE_CAMPO);

/* Lines answered or sent before. */
UPDATE SII_ENVIO e SET EN_PETICION = 'S'
WHERE e.RES_ESTADO_REG IS NOT NULL OR EXISTS(SELECT 1 FROM SII_ENVIO_OPER o WHERE o.ID = e.ID
  AND o.COD_LIBRO = e.COD_LIBRO AND o.NRO_LINEA = e.NRO_LINEA_OPER AND o.ID_RESULTADO IS NOT NULL);

/* Operations with lines that went in a request and have no answer yet: their reply may still
   come in, or be read again from the exchange kept. */
UPDATE SII_ENVIO_OPER o SET ESPERA_RESPUESTA = 'S'
WHERE EXISTS(SELECT 1 FROM SII_ENVIO e WHERE e.ID = o.ID AND e.COD_LIBRO = o.COD_LIBRO
  AND e.NRO_LINEA_OPER = o.NRO_LINEA AND e.EN_PETICION = 'S' AND e.RES_ESTADO_REG IS NULL);

COMMIT;

SET TERM ^ ;

/* As in 098, and the lines of the operation marked as gone in a request, the operation as
   waiting for its reply. */
CREATE OR ALTER PROCEDURE SII_ENVIO_INICIAR (
  ID        INTEGER,
  COD_LIBRO VARCHAR(20),
  NRO_LINEA INTEGER)
AS
  DECLARE VARIABLE ENTORNO VARCHAR(20);
  DECLARE VARIABLE NRO INTEGER;
BEGIN
  UPDATE SII_ENVIO e SET RES_ESTADO_REG = NULL, RES_COD_ERROR = NULL, RES_DESC_ERROR = NULL
  WHERE e.ID = :ID AND e.COD_LIBRO = :COD_LIBRO AND e.NRO_LINEA_OPER = :NRO_LINEA
    AND e.RES_ESTADO_REG IS NOT NULL
    AND NOT EXISTS(SELECT 1 FROM SII_ESTADO_REG r WHERE r.CODIGO = e.RES_ESTADO_REG
      AND r.ACEPTADO = 'S');
  UPDATE SII_ENVIO SET EN_PETICION = 'S'
  WHERE ID = :ID AND COD_LIBRO = :COD_LIBRO AND NRO_LINEA_OPER = :NRO_LINEA
    AND EN_PETICION = 'N';
  UPDATE SII_ENVIO_OPER SET ESPERA_RESPUESTA = 'S'
  WHERE ID = :ID AND COD_LIBRO = :COD_LIBRO AND NRO_LINEA = :NRO_LINEA
    AND ESPERA_RESPUESTA = 'N';
  IF (SII_LIBRO(COD_LIBRO) = 'FAC_VTA_ENC') THEN
    FOR SELECT DISTINCT f.COD_ENTORNO, IIF(e.TIPO_OPER = 'AN0', f.TBAI_ANULACION_NRO, f.TBAI_NRO)
      FROM SII_ENVIO e
      JOIN SII_FAC_VTA f ON f.TIPO_REG = e.TIPO_REG AND f.NRO_FACTURA = e.NRO_FAC_VTA
      WHERE e.ID = :ID AND e.COD_LIBRO = :COD_LIBRO AND e.NRO_LINEA_OPER = :NRO_LINEA
        AND e.RES_ESTADO_REG IS NULL
      INTO :ENTORNO, :NRO
    DO
      UPDATE SII_TBAI_NROS SET EN_DUDA = 'S'
      WHERE COD_ENTORNO = :ENTORNO AND TBAI_NRO = :NRO;
END^

/* After an exchange of an operation, whatever its reply said: records that got no state from it
   (an empty reply, a reply that leaves some out) are not settled, nor are chained records that
   the service refused for their chaining (TicketBAI's 010: the record before them was not
   there yet); the operation becomes "ERROR" so that the next run sends them again (those
   without a state stay in doubt until then). An operation whose records are all settled loses
   the message of an earlier run that said it was not. The operation no longer waits for a
   reply. */
CREATE OR ALTER PROCEDURE SII_ENVIO_OPER_CERRAR (
  ID        INTEGER,
  COD_LIBRO VARCHAR(20),
  NRO_LINEA INTEGER)
AS
  DECLARE VARIABLE TOTAL INTEGER;
  DECLARE VARIABLE ACEPTADOS INTEGER;
  DECLARE VARIABLE SIN_ESTADO INTEGER;
  DECLARE VARIABLE CADENA INTEGER;
  DECLARE VARIABLE ESTADO VARCHAR(30);
  DECLARE VARIABLE TEXTO VARCHAR(400);
BEGIN
  UPDATE SII_ENVIO_OPER SET ESPERA_RESPUESTA = 'N'
  WHERE ID = :ID AND COD_LIBRO = :COD_LIBRO AND NRO_LINEA = :NRO_LINEA
    AND ESPERA_RESPUESTA = 'S';
  /* The operation's counts of its lines when it keeps them (100), else counted. */
  TOTAL = NULL;
  SELECT REGS_TOTAL, REGS_ACEPTADOS, REGS_SIN_ESTADO, ENVIO_ESTADO FROM SII_ENVIO_OPER
  WHERE ID = :ID AND COD_LIBRO = :COD_LIBRO AND NRO_LINEA = :NRO_LINEA
  INTO :TOTAL, :ACEPTADOS, :SIN_ESTADO, :ESTADO;
  IF (TOTAL IS NULL OR ACEPTADOS IS NULL OR SIN_ESTADO IS NULL) THEN
    SELECT COUNT(*), COALESCE(SUM(IIF(r.ACEPTADO = 'S', 1, 0)), 0),
      COALESCE(SUM(IIF(e.RES_ESTADO_REG IS NULL, 1, 0)), 0)
    FROM SII_ENVIO e LEFT JOIN SII_ESTADO_REG r ON r.CODIGO = e.RES_ESTADO_REG
    WHERE e.ID = :ID AND e.COD_LIBRO = :COD_LIBRO AND e.NRO_LINEA_OPER = :NRO_LINEA
    INTO :TOTAL, :ACEPTADOS, :SIN_ESTADO;
  CADENA = 0;
  IF (ACEPTADOS + SIN_ESTADO < TOTAL AND SII_LIBRO(COD_LIBRO) = 'FAC_VTA_ENC') THEN
    SELECT COUNT(*) FROM SII_ENVIO
    WHERE ID = :ID AND COD_LIBRO = :COD_LIBRO AND NRO_LINEA_OPER = :NRO_LINEA
      AND SII_ENVIO_RECHAZO_CADENA(COD_LIBRO, RES_ESTADO_REG, RES_COD_ERROR) = 'S'
    INTO :CADENA;
  IF (SIN_ESTADO = 0 AND CADENA = 0) THEN
  BEGIN
    UPDATE SII_ENVIO_OPER SET ENVIO_MENSAJE = NULL
    WHERE ID = :ID AND COD_LIBRO = :COD_LIBRO AND NRO_LINEA = :NRO_LINEA
      AND (ENVIO_MENSAJE STARTING WITH 'La respuesta no da el estado de '
        OR ENVIO_MENSAJE STARTING WITH 'La operación espera a que el servicio reciba ');
    EXIT;
  END
  /* The reply import or the error statement said so already, with its own message. */
  IF (ESTADO = 'ERROR' AND CADENA = 0) THEN
    EXIT;
  TEXTO = IIF(SIN_ESTADO = 0, '', 'La respuesta no da el estado de ' || SIN_ESTADO || ' de los ' ||
    TOTAL || ' registros enviados; se volverán a enviar.');
  IF (CADENA > 0) THEN
    TEXTO = TEXTO || IIF(TEXTO = '', '', ASCII_CHAR(13) || ASCII_CHAR(10)) || 'El servicio ha ' ||
      'rechazado ' || CADENA || ' registros por su encadenamiento; se volverán a enviar cuando ' ||
      'tenga los anteriores.';
  UPDATE SII_ENVIO_OPER SET ENVIO_ESTADO = 'ERROR', ENVIO_FECHA = CURRENT_TIMESTAMP,
    ENVIO_MENSAJE = :TEXTO
  WHERE ID = :ID AND COD_LIBRO = :COD_LIBRO AND NRO_LINEA = :NRO_LINEA;
END^

CREATE OR ALTER TRIGGER SII_ENVIO_RES_PROC FOR SII_ENVIO
ACTIVE BEFORE INSERT OR UPDATE POSITION 1
AS
  DECLARE VARIABLE C VARCHAR(200) = ',';
  DECLARE VARIABLE DUENO VARCHAR(63);
BEGIN
  IF (INSERTING) THEN
  BEGIN
    IF (NEW.RES_ESTADO_REG IS NOT NULL) THEN C = C || 'RES_ESTADO_REG,';
    IF (NEW.RES_COD_ERROR IS NOT NULL) THEN C = C || 'RES_COD_ERROR,';
    IF (NEW.RES_DESC_ERROR IS NOT NULL) THEN C = C || 'RES_DESC_ERROR,';
    IF (NEW.RES_CSV_ORIGINAL IS NOT NULL) THEN C = C || 'RES_CSV_ORIGINAL,';
    IF (NEW.EN_PETICION IS DISTINCT FROM 'N') THEN C = C || 'EN_PETICION,';
  END
  ELSE
  BEGIN
    IF (NEW.RES_ESTADO_REG IS DISTINCT FROM OLD.RES_ESTADO_REG) THEN C = C || 'RES_ESTADO_REG,';
    IF (NEW.RES_COD_ERROR IS DISTINCT FROM OLD.RES_COD_ERROR) THEN C = C || 'RES_COD_ERROR,';
    IF (NEW.RES_DESC_ERROR IS DISTINCT FROM OLD.RES_DESC_ERROR) THEN C = C || 'RES_DESC_ERROR,';
    IF (NEW.RES_CSV_ORIGINAL IS DISTINCT FROM OLD.RES_CSV_ORIGINAL) THEN
      C = C || 'RES_CSV_ORIGINAL,';
    IF (NEW.EN_PETICION IS DISTINCT FROM OLD.EN_PETICION) THEN C = C || 'EN_PETICION,';
  END
  IF (C = ',') THEN
    EXIT;
  IF (SII_ESCRITURA_DIRECTA('SII_ENVIO_RES_PROC', 'SII_ENVIO', IIF(INSERTING, 'I', 'U'),
      IIF(INSERTING, NULL, C)) = 'S') THEN
    EXCEPTION SII_ERROR 'La respuesta del servicio a la línea ' || NEW.NRO_LINEA ||
      ' de la hoja ' || NEW.ID || ' (' || TRIM(BOTH ',' FROM C) || ') solo la escriben los ' ||
      'procedimientos de envío.';
  IF (NEW.RES_ESTADO_REG IS NOT NULL AND NEW.EN_PETICION <> 'S'
      AND NEW.RES_ESTADO_REG <> 'MANUALOK'
      AND (INSERTING OR NEW.RES_ESTADO_REG IS DISTINCT FROM OLD.RES_ESTADO_REG)) THEN
  BEGIN
    SELECT TRIM(RDB$OWNER_NAME) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'SII_ENVIO'
    INTO :DUENO;
    IF (CURRENT_USER NOT IN ('SYSDBA', DUENO) AND CURRENT_ROLE IS DISTINCT FROM 'RDB$ADMIN') THEN
      EXCEPTION SII_ERROR 'La línea ' || NEW.NRO_LINEA || ' de la hoja ' || NEW.ID ||
        COALESCE(' (factura ' || TRIM(COALESCE(NEW.NRO_FAC_VTA, NEW.NRO_FAC_COM)) || ')', '') ||
        ' no ha ido en ninguna petición: no puede tener respuesta del servicio.';
  END
  IF (NEW.RES_ESTADO_REG IS NOT NULL AND NEW.RES_ESTADO_REG <> 'MANUALOK'
      AND NOT INSERTING AND NEW.RES_ESTADO_REG IS DISTINCT FROM OLD.RES_ESTADO_REG
      AND NOT EXISTS(SELECT 1 FROM SII_ENVIO_OPER o WHERE o.ID = NEW.ID
        AND o.COD_LIBRO = NEW.COD_LIBRO AND o.NRO_LINEA = NEW.NRO_LINEA_OPER
        AND o.ESPERA_RESPUESTA = 'S')) THEN
  BEGIN
    IF (DUENO IS NULL) THEN
      SELECT TRIM(RDB$OWNER_NAME) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'SII_ENVIO'
      INTO :DUENO;
    IF (CURRENT_USER NOT IN ('SYSDBA', DUENO) AND CURRENT_ROLE IS DISTINCT FROM 'RDB$ADMIN') THEN
      EXCEPTION SII_ERROR 'La línea ' || NEW.NRO_LINEA || ' de la hoja ' || NEW.ID ||
        COALESCE(' (factura ' || TRIM(COALESCE(NEW.NRO_FAC_VTA, NEW.NRO_FAC_COM)) || ')', '') ||
        ' no espera respuesta del servicio: su operación ' || TRIM(NEW.COD_LIBRO) || '/' ||
        NEW.NRO_LINEA_OPER || ' no se está enviando.';
  END
END^

/* The mark of an operation waiting for its reply, only from the procedures. */
CREATE OR ALTER TRIGGER SII_ENVIO_OPER_ESPERA_PROC FOR SII_ENVIO_OPER
ACTIVE BEFORE INSERT OR UPDATE POSITION 1
AS
BEGIN
  IF ((INSERTING AND NEW.ESPERA_RESPUESTA IS DISTINCT FROM 'N')
      OR (UPDATING AND NEW.ESPERA_RESPUESTA IS DISTINCT FROM OLD.ESPERA_RESPUESTA)) THEN
    IF (SII_ESCRITURA_DIRECTA('SII_ENVIO_OPER_ESPERA_PROC', 'SII_ENVIO_OPER',
        IIF(INSERTING, 'I', 'U'), IIF(INSERTING, NULL, ',ESPERA_RESPUESTA,')) = 'S') THEN
      EXCEPTION SII_ERROR 'La espera de respuesta de la operación ' || TRIM(NEW.COD_LIBRO) ||
        '/' || NEW.NRO_LINEA || ' de la hoja ' || NEW.ID || ' solo la escriben los ' ||
        'procedimientos de envío.';
END^

SET TERM ; ^

COMMIT;

/* The role updates the line's columns but the answer and EN_PETICION (143's grant, with the
   column added since), and the operation's but ESPERA_RESPUESTA. */
REVOKE UPDATE ON SII_ENVIO FROM ROLE PENDREL_USUARIO;
REVOKE UPDATE ON SII_ENVIO_OPER FROM ROLE PENDREL_USUARIO;

COMMIT;

SET TERM ^ ;

EXECUTE BLOCK
AS
DECLARE VARIABLE tabla VARCHAR(63);
DECLARE VARIABLE n VARCHAR(63);
DECLARE VARIABLE t SMALLINT;
DECLARE VARIABLE cols VARCHAR(8000);
BEGIN
  FOR SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS
      WHERE RDB$RELATION_NAME IN ('SII_ENVIO', 'SII_ENVIO_OPER')
      INTO :tabla DO
  BEGIN
    cols = '';
    FOR SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS rf
        WHERE rf.RDB$RELATION_NAME = :tabla
          AND NOT EXISTS(SELECT 1 FROM RDB$FIELDS f WHERE f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE
            AND f.RDB$COMPUTED_BLR IS NOT NULL)
          AND rf.RDB$FIELD_NAME NOT IN ('RES_ESTADO_REG', 'RES_COD_ERROR', 'RES_DESC_ERROR',
            'RES_CSV_ORIGINAL', 'EN_PETICION', 'ESPERA_RESPUESTA')
        INTO :n DO
      cols = cols || IIF(cols = '', '', ', ') || '"' || n || '"';
    EXECUTE STATEMENT 'GRANT UPDATE (' || cols || ') ON ' || tabla || ' TO ROLE PENDREL_USUARIO';
    FOR SELECT DISTINCT TRIM(d.RDB$DEPENDENT_NAME), d.RDB$DEPENDENT_TYPE FROM RDB$DEPENDENCIES d
        WHERE d.RDB$DEPENDED_ON_NAME = :tabla
          AND (d.RDB$DEPENDENT_TYPE = 5 OR (d.RDB$DEPENDENT_TYPE = 2 AND EXISTS(SELECT 1
            FROM RDB$TRIGGERS tr WHERE tr.RDB$TRIGGER_NAME = d.RDB$DEPENDENT_NAME
              AND COALESCE(tr.RDB$SYSTEM_FLAG, 0) = 0)))
        INTO :n, :t DO
      EXECUTE STATEMENT 'GRANT SELECT, INSERT, UPDATE, DELETE ON ' || tabla || ' TO ' ||
        IIF(t = 5, 'PROCEDURE', 'TRIGGER') || ' "' || n || '"';
  END
END^

SET TERM ; ^

COMMIT;
