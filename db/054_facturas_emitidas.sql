/* The issued-invoice book and its chained records.

   - SII_FAC_VTA: one issued invoice, keyed by its record type (TIPO_REG: "D", "P" in test mode)
     and number (NRO_FACTURA, the invoice's full number as it is sent). COD_ENTORNO is the tax
     environment whose chain its records join. TBAI_OBLIGATORIO = 'N' marks an invoice that needs
     no chained record. TBAI_NRO / TBAI_ANULACION_NRO are the numbers of its registration and
     annulment records, TBAI / TBAI_ANULACION their XML (TBAI_ANULACION_VAL_FIRMA the
     annulment's signature value). The rest of its columns (counterpart, issuer, kind of invoice,
     rectification, regime keys, presentation and audit) are in 070.
     Products (_LIN), tax breakdown (_DGL) and properties (_INMUEBLE) hang from it, numbered
     NRO_LINEA.
   - SII_TBAI_CONTADOR: the last record number of each environment's chain. The numbering
     updates this one row, so it is locked until the numbering transaction ends: confirmations
     and annulments of one environment take their numbers one after the other, and a rolled-back
     one gives its number back.
   - SII_TBAI_NROS: one row per chained record (TIPO 'A' registration, 'N' annulment), numbered
     TBAI_NRO within its environment. The confirming procedure fills in what the record says of
     the invoice and of the record before it (ANT_...), exactly as the record XML carries it (texts,
     amounts as exact decimals), and the chain text (HUELLA_CADENA, Verifactu only); the client
     adds the fingerprint or TicketBAI identifier (TBAI_ID), the record XML, its signature value,
     the QR address and the QR image.

   The environment's mode: a code that begins with "VERIFACTU" is a Verifactu environment, any
   other a TicketBAI one. The generation time of a record is the user-transaction context
   variable FECHA_HORA_HUSO ("yyyy-mm-ddThh:mm:ss+hh:mm") when set, otherwise the current time
   with the offset of the user-session variable HUSO_HORARIO ("+01:00"; "+00:00" when unset). */

CREATE EXCEPTION SII_ERROR 'Error en el libro de facturas emitidas';

CREATE TABLE SII_FAC_VTA (
  TIPO_REG           VARCHAR(3) NOT NULL,
  NRO_FACTURA        VARCHAR(60) NOT NULL,
  COD_ENTORNO        VARCHAR(20),
  SERIE_FACTURA      VARCHAR(20),
  NUM_FACTURA        VARCHAR(20),
  FECHA_EXPEDICION   DATE NOT NULL,
  HORA_EXPEDICION    TIME DEFAULT '00:00:00' NOT NULL,
  TIPO_FACT          VARCHAR(2) DEFAULT 'F1' NOT NULL,
  DESC_OPERACION     VARCHAR(500) NOT NULL,
  CP_NIF             VARCHAR(9),
  CP_RAZON_SOCIAL    VARCHAR(120),
  CUOTA_TOTAL        NUMERIC(15, 2) DEFAULT 0 NOT NULL,
  IMPORTE_TOTAL      NUMERIC(15, 2) DEFAULT 0 NOT NULL,
  TBAI_OBLIGATORIO   SIN_SINO NOT NULL,
  CONFIRMADO         NOS_SINO NOT NULL,
  ENVIADO            NOS_SINO NOT NULL,
  ANULADO            NOS_SINO NOT NULL,
  ENVIADO_ANULACION  NOS_SINO NOT NULL,
  REGISTRADO         NOS_SINO NOT NULL,
  REFRESCAR          NOS_SINO NOT NULL,
  RECALCULAR         NOS_SINO NOT NULL,
  TBAI_NRO           INTEGER,
  TBAI               BLOB SUB_TYPE TEXT,
  TBAI_ANULACION_NRO INTEGER,
  TBAI_ANULACION     BLOB SUB_TYPE TEXT,
  TBAI_ANULACION_VAL_FIRMA VARCHAR(2000),
  ID_ENVIO           INTEGER,
  CONSTRAINT PK_SII_FAC_VTA PRIMARY KEY (TIPO_REG, NRO_FACTURA),
  CONSTRAINT FK_SII_FAC_VTA_ENTORNO FOREIGN KEY (COD_ENTORNO) REFERENCES SII_ENTORNO (CODIGO)
    ON UPDATE CASCADE,
  CONSTRAINT CK_SII_FAC_VTA_SN CHECK (TBAI_OBLIGATORIO IN ('S', 'N') AND CONFIRMADO IN ('S', 'N')
    AND ENVIADO IN ('S', 'N') AND ANULADO IN ('S', 'N') AND ENVIADO_ANULACION IN ('S', 'N')
    AND REGISTRADO IN ('S', 'N') AND REFRESCAR IN ('S', 'N') AND RECALCULAR IN ('S', 'N'))
);

/* Products sold (what a TicketBAI invoice details). */
CREATE TABLE SII_FAC_VTA_LIN (
  TIPO_REG       VARCHAR(3) NOT NULL,
  NRO_FACTURA    VARCHAR(60) NOT NULL,
  NRO_LINEA      INTEGER NOT NULL,
  COD_PRODUCTO   VARCHAR(30),
  DESCRIPCION    VARCHAR(250) NOT NULL,
  CANTIDAD       NUMERIC(15, 2) DEFAULT 1 NOT NULL,
  PRECIO_VENTA   NUMERIC(18, 8) DEFAULT 0 NOT NULL,
  IMPORTE_DTO    NUMERIC(15, 2),
  IMPORTE        NUMERIC(15, 2) DEFAULT 0 NOT NULL,
  NRO_ALBARAN    VARCHAR(30),
  NRO_LIN_ALB    INTEGER,
  TRG_OFF        NOS_SINO NOT NULL,
  TRG_OFF_PUESTO VARCHAR(60),
  CONSTRAINT PK_SII_FAC_VTA_LIN PRIMARY KEY (TIPO_REG, NRO_FACTURA, NRO_LINEA),
  CONSTRAINT FK_SII_FAC_VTA_LIN FOREIGN KEY (TIPO_REG, NRO_FACTURA)
    REFERENCES SII_FAC_VTA (TIPO_REG, NRO_FACTURA) ON UPDATE CASCADE ON DELETE CASCADE
);

