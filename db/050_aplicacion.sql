/* Application, users and the bookkeeping of a program's connections.

   - Z_APLICACION: one row per application that works on this database (CODIGO is the code the
     program passes, "PENDREL" for this one): its name, the executable and licence that the
     chained tax records carry when the environment names none, and the user guide's document
     (a DOC_PERFIL code).
   - Z_DATABASE (one row, 014) gains the developer entity the tax records name when the
     environment leaves it empty, and the UDP ports the program's connections listen on.
   - USUARIO gains where and how each user last connected (UT_ACTUALIZA_USR).
   - TEMP_CONEXION: the tax environment and mode the attachment works in, one row per
     attachment, created at connect and filled by the program after it loaded its environment. */

CREATE TABLE Z_APLICACION (
  CODIGO               VARCHAR(20) NOT NULL,
  NOMBRE               VARCHAR(100),
  EJECUTABLE           VARCHAR(100),
  LICENCIA             VARCHAR(40),
  COD_DOC_GUIA_USUARIO VARCHAR(20),
  CONSTRAINT PK_Z_APLICACION PRIMARY KEY (CODIGO)
);

/* PUERTO_ESCUCHA_BASE is the company's own notification port (the one other programs send to);
   the connections listen on the PUERTO_ESCUCHA_NRO ports after it. */
ALTER TABLE Z_DATABASE
  ADD ENTIDAD_DESARROLLADORA_NIF    VARCHAR(20),
  ADD ENTIDAD_DESARROLLADORA_NOMBRE VARCHAR(120),
  ADD PUERTO_ESCUCHA_BASE           INTEGER DEFAULT 47100,
  ADD PUERTO_ESCUCHA_NRO            INTEGER DEFAULT 20,
  ADD CONSTRAINT CK_Z_DATABASE_PUERTOS CHECK (
    (PUERTO_ESCUCHA_BASE IS NULL OR PUERTO_ESCUCHA_BASE BETWEEN 1 AND 65535)
    AND (PUERTO_ESCUCHA_NRO IS NULL OR PUERTO_ESCUCHA_NRO BETWEEN 0 AND 1000));

ALTER TABLE USUARIO
  ADD ULT_USUARIO_PC  VARCHAR(100),
  ADD ULT_MAQUINA     VARCHAR(100),
  ADD ULT_ROL         VARCHAR(63),
  ADD ULT_PUERTO_UDP  INTEGER,
  ADD ULT_ACCESO      TIMESTAMP;

/* Rows live as long as the attachment (a temporary table keeps them apart per attachment and
   drops them when it ends). ES_PRUEBA 'S' for a test environment. */
CREATE GLOBAL TEMPORARY TABLE TEMP_CONEXION (
  ID          BIGINT NOT NULL,
  COD_ENTORNO VARCHAR(20),
  ES_PRUEBA   CHAR(1) DEFAULT 'N' NOT NULL,
  CONSTRAINT PK_TEMP_CONEXION PRIMARY KEY (ID),
  CONSTRAINT CK_TEMP_CONEXION_PRUEBA CHECK (ES_PRUEBA IN ('S', 'N'))
) ON COMMIT PRESERVE ROWS;

COMMIT;

UPDATE Z_DATABASE SET PUERTO_ESCUCHA_BASE = 47100, PUERTO_ESCUCHA_NRO = 20;
COMMIT;

SET TERM ^ ;

/* Registers the attachment: its Z_CONEXION row and its TEMP_CONEXION row exist from the first
   statement on. Deleting first also removes, through the cascading keys of the per-connection
   tables, whatever an earlier attachment with the same identifier left behind. */
CREATE OR ALTER TRIGGER Z_CONEXION_CONECTAR ON CONNECT POSITION 0
AS
BEGIN
  DELETE FROM Z_CONEXION WHERE ID_CONEXION = CURRENT_CONNECTION;
  INSERT INTO Z_CONEXION (ID_CONEXION, USUARIO, IP, FECHA_CREADO, TRACE)
  VALUES (CURRENT_CONNECTION, CURRENT_USER, RDB$GET_CONTEXT('SYSTEM', 'CLIENT_ADDRESS'),
          CURRENT_TIMESTAMP, 'N');
  UPDATE OR INSERT INTO TEMP_CONEXION (ID, COD_ENTORNO, ES_PRUEBA)
  VALUES (CURRENT_CONNECTION, NULL, 'N')
  MATCHING (ID);
END^

/* The UDP ports a connection may listen on, one row each (S_PUERTO), in the order to try them.
   The first row is the company's own notification port, which a connection never takes; the
   program tries the rows after it and keeps the first it can bind. No row when no base port is
   configured. */
CREATE OR ALTER PROCEDURE UT_GET_PUERTOS_ESCUCHA
RETURNS (
  S_PUERTO INTEGER)
AS
  DECLARE VARIABLE BASE INTEGER;
  DECLARE VARIABLE NRO INTEGER;
  DECLARE VARIABLE I INTEGER;
BEGIN
  SELECT FIRST 1 PUERTO_ESCUCHA_BASE, COALESCE(PUERTO_ESCUCHA_NRO, 0) FROM Z_DATABASE
  INTO :BASE, :NRO;
  IF (BASE IS NULL) THEN
    EXIT;
  I = 0;
  WHILE (I <= NRO AND BASE + I <= 65535) DO
  BEGIN
    S_PUERTO = BASE + I;
    SUSPEND;
    I = I + 1;
  END
END^

/* Notes where and how the connected database user (CURRENT_USER) works: workstation user,
   machine, role and listening port (-1: none), and when. A user without a USUARIO row is left
   alone (the program reports the missing row itself). Commits nothing itself. */
CREATE OR ALTER PROCEDURE UT_ACTUALIZA_USR (
  USUARIO_PC VARCHAR(100),
  MAQUINA    VARCHAR(100),
  ROL        VARCHAR(63),
  PUERTO_UDP INTEGER)
AS
BEGIN
  UPDATE USUARIO
  SET ULT_USUARIO_PC = :USUARIO_PC,
      ULT_MAQUINA    = :MAQUINA,
      ULT_ROL        = NULLIF(:ROL, ''),
      ULT_PUERTO_UDP = :PUERTO_UDP,
      ULT_ACCESO     = CURRENT_TIMESTAMP
  WHERE CODIGO = CURRENT_USER;
END^

SET TERM ; ^

COMMIT;
