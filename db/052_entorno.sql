/* Tax environments and the send configuration.

   - SII_ENTORNO: one row per tax environment the company works in (CODIGO). A code that begins
     with "VERIFACTU" is a Verifactu environment, any other a TicketBAI one; ES_PRUEBA 'S' marks
     a test environment (its records are kept apart from the real ones). COD_MODELO is the model
     of the books ('140' or '240'). The holder (TITULAR_...) is the company whose books these
     are; the software data (ENTIDAD_DESARROLLADORA_..., EJEC_..., LICENCIA) go into every
     chained record, and when left NULL come from Z_DATABASE and from the application's
     Z_APLICACION row. URL_BASE_QRTBAI is the base of the records' QR addresses;
     COD_DOC_DECL_RESP the DOC_PERFIL code of the software's responsible declaration.
   - SII_ENVIO_CONFIG: for an environment, an operation type (TIPO_OPER, "A00" create, "AN0"
     annul, ...) and a book (COD_LIBRO), the web service (COD_WS) and operation (COD_WS_OP) that
     send it, and the operation that builds its chained record (COD_WS_OP_TBAI). */

CREATE TABLE SII_ENTORNO (
  CODIGO                        VARCHAR(20) NOT NULL,
  NOMBRE                        VARCHAR(100),
  ES_PRUEBA                     CHAR(1) DEFAULT 'S' NOT NULL,
  FORZAR_PROD                   CHAR(1) DEFAULT 'N' NOT NULL,
  COD_MODELO                    VARCHAR(3),
  ID_VERSION_SII                VARCHAR(10),
  TITULAR_RAZON_SOCIAL          VARCHAR(120),
  TITULAR_NIF                   VARCHAR(20),
  TITULAR_RAZON_SOCIAL_REP      VARCHAR(120),
  TITULAR_NIF_REPRESENTANTE     VARCHAR(20),
  ENTIDAD_DESARROLLADORA_NIF    VARCHAR(20),
  ENTIDAD_DESARROLLADORA_NOMBRE VARCHAR(120),
  EJEC_NOMBRE                   VARCHAR(120),
  EJEC_VERSION                  VARCHAR(30),
  LICENCIA                      VARCHAR(40),
  URL_BASE_QRTBAI               VARCHAR(255),
  FIRMA_PARAMS                  BLOB SUB_TYPE TEXT,
  COD_DOC_DECL_RESP             VARCHAR(20),
  CONSTRAINT PK_SII_ENTORNO PRIMARY KEY (CODIGO),
  CONSTRAINT CK_SII_ENTORNO_SN CHECK (ES_PRUEBA IN ('S', 'N') AND FORZAR_PROD IN ('S', 'N')),
  CONSTRAINT CK_SII_ENTORNO_MODELO CHECK (COD_MODELO IS NULL OR COD_MODELO IN ('140', '240'))
);

CREATE TABLE SII_ENVIO_CONFIG (
  COD_ENTORNO    VARCHAR(20) NOT NULL,
  TIPO_OPER      VARCHAR(3) NOT NULL,
  COD_LIBRO      VARCHAR(20) NOT NULL,
  COD_WS         VARCHAR(20),
  COD_WS_OP      VARCHAR(40),
  COD_WS_OP_TBAI VARCHAR(40),
  CONSTRAINT PK_SII_ENVIO_CONFIG PRIMARY KEY (COD_ENTORNO, TIPO_OPER, COD_LIBRO),
  CONSTRAINT FK_SII_ENVIO_CONFIG_ENTORNO FOREIGN KEY (COD_ENTORNO) REFERENCES SII_ENTORNO (CODIGO)
    ON UPDATE CASCADE ON DELETE CASCADE
);

COMMIT;