/* Tax breakdown, one line per kind of operation and rate:
   - subject and not exempt: NOEX_TIPO ('S1', 'S2' reverse charge) with its rate, output tax and
     equivalence surcharge;
   - subject and exempt: EXENTA_CAUSA ('E1' to 'E8') and the base;
   - not subject: NOSUJ_CAUSA ('N1' articles 7 and 14 and others, 'N2' place-of-supply rules)
     and NOSUJ_IMPORTE, without base.
   TIPO_DESGLOSE says where the SII breakdown puts it: 'F' the invoice's own breakdown, 'E'
   deliveries of goods or 'S' services (an invoice to a foreign counterpart splits by
   operation). CLAVE_REGIMEN is the line's special-regime key; empty, the header's first key. */
CREATE TABLE SII_FAC_VTA_DGL (
  TIPO_REG                     VARCHAR(3) NOT NULL,
  NRO_FACTURA                  VARCHAR(60) NOT NULL,
  NRO_LINEA                    INTEGER NOT NULL,
  TIPO_DESGLOSE                CHAR(1) DEFAULT 'F' NOT NULL,
  IMPUESTO                     VARCHAR(2) DEFAULT '01' NOT NULL,
  CLAVE_REGIMEN                VARCHAR(2),
  BASE_IMPONIBLE               NUMERIC(15, 2),
  EXENTA_CAUSA                 VARCHAR(2),
  NOEX_TIPO                    VARCHAR(2),
  NOEX_TIPO_IMPOSITIVO         NUMERIC(5, 2),
  NOEX_CUOTA_REPERCUTIDA       NUMERIC(15, 2),
  NOEX_TIPO_RECARGO_EQUIV      NUMERIC(5, 2),
  NOEX_CUOTA_RECARGO_EQUIV     NUMERIC(15, 2),
  NOEX_OP_EN_REC_EQUIV_O_SIMPL NOS_SINO NOT NULL,
  NOSUJ_CAUSA                  VARCHAR(2),
  NOSUJ_IMPORTE                NUMERIC(15, 2),
  TRG_OFF                      NOS_SINO NOT NULL,
  TRG_OFF_PUESTO               VARCHAR(60),
  CONSTRAINT PK_SII_FAC_VTA_DGL PRIMARY KEY (TIPO_REG, NRO_FACTURA, NRO_LINEA),
  CONSTRAINT FK_SII_FAC_VTA_DGL FOREIGN KEY (TIPO_REG, NRO_FACTURA)
    REFERENCES SII_FAC_VTA (TIPO_REG, NRO_FACTURA) ON UPDATE CASCADE ON DELETE CASCADE,
  CONSTRAINT CK_SII_FAC_VTA_DGL_TIPO CHECK (TIPO_DESGLOSE IN ('F', 'E', 'S')
    AND NOEX_OP_EN_REC_EQUIV_O_SIMPL IN ('S', 'N'))
);

/* Properties an invoice is about (leases): situation and cadastral reference. */
CREATE TABLE SII_FAC_VTA_INMUEBLE (
  TIPO_REG             VARCHAR(3) NOT NULL,
  NRO_FACTURA          VARCHAR(60) NOT NULL,
  NRO_LINEA            INTEGER NOT NULL,
  SITUACION_INMUEBLE   CHAR(1) DEFAULT '1' NOT NULL,
  REFERENCIA_CATASTRAL VARCHAR(25),
  TRG_OFF              NOS_SINO NOT NULL,
  CONSTRAINT PK_SII_FAC_VTA_INMUEBLE PRIMARY KEY (TIPO_REG, NRO_FACTURA, NRO_LINEA),
  CONSTRAINT FK_SII_FAC_VTA_INMUEBLE FOREIGN KEY (TIPO_REG, NRO_FACTURA)
    REFERENCES SII_FAC_VTA (TIPO_REG, NRO_FACTURA) ON UPDATE CASCADE ON DELETE CASCADE
);

CREATE TABLE SII_TBAI_CONTADOR (
  COD_ENTORNO VARCHAR(20) NOT NULL,
  ULT_NRO     INTEGER DEFAULT 0 NOT NULL,
  CONSTRAINT PK_SII_TBAI_CONTADOR PRIMARY KEY (COD_ENTORNO),
  CONSTRAINT FK_SII_TBAI_CONTADOR FOREIGN KEY (COD_ENTORNO) REFERENCES SII_ENTORNO (CODIGO)
    ON UPDATE CASCADE ON DELETE CASCADE
);

