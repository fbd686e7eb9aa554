/* The state of an operation after each reply costs the same for its thousandth record as for its
   first.

   A service that answers one record per exchange (TicketBAI) has its operation's state worked
   out again after every record (SII_ENVIO_RESP_OPER with no state of its own): the procedure
   counted every line of the operation each time, so an operation of n records read n * n lines.
   The operation now keeps its three counts (lines, accepted lines, lines without a state):
   - SII_ENVIO_RESP_OPER counts once, when the operation holds no counts, and stores them with
     the state it writes; later calls read them.
   - SII_ENVIO_CUENTAS_OPER keeps them as lines change: a line whose state changes moves the
     counts of its operation; a line that comes, goes or moves to another operation, and any
     change of a state code, drop the counts of the operations concerned (NULL), so that the
     next reply counts again. Counts are never trusted past a change they were not told of.
   Same states and messages as before. */

ALTER TABLE SII_ENVIO_OPER
  ADD REGS_TOTAL      INTEGER,
  ADD REGS_ACEPTADOS  INTEGER,
  ADD REGS_SIN_ESTADO INTEGER;

COMMIT;

/* Counts for the procedures, not for people. */
INSERT INTO Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA, VISIBLE) VALUES ('SII_ENVIO_OPER', 'REGS_TOTAL', 'Registros', 'S');
INSERT INTO Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA, VISIBLE) VALUES ('SII_ENVIO_OPER', 'REGS_ACEPTADOS', 'Registros aceptados', 'S');
INSERT INTO Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA, VISIBLE) VALUES ('SII_ENVIO_OPER', 'REGS_SIN_ESTADO', 'Registros sin estado', 'S');

COMMIT;

SET TERM ^ ;

CREATE OR ALTER TRIGGER SII_ENVIO_CUENTAS_OPER FOR SII_ENVIO
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 30
AS
  DECLARE VARIABLE A_ANT INTEGER;
  DECLARE VARIABLE A_NUEVO INTEGER;
BEGIN
  IF (UPDATING) THEN
  BEGIN
    IF (NEW.ID IS NOT DISTINCT FROM OLD.ID AND NEW.COD_LIBRO IS NOT DISTINCT FROM OLD.COD_LIBRO
        AND NEW.NRO_LINEA_OPER IS NOT DISTINCT FROM OLD.NRO_LINEA_OPER) THEN
    BEGIN
      IF (NEW.NRO_LINEA_OPER IS NULL
          OR NEW.RES_ESTADO_REG IS NOT DISTINCT FROM OLD.RES_ESTADO_REG) THEN
        EXIT;
      A_ANT = 0;
      A_NUEVO = 0;
      IF (EXISTS(SELECT 1 FROM SII_ESTADO_REG WHERE CODIGO = OLD.RES_ESTADO_REG
          AND ACEPTADO = 'S')) THEN
        A_ANT = 1;
      IF (EXISTS(SELECT 1 FROM SII_ESTADO_REG WHERE CODIGO = NEW.RES_ESTADO_REG
          AND ACEPTADO = 'S')) THEN
        A_NUEVO = 1;
      UPDATE SII_ENVIO_OPER SET REGS_ACEPTADOS = REGS_ACEPTADOS + :A_NUEVO - :A_ANT,
        REGS_SIN_ESTADO = REGS_SIN_ESTADO + IIF(NEW.RES_ESTADO_REG IS NULL, 1, 0)
          - IIF(OLD.RES_ESTADO_REG IS NULL, 1, 0)
      WHERE ID = NEW.ID AND COD_LIBRO = NEW.COD_LIBRO AND NRO_LINEA = NEW.NRO_LINEA_OPER
        AND REGS_TOTAL IS NOT NULL;
      EXIT;
    END
  END
  IF ((UPDATING OR DELETING) AND OLD.NRO_LINEA_OPER IS NOT NULL) THEN
    UPDATE SII_ENVIO_OPER SET REGS_TOTAL = NULL, REGS_ACEPTADOS = NULL, REGS_SIN_ESTADO = NULL
    WHERE ID = OLD.ID AND COD_LIBRO = OLD.COD_LIBRO AND NRO_LINEA = OLD.NRO_LINEA_OPER
      AND REGS_TOTAL IS NOT NULL;
  IF ((UPDATING OR INSERTING) AND NEW.NRO_LINEA_OPER IS NOT NULL) THEN
    UPDATE SII_ENVIO_OPER SET REGS_TOTAL = NULL, REGS_ACEPTADOS = NULL, REGS_SIN_ESTADO = NULL
    WHERE ID = NEW.ID AND COD_LIBRO = NEW.COD_LIBRO AND NRO_LINEA = NEW.NRO_LINEA_OPER
      AND REGS_TOTAL IS NOT NULL;
END^

/* A state code that changes whether it counts as accepted: no stored count can be trusted. */
CREATE OR ALTER TRIGGER SII_ESTADO_REG_CUENTAS_OPER FOR SII_ESTADO_REG
ACTIVE AFTER UPDATE OR DELETE POSITION 30
AS
BEGIN
  IF (DELETING OR NEW.CODIGO IS DISTINCT FROM OLD.CODIGO
      OR NEW.ACEPTADO IS DISTINCT FROM OLD.ACEPTADO) THEN
    UPDATE SII_ENVIO_OPER SET REGS_TOTAL = NULL, REGS_ACEPTADOS = NULL, REGS_SIN_ESTADO = NULL
    WHERE REGS_TOTAL IS NOT NULL;
