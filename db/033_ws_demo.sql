/* Demo web services: a Verifactu and a TicketBAI service over the sample invoices of
   WS_EJ_FACTURA, sending the records of the templates of 030 (the same ones the template tests
   check against the official schemas). Their addresses point at this machine (an installation puts the tax service's
   address in URL_BASE and its certificate authentication in COD_AUT). The TicketBAI service's
   signature definition follows in 036_ws_demo_firma.sql, once the signature tables exist.

   Verifactu: one SOAP request per submission (the initial select gives the submission
   ID_ENVIO, from the caller's values or WS_OP_PARAM); the reply writes each record's state back
   into its invoice; a SOAP fault (HTTP 500) is an error reply that marks the submission's
   invoices refused.
   TicketBAI: one request per invoice of the submission not yet answered (a pass per row); the
   reply writes the invoice's state.
   SOAP 1.1 requests go as text/xml with their SOAPAction (the services' descriptions give an
   empty one). Each operation's URL is the path the real service has below its base address, the
   same in the test and the production environment, so that an installation changes only
   URL_BASE (README.md lists the addresses). */

INSERT INTO WS_COM (CODIGO, DESCRIPCION, HTTP_HEADERS, RES_NUMS_OK, RES_NUMS_ERR)
VALUES ('SOAP', 'SOAP 1.1 por POST', 'POST
Content-Type: text/xml; charset=utf-8
SOAPAction: ""', NULL, '500');

INSERT INTO WS_COM (CODIGO, DESCRIPCION, HTTP_HEADERS, RES_NUMS_OK, RES_NUMS_ERR)
VALUES ('TBAI', 'TicketBAI por POST', 'POST
Content-Type: application/xml;charset=UTF-8', NULL, '400');

/* The SOAP envelope of a submission: its body is the submission of 030 (VERIFACTU_ALTA), built
   by the operation REGISTROS from the same initial row. */
INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('VERIFACTU_ENVIO',
'Verifactu: alta de registros en un sobre SOAP', 'XML',
'<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/">
  <soapenv:Header/>
  <soapenv:Body>{$INSOP(''REGISTROS'')|XML}</soapenv:Body>
</soapenv:Envelope>');

INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('VERIFACTU_RESP_SOAP',
'Verifactu: respuesta al alta en un sobre SOAP', 'XML',
'<env:Envelope xmlns:env="http://schemas.xmlsoap.org/soap/envelope/" xmlns:tikR="urn:respuesta" xmlns:tik="urn:informacion"
  _QEL.SQL="UPD=update WS_EJ_FACTURA set ESTADO = :ESTADO, COD_ERROR = :COD_ERROR, DESC_ERROR = :DESC_ERROR where NUM_SERIE = :NUM_SERIE">
  <env:Body>
    <tikR:RespuestaRegFactuSistemaFacturacion>
      <tikR:RespuestaLinea _QEL.EJEC="UPD">
        <tikR:IDFactura>
          <tik:NumSerieFactura>{$NUM_SERIE}</tik:NumSerieFactura>
        </tikR:IDFactura>
        <tikR:EstadoRegistro>{$ESTADO}</tikR:EstadoRegistro>
        <tikR:CodigoErrorRegistro>{$COD_ERROR|FI=}</tikR:CodigoErrorRegistro>
        <tikR:DescripcionErrorRegistro>{$DESC_ERROR|FS:500}</tikR:DescripcionErrorRegistro>
      </tikR:RespuestaLinea>
    </tikR:RespuestaRegFactuSistemaFacturacion>
  </env:Body>
</env:Envelope>');

INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('TBAI_RESP',
'TicketBAI: respuesta', 'XML',
'<TicketBaiResponse
  _QEL.SQL="UPD=update WS_EJ_FACTURA set ESTADO = :ESTADO where ID = :INI$ID_FACTURA">
  <Salida _QEL.EJEC="UPD">
    <Estado>{$ESTADO}</Estado>
  </Salida>
</TicketBaiResponse>');

INSERT INTO WS (CODIGO, NOMBRE, DESCRIPCION, TIPO, URL_BASE, COD_AUT, COD_COM, COD_FIRMA)
VALUES ('VERIFACTU', 'Verifactu', 'Sistema de emisión de facturas verificables', 'SOAP',
        'https://localhost:8443/verifactu', NULL, 'SOAP', NULL);

INSERT INTO WS_OP (COD_WS, CODIGO, DESCRIPCION, TIPO, URL, SQL_SELECT, SQL_ERROR,
                   COD_FORMATO_ENVIO, COD_FORMATO_RECEP)
VALUES ('VERIFACTU', 'ALTA', 'Alta de registros de facturación', 'SOAP',
        'SistemaFacturacion/VerifactuSOAP',
        'select distinct ID_ENVIO, COD_EMPRESA from WS_EJ_FACTURA where ID_ENVIO = :ID_ENVIO',
        'update WS_EJ_FACTURA set ESTADO = ''Rechazado'', DESC_ERROR = left(cast(:SYS$ERROR as varchar(4000)), 500) where ID_ENVIO = :INI$ID_ENVIO',
        'VERIFACTU_ENVIO', 'VERIFACTU_RESP_SOAP');

INSERT INTO WS_OP_PARAM (COD_WS, COD_OP, NOMBRE, VALOR) VALUES ('VERIFACTU', 'ALTA', 'ID_ENVIO', '1');

/* Not sent on its own: the body that ALTA wraps. */
INSERT INTO WS_OP (COD_WS, CODIGO, DESCRIPCION, TIPO, URL, COD_FORMATO_ENVIO)
VALUES ('VERIFACTU', 'REGISTROS', 'Registros de una remisión', 'SOAP', NULL, 'VERIFACTU_ALTA');

INSERT INTO WS (CODIGO, NOMBRE, DESCRIPCION, TIPO, URL_BASE, COD_AUT, COD_COM, COD_FIRMA)
VALUES ('TICKETBAI', 'TicketBAI', 'Envío de ficheros TicketBAI (Gipuzkoa)', 'REST',
        'https://localhost:8443/tbai', NULL, 'TBAI', NULL);

INSERT INTO WS_OP (COD_WS, CODIGO, DESCRIPCION, TIPO, URL, SQL_SELECT, COD_FORMATO_ENVIO,
                   COD_FORMATO_RECEP)
VALUES ('TICKETBAI', 'ALTA', 'Alta de facturas', 'REST', 'alta',
        'select ID as ID_FACTURA, COD_EMPRESA from WS_EJ_FACTURA where ID_ENVIO = :ID_ENVIO and ESTADO is null order by ID',
        'TBAI_ALTA', 'TBAI_RESP');

INSERT INTO WS_OP_PARAM (COD_WS, COD_OP, NOMBRE, VALOR) VALUES ('TICKETBAI', 'ALTA', 'ID_ENVIO', '1');

COMMIT;