CREATE TABLE SII_TBAI_NROS (
  COD_ENTORNO       VARCHAR(20) NOT NULL,
  TBAI_NRO          INTEGER NOT NULL,
  TIPO              CHAR(1) NOT NULL,
  TIPO_REG          VARCHAR(3) NOT NULL,
  NRO_FACTURA       VARCHAR(60) NOT NULL,
  NIF_EMISOR        VARCHAR(20) NOT NULL,
  NOMBRE_EMISOR     VARCHAR(120),
  SERIE_FACTURA     VARCHAR(20),
  FECHA_EXPEDICION  DATE NOT NULL,
  FECHA_TXT         VARCHAR(10) NOT NULL,
  TIPO_FACTURA      VARCHAR(2),
  CUOTA_TOTAL_TXT   VARCHAR(20),
  IMPORTE_TOTAL_TXT VARCHAR(20),
  FECHA_HORA_HUSO   VARCHAR(30) NOT NULL,
  ANT_NRO           INTEGER,
  ANT_NIF           VARCHAR(20),
  ANT_NRO_FACTURA   VARCHAR(60),
  ANT_SERIE_FACTURA VARCHAR(20),
  ANT_FECHA_TXT     VARCHAR(10),
  ANT_HUELLA        VARCHAR(64),
  ANT_FIRMA         VARCHAR(100),
  HUELLA_CADENA     VARCHAR(2000),
  XML               BLOB SUB_TYPE TEXT,
  FIRMA_VALOR       VARCHAR(2000),
  TBAI_ID           VARCHAR(100),
  TBAI_QR           VARCHAR(1000),
  TBAI_QR_IMG       BLOB SUB_TYPE BINARY,
  ID_ENVIO          INTEGER,
  FECHA_CREADO      TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
  EN_DUDA           CHAR(1) DEFAULT 'N' NOT NULL,
  CONSTRAINT PK_SII_TBAI_NROS PRIMARY KEY (COD_ENTORNO, TBAI_NRO),
  CONSTRAINT FK_SII_TBAI_NROS_ENTORNO FOREIGN KEY (COD_ENTORNO) REFERENCES SII_ENTORNO (CODIGO)
    ON UPDATE CASCADE,
  CONSTRAINT CK_SII_TBAI_NROS_TIPO CHECK (TIPO IN ('A', 'N'))
);

CREATE INDEX IX_SII_TBAI_NROS_FACTURA ON SII_TBAI_NROS (TIPO_REG, NRO_FACTURA);
/* The previous record of a chain (the highest number below a given one) is read by walking this
   index from the top: without it every numbering sorts the whole chain of its environment. */
CREATE DESCENDING INDEX IX_SII_TBAI_NROS_ANTERIOR ON SII_TBAI_NROS (COD_ENTORNO, TBAI_NRO);

/* Every environment has its counter row from the start. */
INSERT INTO SII_TBAI_CONTADOR (COD_ENTORNO, ULT_NRO) SELECT CODIGO, 0 FROM SII_ENTORNO;

COMMIT;

SET TERM ^ ;

CREATE OR ALTER TRIGGER SII_ENTORNO_CONTADOR FOR SII_ENTORNO AFTER INSERT POSITION 0
AS
BEGIN
  INSERT INTO SII_TBAI_CONTADOR (COD_ENTORNO, ULT_NRO) VALUES (NEW.CODIGO, 0);
END^

/* A date as the records write it: dd-mm-yyyy. */
CREATE OR ALTER FUNCTION SII_FECHA_TXT (FECHA DATE) RETURNS VARCHAR(10)
AS
BEGIN
  IF (FECHA IS NULL) THEN
    RETURN NULL;
  RETURN LPAD(EXTRACT(DAY FROM FECHA), 2, '0') || '-' || LPAD(EXTRACT(MONTH FROM FECHA), 2, '0')
    || '-' || LPAD(EXTRACT(YEAR FROM FECHA), 4, '0');
END^

/* The generation time of a record (see the head of this file). */
CREATE OR ALTER FUNCTION SII_FECHA_HORA_HUSO RETURNS VARCHAR(30)
AS
  DECLARE VARIABLE T TIMESTAMP;
  DECLARE VARIABLE R VARCHAR(30);
BEGIN
  R = TRIM(RDB$GET_CONTEXT('USER_TRANSACTION', 'FECHA_HORA_HUSO'));
  IF (R IS NOT NULL AND R <> '') THEN
    RETURN R;
  T = LOCALTIMESTAMP;
  RETURN EXTRACT(YEAR FROM T) || '-' || LPAD(EXTRACT(MONTH FROM T), 2, '0') || '-' ||
    LPAD(EXTRACT(DAY FROM T), 2, '0') || 'T' || LPAD(EXTRACT(HOUR FROM T), 2, '0') || ':' ||
    LPAD(EXTRACT(MINUTE FROM T), 2, '0') || ':' ||
    LPAD(CAST(FLOOR(EXTRACT(SECOND FROM T)) AS INTEGER), 2, '0') ||
    COALESCE(NULLIF(TRIM(RDB$GET_CONTEXT('USER_SESSION', 'HUSO_HORARIO')), ''), '+00:00');
END^

/* Takes the next number of the environment's chain. The update locks the counter row until the
   transaction ends: a second numbering of the same environment waits for it (or, in a no-wait
   transaction, fails with a lock conflict and may be repeated). */
CREATE OR ALTER PROCEDURE SII_TBAI_SIGUIENTE (COD_ENTORNO VARCHAR(20))
RETURNS (S_TBAI_NRO INTEGER)
AS
BEGIN
  S_TBAI_NRO = NULL;
  UPDATE SII_TBAI_CONTADOR SET ULT_NRO = ULT_NRO + 1 WHERE COD_ENTORNO = :COD_ENTORNO
  RETURNING ULT_NRO INTO :S_TBAI_NRO;
  IF (S_TBAI_NRO IS NULL) THEN
    EXCEPTION SII_ERROR 'No existe el contador de registros encadenados del entorno ' ||
      COALESCE(:COD_ENTORNO, '(nulo)');
END^

/* Creates the chained record NRO of an environment for an invoice (TIPO 'A' registration, 'N'
   annulment) with the values of the previous record and, in a Verifactu environment, returns
   the chain text. */
