/* Web-service message formats and the template rows of the tax messages, with the sample issued
   invoices that the templates are tried on.

   WS_DATOS_FORMATO holds the templates of the template engine: TIPO names the document kind
   ('XML' or 'JSON') and ESQUEMA is the template text. The operations of a service name their
   send, receive and error formats by CODIGO. */

CREATE TABLE WS_DATOS_FORMATO (
  CODIGO      VARCHAR(40) NOT NULL,
  DESCRIPCION VARCHAR(100),
  TIPO        VARCHAR(10) DEFAULT 'XML' NOT NULL,
  ESQUEMA     BLOB SUB_TYPE TEXT,
  CONSTRAINT PK_WS_DATOS_FORMATO PRIMARY KEY (CODIGO),
  CONSTRAINT CK_WS_DATOS_FORMATO_TIPO CHECK (TIPO IN ('XML', 'JSON'))
);

/* Sample issued invoices of one submission (ID_ENVIO), with their chain data (the rows are in
   920_demo_facturas.sql, once the company exists). HUELLA is the record's Verifactu fingerprint,
   HUELLA_ANTERIOR the previous record's (NULL for the first of the chain): when an insert leaves
   them NULL the trigger WS_EJ_FACTURA_HUELLA takes the previous record (NUM_SERIE_ANTERIOR) and
   computes the fingerprint of the chain text. FECHA_HORA_HUSO_GEN is the generation time with
   its offset (HUSO), as the record and its chain text write it. ESTADO and the error columns are
   written back when a reply is read. */
CREATE TABLE WS_EJ_FACTURA (
  ID                 INTEGER NOT NULL,
  ID_ENVIO           INTEGER NOT NULL,
  COD_EMPRESA        INTEGER NOT NULL,
  SERIE              VARCHAR(20),
  NUMERO             VARCHAR(20) NOT NULL,
  NUM_SERIE          VARCHAR(60) NOT NULL,
  FECHA              DATE NOT NULL,
  HORA               TIME NOT NULL,
  TIPO_FACTURA       VARCHAR(2) DEFAULT 'F1' NOT NULL,
  DESCRIPCION        VARCHAR(500) NOT NULL,
  NIF_DEST           VARCHAR(9),
  NOMBRE_DEST        VARCHAR(120),
  CUOTA_TOTAL        NUMERIC(15, 2) NOT NULL,
  IMPORTE_TOTAL      NUMERIC(15, 2) NOT NULL,
  NUM_SERIE_ANTERIOR VARCHAR(60),
  FECHA_ANTERIOR     DATE,
  HUELLA_ANTERIOR    VARCHAR(64),
  HUELLA             VARCHAR(64) NOT NULL,
  FECHA_HORA_GEN     TIMESTAMP NOT NULL,
  HUSO               VARCHAR(6) DEFAULT '+02:00' NOT NULL,
  FECHA_HORA_HUSO_GEN COMPUTED BY (EXTRACT(YEAR FROM FECHA_HORA_GEN) || '-' ||
    LPAD(EXTRACT(MONTH FROM FECHA_HORA_GEN), 2, '0') || '-' ||
    LPAD(EXTRACT(DAY FROM FECHA_HORA_GEN), 2, '0') || 'T' ||
    LPAD(EXTRACT(HOUR FROM FECHA_HORA_GEN), 2, '0') || ':' ||
    LPAD(EXTRACT(MINUTE FROM FECHA_HORA_GEN), 2, '0') || ':' ||
    LPAD(CAST(FLOOR(EXTRACT(SECOND FROM FECHA_HORA_GEN)) AS INTEGER), 2, '0') || HUSO),
  FIRMA_DIGEST       VARCHAR(100),
  FIRMA_VALOR        VARCHAR(1000),
  ESTADO             VARCHAR(20),
  COD_ERROR          INTEGER,
  DESC_ERROR         VARCHAR(500),
  CONSTRAINT PK_WS_EJ_FACTURA PRIMARY KEY (ID)
);

