/* Web services, their operations and the record of every exchange.

   WS: one row per service, with the base address and the defaults (authentication, communication
   settings, signature definition) of its operations.
   WS_OP: one operation of a service. URL is joined to the service's URL_BASE with "/". SQL_SELECT
   is the initial select (one exchange per row), SQL_FINAL runs after an accepted reply (its
   columns COD_WS_OP / S_COD_WS_OP name follow-up operations, its other columns become their
   values) and SQL_ERROR after a failed one. COD_FORMATO_* name the send, receive and error
   templates; COD_AUT, COD_COM and COD_FIRMA override the service's when not NULL. BLOQUEADO
   = 'S' while a program holds the operation (a chained operation runs); the client writes
   TRG_OFF = 'S' together with every change of BLOQUEADO, so that triggers can tell a lock change
   from an edit of the operation.
   WS_COM: HTTP header lines (the first line may be the method: POST, GET, PUT or HEAD) and the
   lists of HTTP codes that count as success (RES_NUMS_OK) or carry an error document
   (RES_NUMS_ERR), codes separated by "," or ";".
   WS_OP_PARAM: named values of an operation for its statements and texts; a VALOR that reads as
   a date (dd/mm/yyyy or a _FE(day/month/year) expression) is taken as that date. Two names set
   the limits of the operation's exchange: HTTP$PLAZO, the seconds it may take (default 60), and
   HTTP$MAX_RESPUESTA, the largest reply in bytes (default 33554432, 32 MiB); 0 means no limit.
   WS_RESULTADO: one row per exchange, keyed from GEN_WS_RESULTADO. TIPO is 'INICIADO' while it
   runs, then 'OK', 'ERROR' or 'ERR_COM'; RES_NUM is the HTTP code (-1 when none was read). */

CREATE TABLE WS (
  CODIGO      VARCHAR(30) NOT NULL,
  NOMBRE      VARCHAR(100),
  DESCRIPCION VARCHAR(250),
  TIPO        VARCHAR(20),
  URL_BASE    VARCHAR(1000),
  COD_AUT     VARCHAR(30),
  COD_COM     VARCHAR(30),
  COD_FIRMA   VARCHAR(20),
  CONSTRAINT PK_WS PRIMARY KEY (CODIGO),
  CONSTRAINT FK_WS_AUT FOREIGN KEY (COD_AUT) REFERENCES WS_AUT (CODIGO)
);

CREATE TABLE WS_COM (
  CODIGO       VARCHAR(30) NOT NULL,
  DESCRIPCION  VARCHAR(250),
  HTTP_HEADERS BLOB SUB_TYPE TEXT,
  RES_NUMS_OK  VARCHAR(250),
  RES_NUMS_ERR VARCHAR(250),
  CONSTRAINT PK_WS_COM PRIMARY KEY (CODIGO)
);

ALTER TABLE WS ADD CONSTRAINT FK_WS_COM FOREIGN KEY (COD_COM) REFERENCES WS_COM (CODIGO);

CREATE TABLE WS_OP (
  COD_WS            VARCHAR(30) NOT NULL,
  CODIGO            VARCHAR(30) NOT NULL,
  DESCRIPCION       VARCHAR(250),
  TIPO              VARCHAR(20),
  URL               VARCHAR(1000),
  SQL_SELECT        BLOB SUB_TYPE TEXT,
  SQL_FINAL         BLOB SUB_TYPE TEXT,
  SQL_ERROR         BLOB SUB_TYPE TEXT,
  BLOQUEADO         CHAR(1) DEFAULT 'N' NOT NULL,
  TRG_OFF           CHAR(1) DEFAULT 'N' NOT NULL,
  ENVIAR_SELECT_EOF CHAR(1) DEFAULT 'N' NOT NULL,
  COD_FORMATO_ENVIO VARCHAR(40),
  COD_FORMATO_RECEP VARCHAR(40),
  COD_FORMATO_ERROR VARCHAR(40),
  COD_AUT           VARCHAR(30),
  COD_COM           VARCHAR(30),
  COD_FIRMA         VARCHAR(20),
  CONSTRAINT PK_WS_OP PRIMARY KEY (COD_WS, CODIGO),
  CONSTRAINT FK_WS_OP_WS FOREIGN KEY (COD_WS) REFERENCES WS (CODIGO) ON DELETE CASCADE,
  CONSTRAINT FK_WS_OP_ENVIO FOREIGN KEY (COD_FORMATO_ENVIO) REFERENCES WS_DATOS_FORMATO (CODIGO),
  CONSTRAINT FK_WS_OP_RECEP FOREIGN KEY (COD_FORMATO_RECEP) REFERENCES WS_DATOS_FORMATO (CODIGO),
  CONSTRAINT FK_WS_OP_ERROR FOREIGN KEY (COD_FORMATO_ERROR) REFERENCES WS_DATOS_FORMATO (CODIGO),
  CONSTRAINT FK_WS_OP_AUT FOREIGN KEY (COD_AUT) REFERENCES WS_AUT (CODIGO),
  CONSTRAINT FK_WS_OP_COM FOREIGN KEY (COD_COM) REFERENCES WS_COM (CODIGO),
  CONSTRAINT CK_WS_OP_BLOQUEADO CHECK (BLOQUEADO IN ('S', 'N')),
  CONSTRAINT CK_WS_OP_TRG_OFF CHECK (TRG_OFF IN ('S', 'N')),
  CONSTRAINT CK_WS_OP_SELECT_EOF CHECK (ENVIAR_SELECT_EOF IN ('S', 'N'))
);

CREATE TABLE WS_OP_PARAM (
  COD_WS VARCHAR(30) NOT NULL,
  COD_OP VARCHAR(30) NOT NULL,
  NOMBRE VARCHAR(63) NOT NULL,
  VALOR  VARCHAR(1000),
  CONSTRAINT PK_WS_OP_PARAM PRIMARY KEY (COD_WS, COD_OP, NOMBRE),
  CONSTRAINT FK_WS_OP_PARAM_OP FOREIGN KEY (COD_WS, COD_OP) REFERENCES WS_OP (COD_WS, CODIGO)
    ON DELETE CASCADE
);

/* The exchange record outlives the configuration: no key to WS_OP. */
CREATE TABLE WS_RESULTADO (
  ID          INTEGER NOT NULL,
  FECHA       TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
  TIPO        VARCHAR(10) NOT NULL,
  COD_WS      VARCHAR(30),
  COD_OP      VARCHAR(30),
  DATOS_ENVIO BLOB SUB_TYPE TEXT,
  DATOS_RECEP BLOB SUB_TYPE TEXT,
  COM_ENVIO   BLOB SUB_TYPE TEXT,
  COM_RECEP   BLOB SUB_TYPE TEXT,
  HDR_RECEP   BLOB SUB_TYPE TEXT,
  RES_NUM     INTEGER,
  RES_MENSAJE BLOB SUB_TYPE TEXT,
  CONSTRAINT PK_WS_RESULTADO PRIMARY KEY (ID),
  CONSTRAINT CK_WS_RESULTADO_TIPO CHECK (TIPO IN ('INICIADO', 'OK', 'ERROR', 'ERR_COM'))
);

CREATE INDEX IX_WS_RESULTADO_OP ON WS_RESULTADO (COD_WS, COD_OP);

CREATE SEQUENCE GEN_WS_RESULTADO;

COMMIT;
