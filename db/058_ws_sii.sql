/* The immediate VAT ledger service (SII) for the books that are not chained: issued invoices not
   chained (book 140_1_2 / 240_1_2) and received invoices (140_2_1 / 240_2), one SOAP request per
   operation of a submission sheet with every record of its lines (SuministroLRFacturasEmitidas,
   SuministroLRFacturasRecibidas; the same request for both models, whose books differ only in
   their codes). The period is the sheet's (PERIODO_IMPOSITIVO_ANO / _MES) or the invoice's. The
   replies (RespuestaLRFacturasEmitidas / Recibidas) write each record's state (EstadoRegistro,
   its error, RegistroDuplicado) into its line, and the submission's state and CSV into the
   operation; a SOAP fault (HTTP 500) marks the operation "ERROR". A received invoice's VAT goes
   by its breakdown lines (SII_FAC_COM_DGL: reverse-charge lines under InversionSujetoPasivo, the
   rest under DesgloseIVA, the deductible amount their sum), or by the header's single line when
   it has none. The demo TicketBAI environment
   names them for its books that are not chained (930). The address points at this machine (an
   installation puts the service's address in URL_BASE and its certificate authentication in
   COD_AUT). */

INSERT INTO WS (CODIGO, NOMBRE, DESCRIPCION, TIPO, URL_BASE, COD_AUT, COD_COM, COD_FIRMA)
VALUES ('SII', 'SII', 'Suministro inmediato de información del IVA', 'SOAP',
        'https://localhost:8443/sii', NULL, 'SOAP', NULL);

INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('SII_EMITIDAS',
'SII: facturas emitidas de una hoja de envío', 'XML',
'<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"
  _QEL.SQL="REG=select f.TIPO_REG, f.NRO_FACTURA, f.TIPO_FACTURA, f.DESCRIPCION, f.NIF_DEST, f.NOMBRE_DEST, cast(f.IMPORTE_TOTAL as varchar(20)) as IMPORTE, SII_FECHA_TXT(f.FECHA_EXPEDICION) as FECHA_TXT, coalesce(c.PERIODO_IMPOSITIVO_ANO, extract(year from f.FECHA_EXPEDICION)) as EJERCICIO, lpad(coalesce(c.PERIODO_IMPOSITIVO_MES, extract(month from f.FECHA_EXPEDICION)), 2, ''0'') as PERIODO from SII_ENVIO e join SII_ENVIO_CAB c on c.ID = e.ID join SII_FAC_VTA f on f.TIPO_REG = e.TIPO_REG and f.NRO_FACTURA = e.NRO_FAC_VTA where e.ID = :INI$ID and e.COD_LIBRO = :INI$COD_LIBRO and e.NRO_LINEA_OPER = :INI$NRO_LINEA order by e.NRO_LINEA">
  <soapenv:Header/>
  <soapenv:Body>
    <siiLR:SuministroLRFacturasEmitidas xmlns:siiLR="https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/ssii/fact/ws/SuministroLR.xsd" xmlns:sii="https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/ssii/fact/ws/SuministroInformacion.xsd">
      <sii:Cabecera>
        <sii:IDVersionSii>1.1</sii:IDVersionSii>
        <sii:Titular>
          <sii:NombreRazon>{$INI$TITULAR_RAZON_SOCIAL|FS:120}</sii:NombreRazon>
          <sii:NIF>{$INI$TITULAR_NIF}</sii:NIF>
        </sii:Titular>
        <sii:TipoComunicacion>A0</sii:TipoComunicacion>
      </sii:Cabecera>
      <siiLR:RegistroLRFacturasEmitidas _QEL.FOR="REG">
        <sii:PeriodoLiquidacion>
          <sii:Ejercicio>{$REG$EJERCICIO}</sii:Ejercicio>
          <sii:Periodo>{$REG$PERIODO}</sii:Periodo>
        </sii:PeriodoLiquidacion>
        <siiLR:IDFactura>
          <sii:IDEmisorFactura>
            <sii:NIF>{$INI$TITULAR_NIF}</sii:NIF>
          </sii:IDEmisorFactura>
          <sii:NumSerieFacturaEmisor>{$REG$NRO_FACTURA}</sii:NumSerieFacturaEmisor>
          <sii:FechaExpedicionFacturaEmisor>{$REG$FECHA_TXT}</sii:FechaExpedicionFacturaEmisor>
        </siiLR:IDFactura>
        <siiLR:FacturaExpedida>
          <sii:TipoFactura>{$REG$TIPO_FACTURA}</sii:TipoFactura>
          <sii:ClaveRegimenEspecialOTrascendencia>01</sii:ClaveRegimenEspecialOTrascendencia>
          <sii:ImporteTotal>{$REG$IMPORTE}</sii:ImporteTotal>
          <sii:DescripcionOperacion>{$REG$DESCRIPCION|FS:500}</sii:DescripcionOperacion>
          <sii:Contraparte _QEL.IF="REG$NIF_DEST IS NOT NULL">
            <sii:NombreRazon>{$REG$NOMBRE_DEST|FS:120}</sii:NombreRazon>
            <sii:NIF>{$REG$NIF_DEST}</sii:NIF>
          </sii:Contraparte>
          <sii:TipoDesglose>
            <sii:DesgloseFactura>
              <sii:Sujeta>
                <sii:NoExenta>
                  <sii:TipoNoExenta>S1</sii:TipoNoExenta>
                  <sii:DesgloseIVA _QEL.SQL="DGL=select cast(TIPO_IMPOSITIVO as varchar(10)) as TIPO, cast(BASE as varchar(20)) as BASE, cast(CUOTA as varchar(20)) as CUOTA from SII_FAC_VTA_DGL where TIPO_REG = :REG$TIPO_REG and NRO_FACTURA = :REG$NRO_FACTURA order by LINEA">
                    <sii:DetalleIVA _QEL.FOR="DGL">
                      <sii:TipoImpositivo>{$DGL$TIPO}</sii:TipoImpositivo>
                      <sii:BaseImponible>{$DGL$BASE}</sii:BaseImponible>
                      <sii:CuotaRepercutida>{$DGL$CUOTA}</sii:CuotaRepercutida>
                    </sii:DetalleIVA>
                  </sii:DesgloseIVA>
                </sii:NoExenta>
              </sii:Sujeta>
            </sii:DesgloseFactura>
          </sii:TipoDesglose>
        </siiLR:FacturaExpedida>
      </siiLR:RegistroLRFacturasEmitidas>
    </siiLR:SuministroLRFacturasEmitidas>
  </soapenv:Body>
</soapenv:Envelope>');

INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('SII_RECIBIDAS',
'SII: facturas recibidas de una hoja de envío', 'XML',
'<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"
  _QEL.SQL="REG=select f.TIPO_REG, f.NRO_FACTURA, f.NRO_FACTURA_EMISOR, f.TIPO_FACTURA, f.DESC_OPERACION, f.CP_NIF, f.CP_RAZON_SOCIAL, cast(f.IMPORTE_TOTAL as varchar(20)) as IMPORTE, cast(f.TIPO_IMPOSITIVO as varchar(10)) as TIPO, cast(f.BASE_IMPONIBLE as varchar(20)) as BASE, cast(f.CUOTA_SOPORTADA as varchar(20)) as CUOTA, cast(coalesce((select sum(g.CUOTA_DEDUCIBLE) from SII_FAC_COM_DGL g where g.TIPO_REG = f.TIPO_REG and g.NRO_FACTURA = f.NRO_FACTURA), f.CUOTA_SOPORTADA) as varchar(20)) as DEDUCIBLE, (select first 1 1 from SII_FAC_COM_DGL g where g.TIPO_REG = f.TIPO_REG and g.NRO_FACTURA = f.NRO_FACTURA and g.INV_SUJ_PASIVO = ''S'') as CON_ISP, case when exists (select 1 from SII_FAC_COM_DGL g where g.TIPO_REG = f.TIPO_REG and g.NRO_FACTURA = f.NRO_FACTURA and g.INV_SUJ_PASIVO = ''S'') and not exists (select 1 from SII_FAC_COM_DGL g where g.TIPO_REG = f.TIPO_REG and g.NRO_FACTURA = f.NRO_FACTURA and g.INV_SUJ_PASIVO = ''N'') then null else 1 end as CON_IVA, SII_FECHA_TXT(f.FECHA_EXPEDICION) as FECHA_TXT, SII_FECHA_TXT(coalesce(f.FECHA_REG_CONTABLE, current_date)) as FECHA_REG_TXT, coalesce(c.PERIODO_IMPOSITIVO_ANO, extract(year from f.FECHA_EXPEDICION)) as EJERCICIO, lpad(coalesce(c.PERIODO_IMPOSITIVO_MES, extract(month from f.FECHA_EXPEDICION)), 2, ''0'') as PERIODO from SII_ENVIO e join SII_ENVIO_CAB c on c.ID = e.ID join SII_FAC_COM f on f.TIPO_REG = e.TIPO_REG and f.NRO_FACTURA = e.NRO_FAC_COM where e.ID = :INI$ID and e.COD_LIBRO = :INI$COD_LIBRO and e.NRO_LINEA_OPER = :INI$NRO_LINEA order by e.NRO_LINEA">
  <soapenv:Header/>
  <soapenv:Body>
    <siiLR:SuministroLRFacturasRecibidas xmlns:siiLR="https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/ssii/fact/ws/SuministroLR.xsd" xmlns:sii="https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/ssii/fact/ws/SuministroInformacion.xsd">
      <sii:Cabecera>
        <sii:IDVersionSii>1.1</sii:IDVersionSii>
        <sii:Titular>
          <sii:NombreRazon>{$INI$TITULAR_RAZON_SOCIAL|FS:120}</sii:NombreRazon>
          <sii:NIF>{$INI$TITULAR_NIF}</sii:NIF>
        </sii:Titular>
        <sii:TipoComunicacion>A0</sii:TipoComunicacion>
      </sii:Cabecera>
      <siiLR:RegistroLRFacturasRecibidas _QEL.FOR="REG">
        <sii:PeriodoLiquidacion>
          <sii:Ejercicio>{$REG$EJERCICIO}</sii:Ejercicio>
          <sii:Periodo>{$REG$PERIODO}</sii:Periodo>
        </sii:PeriodoLiquidacion>
        <siiLR:IDFactura>
          <sii:IDEmisorFactura>
            <sii:NIF>{$REG$CP_NIF}</sii:NIF>
          </sii:IDEmisorFactura>
          <sii:NumSerieFacturaEmisor>{$REG$NRO_FACTURA_EMISOR}</sii:NumSerieFacturaEmisor>
          <sii:FechaExpedicionFacturaEmisor>{$REG$FECHA_TXT}</sii:FechaExpedicionFacturaEmisor>
        </siiLR:IDFactura>
        <siiLR:FacturaRecibida>
          <sii:TipoFactura>{$REG$TIPO_FACTURA}</sii:TipoFactura>
          <sii:ClaveRegimenEspecialOTrascendencia>01</sii:ClaveRegimenEspecialOTrascendencia>
          <sii:ImporteTotal>{$REG$IMPORTE}</sii:ImporteTotal>
          <sii:DescripcionOperacion>{$REG$DESC_OPERACION|FS:500}</sii:DescripcionOperacion>
          <sii:DesgloseFactura>
            <sii:InversionSujetoPasivo _QEL.IF="REG$CON_ISP IS NOT NULL" _QEL.SQL="ISP=select cast(TIPO_IMPOSITIVO as varchar(10)) as TIPO, cast(BASE_IMPONIBLE as varchar(20)) as BASE, cast(CUOTA_SOPORTADA as varchar(20)) as CUOTA from SII_FAC_COM_DGL where TIPO_REG = :REG$TIPO_REG and NRO_FACTURA = :REG$NRO_FACTURA and INV_SUJ_PASIVO = ''S'' order by NRO_LINEA">
              <sii:DetalleIVA _QEL.FOR="ISP">
                <sii:TipoImpositivo>{$ISP$TIPO}</sii:TipoImpositivo>
                <sii:BaseImponible>{$ISP$BASE}</sii:BaseImponible>
                <sii:CuotaSoportada>{$ISP$CUOTA}</sii:CuotaSoportada>
              </sii:DetalleIVA>
            </sii:InversionSujetoPasivo>
            <sii:DesgloseIVA _QEL.IF="REG$CON_IVA IS NOT NULL" _QEL.SQL="DGL=select NRO_LINEA, cast(TIPO_IMPOSITIVO as varchar(10)) as TIPO, cast(BASE_IMPONIBLE as varchar(20)) as BASE, cast(CUOTA_SOPORTADA as varchar(20)) as CUOTA, cast(PORC_COMPENSACION_REAGYP as varchar(10)) as PORC_REAGYP, cast(IMPORTE_COMPENSACION_REAGYP as varchar(20)) as IMP_REAGYP from SII_FAC_COM_DGL where TIPO_REG = :REG$TIPO_REG and NRO_FACTURA = :REG$NRO_FACTURA and INV_SUJ_PASIVO = ''N'' union all select 0, cast(f.TIPO_IMPOSITIVO as varchar(10)), cast(f.BASE_IMPONIBLE as varchar(20)), cast(f.CUOTA_SOPORTADA as varchar(20)), cast(null as varchar(10)), cast(null as varchar(20)) from SII_FAC_COM f where f.TIPO_REG = :REG$TIPO_REG and f.NRO_FACTURA = :REG$NRO_FACTURA and not exists (select 1 from SII_FAC_COM_DGL g where g.TIPO_REG = f.TIPO_REG and g.NRO_FACTURA = f.NRO_FACTURA) order by 1">
              <sii:DetalleIVA _QEL.FOR="DGL">
                <sii:TipoImpositivo>{$DGL$TIPO}</sii:TipoImpositivo>
                <sii:BaseImponible>{$DGL$BASE}</sii:BaseImponible>
                <sii:CuotaSoportada>{$DGL$CUOTA}</sii:CuotaSoportada>
                <sii:PorcentCompensacionREAGYP _QEL.IF="DGL$PORC_REAGYP IS NOT NULL">{$DGL$PORC_REAGYP}</sii:PorcentCompensacionREAGYP>
                <sii:ImporteCompensacionREAGYP _QEL.IF="DGL$IMP_REAGYP IS NOT NULL">{$DGL$IMP_REAGYP}</sii:ImporteCompensacionREAGYP>
              </sii:DetalleIVA>
            </sii:DesgloseIVA>
          </sii:DesgloseFactura>
          <sii:Contraparte>
            <sii:NombreRazon>{$REG$CP_RAZON_SOCIAL|FS:120}</sii:NombreRazon>
            <sii:NIF>{$REG$CP_NIF}</sii:NIF>
          </sii:Contraparte>
          <sii:FechaRegContable>{$REG$FECHA_REG_TXT}</sii:FechaRegContable>
          <sii:CuotaDeducible>{$REG$DEDUCIBLE}</sii:CuotaDeducible>
        </siiLR:FacturaRecibida>
      </siiLR:RegistroLRFacturasRecibidas>
    </siiLR:SuministroLRFacturasRecibidas>
  </soapenv:Body>
</soapenv:Envelope>');

INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('SII_EMITIDAS_RESP',
'SII: respuesta a las facturas emitidas', 'XML',
'<env:Envelope xmlns:env="http://schemas.xmlsoap.org/soap/envelope/" xmlns:siiR="urn:respuesta" xmlns:sii="urn:informacion"
  _QEL.SQL="OPER=execute procedure SII_ENVIO_RESP_OPER :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA, :ESTADO_ENVIO, :CSV, :MENSAJE_ENVIO, :ESPERA;
            REG=execute procedure SII_ENVIO_RESP_REG :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA, :NUM_SERIE, :TIPO_OPERACION, :ESTADO, :COD_ERROR, :DESC_ERROR, :ESTADO_DUP">
  <env:Body>
    <siiR:RespuestaLRFacturasEmitidas _QEL.EJEC="OPER">
      <siiR:CSV>{$CSV}</siiR:CSV>
      <siiR:EstadoEnvio>{$ESTADO_ENVIO}</siiR:EstadoEnvio>
      <siiR:RespuestaLinea _QEL.EJEC="REG">
        <siiR:IDFactura>
          <sii:NumSerieFacturaEmisor>{$NUM_SERIE}</sii:NumSerieFacturaEmisor>
        </siiR:IDFactura>
        <siiR:EstadoRegistro>{$ESTADO}</siiR:EstadoRegistro>
        <siiR:CodigoErrorRegistro>{$COD_ERROR}</siiR:CodigoErrorRegistro>
        <siiR:DescripcionErrorRegistro>{$DESC_ERROR}</siiR:DescripcionErrorRegistro>
        <siiR:RegistroDuplicado>
          <sii:EstadoRegistro>{$ESTADO_DUP}</sii:EstadoRegistro>
        </siiR:RegistroDuplicado>
      </siiR:RespuestaLinea>
    </siiR:RespuestaLRFacturasEmitidas>
  </env:Body>
</env:Envelope>');

INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('SII_RECIBIDAS_RESP',
'SII: respuesta a las facturas recibidas', 'XML',
'<env:Envelope xmlns:env="http://schemas.xmlsoap.org/soap/envelope/" xmlns:siiR="urn:respuesta" xmlns:sii="urn:informacion"
  _QEL.SQL="OPER=execute procedure SII_ENVIO_RESP_OPER :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA, :ESTADO_ENVIO, :CSV, :MENSAJE_ENVIO, :ESPERA;
            REG=execute procedure SII_ENVIO_RESP_REG :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA, :NUM_SERIE, :TIPO_OPERACION, :ESTADO, :COD_ERROR, :DESC_ERROR, :ESTADO_DUP">
  <env:Body>
    <siiR:RespuestaLRFacturasRecibidas _QEL.EJEC="OPER">
      <siiR:CSV>{$CSV}</siiR:CSV>
      <siiR:EstadoEnvio>{$ESTADO_ENVIO}</siiR:EstadoEnvio>
      <siiR:RespuestaLinea _QEL.EJEC="REG">
        <siiR:IDFactura>
          <sii:NumSerieFacturaEmisor>{$NUM_SERIE}</sii:NumSerieFacturaEmisor>
        </siiR:IDFactura>
        <siiR:EstadoRegistro>{$ESTADO}</siiR:EstadoRegistro>
        <siiR:CodigoErrorRegistro>{$COD_ERROR}</siiR:CodigoErrorRegistro>
        <siiR:DescripcionErrorRegistro>{$DESC_ERROR}</siiR:DescripcionErrorRegistro>
        <siiR:RegistroDuplicado>
          <sii:EstadoRegistro>{$ESTADO_DUP}</sii:EstadoRegistro>
        </siiR:RegistroDuplicado>
      </siiR:RespuestaLinea>
    </siiR:RespuestaLRFacturasRecibidas>
  </env:Body>
</env:Envelope>');

INSERT INTO WS_OP (COD_WS, CODIGO, DESCRIPCION, TIPO, URL, SQL_SELECT, SQL_ERROR,
                   COD_FORMATO_ENVIO, COD_FORMATO_RECEP)
VALUES ('SII', 'EMITIDAS', 'Facturas emitidas de una hoja de envío', 'SOAP', 'fe/SiiFactFEV1SOAP',
'select o.ID, o.COD_LIBRO, o.NRO_LINEA, c.TITULAR_RAZON_SOCIAL, c.TITULAR_NIF
from SII_ENVIO_OPER o join SII_ENVIO_CAB c on c.ID = o.ID
where o.ID = :ID and o.COD_LIBRO = :COD_LIBRO and o.NRO_LINEA = :NRO_LINEA',
'execute procedure SII_ENVIO_OPER_ERROR :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA, :HTTP$RESULTADO',
        'SII_EMITIDAS', 'SII_EMITIDAS_RESP');

INSERT INTO WS_OP (COD_WS, CODIGO, DESCRIPCION, TIPO, URL, SQL_SELECT, SQL_ERROR,
                   COD_FORMATO_ENVIO, COD_FORMATO_RECEP)
VALUES ('SII', 'RECIBIDAS', 'Facturas recibidas de una hoja de envío', 'SOAP', 'fr/SiiFactFRV1SOAP',
'select o.ID, o.COD_LIBRO, o.NRO_LINEA, c.TITULAR_RAZON_SOCIAL, c.TITULAR_NIF
from SII_ENVIO_OPER o join SII_ENVIO_CAB c on c.ID = o.ID
where o.ID = :ID and o.COD_LIBRO = :COD_LIBRO and o.NRO_LINEA = :NRO_LINEA',
'execute procedure SII_ENVIO_OPER_ERROR :INI$ID, :INI$COD_LIBRO, :INI$NRO_LINEA, :HTTP$RESULTADO',
        'SII_RECIBIDAS', 'SII_RECIBIDAS_RESP');

COMMIT;