/* VAT lines of the sample invoices. */
CREATE TABLE WS_EJ_FACTURA_IVA (
  ID_FACTURA    INTEGER NOT NULL,
  LINEA         INTEGER NOT NULL,
  CLAVE_REGIMEN VARCHAR(2) DEFAULT '01' NOT NULL,
  CALIFICACION  VARCHAR(2) DEFAULT 'S1' NOT NULL,
  TIPO          NUMERIC(5, 2) NOT NULL,
  BASE          NUMERIC(15, 2) NOT NULL,
  CUOTA         NUMERIC(15, 2) NOT NULL,
  CONSTRAINT PK_WS_EJ_FACTURA_IVA PRIMARY KEY (ID_FACTURA, LINEA),
  CONSTRAINT FK_WS_EJ_FACTURA_IVA FOREIGN KEY (ID_FACTURA) REFERENCES WS_EJ_FACTURA (ID)
    ON DELETE CASCADE
);

SET TERM ^ ;

/* A date-time as text in the named form. 'ISO8601' gives the clock time as written,
   "yyyy-mm-ddThh:nn:ss" (no zone: the value is local time); any other form gives NULL. */
CREATE OR ALTER PROCEDURE UT_FORMAT_FECHA_HORA (
  FECHA   TIMESTAMP,
  FORMATO VARCHAR(20)
) RETURNS (
  RESULTADO VARCHAR(40)
) AS
BEGIN
  RESULTADO = NULL;
  IF (FECHA IS NOT NULL AND UPPER(FORMATO) = 'ISO8601') THEN
    RESULTADO = EXTRACT(YEAR FROM FECHA) || '-' ||
                LPAD(EXTRACT(MONTH FROM FECHA), 2, '0') || '-' ||
                LPAD(EXTRACT(DAY FROM FECHA), 2, '0') || 'T' ||
                LPAD(EXTRACT(HOUR FROM FECHA), 2, '0') || ':' ||
                LPAD(EXTRACT(MINUTE FROM FECHA), 2, '0') || ':' ||
                LPAD(CAST(FLOOR(EXTRACT(SECOND FROM FECHA)) AS INTEGER), 2, '0');
  SUSPEND;
END^

/* SHA-256 of the UTF-8 bytes of a text, in 64 upper-case hexadecimal digits (32-bit words in
   BIGINT; the message schedule and the round constants in fixed-width decimal texts). */
CREATE OR ALTER FUNCTION UT_SHA256 (TEXTO VARCHAR(8000)) RETURNS VARCHAR(64)
AS
  DECLARE VARIABLE MSG VARCHAR(32000) CHARACTER SET OCTETS;
  DECLARE VARIABLE L BIGINT;
  DECLARE VARIABLE TOTAL BIGINT;
  DECLARE VARIABLE BLK BIGINT;
  DECLARE VARIABLE KS VARCHAR(640);
  DECLARE VARIABLE WS VARCHAR(640);
  DECLARE VARIABLE M BIGINT = 4294967295;
  DECLARE VARIABLE H0 BIGINT = 1779033703;
  DECLARE VARIABLE H1 BIGINT = 3144134277;
  DECLARE VARIABLE H2 BIGINT = 1013904242;
  DECLARE VARIABLE H3 BIGINT = 2773480762;
  DECLARE VARIABLE H4 BIGINT = 1359893119;
  DECLARE VARIABLE H5 BIGINT = 2600822924;
  DECLARE VARIABLE H6 BIGINT = 528734635;
  DECLARE VARIABLE H7 BIGINT = 1541459225;
  DECLARE VARIABLE A BIGINT;
  DECLARE VARIABLE BB BIGINT;
  DECLARE VARIABLE C BIGINT;
  DECLARE VARIABLE D BIGINT;
  DECLARE VARIABLE E BIGINT;
  DECLARE VARIABLE F BIGINT;
  DECLARE VARIABLE G BIGINT;
  DECLARE VARIABLE HH BIGINT;
  DECLARE VARIABLE T INTEGER;
  DECLARE VARIABLE J INTEGER;
  DECLARE VARIABLE I BIGINT;
  DECLARE VARIABLE W BIGINT;
  DECLARE VARIABLE X BIGINT;
  DECLARE VARIABLE Y BIGINT;
  DECLARE VARIABLE S0 BIGINT;
  DECLARE VARIABLE S1 BIGINT;
  DECLARE VARIABLE T1 BIGINT;
  DECLARE VARIABLE T2 BIGINT;
  DECLARE VARIABLE R VARCHAR(64);
  DECLARE FUNCTION ROTR (X BIGINT, N INTEGER) RETURNS BIGINT
  AS
  BEGIN
    RETURN BIN_AND(BIN_OR(BIN_SHR(X, N), BIN_SHL(X, 32 - N)), 4294967295);
  END
  DECLARE FUNCTION HEX8 (X BIGINT) RETURNS VARCHAR(8)
  AS
    DECLARE VARIABLE S VARCHAR(8) = '';
    DECLARE VARIABLE K INTEGER = 0;
  BEGIN
    WHILE (K < 8) DO
    BEGIN
      S = SUBSTRING('0123456789ABCDEF' FROM BIN_AND(X, 15) + 1 FOR 1) || S;
      X = BIN_SHR(X, 4);
      K = K + 1;
    END
    RETURN S;
  END
