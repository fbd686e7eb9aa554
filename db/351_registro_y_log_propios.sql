/* A user's registry values and the database's logs are that user's.

   - The registry (Z_REGISTRO) is reached only through Z_REG_SET_VALOR, Z_REG_GET_VALOR and
     Z_REG_DEL_VALOR: the role PENDREL_USUARIO neither reads nor writes the table (db/079 had
     given it every right on it).
   - The procedures address the current user and workstation (an empty text) or nobody's (NULL);
     another user's or another workstation's values, named by a text of their own, are for the
     administrators only (SYSDBA, the role RDB$ADMIN, the table's owner): anybody else is refused
     with "Solo un administrador puede usar los valores del registro de otro usuario o de otro
     puesto (...)." and nothing is read or written. The workstation is the name the program
     reported for the connection (Z_SET_CONEXION), else the address the server saw.
   - The debug log (Z_DEPURACION) and the message log (Z_LOG) are written only by
     Z_REGISTRA_DEPURACION and Z_LOG_MSG, which set the user, the connection and the time
     themselves: the role reads them and neither inserts, changes nor deletes a row.
   Runs on a new database and on one that already holds data. */

SET TERM ^ ;

/* The user and workstation a registry call addresses. A NULL input means the scope is not per
   user (per workstation) and gives ''. An empty text means the current one: the database user
   of the attachment (CURRENT_USER), or the machine name the program recorded for the attachment
   in Z_CONEXION, else the host or address the server saw, else ''. Any other text names another
   user or workstation, which only an administrator may address: for anybody else the call
   fails, unless the text is the current one anyway. */
CREATE OR ALTER PROCEDURE Z_REG_DUENO (
  USUARIO  VARCHAR(63),
  ESTACION VARCHAR(100))
RETURNS (
  R_USUARIO  VARCHAR(63),
  R_ESTACION VARCHAR(100))
AS
DECLARE VARIABLE ACTUAL VARCHAR(100);
DECLARE VARIABLE ES_ADMIN CHAR(1) = 'N';
BEGIN
  IF (CURRENT_USER = 'SYSDBA' OR CURRENT_ROLE = 'RDB$ADMIN' OR CURRENT_USER =
      (SELECT TRIM(RDB$OWNER_NAME) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'Z_REGISTRO')) THEN
    ES_ADMIN = 'S';

  R_USUARIO = '';
  IF (USUARIO IS NOT NULL) THEN
  BEGIN
    R_USUARIO = IIF(USUARIO = '', CURRENT_USER, USUARIO);
    IF (ES_ADMIN = 'N' AND R_USUARIO IS DISTINCT FROM CURRENT_USER) THEN
      EXCEPTION SII_ERROR 'Solo un administrador puede usar los valores del registro de otro ' ||
        'usuario o de otro puesto (usuario ' || R_USUARIO || ').';
  END

  R_ESTACION = '';
  IF (ESTACION IS NOT NULL) THEN
  BEGIN
    SELECT FIRST 1 NULLIF(TRIM(NOMBRE_MAQUINA), '') FROM Z_CONEXION
    WHERE ID_CONEXION = CURRENT_CONNECTION
    INTO :ACTUAL;
    ACTUAL = COALESCE(ACTUAL, RDB$GET_CONTEXT('SYSTEM', 'CLIENT_HOST'),
                      RDB$GET_CONTEXT('SYSTEM', 'CLIENT_ADDRESS'), '');
    R_ESTACION = IIF(ESTACION = '', ACTUAL, ESTACION);
    IF (ES_ADMIN = 'N' AND R_ESTACION IS DISTINCT FROM ACTUAL) THEN
      EXCEPTION SII_ERROR 'Solo un administrador puede usar los valores del registro de otro ' ||
        'usuario o de otro puesto (puesto ' || R_ESTACION || ').';
  END
  SUSPEND;
END^

/* Adds one row to the debug log with the attachment's user and identifier and the time. The row
   is written in a transaction of its own, so it stays when the caller's work is rolled back
   (the log mostly records failures that lead to exactly that). */
CREATE OR ALTER PROCEDURE Z_REGISTRA_DEPURACION (
  OBJETO VARCHAR(60),
  TEXTO  VARCHAR(255))
AS
BEGIN
  IN AUTONOMOUS TRANSACTION DO
    INSERT INTO Z_DEPURACION (FECHA, USUARIO, ID_CONEXION, OBJETO, TEXTO)
    VALUES (CURRENT_TIMESTAMP, CURRENT_USER, CURRENT_CONNECTION, :OBJETO, :TEXTO);
END^

/* Adds one row to the message log with the attachment's user and identifier and the time; the
   inputs are stored as given (a NULL flag counts as 'N'). Like the debug log, the row is written
   in a transaction of its own and survives a rollback of the caller's work. Returns nothing. */
CREATE OR ALTER PROCEDURE Z_LOG_MSG (
  NIVEL     VARCHAR(10),
  CONTEXTO1 VARCHAR(20),
  CONTEXTO2 VARCHAR(60),
  CONTEXTO3 VARCHAR(60),
  CONTEXTO4 VARCHAR(60),
  MENSAJE   VARCHAR(255),
  DETALLE   BLOB SUB_TYPE TEXT,
  MARCA     CHAR(1))
AS
BEGIN
  IN AUTONOMOUS TRANSACTION DO
    INSERT INTO Z_LOG (FECHA, USUARIO, ID_CONEXION, NIVEL, CONTEXTO1, CONTEXTO2, CONTEXTO3,
                       CONTEXTO4, MENSAJE, DETALLE, MARCA)
    VALUES (CURRENT_TIMESTAMP, CURRENT_USER, CURRENT_CONNECTION, :NIVEL, :CONTEXTO1, :CONTEXTO2,
            :CONTEXTO3, :CONTEXTO4, :MENSAJE, :DETALLE, COALESCE(:MARCA, 'N'));
END^

EXECUTE BLOCK
AS
DECLARE VARIABLE n VARCHAR(63);
DECLARE VARIABLE p CHAR(1);
BEGIN
  /* Only what the role holds is taken back (taking back what it lacks is a warning). */
  FOR SELECT DISTINCT TRIM(u.RDB$RELATION_NAME), u.RDB$PRIVILEGE FROM RDB$USER_PRIVILEGES u
      WHERE u.RDB$USER = 'PENDREL_USUARIO' AND u.RDB$USER_TYPE = 13
        AND ((u.RDB$RELATION_NAME = 'Z_REGISTRO' AND u.RDB$PRIVILEGE IN ('S', 'I', 'U', 'D', 'R'))
          OR (u.RDB$RELATION_NAME IN ('Z_LOG', 'Z_DEPURACION')
            AND u.RDB$PRIVILEGE IN ('I', 'U', 'D', 'R')))
      INTO :n, :p DO
    EXECUTE STATEMENT 'REVOKE ' || DECODE(p, 'S', 'SELECT', 'I', 'INSERT', 'U', 'UPDATE',
      'D', 'DELETE', 'REFERENCES') || ' ON "' || n || '" FROM ROLE PENDREL_USUARIO';
END^

SET TERM ; ^

COMMIT;