CREATE OR ALTER PROCEDURE SII_TBAI_CREAR_REGISTRO (
  COD_ENTORNO VARCHAR(20),
  TBAI_NRO    INTEGER,
  TIPO        CHAR(1),
  TIPO_REG    VARCHAR(3),
  NRO_FACTURA VARCHAR(60),
  ID_ENVIO    INTEGER)
RETURNS (S_HUELLA_CADENA VARCHAR(2000))
AS
  DECLARE VARIABLE NIF VARCHAR(20);
  DECLARE VARIABLE NOMBRE VARCHAR(120);
  DECLARE VARIABLE SERIE VARCHAR(20);
  DECLARE VARIABLE FECHA DATE;
  DECLARE VARIABLE TIPO_FACTURA VARCHAR(2);
  DECLARE VARIABLE CUOTA VARCHAR(20);
  DECLARE VARIABLE IMPORTE VARCHAR(20);
  DECLARE VARIABLE FHH VARCHAR(30);
  DECLARE VARIABLE ANT_NRO INTEGER;
  DECLARE VARIABLE ANT_NIF VARCHAR(20);
  DECLARE VARIABLE ANT_NRO_FACTURA VARCHAR(60);
  DECLARE VARIABLE ANT_SERIE VARCHAR(20);
  DECLARE VARIABLE ANT_FECHA VARCHAR(10);
  DECLARE VARIABLE ANT_HUELLA VARCHAR(64);
  DECLARE VARIABLE ANT_FIRMA VARCHAR(2000);
  DECLARE VARIABLE VERIFACTU CHAR(1);
BEGIN
  S_HUELLA_CADENA = NULL;
  NIF = NULL;
  /* An environment without holder NIF gives an empty one: the client refuses to build the
     record's QR address without it, and the numbering is rolled back with the rest. */
  SELECT COALESCE(TRIM(TITULAR_NIF), ''), TRIM(TITULAR_RAZON_SOCIAL),
         IIF(CODIGO STARTING WITH 'VERIFACTU', 'S', 'N')
  FROM SII_ENTORNO WHERE CODIGO = :COD_ENTORNO
  INTO :NIF, :NOMBRE, :VERIFACTU;
  IF (NIF IS NULL) THEN
    EXCEPTION SII_ERROR 'No existe el entorno ' || COALESCE(:COD_ENTORNO, '');
  SELECT NULLIF(TRIM(SERIE_FACTURA), ''), FECHA_EXPEDICION, TRIM(TIPO_FACT),
         CAST(CUOTA_TOTAL AS VARCHAR(20)), CAST(IMPORTE_TOTAL AS VARCHAR(20))
  FROM SII_FAC_VTA WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA
  INTO :SERIE, :FECHA, :TIPO_FACTURA, :CUOTA, :IMPORTE;
  FHH = SII_FECHA_HORA_HUSO();

  /* The record before: in Verifactu the previous record of the chain, whatever its kind; in
     TicketBAI the previous invoice record. TicketBAI chains on the first 100 characters of the
     previous signature value without white space: the stored value is wrapped in lines. */
  ANT_NRO = NULL;
  IF (VERIFACTU = 'S') THEN
    SELECT FIRST 1 TBAI_NRO, NIF_EMISOR, NRO_FACTURA, SERIE_FACTURA, FECHA_TXT, TBAI_ID,
           FIRMA_VALOR
    FROM SII_TBAI_NROS WHERE COD_ENTORNO = :COD_ENTORNO AND TBAI_NRO < :TBAI_NRO
    ORDER BY TBAI_NRO DESC
    INTO :ANT_NRO, :ANT_NIF, :ANT_NRO_FACTURA, :ANT_SERIE, :ANT_FECHA, :ANT_HUELLA, :ANT_FIRMA;
  ELSE
    SELECT FIRST 1 TBAI_NRO, NIF_EMISOR, NRO_FACTURA, SERIE_FACTURA, FECHA_TXT, TBAI_ID,
           FIRMA_VALOR
    FROM SII_TBAI_NROS WHERE COD_ENTORNO = :COD_ENTORNO AND TBAI_NRO < :TBAI_NRO AND TIPO = 'A'
    ORDER BY TBAI_NRO DESC
    INTO :ANT_NRO, :ANT_NIF, :ANT_NRO_FACTURA, :ANT_SERIE, :ANT_FECHA, :ANT_HUELLA, :ANT_FIRMA;
  IF (ANT_NRO IS NOT NULL AND VERIFACTU = 'S' AND COALESCE(ANT_HUELLA, '') = '') THEN
    EXCEPTION SII_ERROR 'El registro anterior ' || ANT_NRO || ' del entorno ' || COD_ENTORNO ||
      ' no tiene huella';
  IF (ANT_NRO IS NOT NULL AND VERIFACTU = 'N' AND COALESCE(ANT_FIRMA, '') = '') THEN
    EXCEPTION SII_ERROR 'El registro anterior ' || ANT_NRO || ' del entorno ' || COD_ENTORNO ||
      ' no tiene firma';

  IF (VERIFACTU = 'S') THEN
  BEGIN
    IF (TIPO = 'A') THEN
      S_HUELLA_CADENA = 'IDEmisorFactura=' || NIF || '&NumSerieFactura=' || TRIM(NRO_FACTURA) ||
        '&FechaExpedicionFactura=' || SII_FECHA_TXT(FECHA) || '&TipoFactura=' || TIPO_FACTURA ||
        '&CuotaTotal=' || CUOTA || '&ImporteTotal=' || IMPORTE || '&Huella=' ||
        COALESCE(ANT_HUELLA, '') || '&FechaHoraHusoGenRegistro=' || FHH;
    ELSE
      S_HUELLA_CADENA = 'IDEmisorFacturaAnulada=' || NIF || '&NumSerieFacturaAnulada=' ||
        TRIM(NRO_FACTURA) || '&FechaExpedicionFacturaAnulada=' || SII_FECHA_TXT(FECHA) ||
        '&Huella=' || COALESCE(ANT_HUELLA, '') || '&FechaHoraHusoGenRegistro=' || FHH;
  END

  INSERT INTO SII_TBAI_NROS (COD_ENTORNO, TBAI_NRO, TIPO, TIPO_REG, NRO_FACTURA, NIF_EMISOR,
    NOMBRE_EMISOR, SERIE_FACTURA, FECHA_EXPEDICION, FECHA_TXT, TIPO_FACTURA, CUOTA_TOTAL_TXT,
    IMPORTE_TOTAL_TXT, FECHA_HORA_HUSO, ANT_NRO, ANT_NIF, ANT_NRO_FACTURA, ANT_SERIE_FACTURA,
    ANT_FECHA_TXT, ANT_HUELLA, ANT_FIRMA, HUELLA_CADENA, ID_ENVIO)
  VALUES (:COD_ENTORNO, :TBAI_NRO, :TIPO, :TIPO_REG, TRIM(:NRO_FACTURA), :NIF, :NOMBRE, :SERIE,
    :FECHA, SII_FECHA_TXT(:FECHA), :TIPO_FACTURA, :CUOTA, :IMPORTE, :FHH, :ANT_NRO, :ANT_NIF,
    :ANT_NRO_FACTURA, :ANT_SERIE, :ANT_FECHA, :ANT_HUELLA,
    LEFT(REPLACE(REPLACE(REPLACE(REPLACE(:ANT_FIRMA, ASCII_CHAR(13), ''), ASCII_CHAR(10), ''),
      ASCII_CHAR(9), ''), ' ', ''), 100),
    :S_HUELLA_CADENA, :ID_ENVIO);