BEGIN
  IF (TEXTO IS NULL) THEN
    RETURN NULL;
  KS = '11163524081899447441304932347139210095730961987163150897099324536357482870763221' ||
    '36243810800310598401060722527814268819871925078388216207820626148881033248222580' ||
    '38353904014022224774026434707806048076280770255983124915012215550816921996064986' ||
    '25542208822821834349295299680832103136713336571891358452871101139269930338241895' ||
    '06663072050773529912129475737213961822911695183700198666105121770263502456956037' ||
    '27304859212820302411325973080033457647713516065817360035280440945719090275423344' ||
    '04302277340506948616065906055608839978770958139571132282221815370020631747873779' ||
    '19555622222024104815222773045223618524242428436474275673418732040314793329325298';
  MSG = CAST(TEXTO AS VARCHAR(32000) CHARACTER SET OCTETS);
  L = OCTET_LENGTH(MSG);
  TOTAL = ((L + 9 + 63) / 64) * 64;
  BLK = 0;
  WHILE (BLK < TOTAL) DO
  BEGIN
    WS = '';
    T = 0;
    WHILE (T < 64) DO
    BEGIN
      IF (T < 16) THEN
      BEGIN
        W = 0;
        J = 0;
        WHILE (J < 4) DO
        BEGIN
          I = BLK + T * 4 + J;
          IF (I < L) THEN
            X = ASCII_VAL(SUBSTRING(MSG FROM I + 1 FOR 1));
          ELSE IF (I = L) THEN
            X = 128;
          ELSE IF (I >= TOTAL - 8) THEN
            X = BIN_AND(BIN_SHR(L * 8, (TOTAL - 1 - I) * 8), 255);
          ELSE
            X = 0;
          W = W * 256 + X;
          J = J + 1;
        END
      END
      ELSE
      BEGIN
        X = CAST(SUBSTRING(WS FROM (T - 15) * 10 + 1 FOR 10) AS BIGINT);
        Y = CAST(SUBSTRING(WS FROM (T - 2) * 10 + 1 FOR 10) AS BIGINT);
        S0 = BIN_XOR(BIN_XOR(ROTR(X, 7), ROTR(X, 18)), BIN_SHR(X, 3));
        S1 = BIN_XOR(BIN_XOR(ROTR(Y, 17), ROTR(Y, 19)), BIN_SHR(Y, 10));
        W = BIN_AND(CAST(SUBSTRING(WS FROM (T - 16) * 10 + 1 FOR 10) AS BIGINT) + S0 +
          CAST(SUBSTRING(WS FROM (T - 7) * 10 + 1 FOR 10) AS BIGINT) + S1, M);
      END
      WS = WS || LPAD(W, 10, '0');
      T = T + 1;
    END
    A = H0; BB = H1; C = H2; D = H3; E = H4; F = H5; G = H6; HH = H7;
    T = 0;
    WHILE (T < 64) DO
    BEGIN
      S1 = BIN_XOR(BIN_XOR(ROTR(E, 6), ROTR(E, 11)), ROTR(E, 25));
      T1 = BIN_AND(HH + S1 + BIN_XOR(BIN_AND(E, F), BIN_AND(BIN_XOR(E, M), G)) +
        CAST(SUBSTRING(KS FROM T * 10 + 1 FOR 10) AS BIGINT) +
        CAST(SUBSTRING(WS FROM T * 10 + 1 FOR 10) AS BIGINT), M);
      S0 = BIN_XOR(BIN_XOR(ROTR(A, 2), ROTR(A, 13)), ROTR(A, 22));
      T2 = BIN_AND(S0 + BIN_XOR(BIN_XOR(BIN_AND(A, BB), BIN_AND(A, C)), BIN_AND(BB, C)), M);
      HH = G; G = F; F = E; E = BIN_AND(D + T1, M); D = C; C = BB; BB = A;
      A = BIN_AND(T1 + T2, M);
      T = T + 1;
    END
    H0 = BIN_AND(H0 + A, M); H1 = BIN_AND(H1 + BB, M); H2 = BIN_AND(H2 + C, M);
    H3 = BIN_AND(H3 + D, M); H4 = BIN_AND(H4 + E, M); H5 = BIN_AND(H5 + F, M);
    H6 = BIN_AND(H6 + G, M); H7 = BIN_AND(H7 + HH, M);
    BLK = BLK + 64;
  END
  R = HEX8(H0) || HEX8(H1) || HEX8(H2) || HEX8(H3) || HEX8(H4) || HEX8(H5) || HEX8(H6) ||
    HEX8(H7);
  RETURN R;
