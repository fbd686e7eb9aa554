/* Framework objects of the company database: the schema version and the connection register.
   Every later script may add columns and objects here; this one only creates what every
   attachment relies on from its first statement. */

CREATE TABLE Z_VERSION_ESQUEMA (
  VERSION INTEGER NOT NULL,
  CONSTRAINT PK_Z_VERSION_ESQUEMA PRIMARY KEY (VERSION)
);

/* One row per open attachment, keyed by CURRENT_CONNECTION. The row exists as soon as the
   attachment is open (trigger Z_CONEXION_CONECTAR); the program fills in its application, port
   and machine later. A row left by an attachment that ended without disconnecting (a killed
   process) is replaced when its identifier is used again. */
CREATE TABLE Z_CONEXION (
  ID_CONEXION       BIGINT NOT NULL,
  USUARIO           VARCHAR(63),
  COD_APLICACION    VARCHAR(20),
  IP                VARCHAR(255),
  PUERTO_MENSAJES   INTEGER,
  NOMBRE_MAQUINA    VARCHAR(100),
  NOMBRE_USUARIO_PC VARCHAR(100),
  FECHA_CREADO      TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
  FECHA_ACTIVADO    TIMESTAMP,
  TRACE             CHAR(1) DEFAULT 'N' NOT NULL,
  CONSTRAINT PK_Z_CONEXION PRIMARY KEY (ID_CONEXION),
  CONSTRAINT CK_Z_CONEXION_TRACE CHECK (TRACE IN ('S', 'N'))
);

SET TERM ^ ;

/* Registers the attachment (050_aplicacion.sql extends it with the attachment's TEMP_CONEXION
   row). Deleting first also removes, through the cascading keys of the
   per-connection tables, whatever an earlier attachment with the same identifier left behind. */
CREATE TRIGGER Z_CONEXION_CONECTAR ON CONNECT POSITION 0
AS
BEGIN
  DELETE FROM Z_CONEXION WHERE ID_CONEXION = CURRENT_CONNECTION;
  INSERT INTO Z_CONEXION (ID_CONEXION, USUARIO, IP, FECHA_CREADO, TRACE)
  VALUES (CURRENT_CONNECTION, CURRENT_USER, RDB$GET_CONTEXT('SYSTEM', 'CLIENT_ADDRESS'),
          CURRENT_TIMESTAMP, 'N');
END^

/* Removes the attachment's row (and its per-connection rows) when it disconnects normally. */
CREATE TRIGGER Z_CONEXION_DESCONECTAR ON DISCONNECT POSITION 0
AS
BEGIN
  DELETE FROM Z_CONEXION WHERE ID_CONEXION = CURRENT_CONNECTION;
END^

SET TERM ; ^

INSERT INTO Z_VERSION_ESQUEMA (VERSION) VALUES (1);
COMMIT;
