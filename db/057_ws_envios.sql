/* The operations that send one operation of a submission sheet (SII_ENVIO_OPER, 056) to the
   chained-record services of 033, and read their replies into the sheet. The sending loop runs
   the operation that SII_ENVIO_CONFIG names (COD_WS, COD_WS_OP) for the operation's type and
   book, with the values ID, COD_LIBRO and NRO_LINEA of the operation.

   - VERIFACTU / ENVIO_HOJA: one SOAP request per operation: the submission
     RegFactuSistemaFacturacion with the holder of the sheet and the stored records
     (SII_TBAI_NROS.XML, registrations and annulments) of the operation's lines, in line order.
     The reply RespuestaRegFactuSistemaFacturacion writes each record's state (EstadoRegistro,
     its error, RegistroDuplicado) into its line and the submission's state (EstadoEnvio), CSV and
     waiting time (TiempoEsperaEnvio) into the operation. A SOAP fault (HTTP 500) marks the
     operation "ERROR".
   - TICKETBAI / ENVIO_HOJA, ENVIO_ANULA: one request per line of the operation with the stored
     signed TicketBai (AnulaTicketBai) document; the reply TicketBaiResponse writes the state
     (Estado "00" received, "01" refused, with the first code of ResultadosValidacion) into the
     line, and the operation's state follows from its lines. The document is sent as stored: the
     root element is the template's, its content the stored one byte for byte, so the signature
     still holds. */

/* The TicketBAI records are signed when they are made and sent as they were signed: the
   service's signature definition (036) moves to the operations that had it from the service,
   so that the sending operations below sign nothing. */
UPDATE WS_OP SET COD_FIRMA = (SELECT COD_FIRMA FROM WS WHERE CODIGO = 'TICKETBAI')
WHERE COD_WS = 'TICKETBAI' AND COD_FIRMA IS NULL;
UPDATE WS SET COD_FIRMA = NULL WHERE CODIGO = 'TICKETBAI';

INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('VERIFACTU_HOJA',
'Verifactu: operación de una hoja de envío en un sobre SOAP', 'XML',
'<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"
  _QEL.SQL="REG=select n.XML from SII_ENVIO e join SII_FAC_VTA f on f.TIPO_REG = e.TIPO_REG and f.NRO_FACTURA = e.NRO_FAC_VTA join SII_TBAI_NROS n on n.COD_ENTORNO = f.COD_ENTORNO and n.TBAI_NRO = iif(e.TIPO_OPER = ''AN0'', f.TBAI_ANULACION_NRO, f.TBAI_NRO) where e.ID = :INI$ID and e.COD_LIBRO = :INI$COD_LIBRO and e.NRO_LINEA_OPER = :INI$NRO_LINEA order by e.NRO_LINEA">
  <soapenv:Header/>
  <soapenv:Body>
    <sum:RegFactuSistemaFacturacion xmlns:sum="https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/tike/cont/ws/SuministroLR.xsd" xmlns:sum1="https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/tike/cont/ws/SuministroInformacion.xsd">
      <sum:Cabecera>
        <sum1:ObligadoEmision>
          <sum1:NombreRazon>{$INI$TITULAR_RAZON_SOCIAL|FS:120}</sum1:NombreRazon>
          <sum1:NIF>{$INI$TITULAR_NIF}</sum1:NIF>
        </sum1:ObligadoEmision>
      </sum:Cabecera>
      <sum:RegistroFactura _QEL.FOR="REG">{$REG$XML|XML}</sum:RegistroFactura>
    </sum:RegFactuSistemaFacturacion>
  </soapenv:Body>
</soapenv:Envelope>');

INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('VERIFACTU_HOJA_RESP',
'Verifactu: respuesta a una operación de una hoja de envío', 'XML',
'<env:Envelope xmlns:env="http://schemas.xmlsoap.org/soap/envelope/" xmlns:tikR="urn:respuesta" xmlns:tik="urn:informacion"
  _QEL.SQL="OPER=execute procedure SII_ENVIO_RESP_OPER :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA, :ESTADO_ENVIO, :CSV, :MENSAJE_ENVIO, :ESPERA;
            REG=execute procedure SII_ENVIO_RESP_REG :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA, :NUM_SERIE, :TIPO_OPERACION, :ESTADO, :COD_ERROR, :DESC_ERROR, :ESTADO_DUP">
  <env:Body>
    <tikR:RespuestaRegFactuSistemaFacturacion _QEL.EJEC="OPER">
      <tikR:CSV>{$CSV}</tikR:CSV>
      <tikR:TiempoEsperaEnvio>{$ESPERA}</tikR:TiempoEsperaEnvio>
      <tikR:EstadoEnvio>{$ESTADO_ENVIO}</tikR:EstadoEnvio>
      <tikR:RespuestaLinea _QEL.EJEC="REG">
        <tikR:IDFactura>
          <tik:NumSerieFactura>{$NUM_SERIE}</tik:NumSerieFactura>
        </tikR:IDFactura>
        <tikR:Operacion>
          <tik:TipoOperacion>{$TIPO_OPERACION}</tik:TipoOperacion>
        </tikR:Operacion>
        <tikR:EstadoRegistro>{$ESTADO}</tikR:EstadoRegistro>
        <tikR:CodigoErrorRegistro>{$COD_ERROR}</tikR:CodigoErrorRegistro>
        <tikR:DescripcionErrorRegistro>{$DESC_ERROR}</tikR:DescripcionErrorRegistro>
        <tikR:RegistroDuplicado>
          <tik:EstadoRegistroDuplicado>{$ESTADO_DUP}</tik:EstadoRegistroDuplicado>
        </tikR:RegistroDuplicado>
      </tikR:RespuestaLinea>
    </tikR:RespuestaRegFactuSistemaFacturacion>
  </env:Body>
</env:Envelope>');

INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('TBAI_HOJA_ALTA',
'TicketBAI: factura encadenada de una hoja de envío', 'XML',
'<T:TicketBai xmlns:T="urn:ticketbai:emision">{$INI$CUERPO|XML}</T:TicketBai>');

INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('TBAI_HOJA_ANULA',
'TicketBAI: anulación encadenada de una hoja de envío', 'XML',
'<T:AnulaTicketBai xmlns:T="urn:ticketbai:anulacion">{$INI$CUERPO|XML}</T:AnulaTicketBai>');

INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('TBAI_HOJA_RESP',
'TicketBAI: respuesta a un registro de una hoja de envío', 'XML',
'<T:TicketBaiResponse xmlns:T="urn:ticketbai:emision"
  _QEL.SQL="REG=execute procedure SII_ENVIO_RESP_REG :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA_OPER, :INI$NRO_FAC_VTA, :INI$OPERACION, :ESTADO, :COD_ERROR, :DESC_ERROR, :ESTADO_DUP, :INI$NRO_LINEA_REG;
            OPER=execute procedure SII_ENVIO_RESP_OPER :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA_OPER, :ESTADO_ENVIO, :CSV, :MENSAJE_ENVIO, :ESPERA">
  <Salida _QEL.EJEC="REG;OPER">
    <Estado>{$ESTADO}</Estado>
    <Descripcion>{$DESC_ERROR}</Descripcion>
    <ResultadosValidacion>
      <Codigo>{$COD_ERROR}</Codigo>
    </ResultadosValidacion>
    <CSV>{$CSV}</CSV>
  </Salida>
</T:TicketBaiResponse>');

/* The initial selects. The TicketBAI document's content: what lies between the end of the root
   element's start tag and its end tag. */
INSERT INTO WS_OP (COD_WS, CODIGO, DESCRIPCION, TIPO, URL, SQL_SELECT, SQL_ERROR,
                   COD_FORMATO_ENVIO, COD_FORMATO_RECEP)
VALUES ('VERIFACTU', 'ENVIO_HOJA', 'Operación de una hoja de envío', 'SOAP',
        'SistemaFacturacion/VerifactuSOAP',
'select o.ID, o.COD_LIBRO, o.NRO_LINEA, c.TITULAR_RAZON_SOCIAL, c.TITULAR_NIF
from SII_ENVIO_OPER o join SII_ENVIO_CAB c on c.ID = o.ID
where o.ID = :ID and o.COD_LIBRO = :COD_LIBRO and o.NRO_LINEA = :NRO_LINEA',
'execute procedure SII_ENVIO_OPER_ERROR :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA, :HTTP$RESULTADO',
        'VERIFACTU_HOJA', 'VERIFACTU_HOJA_RESP');

INSERT INTO WS_OP (COD_WS, CODIGO, DESCRIPCION, TIPO, URL, SQL_SELECT, SQL_ERROR,
                   COD_FORMATO_ENVIO, COD_FORMATO_RECEP)
VALUES ('TICKETBAI', 'ENVIO_HOJA', 'Facturas encadenadas de una hoja de envío', 'REST', 'alta',
'select e.ID, e.COD_LIBRO, e.NRO_LINEA_OPER, e.NRO_LINEA as NRO_LINEA_REG, e.NRO_FAC_VTA,
  ''Alta'' as OPERACION,
  substring(n.XML from position(''>'', n.XML, position(''<T:TicketBai'', n.XML)) + 1
    for position(''</T:TicketBai>'', n.XML) - position(''>'', n.XML, position(''<T:TicketBai'', n.XML)) - 1) as CUERPO
from SII_ENVIO e
join SII_FAC_VTA f on f.TIPO_REG = e.TIPO_REG and f.NRO_FACTURA = e.NRO_FAC_VTA
join SII_TBAI_NROS n on n.COD_ENTORNO = f.COD_ENTORNO and n.TBAI_NRO = f.TBAI_NRO
where e.ID = :ID and e.COD_LIBRO = :COD_LIBRO and e.NRO_LINEA_OPER = :NRO_LINEA
order by e.NRO_LINEA',
'execute procedure SII_ENVIO_OPER_ERROR :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA_OPER, :HTTP$RESULTADO',
        'TBAI_HOJA_ALTA', 'TBAI_HOJA_RESP');

INSERT INTO WS_OP (COD_WS, CODIGO, DESCRIPCION, TIPO, URL, SQL_SELECT, SQL_ERROR,
                   COD_FORMATO_ENVIO, COD_FORMATO_RECEP)
VALUES ('TICKETBAI', 'ENVIO_ANULA', 'Anulaciones encadenadas de una hoja de envío', 'REST',
        'baja',
'select e.ID, e.COD_LIBRO, e.NRO_LINEA_OPER, e.NRO_LINEA as NRO_LINEA_REG, e.NRO_FAC_VTA,
  ''Anulacion'' as OPERACION,
  substring(n.XML from position(''>'', n.XML, position(''<T:AnulaTicketBai'', n.XML)) + 1
    for position(''</T:AnulaTicketBai>'', n.XML) - position(''>'', n.XML, position(''<T:AnulaTicketBai'', n.XML)) - 1) as CUERPO
from SII_ENVIO e
join SII_FAC_VTA f on f.TIPO_REG = e.TIPO_REG and f.NRO_FACTURA = e.NRO_FAC_VTA
join SII_TBAI_NROS n on n.COD_ENTORNO = f.COD_ENTORNO and n.TBAI_NRO = f.TBAI_ANULACION_NRO
where e.ID = :ID and e.COD_LIBRO = :COD_LIBRO and e.NRO_LINEA_OPER = :NRO_LINEA
order by e.NRO_LINEA',
'execute procedure SII_ENVIO_OPER_ERROR :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA_OPER, :HTTP$RESULTADO',
        'TBAI_HOJA_ANULA', 'TBAI_HOJA_RESP');

COMMIT;