END^

/* The chain data of a sample invoice that the insert leaves NULL (see the table). */
CREATE OR ALTER TRIGGER WS_EJ_FACTURA_HUELLA FOR WS_EJ_FACTURA BEFORE INSERT POSITION 0
AS
  DECLARE VARIABLE NIF VARCHAR(20);
BEGIN
  IF (NEW.HUELLA_ANTERIOR IS NULL AND NEW.NUM_SERIE_ANTERIOR IS NOT NULL) THEN
    SELECT FIRST 1 HUELLA, FECHA FROM WS_EJ_FACTURA
    WHERE COD_EMPRESA = NEW.COD_EMPRESA AND NUM_SERIE = NEW.NUM_SERIE_ANTERIOR
    INTO NEW.HUELLA_ANTERIOR, NEW.FECHA_ANTERIOR;
  IF (NEW.HUELLA IS NULL) THEN
  BEGIN
    SELECT CIF_NIF FROM EMPRESA WHERE CODIGO = NEW.COD_EMPRESA INTO :NIF;
    NEW.HUELLA = UT_SHA256('IDEmisorFactura=' || TRIM(NIF) || '&NumSerieFactura=' ||
      TRIM(NEW.NUM_SERIE) || '&FechaExpedicionFactura=' ||
      LPAD(EXTRACT(DAY FROM NEW.FECHA), 2, '0') || '-' ||
      LPAD(EXTRACT(MONTH FROM NEW.FECHA), 2, '0') || '-' || EXTRACT(YEAR FROM NEW.FECHA) ||
      '&TipoFactura=' || TRIM(NEW.TIPO_FACTURA) || '&CuotaTotal=' ||
      CAST(NEW.CUOTA_TOTAL AS VARCHAR(20)) || '&ImporteTotal=' ||
      CAST(NEW.IMPORTE_TOTAL AS VARCHAR(20)) || '&Huella=' || COALESCE(NEW.HUELLA_ANTERIOR, '') ||
      '&FechaHoraHusoGenRegistro=' || EXTRACT(YEAR FROM NEW.FECHA_HORA_GEN) || '-' ||
      LPAD(EXTRACT(MONTH FROM NEW.FECHA_HORA_GEN), 2, '0') || '-' ||
      LPAD(EXTRACT(DAY FROM NEW.FECHA_HORA_GEN), 2, '0') || 'T' ||
      LPAD(EXTRACT(HOUR FROM NEW.FECHA_HORA_GEN), 2, '0') || ':' ||
      LPAD(EXTRACT(MINUTE FROM NEW.FECHA_HORA_GEN), 2, '0') || ':' ||
      LPAD(CAST(FLOOR(EXTRACT(SECOND FROM NEW.FECHA_HORA_GEN)) AS INTEGER), 2, '0') ||
      COALESCE(NEW.HUSO, '+02:00'));
  END
