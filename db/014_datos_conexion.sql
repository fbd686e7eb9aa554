/* Company-wide settings of the connection object and the workstation data that a reconnection
   carries over to the new attachment.
   - TPV_DATOS_EMPRESA: one row; SINC_CLIENTE / SINC_SERVIDOR 'S' when this database is a client
     or the server of a synchronisation, ES_TPV 'S' for a point-of-sale installation. A database
     without the row cannot tell, and the program says so when asked.
   - Z_DATABASE: one row; how the grants of stored procedures are applied by the administration
     tools: SC_EJEC_PROC_GRANTS_INMEDIATO 'S' at once, else SC_EJEC_PROC_GRANTS_FINAL 'S' at the
     end of a script, else not at all. */

CREATE TABLE TPV_DATOS_EMPRESA (
  ID            INTEGER DEFAULT 1 NOT NULL,
  SINC_CLIENTE  CHAR(1) DEFAULT 'N' NOT NULL,
  SINC_SERVIDOR CHAR(1) DEFAULT 'N' NOT NULL,
  ES_TPV        CHAR(1) DEFAULT 'N' NOT NULL,
  CONSTRAINT PK_TPV_DATOS_EMPRESA PRIMARY KEY (ID),
  CONSTRAINT CK_TPV_DATOS_EMPRESA_UNA CHECK (ID = 1),
  CONSTRAINT CK_TPV_DATOS_EMPRESA_SN CHECK (SINC_CLIENTE IN ('S', 'N')
    AND SINC_SERVIDOR IN ('S', 'N') AND ES_TPV IN ('S', 'N'))
);

CREATE TABLE Z_DATABASE (
  ID                            INTEGER DEFAULT 1 NOT NULL,
  SC_EJEC_PROC_GRANTS_INMEDIATO CHAR(1) DEFAULT 'N' NOT NULL,
  SC_EJEC_PROC_GRANTS_FINAL     CHAR(1) DEFAULT 'N' NOT NULL,
  CONSTRAINT PK_Z_DATABASE PRIMARY KEY (ID),
  CONSTRAINT CK_Z_DATABASE_UNA CHECK (ID = 1)
);

/* Workstation values of a connection (terminal, employee, payment method, shift, till, rate,
   calendar view) that survive a reconnection: the program reads them from the old attachment's
   row and writes them into the new one's. */
ALTER TABLE TPV_DATOS_CONEXION
  ADD ID_TERMINAL          INTEGER,
  ADD COD_EMPLEADO         VARCHAR(20),
  ADD ID_FPAGO             INTEGER,
  ADD COD_FPAGO            VARCHAR(20),
  ADD ID_TURNO             INTEGER,
  ADD ID_CAJA              INTEGER,
  ADD COD_TARIFA           VARCHAR(20),
  ADD SINC_FECHA           TIMESTAMP,
  ADD TIPO_APLICACION      VARCHAR(20),
  ADD VISTA_GRANULARIDAD   INTEGER,
  ADD FECHA_AGENDA         DATE,
  ADD COD_CENTRO_ACTIVIDAD VARCHAR(20),
  ADD TIPO_AGENDA          VARCHAR(20);

COMMIT;

INSERT INTO TPV_DATOS_EMPRESA (ID, SINC_CLIENTE, SINC_SERVIDOR, ES_TPV) VALUES (1, 'N', 'N', 'N');
INSERT INTO Z_DATABASE (ID, SC_EJEC_PROC_GRANTS_INMEDIATO, SC_EJEC_PROC_GRANTS_FINAL)
VALUES (1, 'N', 'N');

COMMIT;
