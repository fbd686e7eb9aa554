/* Connection record: what the program tells the database about an open attachment, kept in the
   attachment's Z_CONEXION row (created by the trigger Z_CONEXION_CONECTAR) and in its workstation
   row of TPV_DATOS_CONEXION. */

ALTER TABLE Z_CONEXION
  ADD DATOS_ADICIONALES VARCHAR(255),
  ADD VERSION_PROGRAMA  VARCHAR(30),
  ADD FECHA_PROGRAMA    TIMESTAMP;

SET TERM ^ ;

/* Z_LIMPIAR_CONEXIONES removes the rows of attachments that no longer exist: a program killed, or
   a machine switched off, with its attachment open never runs the disconnect trigger, and its
   Z_CONEXION row (with the TPV_DATOS_CONEXION row hanging on it) would stay for good.
   Only what it can judge goes:
   - rows of attachments older than the current one (a smaller identifier): an attachment made
     after the engine's monitoring snapshot has a larger identifier than the current one, so an
     older row whose attachment is missing from MON$ATTACHMENTS is surely dead;
   - rows of the current user, unless the user sees every attachment (SYSDBA, RDB$ADMIN, the
     database owner): the monitoring tables show other users only to those.
   A row another attachment holds locked (one cleaning at the same time) is left for later. */
CREATE OR ALTER PROCEDURE Z_LIMPIAR_CONEXIONES
AS
  DECLARE VARIABLE TODOS BOOLEAN;
  DECLARE VARIABLE ID BIGINT;
BEGIN
  TODOS = CURRENT_USER = 'SYSDBA' OR CURRENT_ROLE = 'RDB$ADMIN' OR
          CURRENT_USER = (SELECT TRIM(MON$OWNER) FROM MON$DATABASE);
  FOR SELECT z.ID_CONEXION FROM Z_CONEXION z
      WHERE z.ID_CONEXION < CURRENT_CONNECTION
        AND (:TODOS OR z.USUARIO = CURRENT_USER)
        AND NOT EXISTS (SELECT 1 FROM MON$ATTACHMENTS a
                        WHERE a.MON$ATTACHMENT_ID = z.ID_CONEXION)
      INTO :ID
  DO
  BEGIN
    DELETE FROM Z_CONEXION WHERE ID_CONEXION = :ID;
    WHEN ANY DO
    BEGIN
      /* locked by another attachment: the next connect tries again */
    END
  END
END^

/* Z_SET_CONEXION records the current attachment (CURRENT_CONNECTION). Inputs in order: the
   application code, the client address, the UDP port the connection listens on, the machine
   name, the workstation user, the activation time, further data, the program version and the
   program's build date; the last three may be left out.
   Guarantees:
   - afterwards the attachment has its Z_CONEXION row (also when the connect trigger did not run)
     and its TPV_DATOS_CONEXION row, whose working mode is kept when it already existed;
   - a NULL input keeps the value already stored, so a later call with fewer values (the
     factory's call with the application code alone, a reconnection without version) never
     erases what an earlier call recorded; a NULL client address keeps the address the server
     saw; a NULL activation time means now;
   - the output ID_CONEXION is the attachment's identifier (the session number);
   - the rows of attachments that no longer exist are removed first (Z_LIMPIAR_CONEXIONES).
   It touches no live attachment's rows and commits nothing itself. */
CREATE OR ALTER PROCEDURE Z_SET_CONEXION (
  COD_APLICACION    VARCHAR(20),
  IP                VARCHAR(255),
  PUERTO_MENSAJES   INTEGER,
  NOMBRE_MAQUINA    VARCHAR(100),
  NOMBRE_USUARIO_PC VARCHAR(100),
  FECHA_ACTIVADO    TIMESTAMP,
  DATOS_ADICIONALES VARCHAR(255) DEFAULT NULL,
  VERSION_PROGRAMA  VARCHAR(30) DEFAULT NULL,
  FECHA_PROGRAMA    TIMESTAMP DEFAULT NULL)
RETURNS (
  ID_CONEXION BIGINT)
AS
BEGIN
  ID_CONEXION = CURRENT_CONNECTION;
  EXECUTE PROCEDURE Z_LIMPIAR_CONEXIONES;

  UPDATE Z_CONEXION
  SET COD_APLICACION    = COALESCE(:COD_APLICACION, COD_APLICACION),
      IP                = COALESCE(:IP, IP),
      PUERTO_MENSAJES   = COALESCE(:PUERTO_MENSAJES, PUERTO_MENSAJES),
      NOMBRE_MAQUINA    = COALESCE(:NOMBRE_MAQUINA, NOMBRE_MAQUINA),
      NOMBRE_USUARIO_PC = COALESCE(:NOMBRE_USUARIO_PC, NOMBRE_USUARIO_PC),
      FECHA_ACTIVADO    = COALESCE(:FECHA_ACTIVADO, CURRENT_TIMESTAMP),
      DATOS_ADICIONALES = COALESCE(:DATOS_ADICIONALES, DATOS_ADICIONALES),
      VERSION_PROGRAMA  = COALESCE(:VERSION_PROGRAMA, VERSION_PROGRAMA),
      FECHA_PROGRAMA    = COALESCE(:FECHA_PROGRAMA, FECHA_PROGRAMA)
  WHERE ID_CONEXION = :ID_CONEXION;

  IF (ROW_COUNT = 0) THEN
    INSERT INTO Z_CONEXION (ID_CONEXION, USUARIO, COD_APLICACION, IP, PUERTO_MENSAJES,
                            NOMBRE_MAQUINA, NOMBRE_USUARIO_PC, FECHA_CREADO, FECHA_ACTIVADO,
                            TRACE, DATOS_ADICIONALES, VERSION_PROGRAMA, FECHA_PROGRAMA)
    VALUES (:ID_CONEXION, CURRENT_USER, :COD_APLICACION,
            COALESCE(:IP, RDB$GET_CONTEXT('SYSTEM', 'CLIENT_ADDRESS')), :PUERTO_MENSAJES,
            :NOMBRE_MAQUINA, :NOMBRE_USUARIO_PC, CURRENT_TIMESTAMP,
            COALESCE(:FECHA_ACTIVADO, CURRENT_TIMESTAMP), 'N', :DATOS_ADICIONALES,
            :VERSION_PROGRAMA, :FECHA_PROGRAMA);

  UPDATE TPV_DATOS_CONEXION
  SET USUARIO        = CURRENT_USER,
      NOMBRE_MAQUINA = COALESCE(:NOMBRE_MAQUINA, NOMBRE_MAQUINA),
      PUERTO_UDP     = COALESCE(:PUERTO_MENSAJES, PUERTO_UDP)
  WHERE ID_CONEXION = :ID_CONEXION;

  IF (ROW_COUNT = 0) THEN
    INSERT INTO TPV_DATOS_CONEXION (ID_CONEXION, USUARIO, NOMBRE_MAQUINA, PUERTO_UDP)
    VALUES (:ID_CONEXION, CURRENT_USER, :NOMBRE_MAQUINA, :PUERTO_MENSAJES);
END^

SET TERM ; ^

GRANT SELECT, DELETE ON Z_CONEXION TO PROCEDURE Z_LIMPIAR_CONEXIONES;
GRANT EXECUTE ON PROCEDURE Z_LIMPIAR_CONEXIONES TO PROCEDURE Z_SET_CONEXION;

COMMIT;
