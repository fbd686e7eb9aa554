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

/* Sample issued invoices of one submission (ID_ENVIO), with their chain data. HUELLA is the
   record's hash, HUELLA_ANTERIOR the previous record's (NULL for the first of the chain). ESTADO
   and the error columns are written back when a reply is read. */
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

SET TERM ; ^

INSERT INTO WS_EJ_FACTURA (ID, ID_ENVIO, COD_EMPRESA, SERIE, NUMERO, NUM_SERIE, FECHA, HORA,
  TIPO_FACTURA, DESCRIPCION, NIF_DEST, NOMBRE_DEST, CUOTA_TOTAL, IMPORTE_TOTAL,
  NUM_SERIE_ANTERIOR, FECHA_ANTERIOR, HUELLA_ANTERIOR, HUELLA, FECHA_HORA_GEN, FIRMA_DIGEST,
  FIRMA_VALOR)
VALUES (1, 1, 1, 'A', '0001', 'A-0001', '2024-07-01', '10:15:00', 'F1',
  'Venta de material de oficina', 'B11111111', 'Cliente Primero, S.A.', 259.35, 1494.35,
  NULL, NULL, NULL, '3C464DAF61ACB827C65FDA19F352A4E3BDC2C640E9E58C7F6BF4EB6AC3A3D10A',
  '2024-07-01 10:15:30', 'pL2k3cX0ZHqsm+z4l1s7PzCqR1cQH3U6b9V6c8vQ8Aw=',
  'TUVVQ0lBIHBsYWNlaG9sZGVyIHNpZ25hdHVyZSB2YWx1ZQ==');
INSERT INTO WS_EJ_FACTURA (ID, ID_ENVIO, COD_EMPRESA, SERIE, NUMERO, NUM_SERIE, FECHA, HORA,
  TIPO_FACTURA, DESCRIPCION, NIF_DEST, NOMBRE_DEST, CUOTA_TOTAL, IMPORTE_TOTAL,
  NUM_SERIE_ANTERIOR, FECHA_ANTERIOR, HUELLA_ANTERIOR, HUELLA, FECHA_HORA_GEN)
VALUES (2, 1, 1, 'A', '0002', 'A-0002', '2024-07-02', '11:00:00', 'F1',
  'Servicio de mantenimiento <anual> & "urgente"', 'B22222222', 'Cliente Segundo, S.L.', 21.00,
  121.00, 'A-0001', '2024-07-01',
  '3C464DAF61ACB827C65FDA19F352A4E3BDC2C640E9E58C7F6BF4EB6AC3A3D10A',
  'F7B9E4B7A7B5D6C4B3E2F1A0B9C8D7E6F5A4B3C2D1E0F9A8B7C6D5E4F3A2B1C0', '2024-07-02 11:00:05');
INSERT INTO WS_EJ_FACTURA (ID, ID_ENVIO, COD_EMPRESA, SERIE, NUMERO, NUM_SERIE, FECHA, HORA,
  TIPO_FACTURA, DESCRIPCION, NIF_DEST, NOMBRE_DEST, CUOTA_TOTAL, IMPORTE_TOTAL,
  NUM_SERIE_ANTERIOR, FECHA_ANTERIOR, HUELLA_ANTERIOR, HUELLA, FECHA_HORA_GEN)
VALUES (3, 1, 1, 'A', '0003', 'A-0003', '2024-07-03', '09:30:00', 'F2',
  'Venta al contado', NULL, NULL, 2.10, 12.10, 'A-0002', '2024-07-02',
  'F7B9E4B7A7B5D6C4B3E2F1A0B9C8D7E6F5A4B3C2D1E0F9A8B7C6D5E4F3A2B1C0',
  '0A1B2C3D4E5F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F9', '2024-07-03 09:30:10');

INSERT INTO WS_EJ_FACTURA_IVA (ID_FACTURA, LINEA, TIPO, BASE, CUOTA) VALUES (1, 1, 21, 1000.00, 210.00);
INSERT INTO WS_EJ_FACTURA_IVA (ID_FACTURA, LINEA, TIPO, BASE, CUOTA) VALUES (1, 2, 10, 235.00, 23.50);
INSERT INTO WS_EJ_FACTURA_IVA (ID_FACTURA, LINEA, TIPO, BASE, CUOTA) VALUES (1, 3, 4, 646.25, 25.85);
INSERT INTO WS_EJ_FACTURA_IVA (ID_FACTURA, LINEA, TIPO, BASE, CUOTA) VALUES (2, 1, 21, 100.00, 21.00);
INSERT INTO WS_EJ_FACTURA_IVA (ID_FACTURA, LINEA, TIPO, BASE, CUOTA) VALUES (3, 1, 21, 10.00, 2.10);

/* Verifactu: a submission of registration records (RegFactuSistemaFacturacion with one
   RegistroAlta per invoice of the submission SYS$ID_ENVIO). */
INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('VERIFACTU_ALTA',
'Verifactu: alta de registros de facturación', 'XML',
'<sum:RegFactuSistemaFacturacion xmlns:sum="https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/tike/cont/ws/SuministroLR.xsd" xmlns:sum1="https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/tike/cont/ws/SuministroInformacion.xsd"
  _QEL.SQL="EMP=select NOMBRE, CIF_NIF from EMPRESA where CODIGO = :SYS$COD_EMPRESA;
            FAC=select * from WS_EJ_FACTURA where ID_ENVIO = :SYS$ID_ENVIO order by ID"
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
      <sum1:FechaHoraHusoGenRegistro>{$FAC$FECHA_HORA_GEN|LTC}</sum1:FechaHoraHusoGenRegistro>
      <sum1:TipoHuella>01</sum1:TipoHuella>
      <sum1:Huella>{$FAC$HUELLA}</sum1:Huella>
    </sum1:RegistroAlta>
  </sum:RegistroFactura>
</sum:RegFactuSistemaFacturacion>');

/* TicketBAI: the invoice SYS$ID_FACTURA, unsigned: the signer adds the signature as the last
   child of T:TicketBai (SIG_LOCATION=T:TicketBai). */
INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('TBAI_ALTA',
'TicketBAI: factura', 'XML',
'<T:TicketBai xmlns:T="urn:ticketbai:emision"
  _QEL.SQL="EMP=select NOMBRE, CIF_NIF from EMPRESA where CODIGO = :SYS$COD_EMPRESA;
            FAC=select * from WS_EJ_FACTURA where ID = :SYS$ID_FACTURA"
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
