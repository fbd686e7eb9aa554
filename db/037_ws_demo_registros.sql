/* The chained records of the issued-invoice book (SII_FAC_VTA, 054): the operations that build
   them, in the demo services of 033, and their templates. The issued-invoice worker runs the
   operation that SII_ENVIO_CONFIG names for its environment (COD_WS_OP_TBAI, operation types
   "A00" and "AN0") with the invoice's TIPO_REG and NRO_FACTURA, after the confirming or annulling
   procedure numbered the record; the templates read what the procedure stored in the record's
   SII_TBAI_NROS row (texts exactly as the chain text has them) and the environment's software
   data (developer entity, executable, licence, version; the database's and the application's
   rows stand in for the ones the environment leaves NULL).

   - VERIFACTU / REG_ALTA, REG_ANULA: RegistroAlta and RegistroAnulacion, unsigned.
   - TICKETBAI / REG_ALTA, REG_ANULA: TicketBai and AnulaTicketBai, signed with the Bizkaia
     policy (the demo environment VIV240 is a Bizkaia one). */

INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('VERIFACTU_REG_ALTA',
'Verifactu: registro de alta encadenado', 'XML',
'<sf:RegistroAlta xmlns:sf="https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/tike/cont/ws/SuministroInformacion.xsd"
  _QEL.SQL="DGL=select IMPUESTO, CLAVE_REGIMEN, CALIFICACION, cast(TIPO_IMPOSITIVO as varchar(10)) as TIPO, cast(BASE as varchar(20)) as BASE, cast(CUOTA as varchar(20)) as CUOTA from SII_FAC_VTA_DGL where TIPO_REG = :INI$TIPO_REG and NRO_FACTURA = :INI$NRO_FACTURA order by LINEA">
  <sf:IDVersion>1.0</sf:IDVersion>
  <sf:IDFactura>
    <sf:IDEmisorFactura>{$INI$NIF_EMISOR}</sf:IDEmisorFactura>
    <sf:NumSerieFactura>{$INI$NRO_FACTURA}</sf:NumSerieFactura>
    <sf:FechaExpedicionFactura>{$INI$FECHA_TXT}</sf:FechaExpedicionFactura>
  </sf:IDFactura>
  <sf:NombreRazonEmisor>{$INI$NOMBRE_EMISOR|FS:120}</sf:NombreRazonEmisor>
  <sf:TipoFactura>{$INI$TIPO_FACTURA}</sf:TipoFactura>
  <sf:DescripcionOperacion>{$INI$DESCRIPCION|FS:500}</sf:DescripcionOperacion>
  <sf:Destinatarios _QEL.IF="INI$NIF_DEST IS NOT NULL">
    <sf:IDDestinatario>
      <sf:NombreRazon>{$INI$NOMBRE_DEST|FS:120}</sf:NombreRazon>
      <sf:NIF>{$INI$NIF_DEST}</sf:NIF>
    </sf:IDDestinatario>
  </sf:Destinatarios>
  <sf:Desglose>
    <sf:DetalleDesglose _QEL.FOR="DGL">
      <sf:Impuesto>{$DGL$IMPUESTO}</sf:Impuesto>
      <sf:ClaveRegimen>{$DGL$CLAVE_REGIMEN}</sf:ClaveRegimen>
      <sf:CalificacionOperacion>{$DGL$CALIFICACION}</sf:CalificacionOperacion>
      <sf:TipoImpositivo>{$DGL$TIPO}</sf:TipoImpositivo>
      <sf:BaseImponibleOimporteNoSujeto>{$DGL$BASE}</sf:BaseImponibleOimporteNoSujeto>
      <sf:CuotaRepercutida>{$DGL$CUOTA}</sf:CuotaRepercutida>
    </sf:DetalleDesglose>
  </sf:Desglose>
  <sf:CuotaTotal>{$INI$CUOTA_TOTAL_TXT}</sf:CuotaTotal>
  <sf:ImporteTotal>{$INI$IMPORTE_TOTAL_TXT}</sf:ImporteTotal>
  <sf:Encadenamiento>
    <sf:PrimerRegistro _QEL.IF="INI$ANT_NRO IS NULL">S</sf:PrimerRegistro>
    <sf:RegistroAnterior _QEL.ELSE="S">
      <sf:IDEmisorFactura>{$INI$ANT_NIF}</sf:IDEmisorFactura>
      <sf:NumSerieFactura>{$INI$ANT_NRO_FACTURA}</sf:NumSerieFactura>
      <sf:FechaExpedicionFactura>{$INI$ANT_FECHA_TXT}</sf:FechaExpedicionFactura>
      <sf:Huella>{$INI$ANT_HUELLA}</sf:Huella>
    </sf:RegistroAnterior>
  </sf:Encadenamiento>
  <sf:SistemaInformatico>
    <sf:NombreRazon>{$INI$ENT_NOMBRE|FS:120}</sf:NombreRazon>
    <sf:NIF>{$INI$ENT_NIF}</sf:NIF>
    <sf:NombreSistemaInformatico>{$INI$EJEC_NOMBRE|FS:30}</sf:NombreSistemaInformatico>
    <sf:IdSistemaInformatico>{$INI$ID_SISTEMA}</sf:IdSistemaInformatico>
    <sf:Version>{$INI$EJEC_VERSION|FS:50}</sf:Version>
    <sf:NumeroInstalacion>{$INI$NUM_INSTALACION|FS:100}</sf:NumeroInstalacion>
    <sf:TipoUsoPosibleSoloVerifactu>S</sf:TipoUsoPosibleSoloVerifactu>
    <sf:TipoUsoPosibleMultiOT>N</sf:TipoUsoPosibleMultiOT>
    <sf:IndicadorMultiplesOT>N</sf:IndicadorMultiplesOT>
  </sf:SistemaInformatico>
  <sf:FechaHoraHusoGenRegistro>{$INI$FECHA_HORA_HUSO}</sf:FechaHoraHusoGenRegistro>
  <sf:TipoHuella>01</sf:TipoHuella>
  <sf:Huella>{$INI$TBAI_ID}</sf:Huella>
</sf:RegistroAlta>');

INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('VERIFACTU_REG_ANULA',
'Verifactu: registro de anulación encadenado', 'XML',
'<sf:RegistroAnulacion xmlns:sf="https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/tike/cont/ws/SuministroInformacion.xsd">
  <sf:IDVersion>1.0</sf:IDVersion>
  <sf:IDFactura>
    <sf:IDEmisorFacturaAnulada>{$INI$NIF_EMISOR}</sf:IDEmisorFacturaAnulada>
    <sf:NumSerieFacturaAnulada>{$INI$NRO_FACTURA}</sf:NumSerieFacturaAnulada>
    <sf:FechaExpedicionFacturaAnulada>{$INI$FECHA_TXT}</sf:FechaExpedicionFacturaAnulada>
  </sf:IDFactura>
  <sf:Encadenamiento>
    <sf:PrimerRegistro _QEL.IF="INI$ANT_NRO IS NULL">S</sf:PrimerRegistro>
    <sf:RegistroAnterior _QEL.ELSE="S">
      <sf:IDEmisorFactura>{$INI$ANT_NIF}</sf:IDEmisorFactura>
      <sf:NumSerieFactura>{$INI$ANT_NRO_FACTURA}</sf:NumSerieFactura>
      <sf:FechaExpedicionFactura>{$INI$ANT_FECHA_TXT}</sf:FechaExpedicionFactura>
      <sf:Huella>{$INI$ANT_HUELLA}</sf:Huella>
    </sf:RegistroAnterior>
  </sf:Encadenamiento>
  <sf:SistemaInformatico>
    <sf:NombreRazon>{$INI$ENT_NOMBRE|FS:120}</sf:NombreRazon>
    <sf:NIF>{$INI$ENT_NIF}</sf:NIF>
    <sf:NombreSistemaInformatico>{$INI$EJEC_NOMBRE|FS:30}</sf:NombreSistemaInformatico>
    <sf:IdSistemaInformatico>{$INI$ID_SISTEMA}</sf:IdSistemaInformatico>
    <sf:Version>{$INI$EJEC_VERSION|FS:50}</sf:Version>
    <sf:NumeroInstalacion>{$INI$NUM_INSTALACION|FS:100}</sf:NumeroInstalacion>
    <sf:TipoUsoPosibleSoloVerifactu>S</sf:TipoUsoPosibleSoloVerifactu>
    <sf:TipoUsoPosibleMultiOT>N</sf:TipoUsoPosibleMultiOT>
    <sf:IndicadorMultiplesOT>N</sf:IndicadorMultiplesOT>
  </sf:SistemaInformatico>
  <sf:FechaHoraHusoGenRegistro>{$INI$FECHA_HORA_HUSO}</sf:FechaHoraHusoGenRegistro>
  <sf:TipoHuella>01</sf:TipoHuella>
  <sf:Huella>{$INI$TBAI_ID}</sf:Huella>
</sf:RegistroAnulacion>');

INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('TBAI_REG_ALTA',
'TicketBAI: factura encadenada', 'XML',
'<T:TicketBai xmlns:T="urn:ticketbai:emision"
  _QEL.SQL="DGL=select cast(TIPO_IMPOSITIVO as varchar(10)) as TIPO, cast(BASE as varchar(20)) as BASE, cast(CUOTA as varchar(20)) as CUOTA from SII_FAC_VTA_DGL where TIPO_REG = :INI$TIPO_REG and NRO_FACTURA = :INI$NRO_FACTURA order by LINEA;
            LIN=select LINEA, DESCRIPCION, cast(CANTIDAD as varchar(20)) as CANTIDAD, cast(cast(IMPORTE_UNITARIO as numeric(18, 2)) as varchar(24)) as IMPORTE_UNITARIO, cast(DESCUENTO as varchar(20)) as DESCUENTO, cast(IMPORTE_TOTAL as varchar(20)) as IMPORTE_TOTAL from SII_FAC_VTA_LIN where TIPO_REG = :INI$TIPO_REG and NRO_FACTURA = :INI$NRO_FACTURA order by LINEA">
  <Cabecera>
    <IDVersionTBAI>1.2</IDVersionTBAI>
  </Cabecera>
  <Sujetos>
    <Emisor>
      <NIF>{$INI$NIF_EMISOR}</NIF>
      <ApellidosNombreRazonSocial>{$INI$NOMBRE_EMISOR|FS:120}</ApellidosNombreRazonSocial>
    </Emisor>
    <Destinatarios _QEL.IF="INI$NIF_DEST IS NOT NULL">
      <IDDestinatario>
        <NIF>{$INI$NIF_DEST}</NIF>
        <ApellidosNombreRazonSocial>{$INI$NOMBRE_DEST|FS:120}</ApellidosNombreRazonSocial>
      </IDDestinatario>
    </Destinatarios>
  </Sujetos>
  <Factura>
    <CabeceraFactura>
      <SerieFactura _QEL.IF="INI$SERIE_FACTURA IS NOT NULL">{$INI$SERIE_FACTURA}</SerieFactura>
      <NumFactura>{$INI$NRO_FACTURA}</NumFactura>
      <FechaExpedicionFactura>{$INI$FECHA_TXT}</FechaExpedicionFactura>
      <HoraExpedicionFactura>{$INI$HORA_TXT}</HoraExpedicionFactura>
    </CabeceraFactura>
    <DatosFactura>
      <DescripcionFactura>{$INI$DESCRIPCION|FS:250}</DescripcionFactura>
      <DetallesFactura _QEL.IF="LIN$LINEA IS NOT NULL">
        <IDDetalleFactura _QEL.FOR="LIN">
          <DescripcionDetalle>{$LIN$DESCRIPCION|FS:250}</DescripcionDetalle>
          <Cantidad>{$LIN$CANTIDAD}</Cantidad>
          <ImporteUnitario>{$LIN$IMPORTE_UNITARIO}</ImporteUnitario>
          <Descuento _QEL.IF="LIN$DESCUENTO IS NOT NULL">{$LIN$DESCUENTO}</Descuento>
          <ImporteTotal>{$LIN$IMPORTE_TOTAL}</ImporteTotal>
        </IDDetalleFactura>
      </DetallesFactura>
      <ImporteTotalFactura>{$INI$IMPORTE_TOTAL_TXT}</ImporteTotalFactura>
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
            <DetalleNoExenta>
              <TipoNoExenta>S1</TipoNoExenta>
              <DesgloseIVA>
                <DetalleIVA _QEL.FOR="DGL">
                  <BaseImponible>{$DGL$BASE}</BaseImponible>
                  <TipoImpositivo>{$DGL$TIPO}</TipoImpositivo>
                  <CuotaImpuesto>{$DGL$CUOTA}</CuotaImpuesto>
                </DetalleIVA>
              </DesgloseIVA>
            </DetalleNoExenta>
          </NoExenta>
        </Sujeta>
      </DesgloseFactura>
    </TipoDesglose>
  </Factura>
  <HuellaTBAI>
    <EncadenamientoFacturaAnterior _QEL.IF="INI$ANT_NRO IS NOT NULL">
      <SerieFacturaAnterior _QEL.IF="INI$ANT_SERIE_FACTURA IS NOT NULL">{$INI$ANT_SERIE_FACTURA}</SerieFacturaAnterior>
      <NumFacturaAnterior>{$INI$ANT_NRO_FACTURA}</NumFacturaAnterior>
      <FechaExpedicionFacturaAnterior>{$INI$ANT_FECHA_TXT}</FechaExpedicionFacturaAnterior>
      <SignatureValueFirmaFacturaAnterior>{$INI$ANT_FIRMA}</SignatureValueFirmaFacturaAnterior>
    </EncadenamientoFacturaAnterior>
    <Software>
      <LicenciaTBAI>{$INI$LICENCIA|FS:20}</LicenciaTBAI>
      <EntidadDesarrolladora>
        <NIF>{$INI$ENT_NIF}</NIF>
      </EntidadDesarrolladora>
      <Nombre>{$INI$EJEC_NOMBRE|FS:120}</Nombre>
      <Version>{$INI$EJEC_VERSION|FS:20}</Version>
    </Software>
  </HuellaTBAI>
</T:TicketBai>');

INSERT INTO WS_DATOS_FORMATO (CODIGO, DESCRIPCION, TIPO, ESQUEMA) VALUES ('TBAI_REG_ANULA',
'TicketBAI: anulación encadenada', 'XML',
'<T:AnulaTicketBai xmlns:T="urn:ticketbai:anulacion">
  <Cabecera>
    <IDVersionTBAI>1.2</IDVersionTBAI>
  </Cabecera>
  <IDFactura>
    <Emisor>
      <NIF>{$INI$NIF_EMISOR}</NIF>
      <ApellidosNombreRazonSocial>{$INI$NOMBRE_EMISOR|FS:120}</ApellidosNombreRazonSocial>
    </Emisor>
    <CabeceraFactura>
      <SerieFactura _QEL.IF="INI$SERIE_FACTURA IS NOT NULL">{$INI$SERIE_FACTURA}</SerieFactura>
      <NumFactura>{$INI$NRO_FACTURA}</NumFactura>
      <FechaExpedicionFactura>{$INI$FECHA_TXT}</FechaExpedicionFactura>
    </CabeceraFactura>
  </IDFactura>
  <HuellaTBAI>
    <Software>
      <LicenciaTBAI>{$INI$LICENCIA|FS:20}</LicenciaTBAI>
      <EntidadDesarrolladora>
        <NIF>{$INI$ENT_NIF}</NIF>
      </EntidadDesarrolladora>
      <Nombre>{$INI$EJEC_NOMBRE|FS:120}</Nombre>
      <Version>{$INI$EJEC_VERSION|FS:20}</Version>
    </Software>
  </HuellaTBAI>
</T:AnulaTicketBai>');

/* The initial selects: the invoice, its record (registration: TBAI_NRO, annulment:
   TBAI_ANULACION) and the software data. */
INSERT INTO WS_OP (COD_WS, CODIGO, DESCRIPCION, TIPO, URL, SQL_SELECT, COD_FORMATO_ENVIO)
VALUES ('VERIFACTU', 'REG_ALTA', 'Registro de alta encadenado', 'SOAP', NULL,
'select f.TIPO_REG, f.NRO_FACTURA, f.DESCRIPCION, f.NIF_DEST, f.NOMBRE_DEST, n.NIF_EMISOR,
  n.NOMBRE_EMISOR, n.FECHA_TXT, n.TIPO_FACTURA, n.CUOTA_TOTAL_TXT, n.IMPORTE_TOTAL_TXT,
  n.FECHA_HORA_HUSO, n.ANT_NRO, n.ANT_NIF, n.ANT_NRO_FACTURA, n.ANT_FECHA_TXT, n.ANT_HUELLA,
  n.TBAI_ID, coalesce(e.ENTIDAD_DESARROLLADORA_NOMBRE, b.ENTIDAD_DESARROLLADORA_NOMBRE) as ENT_NOMBRE,
  coalesce(e.ENTIDAD_DESARROLLADORA_NIF, b.ENTIDAD_DESARROLLADORA_NIF) as ENT_NIF,
  coalesce(e.EJEC_NOMBRE, c.EJECUTABLE) as EJEC_NOMBRE, coalesce(e.EJEC_VERSION, ''1.0'') as EJEC_VERSION,
  upper(left(coalesce(e.EJEC_NOMBRE, c.EJECUTABLE, ''QP''), 2)) as ID_SISTEMA,
  coalesce(e.LICENCIA, c.LICENCIA) as LICENCIA, coalesce(m.CLAVE_INSTALACION, ''1'') as NUM_INSTALACION
from SII_FAC_VTA f
join SII_TBAI_NROS n on n.COD_ENTORNO = f.COD_ENTORNO and n.TBAI_NRO = f.TBAI_NRO
join SII_ENTORNO e on e.CODIGO = f.COD_ENTORNO
cross join Z_DATABASE b
left join Z_APLICACION c on c.CODIGO = ''PENDREL''
left join EMPRESA m on m.CODIGO = 1
where f.TIPO_REG = :TIPO_REG and f.NRO_FACTURA = :NRO_FACTURA',
'VERIFACTU_REG_ALTA');

INSERT INTO WS_OP (COD_WS, CODIGO, DESCRIPCION, TIPO, URL, SQL_SELECT, COD_FORMATO_ENVIO)
VALUES ('VERIFACTU', 'REG_ANULA', 'Registro de anulación encadenado', 'SOAP', NULL,
'select f.TIPO_REG, f.NRO_FACTURA, n.NIF_EMISOR, n.FECHA_TXT, n.FECHA_HORA_HUSO, n.ANT_NRO,
  n.ANT_NIF, n.ANT_NRO_FACTURA, n.ANT_FECHA_TXT, n.ANT_HUELLA, n.TBAI_ID,
  coalesce(e.ENTIDAD_DESARROLLADORA_NOMBRE, b.ENTIDAD_DESARROLLADORA_NOMBRE) as ENT_NOMBRE,
  coalesce(e.ENTIDAD_DESARROLLADORA_NIF, b.ENTIDAD_DESARROLLADORA_NIF) as ENT_NIF,
  coalesce(e.EJEC_NOMBRE, c.EJECUTABLE) as EJEC_NOMBRE, coalesce(e.EJEC_VERSION, ''1.0'') as EJEC_VERSION,
  upper(left(coalesce(e.EJEC_NOMBRE, c.EJECUTABLE, ''QP''), 2)) as ID_SISTEMA,
  coalesce(m.CLAVE_INSTALACION, ''1'') as NUM_INSTALACION
from SII_FAC_VTA f
join SII_TBAI_NROS n on n.COD_ENTORNO = f.COD_ENTORNO and n.TBAI_NRO = f.TBAI_ANULACION
join SII_ENTORNO e on e.CODIGO = f.COD_ENTORNO
cross join Z_DATABASE b
left join Z_APLICACION c on c.CODIGO = ''PENDREL''
left join EMPRESA m on m.CODIGO = 1
where f.TIPO_REG = :TIPO_REG and f.NRO_FACTURA = :NRO_FACTURA',
'VERIFACTU_REG_ANULA');

INSERT INTO WS_OP (COD_WS, CODIGO, DESCRIPCION, TIPO, URL, SQL_SELECT, COD_FORMATO_ENVIO,
                   COD_FIRMA)
VALUES ('TICKETBAI', 'REG_ALTA', 'Factura encadenada', 'REST', NULL,
'select f.TIPO_REG, f.NRO_FACTURA, f.DESCRIPCION, f.NIF_DEST, f.NOMBRE_DEST,
  lpad(extract(hour from f.HORA_EXPEDICION), 2, ''0'') || '':'' || lpad(extract(minute from f.HORA_EXPEDICION), 2, ''0'') || '':'' || lpad(cast(floor(extract(second from f.HORA_EXPEDICION)) as integer), 2, ''0'') as HORA_TXT,
  n.NIF_EMISOR, n.NOMBRE_EMISOR, n.SERIE_FACTURA, n.FECHA_TXT, n.IMPORTE_TOTAL_TXT, n.ANT_NRO,
  n.ANT_NRO_FACTURA, n.ANT_SERIE_FACTURA, n.ANT_FECHA_TXT, n.ANT_FIRMA,
  coalesce(e.ENTIDAD_DESARROLLADORA_NIF, b.ENTIDAD_DESARROLLADORA_NIF) as ENT_NIF,
  coalesce(e.EJEC_NOMBRE, c.EJECUTABLE) as EJEC_NOMBRE, coalesce(e.EJEC_VERSION, ''1.0'') as EJEC_VERSION,
  coalesce(e.LICENCIA, c.LICENCIA) as LICENCIA
from SII_FAC_VTA f
join SII_TBAI_NROS n on n.COD_ENTORNO = f.COD_ENTORNO and n.TBAI_NRO = f.TBAI_NRO
join SII_ENTORNO e on e.CODIGO = f.COD_ENTORNO
cross join Z_DATABASE b
left join Z_APLICACION c on c.CODIGO = ''PENDREL''
where f.TIPO_REG = :TIPO_REG and f.NRO_FACTURA = :NRO_FACTURA',
'TBAI_REG_ALTA', 'TBAI_ALTA_BI');

INSERT INTO WS_OP (COD_WS, CODIGO, DESCRIPCION, TIPO, URL, SQL_SELECT, COD_FORMATO_ENVIO,
                   COD_FIRMA)
VALUES ('TICKETBAI', 'REG_ANULA', 'Anulación encadenada', 'REST', NULL,
'select f.TIPO_REG, f.NRO_FACTURA, n.NIF_EMISOR, n.NOMBRE_EMISOR, n.SERIE_FACTURA, n.FECHA_TXT,
  coalesce(e.ENTIDAD_DESARROLLADORA_NIF, b.ENTIDAD_DESARROLLADORA_NIF) as ENT_NIF,
  coalesce(e.EJEC_NOMBRE, c.EJECUTABLE) as EJEC_NOMBRE, coalesce(e.EJEC_VERSION, ''1.0'') as EJEC_VERSION,
  coalesce(e.LICENCIA, c.LICENCIA) as LICENCIA
from SII_FAC_VTA f
join SII_TBAI_NROS n on n.COD_ENTORNO = f.COD_ENTORNO and n.TBAI_NRO = f.TBAI_ANULACION
join SII_ENTORNO e on e.CODIGO = f.COD_ENTORNO
cross join Z_DATABASE b
left join Z_APLICACION c on c.CODIGO = ''PENDREL''
where f.TIPO_REG = :TIPO_REG and f.NRO_FACTURA = :NRO_FACTURA',
'TBAI_REG_ANULA', 'TBAI_ANULA_BI');

COMMIT;
