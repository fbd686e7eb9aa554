/* The immediate VAT ledger service (SII, 058) for the other books of a submission sheet, the same
   requests for both models (their books differ only in their codes): collections of issued
   invoices (140_5_1 / 240_5_1, SuministroLRCobrosEmitidas), payments of received invoices
   (140_5_2 / 240_5_2, SuministroLRPagosRecibidas) and the amounts over 6000 received in cash
   (140_7_4 / 240_6_1, SuministroLRCobrosMetalico, period "0A" of the declared year). One SOAP
   request per operation with every record of its lines; each collection or payment is one
   record of its invoice.

   The replies (RespuestaLRCobrosEmitidas, RespuestaLRPagosRecibidas, RespuestaLRCobrosMetalico)
   write each record's state into its line and the submission's state and CSV into the
   operation, as 058 does. A collection is found by its invoice number, a payment by the
   issuer's number of its invoice, a cash amount by its counterpart (SII_ENVIO_RESP_METALICO);
   a SOAP fault marks the operation "ERROR". */

SET TERM ^ ;

/* One record of a cash-amount reply: the lines of the operation whose declaration has the
   counterpart NIF (or, without one, other identifier) and year. */
CREATE OR ALTER PROCEDURE SII_ENVIO_RESP_METALICO (
  ID             INTEGER,
  COD_LIBRO      VARCHAR(20),
  NRO_LINEA_OPER INTEGER,
  NIF            VARCHAR(20),
  ID_OTRO        VARCHAR(20),
  EJERCICIO      VARCHAR(4),
  ESTADO         VARCHAR(30),
  COD_ERROR      VARCHAR(20),
  DESC_ERROR     VARCHAR(1500),
  ESTADO_DUP     VARCHAR(30) = NULL)
AS
  DECLARE VARIABLE L INTEGER;
BEGIN
  FOR SELECT e.NRO_LINEA FROM SII_ENVIO e
    JOIN SII_OPER_ANUAL o ON o.COD_LIBRO = e.COD_LIBRO AND o.TIPO_REG = e.TIPO_REG
      AND o.CP_TIPO_TERCERO = e.TIPO_TERCERO AND o.CP_COD_TERCERO = e.COD_TERCERO
      AND o.ANO = e.ANO
    WHERE e.ID = :ID AND e.COD_LIBRO = :COD_LIBRO AND e.NRO_LINEA_OPER = :NRO_LINEA_OPER
      AND TRIM(COALESCE(NULLIF(TRIM(o.DECL_NIF), ''), o.DECL_OTRO_ID)) = TRIM(COALESCE(NULLIF(TRIM(:NIF), ''), :ID_OTRO))
      AND (COALESCE(:EJERCICIO, '') = '' OR CAST(o.ANO AS VARCHAR(4)) = TRIM(:EJERCICIO))
    INTO :L
  DO
    EXECUTE PROCEDURE SII_ENVIO_RESP_REG :ID, :COD_LIBRO, :NRO_LINEA_OPER, NULL, NULL, :ESTADO,
      :COD_ERROR, :DESC_ERROR, :ESTADO_DUP, :L;
END^

SET TERM ; ^

COMMIT;

INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('SII_COBROS',
'SII: cobros de facturas emitidas de una hoja de envío', 'XML',
'<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"
  _QEL.SQL="REG=select d.NRO_FACTURA, SII_FECHA_TXT(f.FECHA_EXPEDICION) as FECHA_EXP_TXT, SII_FECHA_TXT(d.FECHA) as FECHA_TXT, cast(d.IMPORTE as varchar(20)) as IMPORTE, d.MEDIO from SII_ENVIO e join SII_FAC_VTA_COBRO d on d.TIPO_REG = e.TIPO_REG and d.NRO_FACTURA = e.NRO_FAC_VTA and d.FECHA = e.FECHA join SII_FAC_VTA f on f.TIPO_REG = d.TIPO_REG and f.NRO_FACTURA = d.NRO_FACTURA where e.ID = :INI$ID and e.COD_LIBRO = :INI$COD_LIBRO and e.NRO_LINEA_OPER = :INI$NRO_LINEA order by e.NRO_LINEA">
  <soapenv:Header/>
  <soapenv:Body>
    <siiLR:SuministroLRCobrosEmitidas xmlns:siiLR="https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/ssii/fact/ws/SuministroLR.xsd" xmlns:sii="https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/ssii/fact/ws/SuministroInformacion.xsd">
      <sii:Cabecera>
        <sii:IDVersionSii>1.1</sii:IDVersionSii>
        <sii:Titular>
          <sii:NombreRazon>{$INI$TITULAR_RAZON_SOCIAL|FS:120}</sii:NombreRazon>
          <sii:NIF>{$INI$TITULAR_NIF}</sii:NIF>
        </sii:Titular>
      </sii:Cabecera>
      <siiLR:RegistroLRCobros _QEL.FOR="REG">
        <siiLR:IDFactura>
          <sii:IDEmisorFactura>
            <sii:NIF>{$INI$TITULAR_NIF}</sii:NIF>
          </sii:IDEmisorFactura>
          <sii:NumSerieFacturaEmisor>{$REG$NRO_FACTURA}</sii:NumSerieFacturaEmisor>
          <sii:FechaExpedicionFacturaEmisor>{$REG$FECHA_EXP_TXT}</sii:FechaExpedicionFacturaEmisor>
        </siiLR:IDFactura>
        <siiLR:Cobros>
          <sii:Cobro>
            <sii:Fecha>{$REG$FECHA_TXT}</sii:Fecha>
            <sii:Importe>{$REG$IMPORTE}</sii:Importe>
            <sii:Medio>{$REG$MEDIO}</sii:Medio>
          </sii:Cobro>
        </siiLR:Cobros>
      </siiLR:RegistroLRCobros>
    </siiLR:SuministroLRCobrosEmitidas>
  </soapenv:Body>
</soapenv:Envelope>');

INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('SII_PAGOS',
'SII: pagos de facturas recibidas de una hoja de envío', 'XML',
'<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"
  _QEL.SQL="REG=select f.NRO_FACTURA_EMISOR, f.CP_NIF, f.CP_RAZON_SOCIAL, SII_FECHA_TXT(f.FECHA_EXPEDICION) as FECHA_EXP_TXT, SII_FECHA_TXT(d.FECHA) as FECHA_TXT, cast(d.IMPORTE as varchar(20)) as IMPORTE, d.MEDIO from SII_ENVIO e join SII_FAC_COM_PAGO d on d.TIPO_REG = e.TIPO_REG and d.NRO_FACTURA = e.NRO_FAC_COM and d.FECHA = e.FECHA join SII_FAC_COM f on f.TIPO_REG = d.TIPO_REG and f.NRO_FACTURA = d.NRO_FACTURA where e.ID = :INI$ID and e.COD_LIBRO = :INI$COD_LIBRO and e.NRO_LINEA_OPER = :INI$NRO_LINEA order by e.NRO_LINEA">
  <soapenv:Header/>
  <soapenv:Body>
    <siiLR:SuministroLRPagosRecibidas xmlns:siiLR="https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/ssii/fact/ws/SuministroLR.xsd" xmlns:sii="https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/ssii/fact/ws/SuministroInformacion.xsd">
      <sii:Cabecera>
        <sii:IDVersionSii>1.1</sii:IDVersionSii>
        <sii:Titular>
          <sii:NombreRazon>{$INI$TITULAR_RAZON_SOCIAL|FS:120}</sii:NombreRazon>
          <sii:NIF>{$INI$TITULAR_NIF}</sii:NIF>
        </sii:Titular>
      </sii:Cabecera>
      <siiLR:RegistroLRPagos _QEL.FOR="REG">
        <siiLR:IDFactura>
          <sii:IDEmisorFactura>
            <sii:NombreRazon>{$REG$CP_RAZON_SOCIAL|FS:120}</sii:NombreRazon>
            <sii:NIF>{$REG$CP_NIF}</sii:NIF>
          </sii:IDEmisorFactura>
          <sii:NumSerieFacturaEmisor>{$REG$NRO_FACTURA_EMISOR}</sii:NumSerieFacturaEmisor>
          <sii:FechaExpedicionFacturaEmisor>{$REG$FECHA_EXP_TXT}</sii:FechaExpedicionFacturaEmisor>
        </siiLR:IDFactura>
        <siiLR:Pagos>
          <sii:Pago>
            <sii:Fecha>{$REG$FECHA_TXT}</sii:Fecha>
            <sii:Importe>{$REG$IMPORTE}</sii:Importe>
            <sii:Medio>{$REG$MEDIO}</sii:Medio>
          </sii:Pago>
        </siiLR:Pagos>
      </siiLR:RegistroLRPagos>
    </siiLR:SuministroLRPagosRecibidas>
  </soapenv:Body>
</soapenv:Envelope>');

INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('SII_METALICO',
'SII: importes superiores a 6000 percibidos en metálico de una hoja de envío', 'XML',
'<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"
  _QEL.SQL="REG=select o.ANO, o.DECL_RAZON_SOCIAL, o.DECL_NIF_REPRESENTANTE, nullif(trim(o.DECL_NIF), '''') as DECL_NIF, o.DECL_OTRO_COD_PAIS, coalesce(o.DECL_OTRO_ID_TYPE, ''02'') as DECL_OTRO_ID_TYPE, o.DECL_OTRO_ID, cast(o.IMPORTE_TOTAL as varchar(20)) as IMPORTE, o.ENTIDAD_SUCEDIDA_NOMBRE_RAZON, o.ENTIDAD_SUCEDIDA_NIF from SII_ENVIO e join SII_OPER_ANUAL o on o.COD_LIBRO = e.COD_LIBRO and o.TIPO_REG = e.TIPO_REG and o.CP_TIPO_TERCERO = e.TIPO_TERCERO and o.CP_COD_TERCERO = e.COD_TERCERO and o.ANO = e.ANO where e.ID = :INI$ID and e.COD_LIBRO = :INI$COD_LIBRO and e.NRO_LINEA_OPER = :INI$NRO_LINEA order by e.NRO_LINEA">
  <soapenv:Header/>
  <soapenv:Body>
    <siiLR:SuministroLRCobrosMetalico xmlns:siiLR="https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/ssii/fact/ws/SuministroLR.xsd" xmlns:sii="https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/ssii/fact/ws/SuministroInformacion.xsd">
      <sii:Cabecera>
        <sii:IDVersionSii>1.1</sii:IDVersionSii>
        <sii:Titular>
          <sii:NombreRazon>{$INI$TITULAR_RAZON_SOCIAL|FS:120}</sii:NombreRazon>
          <sii:NIF>{$INI$TITULAR_NIF}</sii:NIF>
        </sii:Titular>
        <sii:TipoComunicacion>A0</sii:TipoComunicacion>
      </sii:Cabecera>
      <siiLR:RegistroLRCobrosMetalico _QEL.FOR="REG">
        <sii:PeriodoLiquidacion>
          <sii:Ejercicio>{$REG$ANO}</sii:Ejercicio>
          <sii:Periodo>0A</sii:Periodo>
        </sii:PeriodoLiquidacion>
        <siiLR:Contraparte>
          <sii:NombreRazon>{$REG$DECL_RAZON_SOCIAL|FS:120}</sii:NombreRazon>
          <sii:NIFRepresentante _QEL.IF="REG$DECL_NIF_REPRESENTANTE IS NOT NULL">{$REG$DECL_NIF_REPRESENTANTE}</sii:NIFRepresentante>
          <sii:NIF _QEL.IF="REG$DECL_NIF IS NOT NULL">{$REG$DECL_NIF}</sii:NIF>
          <sii:IDOtro _QEL.IF="REG$DECL_NIF IS NULL">
            <sii:CodigoPais _QEL.IF="REG$DECL_OTRO_COD_PAIS IS NOT NULL">{$REG$DECL_OTRO_COD_PAIS}</sii:CodigoPais>
            <sii:IDType>{$REG$DECL_OTRO_ID_TYPE}</sii:IDType>
            <sii:ID>{$REG$DECL_OTRO_ID}</sii:ID>
          </sii:IDOtro>
        </siiLR:Contraparte>
        <siiLR:ImporteTotal>{$REG$IMPORTE}</siiLR:ImporteTotal>
        <siiLR:EntidadSucedida _QEL.IF="REG$ENTIDAD_SUCEDIDA_NIF IS NOT NULL">
          <sii:NombreRazon>{$REG$ENTIDAD_SUCEDIDA_NOMBRE_RAZON|FS:120}</sii:NombreRazon>
          <sii:NIF>{$REG$ENTIDAD_SUCEDIDA_NIF}</sii:NIF>
        </siiLR:EntidadSucedida>
      </siiLR:RegistroLRCobrosMetalico>
    </siiLR:SuministroLRCobrosMetalico>
  </soapenv:Body>
</soapenv:Envelope>');

INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('SII_COBROS_RESP',
'SII: respuesta a los cobros', 'XML',
'<env:Envelope xmlns:env="http://schemas.xmlsoap.org/soap/envelope/" xmlns:siiR="urn:respuesta" xmlns:sii="urn:informacion"
  _QEL.SQL="OPER=execute procedure SII_ENVIO_RESP_OPER :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA, :ESTADO_ENVIO, :CSV, :MENSAJE_ENVIO, :ESPERA;
            REG=execute procedure SII_ENVIO_RESP_REG :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA, :NUM_SERIE, NULL, :ESTADO, :COD_ERROR, :DESC_ERROR">
  <env:Body>
    <siiR:RespuestaLRCobrosEmitidas _QEL.EJEC="OPER">
      <siiR:CSV>{$CSV}</siiR:CSV>
      <siiR:EstadoEnvio>{$ESTADO_ENVIO}</siiR:EstadoEnvio>
      <siiR:RespuestaLinea _QEL.EJEC="REG">
        <siiR:IDFactura>
          <sii:NumSerieFacturaEmisor>{$NUM_SERIE}</sii:NumSerieFacturaEmisor>
        </siiR:IDFactura>
        <siiR:EstadoRegistro>{$ESTADO}</siiR:EstadoRegistro>
        <siiR:CodigoErrorRegistro>{$COD_ERROR}</siiR:CodigoErrorRegistro>
        <siiR:DescripcionErrorRegistro>{$DESC_ERROR}</siiR:DescripcionErrorRegistro>
      </siiR:RespuestaLinea>
    </siiR:RespuestaLRCobrosEmitidas>
  </env:Body>
</env:Envelope>');

INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('SII_PAGOS_RESP',
'SII: respuesta a los pagos', 'XML',
'<env:Envelope xmlns:env="http://schemas.xmlsoap.org/soap/envelope/" xmlns:siiR="urn:respuesta" xmlns:sii="urn:informacion"
  _QEL.SQL="OPER=execute procedure SII_ENVIO_RESP_OPER :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA, :ESTADO_ENVIO, :CSV, :MENSAJE_ENVIO, :ESPERA;
            REG=execute procedure SII_ENVIO_RESP_REG :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA, :NUM_SERIE, NULL, :ESTADO, :COD_ERROR, :DESC_ERROR">
  <env:Body>
    <siiR:RespuestaLRPagosRecibidas _QEL.EJEC="OPER">
      <siiR:CSV>{$CSV}</siiR:CSV>
      <siiR:EstadoEnvio>{$ESTADO_ENVIO}</siiR:EstadoEnvio>
      <siiR:RespuestaLinea _QEL.EJEC="REG">
        <siiR:IDFactura>
          <sii:NumSerieFacturaEmisor>{$NUM_SERIE}</sii:NumSerieFacturaEmisor>
        </siiR:IDFactura>
        <siiR:EstadoRegistro>{$ESTADO}</siiR:EstadoRegistro>
        <siiR:CodigoErrorRegistro>{$COD_ERROR}</siiR:CodigoErrorRegistro>
        <siiR:DescripcionErrorRegistro>{$DESC_ERROR}</siiR:DescripcionErrorRegistro>
      </siiR:RespuestaLinea>
    </siiR:RespuestaLRPagosRecibidas>
  </env:Body>
</env:Envelope>');

INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('SII_METALICO_RESP',
'SII: respuesta a los importes en metálico', 'XML',
'<env:Envelope xmlns:env="http://schemas.xmlsoap.org/soap/envelope/" xmlns:siiR="urn:respuesta" xmlns:sii="urn:informacion"
  _QEL.SQL="OPER=execute procedure SII_ENVIO_RESP_OPER :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA, :ESTADO_ENVIO, :CSV, :MENSAJE_ENVIO, :ESPERA;
            REG=execute procedure SII_ENVIO_RESP_METALICO :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA, :NIF, :ID_OTRO, :EJERCICIO, :ESTADO, :COD_ERROR, :DESC_ERROR, :ESTADO_DUP">
  <env:Body>
    <siiR:RespuestaLRCobrosMetalico _QEL.EJEC="OPER">
      <siiR:CSV>{$CSV}</siiR:CSV>
      <siiR:EstadoEnvio>{$ESTADO_ENVIO}</siiR:EstadoEnvio>
      <siiR:RespuestaLinea _QEL.EJEC="REG">
        <siiR:PeriodoLiquidacion>
          <siiR:Ejercicio>{$EJERCICIO}</siiR:Ejercicio>
        </siiR:PeriodoLiquidacion>
        <siiR:Contraparte>
          <sii:NIF>{$NIF}</sii:NIF>
          <sii:IDOtro>
            <sii:ID>{$ID_OTRO}</sii:ID>
          </sii:IDOtro>
        </siiR:Contraparte>
        <siiR:EstadoRegistro>{$ESTADO}</siiR:EstadoRegistro>
        <siiR:CodigoErrorRegistro>{$COD_ERROR}</siiR:CodigoErrorRegistro>
        <siiR:DescripcionErrorRegistro>{$DESC_ERROR}</siiR:DescripcionErrorRegistro>
        <siiR:RegistroDuplicado>
          <sii:EstadoRegistro>{$ESTADO_DUP}</sii:EstadoRegistro>
        </siiR:RegistroDuplicado>
      </siiR:RespuestaLinea>
    </siiR:RespuestaLRCobrosMetalico>
  </env:Body>
</env:Envelope>');

INSERT INTO WS_OP (COD_WS, CODIGO, DESCRIPCION, TIPO, URL, SQL_SELECT, SQL_ERROR,
                   COD_FORMATO_ENVIO, COD_FORMATO_RECEP)
VALUES ('SII', 'COBROS', 'Cobros de facturas emitidas de una hoja de envío', 'SOAP', 'fe/SiiFactCOBV1SOAP',
'select o.ID, o.COD_LIBRO, o.NRO_LINEA, c.TITULAR_RAZON_SOCIAL, c.TITULAR_NIF
from SII_ENVIO_OPER o join SII_ENVIO_CAB c on c.ID = o.ID
where o.ID = :ID and o.COD_LIBRO = :COD_LIBRO and o.NRO_LINEA = :NRO_LINEA',
'execute procedure SII_ENVIO_OPER_ERROR :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA, :HTTP$RESULTADO',
        'SII_COBROS', 'SII_COBROS_RESP');

INSERT INTO WS_OP (COD_WS, CODIGO, DESCRIPCION, TIPO, URL, SQL_SELECT, SQL_ERROR,
                   COD_FORMATO_ENVIO, COD_FORMATO_RECEP)
VALUES ('SII', 'PAGOS', 'Pagos de facturas recibidas de una hoja de envío', 'SOAP', 'fr/SiiFactPAGV1SOAP',
'select o.ID, o.COD_LIBRO, o.NRO_LINEA, c.TITULAR_RAZON_SOCIAL, c.TITULAR_NIF
from SII_ENVIO_OPER o join SII_ENVIO_CAB c on c.ID = o.ID
where o.ID = :ID and o.COD_LIBRO = :COD_LIBRO and o.NRO_LINEA = :NRO_LINEA',
'execute procedure SII_ENVIO_OPER_ERROR :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA, :HTTP$RESULTADO',
        'SII_PAGOS', 'SII_PAGOS_RESP');

INSERT INTO WS_OP (COD_WS, CODIGO, DESCRIPCION, TIPO, URL, SQL_SELECT, SQL_ERROR,
                   COD_FORMATO_ENVIO, COD_FORMATO_RECEP)
VALUES ('SII', 'METALICO', 'Importes en metálico de una hoja de envío', 'SOAP', 'pm/SiiFactCMV1SOAP',
'select o.ID, o.COD_LIBRO, o.NRO_LINEA, c.TITULAR_RAZON_SOCIAL, c.TITULAR_NIF
from SII_ENVIO_OPER o join SII_ENVIO_CAB c on c.ID = o.ID
where o.ID = :ID and o.COD_LIBRO = :COD_LIBRO and o.NRO_LINEA = :NRO_LINEA',
'execute procedure SII_ENVIO_OPER_ERROR :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA, :HTTP$RESULTADO',
        'SII_METALICO', 'SII_METALICO_RESP');

COMMIT;