END^

SET TERM ; ^

/* The record templates of the sample invoices, which the demo services of 033 send: their
   values come from the initial row (INI$: COD_EMPRESA and ID_ENVIO or ID_FACTURA).
   Verifactu: a submission of registration records (RegFactuSistemaFacturacion with one
   RegistroAlta per invoice of the submission INI$ID_ENVIO). */
INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('VERIFACTU_ALTA',
'Verifactu: alta de registros de facturación', 'XML',
'<sum:RegFactuSistemaFacturacion xmlns:sum="https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/tike/cont/ws/SuministroLR.xsd" xmlns:sum1="https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/tike/cont/ws/SuministroInformacion.xsd"
  _QEL.SQL="EMP=select NOMBRE, CIF_NIF from EMPRESA where CODIGO = :INI$COD_EMPRESA;
            FAC=select * from WS_EJ_FACTURA where ID_ENVIO = :INI$ID_ENVIO order by ID"
  _QEL.FORMAT="IMP=FF:0.00,DIA=FDT:dd-mm-yyyy">
  <sum:Cabecera>
    <sum1:ObligadoEmision>
      <sum1:NombreRazon>{$EMP$NOMBRE}</sum1:NombreRazon>
      <sum1:NIF>{$EMP$CIF_NIF}</sum1:NIF>
    </sum1:ObligadoEmision>
  </sum:Cabecera>
  <sum:RegistroFactura _QEL.FOR="FAC">
    <sum1:RegistroAlta>
      <sum1:IDVersion>1.0</sum1:IDVersion>
      <sum1:IDFactura>
        <sum1:IDEmisorFactura>{$EMP$CIF_NIF}</sum1:IDEmisorFactura>
        <sum1:NumSerieFactura>{$FAC$NUM_SERIE}</sum1:NumSerieFactura>
        <sum1:FechaExpedicionFactura>{$FAC$FECHA|DIA}</sum1:FechaExpedicionFactura>
      </sum1:IDFactura>
      <sum1:NombreRazonEmisor>{$EMP$NOMBRE|FS:120}</sum1:NombreRazonEmisor>
      <sum1:TipoFactura>{$FAC$TIPO_FACTURA}</sum1:TipoFactura>
      <sum1:DescripcionOperacion>{$FAC$DESCRIPCION|FS:500}</sum1:DescripcionOperacion>
      <sum1:Destinatarios _QEL.IF="FAC$NIF_DEST IS NOT NULL">
        <sum1:IDDestinatario>
          <sum1:NombreRazon>{$FAC$NOMBRE_DEST|FS:120}</sum1:NombreRazon>
          <sum1:NIF>{$FAC$NIF_DEST}</sum1:NIF>
        </sum1:IDDestinatario>
      </sum1:Destinatarios>
      <sum1:Desglose _QEL.SQL="IVA=select * from WS_EJ_FACTURA_IVA where ID_FACTURA = :FAC$ID order by LINEA">
        <sum1:DetalleDesglose _QEL.FOR="IVA">
          <sum1:Impuesto>01</sum1:Impuesto>
          <sum1:ClaveRegimen>{$IVA$CLAVE_REGIMEN}</sum1:ClaveRegimen>
          <sum1:CalificacionOperacion>{$IVA$CALIFICACION}</sum1:CalificacionOperacion>
          <sum1:TipoImpositivo>{$IVA$TIPO|IMP}</sum1:TipoImpositivo>
          <sum1:BaseImponibleOimporteNoSujeto>{$IVA$BASE|IMP}</sum1:BaseImponibleOimporteNoSujeto>
          <sum1:CuotaRepercutida>{$IVA$CUOTA|IMP}</sum1:CuotaRepercutida>
        </sum1:DetalleDesglose>
      </sum1:Desglose>
      <sum1:CuotaTotal>{$FAC$CUOTA_TOTAL|IMP}</sum1:CuotaTotal>
      <sum1:ImporteTotal>{$FAC$IMPORTE_TOTAL|IMP}</sum1:ImporteTotal>
      <sum1:Encadenamiento>
        <sum1:PrimerRegistro _QEL.IF="FAC$HUELLA_ANTERIOR IS NULL">S</sum1:PrimerRegistro>
        <sum1:RegistroAnterior _QEL.ELSE="S">
          <sum1:IDEmisorFactura>{$EMP$CIF_NIF}</sum1:IDEmisorFactura>
          <sum1:NumSerieFactura>{$FAC$NUM_SERIE_ANTERIOR}</sum1:NumSerieFactura>
          <sum1:FechaExpedicionFactura>{$FAC$FECHA_ANTERIOR|DIA}</sum1:FechaExpedicionFactura>
          <sum1:Huella>{$FAC$HUELLA_ANTERIOR}</sum1:Huella>
        </sum1:RegistroAnterior>
      </sum1:Encadenamiento>
      <sum1:SistemaInformatico _QEL.VAR="SIF_NOMBRE=QelvoPendrel,SIF_ID=QP,SIF_VERSION=0.1,SIF_INSTALACION=1">
        <sum1:NombreRazon>{$EMP$NOMBRE|FS:120}</sum1:NombreRazon>
        <sum1:NIF>{$EMP$CIF_NIF}</sum1:NIF>
        <sum1:NombreSistemaInformatico>{$SIF_NOMBRE}</sum1:NombreSistemaInformatico>
        <sum1:IdSistemaInformatico>{$SIF_ID}</sum1:IdSistemaInformatico>
        <sum1:Version>{$SIF_VERSION}</sum1:Version>
        <sum1:NumeroInstalacion>{$SIF_INSTALACION}</sum1:NumeroInstalacion>
        <sum1:TipoUsoPosibleSoloVerifactu>S</sum1:TipoUsoPosibleSoloVerifactu>
        <sum1:TipoUsoPosibleMultiOT>N</sum1:TipoUsoPosibleMultiOT>
        <sum1:IndicadorMultiplesOT>N</sum1:IndicadorMultiplesOT>
      </sum1:SistemaInformatico>
      <sum1:FechaHoraHusoGenRegistro>{$FAC$FECHA_HORA_HUSO_GEN}</sum1:FechaHoraHusoGenRegistro>
      <sum1:TipoHuella>01</sum1:TipoHuella>
      <sum1:Huella>{$FAC$HUELLA}</sum1:Huella>
    </sum1:RegistroAlta>
  </sum:RegistroFactura>
</sum:RegFactuSistemaFacturacion>');

/* TicketBAI: the invoice INI$ID_FACTURA, unsigned: the signer adds the signature as the last
   child of T:TicketBai (SIG_LOCATION=T:TicketBai). */
INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('TBAI_ALTA',
'TicketBAI: factura', 'XML',
'<T:TicketBai xmlns:T="urn:ticketbai:emision"
  _QEL.SQL="EMP=select NOMBRE, CIF_NIF from EMPRESA where CODIGO = :INI$COD_EMPRESA;
            FAC=select * from WS_EJ_FACTURA where ID = :INI$ID_FACTURA"
  _QEL.FORMAT="IMP=FF:0.00,DIA=FDT:dd-mm-yyyy">
  <Cabecera>
    <IDVersionTBAI>1.2</IDVersionTBAI>
  </Cabecera>
  <Sujetos>
    <Emisor>
      <NIF>{$EMP$CIF_NIF}</NIF>
      <ApellidosNombreRazonSocial>{$EMP$NOMBRE|FS:120}</ApellidosNombreRazonSocial>
    </Emisor>
    <Destinatarios _QEL.IF="FAC$NIF_DEST IS NOT NULL">
      <IDDestinatario>
        <NIF>{$FAC$NIF_DEST}</NIF>
        <ApellidosNombreRazonSocial>{$FAC$NOMBRE_DEST|FS:120}</ApellidosNombreRazonSocial>
      </IDDestinatario>
    </Destinatarios>
  </Sujetos>
  <Factura>
    <CabeceraFactura>
      <SerieFactura>{$FAC$SERIE}</SerieFactura>
      <NumFactura>{$FAC$NUMERO}</NumFactura>
      <FechaExpedicionFactura>{$FAC$FECHA|DIA}</FechaExpedicionFactura>
      <HoraExpedicionFactura>{$FAC$HORA|FDT:hh:nn:ss}</HoraExpedicionFactura>
    </CabeceraFactura>
    <DatosFactura>
      <DescripcionFactura>{$FAC$DESCRIPCION|FS:250}</DescripcionFactura>
      <ImporteTotalFactura>{$FAC$IMPORTE_TOTAL|IMP}</ImporteTotalFactura>
      <Claves>
        <IDClave>
          <ClaveRegimenIvaOpTrascendencia>01</ClaveRegimenIvaOpTrascendencia>
        </IDClave>
      </Claves>
    </DatosFactura>
    <TipoDesglose>
      <DesgloseFactura>
        <Sujeta>
          <NoExenta>
            <DetalleNoExenta _QEL.SQL="IVA=select * from WS_EJ_FACTURA_IVA where ID_FACTURA = :FAC$ID order by LINEA">
              <TipoNoExenta>S1</TipoNoExenta>
              <DesgloseIVA>
                <DetalleIVA _QEL.FOR="IVA">
                  <BaseImponible>{$IVA$BASE|IMP}</BaseImponible>
                  <TipoImpositivo>{$IVA$TIPO|IMP}</TipoImpositivo>
                  <CuotaImpuesto>{$IVA$CUOTA|IMP}</CuotaImpuesto>
                </DetalleIVA>
              </DesgloseIVA>
            </DetalleNoExenta>
          </NoExenta>
        </Sujeta>
      </DesgloseFactura>
    </TipoDesglose>
  </Factura>
  <HuellaTBAI>
    <Software>
      <LicenciaTBAI>TBAIPRUEBA</LicenciaTBAI>
      <EntidadDesarrolladora>
        <NIF>{$EMP$CIF_NIF}</NIF>
      </EntidadDesarrolladora>
      <Nombre>QelvoPendrel</Nombre>
      <Version>0.1</Version>
    </Software>
  </HuellaTBAI>
</T:TicketBai>');

/* Verifactu reply: the state of every record goes back into its invoice (found by its series
   number), the error code and text when the record was refused. */
INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('VERIFACTU_RESP',
'Verifactu: respuesta al alta', 'XML',
'<tikR:RespuestaRegFactuSistemaFacturacion xmlns:tikR="urn:respuesta" xmlns:tik="urn:informacion"
  _QEL.SQL="UPD=update WS_EJ_FACTURA set ESTADO = :ESTADO, COD_ERROR = :COD_ERROR, DESC_ERROR = :DESC_ERROR where NUM_SERIE = :NUM_SERIE">
  <tikR:RespuestaLinea _QEL.EJEC="UPD">
    <tikR:IDFactura>
      <tik:NumSerieFactura>{$NUM_SERIE}</tik:NumSerieFactura>
    </tikR:IDFactura>
    <tikR:EstadoRegistro>{$ESTADO}</tikR:EstadoRegistro>
    <tikR:CodigoErrorRegistro>{$COD_ERROR|FI=}</tikR:CodigoErrorRegistro>
    <tikR:DescripcionErrorRegistro>{$DESC_ERROR|FS:500}</tikR:DescripcionErrorRegistro>
  </tikR:RespuestaLinea>
</tikR:RespuestaRegFactuSistemaFacturacion>');

COMMIT;