END^

/* Confirms an issued invoice in two calls.
   First call (only the key): numbers the invoice's registration record in its environment's
   chain and returns S_TBAI_NRO and, in a Verifactu environment, the chain text. An invoice
   that needs no chained record (TBAI_OBLIGATORIO = 'N') is only marked confirmed and S_TBAI_NRO
   is NULL. An invoice without environment is refused: it would be confirmed with no record
   and never sent.
   Second call (with the record): stores the record XML, its signature value, the identifier,
   the QR address and, when given, the QR image in the record numbered by the first call. */
CREATE OR ALTER PROCEDURE SII_FAC_VTA_CONF (
  TIPO_REG    VARCHAR(3),
  NRO_FACTURA VARCHAR(60),
  XML         BLOB SUB_TYPE TEXT = NULL,
  FIRMA_VALOR VARCHAR(2000) = NULL,
  TBAI_ID     VARCHAR(100) = NULL,
  TBAI_QR     VARCHAR(1000) = NULL,
  RESERVA1    VARCHAR(100) = NULL,
  RESERVA2    VARCHAR(100) = NULL,
  RESERVA3    VARCHAR(100) = NULL,
  ID_ENVIO    INTEGER = NULL,
  TBAI_QR_IMG BLOB SUB_TYPE BINARY = NULL)
RETURNS (
  S_TBAI_NRO      INTEGER,
  S_TBAI_ID       VARCHAR(100),
  S_HUELLA_CADENA VARCHAR(2000))
AS
  DECLARE VARIABLE ENTORNO VARCHAR(20);
  DECLARE VARIABLE CONFIRMADO CHAR(1);
  DECLARE VARIABLE TBAI CHAR(1);
  DECLARE VARIABLE NRO INTEGER;
  DECLARE VARIABLE EXISTE CHAR(1);
BEGIN
  S_TBAI_NRO = NULL;
  S_TBAI_ID = NULL;
  S_HUELLA_CADENA = NULL;
  EXISTE = 'N';
  SELECT 'S', COD_ENTORNO, CONFIRMADO, TBAI_OBLIGATORIO, TBAI_NRO FROM SII_FAC_VTA
  WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA
  INTO :EXISTE, :ENTORNO, :CONFIRMADO, :TBAI, :NRO;
  IF (EXISTE = 'N') THEN
    EXCEPTION SII_ERROR 'No existe la factura ' || COALESCE(:NRO_FACTURA, '') || ' de tipo ' ||
      COALESCE(:TIPO_REG, '');

  IF (XML IS NULL AND FIRMA_VALOR IS NULL AND TBAI_ID IS NULL AND TBAI_QR IS NULL) THEN
  BEGIN
    IF (CONFIRMADO = 'S') THEN
      EXCEPTION SII_ERROR 'La factura ' || NRO_FACTURA || ' ya está confirmada.';
    IF (ENTORNO IS NULL) THEN
      EXCEPTION SII_ERROR 'La factura ' || NRO_FACTURA || ' no tiene entorno: no se puede ' ||
        'confirmar sin su registro encadenado. Indique el entorno de la factura.';
    IF (TBAI = 'N') THEN
    BEGIN
      UPDATE SII_FAC_VTA SET CONFIRMADO = 'S', ID_ENVIO = COALESCE(:ID_ENVIO, ID_ENVIO)
      WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA;
      SUSPEND;
      EXIT;
    END
    IF (NRO IS NOT NULL) THEN
      EXCEPTION SII_ERROR 'La factura ' || NRO_FACTURA || ' ya tiene el registro encadenado ' ||
        NRO || '.';
    EXECUTE PROCEDURE SII_TBAI_SIGUIENTE :ENTORNO RETURNING_VALUES :S_TBAI_NRO;
    /* The invoice row is written before the record is made: a second confirmation of the same
       invoice now waits for (or conflicts with) this one instead of numbering it again. */
    UPDATE SII_FAC_VTA SET CONFIRMADO = 'S', TBAI_NRO = :S_TBAI_NRO,
      ID_ENVIO = COALESCE(:ID_ENVIO, ID_ENVIO)
    WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA;
    EXECUTE PROCEDURE SII_TBAI_CREAR_REGISTRO :ENTORNO, :S_TBAI_NRO, 'A', :TIPO_REG,
      :NRO_FACTURA, :ID_ENVIO
      RETURNING_VALUES :S_HUELLA_CADENA;
    SUSPEND;
    EXIT;
  END

  IF (NRO IS NULL) THEN
    EXCEPTION SII_ERROR 'La factura ' || NRO_FACTURA || ' no tiene registro encadenado.';
  UPDATE SII_TBAI_NROS
  SET XML = :XML, FIRMA_VALOR = NULLIF(:FIRMA_VALOR, ''),
      TBAI_ID = COALESCE(NULLIF(:TBAI_ID, ''), TBAI_ID), TBAI_QR = :TBAI_QR,
      TBAI_QR_IMG = COALESCE(:TBAI_QR_IMG, TBAI_QR_IMG), ID_ENVIO = COALESCE(:ID_ENVIO, ID_ENVIO)
  WHERE COD_ENTORNO = :ENTORNO AND TBAI_NRO = :NRO
  RETURNING TBAI_NRO, TBAI_ID INTO :S_TBAI_NRO, :S_TBAI_ID;
  UPDATE SII_FAC_VTA SET TBAI = :XML
  WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA;
  SUSPEND;
