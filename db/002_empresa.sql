/* Company, user and workstation tables: the company's data (one row per company held in this
   database), its communication settings, the program's users and the per-connection workstation
   data with the UDP port on which that connection listens for notifications. */

CREATE TABLE EMPRESA (
  CODIGO                  INTEGER NOT NULL,
  NOMBRE                  VARCHAR(100) NOT NULL,
  NOMBRE_CORTO            VARCHAR(40),
  CIF_NIF                 VARCHAR(20),
  DIRECCION               VARCHAR(100),
  CODIGO_POSTAL           VARCHAR(10),
  POBLACION               VARCHAR(60),
  PROVINCIA               VARCHAR(60),
  PAIS                    CHAR(2) DEFAULT 'ES',
  TELEFONO                VARCHAR(30),
  CORREO_E                VARCHAR(100),
  CLAVE_INSTALACION       VARCHAR(20),
  CLAVE_INSTALACION_GRUPO VARCHAR(20),
  DIVISA                  CHAR(3) DEFAULT 'EUR',
  CONSTRAINT PK_EMPRESA PRIMARY KEY (CODIGO)
);

/* Servers the company's program talks to; one row per company row. */
CREATE TABLE EMPRESA_COMUNICACION (
  CODIGO            INTEGER NOT NULL,
  SERVIDOR_SMTP     VARCHAR(100),
  SERVIDOR_SINC_TPV VARCHAR(100),
  CONSTRAINT PK_EMPRESA_COMUNICACION PRIMARY KEY (CODIGO),
  CONSTRAINT FK_EMPRESA_COMUNICACION FOREIGN KEY (CODIGO) REFERENCES EMPRESA (CODIGO)
    ON DELETE CASCADE
);

/* Program users, keyed by the database user name (the value of USER). */
CREATE TABLE USUARIO (
  CODIGO   VARCHAR(63) NOT NULL,
  NOMBRE   VARCHAR(100),
  CORREO_E VARCHAR(100),
  ACTIVO   CHAR(1) DEFAULT 'S' NOT NULL,
  CONSTRAINT PK_USUARIO PRIMARY KEY (CODIGO),
  CONSTRAINT CK_USUARIO_ACTIVO CHECK (ACTIVO IN ('S', 'N'))
);

/* Workstation data of one open connection. It hangs on the connection's Z_CONEXION row, so it
   goes when the attachment disconnects or its identifier is registered again. SIMULACION is the
   connection's working mode (1 real, 3 test). */
CREATE TABLE TPV_DATOS_CONEXION (
  ID_CONEXION    BIGINT NOT NULL,
  USUARIO        VARCHAR(63),
  NOMBRE_MAQUINA VARCHAR(100),
  PUERTO_UDP     INTEGER,
  SIMULACION     SMALLINT DEFAULT 1 NOT NULL,
  COD_DIVISA     CHAR(3),
  FECHA_TRABAJO  DATE,
  FECHA          TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
  CONSTRAINT PK_TPV_DATOS_CONEXION PRIMARY KEY (ID_CONEXION),
  CONSTRAINT FK_TPV_DATOS_CONEXION FOREIGN KEY (ID_CONEXION) REFERENCES Z_CONEXION (ID_CONEXION)
    ON DELETE CASCADE
);

COMMIT;