END^

/* The state of an operation after a reply. ESTADO is the state of the whole submission as the
   service gives it ("Correcto", "ParcialmenteCorrecto", "Incorrecto"; "ERROR" when it answered
   with an error instead); NULL takes it from the states of the operation's lines (the services
   that answer one record per exchange). CODIGO is the service's code of the submission (CSV),
   ESPERA the seconds it asks to wait before the next one. The counts of the lines come from the
   operation when it keeps them (see above), else they are counted and kept. */
CREATE OR ALTER PROCEDURE SII_ENVIO_RESP_OPER (
  ID        INTEGER,
  COD_LIBRO VARCHAR(20),
  NRO_LINEA INTEGER,
  ESTADO    VARCHAR(30),
  CODIGO    VARCHAR(100) = NULL,
  MENSAJE   VARCHAR(4000) = NULL,
  ESPERA    VARCHAR(10) = NULL)
AS
  DECLARE VARIABLE E VARCHAR(30);
  DECLARE VARIABLE TOTAL INTEGER;
  DECLARE VARIABLE ACEPTADOS INTEGER;
  DECLARE VARIABLE SIN_ESTADO INTEGER;
BEGIN
  E = UPPER(TRIM(COALESCE(ESTADO, '')));
  TOTAL = NULL;
  SELECT REGS_TOTAL, REGS_ACEPTADOS, REGS_SIN_ESTADO FROM SII_ENVIO_OPER
  WHERE ID = :ID AND COD_LIBRO = :COD_LIBRO AND NRO_LINEA = :NRO_LINEA
  INTO :TOTAL, :ACEPTADOS, :SIN_ESTADO;
  IF (TOTAL IS NULL OR ACEPTADOS IS NULL OR SIN_ESTADO IS NULL) THEN
  BEGIN
    SELECT COUNT(*), COALESCE(SUM(IIF(r.ACEPTADO = 'S', 1, 0)), 0),
      COALESCE(SUM(IIF(e.RES_ESTADO_REG IS NULL, 1, 0)), 0)
    FROM SII_ENVIO e LEFT JOIN SII_ESTADO_REG r ON r.CODIGO = e.RES_ESTADO_REG
    WHERE e.ID = :ID AND e.COD_LIBRO = :COD_LIBRO AND e.NRO_LINEA_OPER = :NRO_LINEA
    INTO :TOTAL, :ACEPTADOS, :SIN_ESTADO;
  END
  IF (E = '') THEN
    E = CASE WHEN TOTAL = 0 THEN NULL WHEN ACEPTADOS = TOTAL THEN 'CORRECTO'
      WHEN ACEPTADOS > 0 THEN 'PARCIALMENTECORRECTO' WHEN SIN_ESTADO = 0 THEN 'INCORRECTO'
      ELSE 'ERROR' END;
  /* Records the service holds already (duplicates) are accepted: a submission refused only
     for them went through. */
  ELSE IF (E IN ('INCORRECTO', 'PARCIALMENTECORRECTO') AND TOTAL > 0 AND ACEPTADOS = TOTAL) THEN
    E = 'CORRECTO';
  /* A reply that does not give every record its state has not settled the operation: the
     records it leaves out stay pending, and the operation is sent again by the next run. */
  IF (TRIM(COALESCE(ESTADO, '')) <> '' AND E <> 'ERROR' AND SIN_ESTADO > 0) THEN
  BEGIN
    E = 'ERROR';
    MENSAJE = 'La respuesta no da el estado de ' || SIN_ESTADO || ' de los ' || TOTAL ||
      ' registros enviados; se volverán a enviar.' || COALESCE(ASCII_CHAR(13) || ASCII_CHAR(10) ||
      MENSAJE, '');
  END
  /* The code of the first answer that gave one stays: a later submission of the same records
     (answered as duplicates) has a code of its own, which does not stand for them. */
  UPDATE SII_ENVIO_OPER SET ENVIO_ESTADO = NULLIF(:E, ''),
    ENVIO_CODIGO = COALESCE(ENVIO_CODIGO, NULLIF(TRIM(:CODIGO), '')),
    ENVIO_MENSAJE = COALESCE(:MENSAJE, ENVIO_MENSAJE), ENVIO_FECHA = CURRENT_TIMESTAMP,
    ENVIO_ESPERA = IIF(TRIM(:ESPERA) SIMILAR TO '[0-9]+', CAST(TRIM(:ESPERA) AS INTEGER), 0),
    REGS_TOTAL = :TOTAL, REGS_ACEPTADOS = :ACEPTADOS, REGS_SIN_ESTADO = :SIN_ESTADO
  WHERE ID = :ID AND COD_LIBRO = :COD_LIBRO AND NRO_LINEA = :NRO_LINEA;
END^

SET TERM ; ^

COMMIT;