END^

/* Annuls an issued invoice, in two calls like SII_FAC_VTA_CONF.
   First call (no XML, signature or identifier): with DESANULAR = 'S' the annulment is undone
   (only while it has no chained record); otherwise the invoice is marked annulled and, when
   its registration record exists, the annulment record is numbered in the same chain
   (S_TBAI_NRO, and in Verifactu the chain text). CARGAR and ABONO are accepted for the
   caller's sake and change nothing here: credit invoices are made by the invoicing program.
   Second call: stores the annulment XML, signature value and identifier. */
CREATE OR ALTER PROCEDURE SII_FAC_VTA_ANULAR (
  TIPO_REG    VARCHAR(3),
  NRO_FACTURA VARCHAR(60),
  XML         BLOB SUB_TYPE TEXT = NULL,
  FIRMA_VALOR VARCHAR(2000) = NULL,
  TBAI_ID     VARCHAR(100) = NULL,
  CARGAR      CHAR(1) = 'N',
  DESANULAR   CHAR(1) = 'N',
  ID_ENVIO    INTEGER = NULL,
  ABONO       CHAR(1) = 'N')
RETURNS (
  S_MENSAJE         VARCHAR(250),
  S_NRO_FACTURA     VARCHAR(60),
  S_TBAI_NRO        INTEGER,
  S_TBAI_ID         VARCHAR(100),
  S_HUELLA_CADENA   VARCHAR(2000))
AS
  DECLARE VARIABLE ENTORNO VARCHAR(20);
  DECLARE VARIABLE ANULADO CHAR(1);
  DECLARE VARIABLE NRO INTEGER;
  DECLARE VARIABLE NRO_AN INTEGER;
  DECLARE VARIABLE EXISTE CHAR(1);
BEGIN
  S_MENSAJE = NULL;
  S_NRO_FACTURA = NULL;
  S_TBAI_NRO = NULL;
  S_TBAI_ID = NULL;
  S_HUELLA_CADENA = NULL;
  EXISTE = 'N';
  SELECT 'S', COD_ENTORNO, ANULADO, TBAI_NRO, TBAI_ANULACION_NRO FROM SII_FAC_VTA
  WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA
  INTO :EXISTE, :ENTORNO, :ANULADO, :NRO, :NRO_AN;
  IF (EXISTE = 'N') THEN
    EXCEPTION SII_ERROR 'No existe la factura ' || COALESCE(:NRO_FACTURA, '') || ' de tipo ' ||
      COALESCE(:TIPO_REG, '');

  IF (XML IS NULL AND FIRMA_VALOR IS NULL AND TBAI_ID IS NULL) THEN
  BEGIN
    IF (DESANULAR = 'S') THEN
    BEGIN
      IF (ANULADO <> 'S') THEN
        EXCEPTION SII_ERROR 'La factura no está anulada.';
      IF (NRO_AN IS NOT NULL) THEN
        EXCEPTION SII_ERROR 'La anulación de la factura ' || NRO_FACTURA ||
          ' ya tiene el registro encadenado ' || NRO_AN || '.';
      UPDATE SII_FAC_VTA SET ANULADO = 'N'
      WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA;
      S_MENSAJE = 'Anulación deshecha';
      SUSPEND;
      EXIT;
    END
    IF (ANULADO = 'S') THEN
      EXCEPTION SII_ERROR 'La factura ya se ha anulado.';
    IF (NRO IS NULL) THEN
    BEGIN
      UPDATE SII_FAC_VTA SET ANULADO = 'S'
      WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA;
      S_MENSAJE = 'Factura anulada';
      SUSPEND;
      EXIT;
    END
    EXECUTE PROCEDURE SII_TBAI_SIGUIENTE :ENTORNO RETURNING_VALUES :S_TBAI_NRO;
    UPDATE SII_FAC_VTA SET ANULADO = 'S', TBAI_ANULACION_NRO = :S_TBAI_NRO
    WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA;
    EXECUTE PROCEDURE SII_TBAI_CREAR_REGISTRO :ENTORNO, :S_TBAI_NRO, 'N', :TIPO_REG,
      :NRO_FACTURA, :ID_ENVIO
      RETURNING_VALUES :S_HUELLA_CADENA;
    S_MENSAJE = 'Factura anulada';
    SUSPEND;
    EXIT;
  END

  IF (NRO_AN IS NULL) THEN
    EXCEPTION SII_ERROR 'La factura ' || NRO_FACTURA || ' no tiene registro de anulación.';
  UPDATE SII_TBAI_NROS
  SET XML = :XML, FIRMA_VALOR = NULLIF(:FIRMA_VALOR, ''),
      TBAI_ID = COALESCE(NULLIF(:TBAI_ID, ''), TBAI_ID), ID_ENVIO = COALESCE(:ID_ENVIO, ID_ENVIO)
  WHERE COD_ENTORNO = :ENTORNO AND TBAI_NRO = :NRO_AN
  RETURNING TBAI_NRO, TBAI_ID INTO :S_TBAI_NRO, :S_TBAI_ID;
  UPDATE SII_FAC_VTA SET TBAI_ANULACION = :XML,
    TBAI_ANULACION_VAL_FIRMA = NULLIF(:FIRMA_VALOR, '')
  WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA;
  S_MENSAJE = 'Factura anulada';
  SUSPEND;
END^

/* Unconfirms an invoice that has no chained record (a chained record cannot be taken back:
   the invoice is annulled instead, or its unsent last record removed with SII_FAC_VTA_DESTBAI). */
CREATE OR ALTER PROCEDURE SII_FAC_VTA_DESCONF (
  TIPO_REG    VARCHAR(3),
  NRO_FACTURA VARCHAR(60))
AS
  DECLARE VARIABLE NRO INTEGER;
  DECLARE VARIABLE CONFIRMADO CHAR(1);
  DECLARE VARIABLE EXISTE CHAR(1);
BEGIN
  EXISTE = 'N';
  SELECT 'S', CONFIRMADO, TBAI_NRO FROM SII_FAC_VTA
  WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA
  INTO :EXISTE, :CONFIRMADO, :NRO;
  IF (EXISTE = 'N') THEN
    EXCEPTION SII_ERROR 'No existe la factura ' || COALESCE(:NRO_FACTURA, '') || ' de tipo ' ||
      COALESCE(:TIPO_REG, '');
  IF (CONFIRMADO <> 'S') THEN
    EXCEPTION SII_ERROR 'La factura ' || NRO_FACTURA || ' no está confirmada.';
  IF (NRO IS NOT NULL) THEN
    EXCEPTION SII_ERROR 'La factura ' || NRO_FACTURA || ' tiene el registro encadenado ' || NRO ||
      ': no se puede desconfirmar.';
  UPDATE SII_FAC_VTA SET CONFIRMADO = 'N'
  WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA;
END^

/* Makes an invoice one without TicketBAI (TBAI_OBLIGATORIO 'N'), so that it can be changed
   and goes to the tax service as an invoice that is not chained, and leaves it unconfirmed. Its
   registration record, when it has one, is removed and its number given back, but only while it
   is the last record of its chain and has not been sent: a record the service holds or that a
   later record chains to cannot be taken back. */
CREATE OR ALTER PROCEDURE SII_FAC_VTA_DESTBAI (
  TIPO_REG    VARCHAR(3),
  NRO_FACTURA VARCHAR(60))
AS
  DECLARE VARIABLE ENTORNO VARCHAR(20);
  DECLARE VARIABLE NRO INTEGER;
  DECLARE VARIABLE ULT INTEGER;
  DECLARE VARIABLE ENVIADO CHAR(1);
  DECLARE VARIABLE ANULACION INTEGER;
  DECLARE VARIABLE EXISTE CHAR(1);
BEGIN
  EXISTE = 'N';
  SELECT 'S', COD_ENTORNO, TBAI_NRO, ENVIADO, TBAI_ANULACION_NRO FROM SII_FAC_VTA
  WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA
  INTO :EXISTE, :ENTORNO, :NRO, :ENVIADO, :ANULACION;
  IF (EXISTE = 'N') THEN
    EXCEPTION SII_ERROR 'No existe la factura ' || COALESCE(:NRO_FACTURA, '') || ' de tipo ' ||
      COALESCE(:TIPO_REG, '');
  IF (NRO IS NOT NULL) THEN
  BEGIN
    IF (ENVIADO = 'S' OR ANULACION IS NOT NULL) THEN
      EXCEPTION SII_ERROR 'El registro encadenado de la factura ' || NRO_FACTURA ||
        ' ya se ha enviado o anulado.';
    IF (EXISTS(SELECT 1 FROM SII_TBAI_NROS WHERE COD_ENTORNO = :ENTORNO AND TBAI_NRO = :NRO
      AND EN_DUDA = 'S')) THEN
      EXCEPTION SII_ERROR 'El registro encadenado ' || NRO || ' de la factura ' || NRO_FACTURA ||
        ' está en duda: se empezó a enviar y no hay respuesta. Envíelo antes de cambiarlo.';
    /* Locks the counter: nobody numbers while the last record goes. */
    UPDATE SII_TBAI_CONTADOR SET ULT_NRO = ULT_NRO WHERE COD_ENTORNO = :ENTORNO
    RETURNING ULT_NRO INTO :ULT;
    IF (ULT <> NRO) THEN
      EXCEPTION SII_ERROR 'El registro encadenado ' || NRO || ' de la factura ' || NRO_FACTURA ||
        ' no es el último de la cadena.';
    DELETE FROM SII_TBAI_NROS WHERE COD_ENTORNO = :ENTORNO AND TBAI_NRO = :NRO;
    UPDATE SII_TBAI_CONTADOR SET ULT_NRO = ULT_NRO - 1 WHERE COD_ENTORNO = :ENTORNO;
  END
  /* Unconfirmed first: the content of a confirmed chained invoice cannot change. */
  UPDATE SII_FAC_VTA SET CONFIRMADO = 'N', TBAI_NRO = NULL, TBAI = NULL
  WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA;
  UPDATE SII_FAC_VTA SET TBAI_OBLIGATORIO = 'N'
  WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA;
END^

SET TERM ; ^

COMMIT;

/* A confirmed invoice with a chained record (TBAI_NRO) is what that record says: its content
   and its lines cannot change, nor can it be deleted. The state columns the procedures keep
   (confirmation, sending, annulment, review and result marks, the record numbers, the sheet)
   still change, so confirming, sending, annulling and unconfirming through SII_FAC_VTA_DESCONF
   or SII_FAC_VTA_DESTBAI work as before; unconfirmed, the invoice can be changed again. */
SET TERM ^ ;

CREATE OR ALTER TRIGGER SII_FAC_VTA_ENCADENADA FOR SII_FAC_VTA BEFORE UPDATE OR DELETE POSITION 10
AS
BEGIN
  IF (OLD.CONFIRMADO = 'S' AND OLD.TBAI_NRO IS NOT NULL) THEN
  BEGIN
    IF (DELETING) THEN
      EXCEPTION SII_ERROR 'La factura ' || OLD.NRO_FACTURA ||
        ' está confirmada y tiene registro encadenado: no se puede borrar.';
    IF (NEW.TIPO_REG IS DISTINCT FROM OLD.TIPO_REG
        OR NEW.NRO_FACTURA IS DISTINCT FROM OLD.NRO_FACTURA
        OR NEW.COD_ENTORNO IS DISTINCT FROM OLD.COD_ENTORNO
        OR NEW.SERIE_FACTURA IS DISTINCT FROM OLD.SERIE_FACTURA
        OR NEW.NUM_FACTURA IS DISTINCT FROM OLD.NUM_FACTURA
        OR NEW.FECHA_EXPEDICION IS DISTINCT FROM OLD.FECHA_EXPEDICION
        OR NEW.HORA_EXPEDICION IS DISTINCT FROM OLD.HORA_EXPEDICION
        OR NEW.TIPO_FACT IS DISTINCT FROM OLD.TIPO_FACT
        OR NEW.DESC_OPERACION IS DISTINCT FROM OLD.DESC_OPERACION
        OR NEW.CP_NIF IS DISTINCT FROM OLD.CP_NIF
        OR NEW.CP_RAZON_SOCIAL IS DISTINCT FROM OLD.CP_RAZON_SOCIAL
        OR NEW.CUOTA_TOTAL IS DISTINCT FROM OLD.CUOTA_TOTAL
        OR NEW.IMPORTE_TOTAL IS DISTINCT FROM OLD.IMPORTE_TOTAL
        OR NEW.TBAI_OBLIGATORIO IS DISTINCT FROM OLD.TBAI_OBLIGATORIO) THEN
      EXCEPTION SII_ERROR 'La factura ' || OLD.NRO_FACTURA ||
        ' está confirmada y tiene registro encadenado: no se puede modificar.';
  END
END^

/* The lines of such an invoice (products, tax breakdown, properties) are part of its content. */
CREATE OR ALTER PROCEDURE SII_FAC_VTA_COMPROBAR_LINEA (
  TIPO_REG    VARCHAR(3),
  NRO_FACTURA VARCHAR(60))
AS
BEGIN
  IF (EXISTS(SELECT 1 FROM SII_FAC_VTA WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA
             AND CONFIRMADO = 'S' AND TBAI_NRO IS NOT NULL)) THEN
    EXCEPTION SII_ERROR 'La factura ' || NRO_FACTURA ||
      ' está confirmada y tiene registro encadenado: no se pueden modificar sus líneas.';
END^

CREATE OR ALTER TRIGGER SII_FAC_VTA_LIN_ENCADENADA FOR SII_FAC_VTA_LIN
  BEFORE INSERT OR UPDATE OR DELETE POSITION 10
AS
BEGIN
  IF (NOT INSERTING) THEN
    EXECUTE PROCEDURE SII_FAC_VTA_COMPROBAR_LINEA OLD.TIPO_REG, OLD.NRO_FACTURA;
  IF (NOT DELETING) THEN
    EXECUTE PROCEDURE SII_FAC_VTA_COMPROBAR_LINEA NEW.TIPO_REG, NEW.NRO_FACTURA;
END^

CREATE OR ALTER TRIGGER SII_FAC_VTA_DGL_ENCADENADA FOR SII_FAC_VTA_DGL
  BEFORE INSERT OR UPDATE OR DELETE POSITION 10
AS
BEGIN
  IF (NOT INSERTING) THEN
    EXECUTE PROCEDURE SII_FAC_VTA_COMPROBAR_LINEA OLD.TIPO_REG, OLD.NRO_FACTURA;
  IF (NOT DELETING) THEN
    EXECUTE PROCEDURE SII_FAC_VTA_COMPROBAR_LINEA NEW.TIPO_REG, NEW.NRO_FACTURA;
END^

CREATE OR ALTER TRIGGER SII_FAC_VTA_INMUEBLE_ENCADENADA FOR SII_FAC_VTA_INMUEBLE
  BEFORE INSERT OR UPDATE OR DELETE POSITION 10
AS
BEGIN
  IF (NOT INSERTING) THEN
    EXECUTE PROCEDURE SII_FAC_VTA_COMPROBAR_LINEA OLD.TIPO_REG, OLD.NRO_FACTURA;
  IF (NOT DELETING) THEN
    EXECUTE PROCEDURE SII_FAC_VTA_COMPROBAR_LINEA NEW.TIPO_REG, NEW.NRO_FACTURA;
END^

SET TERM ; ^

COMMIT;
