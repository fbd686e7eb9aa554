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
  _QEL.SQL="DGL=select d.IMPUESTO, coalesce(d.CLAVE_REGIMEN, f.CLAVE_REG_ESP_1, ''01'') as CLAVE, iif(d.EXENTA_CAUSA is null or d.NOSUJ_CAUSA is not null, coalesce(d.NOSUJ_CAUSA, d.NOEX_TIPO, ''S1''), null) as CALIFICACION, iif(d.NOSUJ_CAUSA is null, d.EXENTA_CAUSA, null) as EXENTA, iif(d.EXENTA_CAUSA is null and d.NOSUJ_CAUSA is null, cast(coalesce(d.NOEX_TIPO_IMPOSITIVO, 0) as varchar(10)), null) as TIPO, cast(iif(d.NOSUJ_CAUSA is null, coalesce(d.BASE_IMPONIBLE, 0), coalesce(d.NOSUJ_IMPORTE, d.BASE_IMPONIBLE, 0)) as varchar(20)) as BASE, iif(d.EXENTA_CAUSA is null and d.NOSUJ_CAUSA is null, cast(coalesce(d.NOEX_CUOTA_REPERCUTIDA, 0) as varchar(20)), null) as CUOTA, iif(d.EXENTA_CAUSA is null and d.NOSUJ_CAUSA is null, cast(d.NOEX_TIPO_RECARGO_EQUIV as varchar(10)), null) as TIPO_RE, iif(d.EXENTA_CAUSA is null and d.NOSUJ_CAUSA is null, cast(d.NOEX_CUOTA_RECARGO_EQUIV as varchar(20)), null) as CUOTA_RE from SII_FAC_VTA_DGL d join SII_FAC_VTA f on f.TIPO_REG = d.TIPO_REG and f.NRO_FACTURA = d.NRO_FACTURA where d.TIPO_REG = :INI$TIPO_REG and d.NRO_FACTURA = :INI$NRO_FACTURA order by d.NRO_LINEA;
            DST=select 0 as ORDEN, f.CP_RAZON_SOCIAL as NOMBRE, nullif(trim(f.CP_NIF), '''') as NIF, nullif(trim(f.CP_OTRO_COD_PAIS), '''') as PAIS, coalesce(f.CP_OTRO_ID_TYPE, ''02'') as ID_TYPE, f.CP_OTRO_ID as ID, nullif(trim(f.CP_COD_POSTAL), '''') as COD_POSTAL from SII_FAC_VTA f where f.TIPO_REG = :INI$TIPO_REG and f.NRO_FACTURA = :INI$NRO_FACTURA and (f.CP_NIF is not null or f.CP_OTRO_ID is not null) union all select d.NRO_LINEA, d.RAZON_SOCIAL, nullif(trim(d.NIF), ''''), nullif(trim(d.OTRO_COD_PAIS), ''''), coalesce(d.OTRO_ID_TYPE, ''02''), d.OTRO_ID, null from SII_FAC_VTA_DESTINATARIO d join SII_FAC_VTA f on f.TIPO_REG = d.TIPO_REG and f.NRO_FACTURA = d.NRO_FACTURA where d.TIPO_REG = :INI$TIPO_REG and d.NRO_FACTURA = :INI$NRO_FACTURA and f.VARIOS_DESTINATARIOS = ''S'' order by 1">
  <sf:IDVersion>1.0</sf:IDVersion>
  <sf:IDFactura>
    <sf:IDEmisorFactura>{$INI$NIF_EMISOR}</sf:IDEmisorFactura>
    <sf:NumSerieFactura>{$INI$NRO_FACTURA}</sf:NumSerieFactura>
    <sf:FechaExpedicionFactura>{$INI$FECHA_TXT}</sf:FechaExpedicionFactura>
  </sf:IDFactura>
  <sf:RefExterna _QEL.IF="INI$REF_EXTERNA IS NOT NULL">{$INI$REF_EXTERNA|FS:60}</sf:RefExterna>
  <sf:NombreRazonEmisor>{$INI$NOMBRE_EMISOR|FS:120}</sf:NombreRazonEmisor>
  <sf:Subsanacion _QEL.IF="INI$SUBSANACION IS NOT NULL">S</sf:Subsanacion>
  <sf:RechazoPrevio _QEL.IF="INI$RECHAZO_PREVIO IS NOT NULL">{$INI$RECHAZO_PREVIO}</sf:RechazoPrevio>
  <sf:TipoFactura>{$INI$TIPO_FACTURA}</sf:TipoFactura>
  <sf:TipoRectificativa _QEL.IF="INI$RECTIF_TIPO IS NOT NULL">{$INI$RECTIF_TIPO}</sf:TipoRectificativa>
  <sf:FacturasRectificadas _QEL.IF="INI$RECTIFICADA IS NOT NULL">
    <sf:IDFacturaRectificada>
      <sf:IDEmisorFactura>{$INI$NIF_EMISOR}</sf:IDEmisorFactura>
      <sf:NumSerieFactura>{$INI$RECTIFICADA}</sf:NumSerieFactura>
      <sf:FechaExpedicionFactura>{$INI$RECTIFICADA_FECHA_TXT}</sf:FechaExpedicionFactura>
    </sf:IDFacturaRectificada>
  </sf:FacturasRectificadas>
  <sf:FacturasSustituidas _QEL.IF="INI$SUSTITUIDA IS NOT NULL">
    <sf:IDFacturaSustituida>
      <sf:IDEmisorFactura>{$INI$NIF_EMISOR}</sf:IDEmisorFactura>
      <sf:NumSerieFactura>{$INI$SUSTITUIDA}</sf:NumSerieFactura>
      <sf:FechaExpedicionFactura>{$INI$RECTIFICADA_FECHA_TXT}</sf:FechaExpedicionFactura>
    </sf:IDFacturaSustituida>
  </sf:FacturasSustituidas>
  <sf:ImporteRectificacion _QEL.IF="INI$BASE_RECTIFICADA IS NOT NULL">
    <sf:BaseRectificada>{$INI$BASE_RECTIFICADA}</sf:BaseRectificada>
    <sf:CuotaRectificada>{$INI$CUOTA_RECTIFICADA}</sf:CuotaRectificada>
    <sf:CuotaRecargoRectificado _QEL.IF="INI$RECARGO_RECTIFICADO IS NOT NULL">{$INI$RECARGO_RECTIFICADO}</sf:CuotaRecargoRectificado>
  </sf:ImporteRectificacion>
  <sf:FechaOperacion _QEL.IF="INI$FECHA_OPERACION_TXT IS NOT NULL">{$INI$FECHA_OPERACION_TXT}</sf:FechaOperacion>
  <sf:DescripcionOperacion>{$INI$DESC_OPERACION|FS:500}</sf:DescripcionOperacion>
  <sf:FacturaSimplificadaArt7273 _QEL.IF="INI$SIMPLIFICADA_7273 IS NOT NULL">S</sf:FacturaSimplificadaArt7273>
  <sf:FacturaSinIdentifDestinatarioArt61d _QEL.IF="INI$SIN_DEST IS NOT NULL">S</sf:FacturaSinIdentifDestinatarioArt61d>
  <sf:Macrodato _QEL.IF="INI$MACRODATO IS NOT NULL">S</sf:Macrodato>
  <sf:EmitidaPorTerceroODestinatario _QEL.IF="INI$EMITIDA_POR IS NOT NULL">{$INI$EMITIDA_POR}</sf:EmitidaPorTerceroODestinatario>
  <sf:Tercero _QEL.IF="INI$TERCERO_NOMBRE IS NOT NULL">
    <sf:NombreRazon>{$INI$TERCERO_NOMBRE|FS:120}</sf:NombreRazon>
    <sf:NIF _QEL.IF="INI$TERCERO_NIF IS NOT NULL">{$INI$TERCERO_NIF}</sf:NIF>
    <sf:IDOtro _QEL.ELSE="S">
      <sf:CodigoPais _QEL.IF="INI$TERCERO_PAIS IS NOT NULL">{$INI$TERCERO_PAIS}</sf:CodigoPais>
      <sf:IDType>{$INI$TERCERO_ID_TYPE}</sf:IDType>
      <sf:ID>{$INI$TERCERO_ID|FS:20}</sf:ID>
    </sf:IDOtro>
  </sf:Tercero>
  <sf:Destinatarios _QEL.IF="DST$NOMBRE IS NOT NULL">
    <sf:IDDestinatario _QEL.FOR="DST">
      <sf:NombreRazon>{$DST$NOMBRE|FS:120}</sf:NombreRazon>
      <sf:NIF _QEL.IF="DST$NIF IS NOT NULL">{$DST$NIF}</sf:NIF>
      <sf:IDOtro _QEL.ELSE="S">
        <sf:CodigoPais _QEL.IF="DST$PAIS IS NOT NULL">{$DST$PAIS}</sf:CodigoPais>
        <sf:IDType>{$DST$ID_TYPE}</sf:IDType>
        <sf:ID>{$DST$ID|FS:20}</sf:ID>
      </sf:IDOtro>
    </sf:IDDestinatario>
  </sf:Destinatarios>
  <sf:Cupon _QEL.IF="INI$CUPON IS NOT NULL">S</sf:Cupon>
  <sf:Desglose>
    <sf:DetalleDesglose _QEL.FOR="DGL">
      <sf:Impuesto>{$DGL$IMPUESTO}</sf:Impuesto>
      <sf:ClaveRegimen>{$DGL$CLAVE}</sf:ClaveRegimen>
      <sf:CalificacionOperacion _QEL.IF="DGL$CALIFICACION IS NOT NULL">{$DGL$CALIFICACION}</sf:CalificacionOperacion>
      <sf:OperacionExenta _QEL.ELSE="S">{$DGL$EXENTA}</sf:OperacionExenta>
      <sf:TipoImpositivo _QEL.IF="DGL$TIPO IS NOT NULL">{$DGL$TIPO}</sf:TipoImpositivo>
      <sf:BaseImponibleOimporteNoSujeto>{$DGL$BASE}</sf:BaseImponibleOimporteNoSujeto>
      <sf:CuotaRepercutida _QEL.IF="DGL$CUOTA IS NOT NULL">{$DGL$CUOTA}</sf:CuotaRepercutida>
      <sf:TipoRecargoEquivalencia _QEL.IF="DGL$TIPO_RE IS NOT NULL">{$DGL$TIPO_RE}</sf:TipoRecargoEquivalencia>
      <sf:CuotaRecargoEquivalencia _QEL.IF="DGL$CUOTA_RE IS NOT NULL">{$DGL$CUOTA_RE}</sf:CuotaRecargoEquivalencia>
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
  <sf:NumRegistroAcuerdoFacturacion _QEL.IF="INI$NUM_REG_ACUERDO IS NOT NULL">{$INI$NUM_REG_ACUERDO}</sf:NumRegistroAcuerdoFacturacion>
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
  _QEL.SQL="LIN=select NRO_LINEA as LINEA, DESCRIPCION, cast(CANTIDAD as varchar(20)) as CANTIDAD, cast(cast(PRECIO_VENTA as numeric(18, 2)) as varchar(24)) as IMPORTE_UNITARIO, cast(IMPORTE_DTO as varchar(20)) as DESCUENTO, cast(IMPORTE as varchar(20)) as IMPORTE_TOTAL from SII_FAC_VTA_LIN where TIPO_REG = :INI$TIPO_REG and NRO_FACTURA = :INI$NRO_FACTURA order by NRO_LINEA;
            DST=select 0 as ORDEN, f.CP_RAZON_SOCIAL as NOMBRE, nullif(trim(f.CP_NIF), '''') as NIF, nullif(trim(f.CP_OTRO_COD_PAIS), '''') as PAIS, coalesce(f.CP_OTRO_ID_TYPE, ''02'') as ID_TYPE, f.CP_OTRO_ID as ID, nullif(trim(f.CP_COD_POSTAL), '''') as COD_POSTAL from SII_FAC_VTA f where f.TIPO_REG = :INI$TIPO_REG and f.NRO_FACTURA = :INI$NRO_FACTURA and (f.CP_NIF is not null or f.CP_OTRO_ID is not null) union all select d.NRO_LINEA, d.RAZON_SOCIAL, nullif(trim(d.NIF), ''''), nullif(trim(d.OTRO_COD_PAIS), ''''), coalesce(d.OTRO_ID_TYPE, ''02''), d.OTRO_ID, null from SII_FAC_VTA_DESTINATARIO d join SII_FAC_VTA f on f.TIPO_REG = d.TIPO_REG and f.NRO_FACTURA = d.NRO_FACTURA where d.TIPO_REG = :INI$TIPO_REG and d.NRO_FACTURA = :INI$NRO_FACTURA and f.VARIOS_DESTINATARIOS = ''S'' order by 1">
  <Cabecera>
    <IDVersionTBAI>1.2</IDVersionTBAI>
  </Cabecera>
  <Sujetos>
    <Emisor>
      <NIF>{$INI$NIF_EMISOR}</NIF>
      <ApellidosNombreRazonSocial>{$INI$NOMBRE_EMISOR|FS:120}</ApellidosNombreRazonSocial>
    </Emisor>
    <Destinatarios _QEL.IF="DST$NOMBRE IS NOT NULL">
      <IDDestinatario _QEL.FOR="DST">
        <NIF _QEL.IF="DST$NIF IS NOT NULL">{$DST$NIF}</NIF>
        <IDOtro _QEL.ELSE="S">
          <CodigoPais _QEL.IF="DST$PAIS IS NOT NULL">{$DST$PAIS}</CodigoPais>
          <IDType>{$DST$ID_TYPE}</IDType>
          <ID>{$DST$ID|FS:20}</ID>
        </IDOtro>
        <ApellidosNombreRazonSocial>{$DST$NOMBRE|FS:120}</ApellidosNombreRazonSocial>
        <CodigoPostal _QEL.IF="DST$COD_POSTAL IS NOT NULL">{$DST$COD_POSTAL|FS:20}</CodigoPostal>
      </IDDestinatario>
    </Destinatarios>
    <VariosDestinatarios _QEL.IF="INI$VARIOS_DESTINATARIOS IS NOT NULL">S</VariosDestinatarios>
    <EmitidaPorTercerosODestinatario _QEL.IF="INI$EMITIDA_POR IS NOT NULL">{$INI$EMITIDA_POR}</EmitidaPorTercerosODestinatario>
  </Sujetos>
  <Factura>
    <CabeceraFactura>
      <SerieFactura _QEL.IF="INI$SERIE_FACTURA IS NOT NULL">{$INI$SERIE_FACTURA}</SerieFactura>
      <NumFactura>{$INI$NRO_FACTURA}</NumFactura>
      <FechaExpedicionFactura>{$INI$FECHA_TXT}</FechaExpedicionFactura>
      <HoraExpedicionFactura>{$INI$HORA_TXT}</HoraExpedicionFactura>
      <FacturaSimplificada _QEL.IF="INI$SIMPLIFICADA IS NOT NULL">S</FacturaSimplificada>
      <FacturaEmitidaSustitucionSimplificada _QEL.IF="INI$SUSTITUCION_SIMPLIFICADA IS NOT NULL">S</FacturaEmitidaSustitucionSimplificada>
      <FacturaRectificativa _QEL.IF="INI$RECTIF_TIPO IS NOT NULL">
        <Codigo>{$INI$TIPO_FACTURA}</Codigo>
        <Tipo>{$INI$RECTIF_TIPO}</Tipo>
        <ImporteRectificacionSustitutiva _QEL.IF="INI$BASE_RECTIFICADA IS NOT NULL">
          <BaseRectificada>{$INI$BASE_RECTIFICADA}</BaseRectificada>
          <CuotaRectificada>{$INI$CUOTA_RECTIFICADA}</CuotaRectificada>
          <CuotaRecargoRectificada _QEL.IF="INI$RECARGO_RECTIFICADO IS NOT NULL">{$INI$RECARGO_RECTIFICADO}</CuotaRecargoRectificada>
        </ImporteRectificacionSustitutiva>
      </FacturaRectificativa>
      <FacturasRectificadasSustituidas _QEL.IF="INI$RECTIFICADA_TBAI IS NOT NULL">
        <IDFacturaRectificadaSustituida>
          <SerieFactura _QEL.IF="INI$RECTIFICADA_SERIE IS NOT NULL">{$INI$RECTIFICADA_SERIE}</SerieFactura>
          <NumFactura>{$INI$RECTIFICADA_TBAI|FS:20}</NumFactura>
          <FechaExpedicionFactura>{$INI$RECTIFICADA_FECHA_TXT}</FechaExpedicionFactura>
        </IDFacturaRectificadaSustituida>
      </FacturasRectificadasSustituidas>
    </CabeceraFactura>
    <DatosFactura>
      <FechaOperacion _QEL.IF="INI$FECHA_OPERACION_TXT IS NOT NULL">{$INI$FECHA_OPERACION_TXT}</FechaOperacion>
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
      <RetencionSoportada _QEL.IF="INI$RETENCION IS NOT NULL">{$INI$RETENCION}</RetencionSoportada>
      <BaseImponibleACoste _QEL.IF="INI$BASE_A_COSTE IS NOT NULL">{$INI$BASE_A_COSTE}</BaseImponibleACoste>
      <Claves>
        <IDClave>
          <ClaveRegimenIvaOpTrascendencia>{$INI$CLAVE1}</ClaveRegimenIvaOpTrascendencia>
        </IDClave>
        <IDClave _QEL.IF="INI$CLAVE2 IS NOT NULL">
          <ClaveRegimenIvaOpTrascendencia>{$INI$CLAVE2}</ClaveRegimenIvaOpTrascendencia>
        </IDClave>
        <IDClave _QEL.IF="INI$CLAVE3 IS NOT NULL">
          <ClaveRegimenIvaOpTrascendencia>{$INI$CLAVE3}</ClaveRegimenIvaOpTrascendencia>
        </IDClave>
      </Claves>
    </DatosFactura>
    <TipoDesglose>
      <DesgloseFactura _QEL.IF="INI$DESGLOSE_OP IS NULL">
        <Sujeta _QEL.IF="INI$F_SUJ IS NOT NULL">
          <Exenta _QEL.IF="INI$F_EX IS NOT NULL" _QEL.SQL="FEX=select d.EXENTA_CAUSA as CAUSA, cast(sum(coalesce(d.BASE_IMPONIBLE, 0)) as varchar(20)) as BASE from SII_FAC_VTA_DGL d where d.TIPO_REG = :INI$TIPO_REG and d.NRO_FACTURA = :INI$NRO_FACTURA and (1 = 1) and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is not null group by d.EXENTA_CAUSA order by 1">
            <DetalleExenta _QEL.FOR="FEX">
              <CausaExencion>{$FEX$CAUSA}</CausaExencion>
              <BaseImponible>{$FEX$BASE}</BaseImponible>
            </DetalleExenta>
          </Exenta>
          <NoExenta _QEL.IF="INI$F_NOEX IS NOT NULL" _QEL.SQL="FNE=select distinct coalesce(d.NOEX_TIPO, ''S1'') as TIPO from SII_FAC_VTA_DGL d where d.TIPO_REG = :INI$TIPO_REG and d.NRO_FACTURA = :INI$NRO_FACTURA and (1 = 1) and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null order by 1">
            <DetalleNoExenta _QEL.FOR="FNE">
              <TipoNoExenta>{$FNE$TIPO}</TipoNoExenta>
              <DesgloseIVA _QEL.SQL="FIVA=select cast(coalesce(d.BASE_IMPONIBLE, 0) as varchar(20)) as BASE, cast(coalesce(d.NOEX_TIPO_IMPOSITIVO, 0) as varchar(10)) as TIPO, cast(coalesce(d.NOEX_CUOTA_REPERCUTIDA, 0) as varchar(20)) as CUOTA, cast(d.NOEX_TIPO_RECARGO_EQUIV as varchar(10)) as TIPO_RE, cast(d.NOEX_CUOTA_RECARGO_EQUIV as varchar(20)) as CUOTA_RE, iif(d.NOEX_OP_EN_REC_EQUIV_O_SIMPL = ''S'', ''S'', null) as REC_SIMPL from SII_FAC_VTA_DGL d where d.TIPO_REG = :INI$TIPO_REG and d.NRO_FACTURA = :INI$NRO_FACTURA and (1 = 1) and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null and coalesce(d.NOEX_TIPO, ''S1'') = :FNE$TIPO order by d.NRO_LINEA">
                <DetalleIVA _QEL.FOR="FIVA">
                  <BaseImponible>{$FIVA$BASE}</BaseImponible>
                  <TipoImpositivo>{$FIVA$TIPO}</TipoImpositivo>
                  <CuotaImpuesto>{$FIVA$CUOTA}</CuotaImpuesto>
                  <TipoRecargoEquivalencia _QEL.IF="FIVA$TIPO_RE IS NOT NULL">{$FIVA$TIPO_RE}</TipoRecargoEquivalencia>
                  <CuotaRecargoEquivalencia _QEL.IF="FIVA$CUOTA_RE IS NOT NULL">{$FIVA$CUOTA_RE}</CuotaRecargoEquivalencia>
                  <OperacionEnRecargoDeEquivalenciaORegimenSimplificado _QEL.IF="FIVA$REC_SIMPL IS NOT NULL">S</OperacionEnRecargoDeEquivalenciaORegimenSimplificado>
                </DetalleIVA>
              </DesgloseIVA>
            </DetalleNoExenta>
          </NoExenta>
        </Sujeta>
        <NoSujeta _QEL.IF="INI$F_NOSUJ IS NOT NULL" _QEL.SQL="FNS=select iif(d.NOSUJ_CAUSA = ''N2'', ''RL'', ''OT'') as CAUSA, cast(sum(coalesce(d.NOSUJ_IMPORTE, d.BASE_IMPONIBLE, 0)) as varchar(20)) as IMPORTE from SII_FAC_VTA_DGL d where d.TIPO_REG = :INI$TIPO_REG and d.NRO_FACTURA = :INI$NRO_FACTURA and (1 = 1) and d.NOSUJ_CAUSA is not null group by 1 order by 1">
          <DetalleNoSujeta _QEL.FOR="FNS">
            <Causa>{$FNS$CAUSA}</Causa>
            <Importe>{$FNS$IMPORTE}</Importe>
          </DetalleNoSujeta>
        </NoSujeta>
      </DesgloseFactura>
      <DesgloseTipoOperacion _QEL.ELSE="S">
        <PrestacionServicios _QEL.IF="INI$S_SUJ IS NOT NULL OR INI$S_NOSUJ IS NOT NULL">
          <Sujeta _QEL.IF="INI$S_SUJ IS NOT NULL">
            <Exenta _QEL.IF="INI$S_EX IS NOT NULL" _QEL.SQL="SEX=select d.EXENTA_CAUSA as CAUSA, cast(sum(coalesce(d.BASE_IMPONIBLE, 0)) as varchar(20)) as BASE from SII_FAC_VTA_DGL d where d.TIPO_REG = :INI$TIPO_REG and d.NRO_FACTURA = :INI$NRO_FACTURA and (d.TIPO_DESGLOSE = ''S'') and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is not null group by d.EXENTA_CAUSA order by 1">
              <DetalleExenta _QEL.FOR="SEX">
                <CausaExencion>{$SEX$CAUSA}</CausaExencion>
                <BaseImponible>{$SEX$BASE}</BaseImponible>
              </DetalleExenta>
            </Exenta>
            <NoExenta _QEL.IF="INI$S_NOEX IS NOT NULL" _QEL.SQL="SNE=select distinct coalesce(d.NOEX_TIPO, ''S1'') as TIPO from SII_FAC_VTA_DGL d where d.TIPO_REG = :INI$TIPO_REG and d.NRO_FACTURA = :INI$NRO_FACTURA and (d.TIPO_DESGLOSE = ''S'') and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null order by 1">
              <DetalleNoExenta _QEL.FOR="SNE">
                <TipoNoExenta>{$SNE$TIPO}</TipoNoExenta>
                <DesgloseIVA _QEL.SQL="SIVA=select cast(coalesce(d.BASE_IMPONIBLE, 0) as varchar(20)) as BASE, cast(coalesce(d.NOEX_TIPO_IMPOSITIVO, 0) as varchar(10)) as TIPO, cast(coalesce(d.NOEX_CUOTA_REPERCUTIDA, 0) as varchar(20)) as CUOTA, cast(d.NOEX_TIPO_RECARGO_EQUIV as varchar(10)) as TIPO_RE, cast(d.NOEX_CUOTA_RECARGO_EQUIV as varchar(20)) as CUOTA_RE, iif(d.NOEX_OP_EN_REC_EQUIV_O_SIMPL = ''S'', ''S'', null) as REC_SIMPL from SII_FAC_VTA_DGL d where d.TIPO_REG = :INI$TIPO_REG and d.NRO_FACTURA = :INI$NRO_FACTURA and (d.TIPO_DESGLOSE = ''S'') and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null and coalesce(d.NOEX_TIPO, ''S1'') = :SNE$TIPO order by d.NRO_LINEA">
                  <DetalleIVA _QEL.FOR="SIVA">
                    <BaseImponible>{$SIVA$BASE}</BaseImponible>
                    <TipoImpositivo>{$SIVA$TIPO}</TipoImpositivo>
                    <CuotaImpuesto>{$SIVA$CUOTA}</CuotaImpuesto>
                    <TipoRecargoEquivalencia _QEL.IF="SIVA$TIPO_RE IS NOT NULL">{$SIVA$TIPO_RE}</TipoRecargoEquivalencia>
                    <CuotaRecargoEquivalencia _QEL.IF="SIVA$CUOTA_RE IS NOT NULL">{$SIVA$CUOTA_RE}</CuotaRecargoEquivalencia>
                    <OperacionEnRecargoDeEquivalenciaORegimenSimplificado _QEL.IF="SIVA$REC_SIMPL IS NOT NULL">S</OperacionEnRecargoDeEquivalenciaORegimenSimplificado>
                  </DetalleIVA>
                </DesgloseIVA>
              </DetalleNoExenta>
            </NoExenta>
          </Sujeta>
          <NoSujeta _QEL.IF="INI$S_NOSUJ IS NOT NULL" _QEL.SQL="SNS=select iif(d.NOSUJ_CAUSA = ''N2'', ''RL'', ''OT'') as CAUSA, cast(sum(coalesce(d.NOSUJ_IMPORTE, d.BASE_IMPONIBLE, 0)) as varchar(20)) as IMPORTE from SII_FAC_VTA_DGL d where d.TIPO_REG = :INI$TIPO_REG and d.NRO_FACTURA = :INI$NRO_FACTURA and (d.TIPO_DESGLOSE = ''S'') and d.NOSUJ_CAUSA is not null group by 1 order by 1">
            <DetalleNoSujeta _QEL.FOR="SNS">
              <Causa>{$SNS$CAUSA}</Causa>
              <Importe>{$SNS$IMPORTE}</Importe>
            </DetalleNoSujeta>
          </NoSujeta>
        </PrestacionServicios>
        <Entrega _QEL.IF="INI$E_SUJ IS NOT NULL OR INI$E_NOSUJ IS NOT NULL">
          <Sujeta _QEL.IF="INI$E_SUJ IS NOT NULL">');
UPDATE WS_DATOS_FORMATO SET ESQUEMA = ESQUEMA || ASCII_CHAR(10) || '            <Exenta _QEL.IF="INI$E_EX IS NOT NULL" _QEL.SQL="EEX=select d.EXENTA_CAUSA as CAUSA, cast(sum(coalesce(d.BASE_IMPONIBLE, 0)) as varchar(20)) as BASE from SII_FAC_VTA_DGL d where d.TIPO_REG = :INI$TIPO_REG and d.NRO_FACTURA = :INI$NRO_FACTURA and (d.TIPO_DESGLOSE in (''F'', ''E'')) and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is not null group by d.EXENTA_CAUSA order by 1">
              <DetalleExenta _QEL.FOR="EEX">
                <CausaExencion>{$EEX$CAUSA}</CausaExencion>
                <BaseImponible>{$EEX$BASE}</BaseImponible>
              </DetalleExenta>
            </Exenta>
            <NoExenta _QEL.IF="INI$E_NOEX IS NOT NULL" _QEL.SQL="ENE=select distinct coalesce(d.NOEX_TIPO, ''S1'') as TIPO from SII_FAC_VTA_DGL d where d.TIPO_REG = :INI$TIPO_REG and d.NRO_FACTURA = :INI$NRO_FACTURA and (d.TIPO_DESGLOSE in (''F'', ''E'')) and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null order by 1">
              <DetalleNoExenta _QEL.FOR="ENE">
                <TipoNoExenta>{$ENE$TIPO}</TipoNoExenta>
                <DesgloseIVA _QEL.SQL="EIVA=select cast(coalesce(d.BASE_IMPONIBLE, 0) as varchar(20)) as BASE, cast(coalesce(d.NOEX_TIPO_IMPOSITIVO, 0) as varchar(10)) as TIPO, cast(coalesce(d.NOEX_CUOTA_REPERCUTIDA, 0) as varchar(20)) as CUOTA, cast(d.NOEX_TIPO_RECARGO_EQUIV as varchar(10)) as TIPO_RE, cast(d.NOEX_CUOTA_RECARGO_EQUIV as varchar(20)) as CUOTA_RE, iif(d.NOEX_OP_EN_REC_EQUIV_O_SIMPL = ''S'', ''S'', null) as REC_SIMPL from SII_FAC_VTA_DGL d where d.TIPO_REG = :INI$TIPO_REG and d.NRO_FACTURA = :INI$NRO_FACTURA and (d.TIPO_DESGLOSE in (''F'', ''E'')) and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null and coalesce(d.NOEX_TIPO, ''S1'') = :ENE$TIPO order by d.NRO_LINEA">
                  <DetalleIVA _QEL.FOR="EIVA">
                    <BaseImponible>{$EIVA$BASE}</BaseImponible>
                    <TipoImpositivo>{$EIVA$TIPO}</TipoImpositivo>
                    <CuotaImpuesto>{$EIVA$CUOTA}</CuotaImpuesto>
                    <TipoRecargoEquivalencia _QEL.IF="EIVA$TIPO_RE IS NOT NULL">{$EIVA$TIPO_RE}</TipoRecargoEquivalencia>
                    <CuotaRecargoEquivalencia _QEL.IF="EIVA$CUOTA_RE IS NOT NULL">{$EIVA$CUOTA_RE}</CuotaRecargoEquivalencia>
                    <OperacionEnRecargoDeEquivalenciaORegimenSimplificado _QEL.IF="EIVA$REC_SIMPL IS NOT NULL">S</OperacionEnRecargoDeEquivalenciaORegimenSimplificado>
                  </DetalleIVA>
                </DesgloseIVA>
              </DetalleNoExenta>
            </NoExenta>
          </Sujeta>
          <NoSujeta _QEL.IF="INI$E_NOSUJ IS NOT NULL" _QEL.SQL="ENS=select iif(d.NOSUJ_CAUSA = ''N2'', ''RL'', ''OT'') as CAUSA, cast(sum(coalesce(d.NOSUJ_IMPORTE, d.BASE_IMPONIBLE, 0)) as varchar(20)) as IMPORTE from SII_FAC_VTA_DGL d where d.TIPO_REG = :INI$TIPO_REG and d.NRO_FACTURA = :INI$NRO_FACTURA and (d.TIPO_DESGLOSE in (''F'', ''E'')) and d.NOSUJ_CAUSA is not null group by 1 order by 1">
            <DetalleNoSujeta _QEL.FOR="ENS">
              <Causa>{$ENS$CAUSA}</Causa>
              <Importe>{$ENS$IMPORTE}</Importe>
            </DetalleNoSujeta>
          </NoSujeta>
        </Entrega>
      </DesgloseTipoOperacion>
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
</T:TicketBai>'
WHERE CODIGO = 'TBAI_REG_ALTA';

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
   TBAI_ANULACION_NRO) and the software data. */
INSERT INTO WS_OP (COD_WS, CODIGO, DESCRIPCION, TIPO, URL, SQL_SELECT, COD_FORMATO_ENVIO)
VALUES ('VERIFACTU', 'REG_ALTA', 'Registro de alta encadenado', 'SOAP', NULL,
'select f.TIPO_REG, f.NRO_FACTURA, f.DESC_OPERACION, n.NIF_EMISOR,
  n.NOMBRE_EMISOR, n.FECHA_TXT, n.TIPO_FACTURA, n.CUOTA_TOTAL_TXT, n.IMPORTE_TOTAL_TXT,
  n.FECHA_HORA_HUSO, n.ANT_NRO, n.ANT_NIF, n.ANT_NRO_FACTURA, n.ANT_FECHA_TXT, n.ANT_HUELLA,
  n.TBAI_ID, iif(n.SUBSANACION = ''S'', ''S'', null) as SUBSANACION,
  iif(n.RECHAZO_PREVIO = ''S'', ''X'', null) as RECHAZO_PREVIO,
  nullif(trim(f.REF_EXTERNA), '''') as REF_EXTERNA,
  iif(f.TIPO_FACT starting with ''R'', coalesce(f.RECTIF_TIPO, ''I''), null) as RECTIF_TIPO,
  iif(f.TIPO_FACT starting with ''R'' and f.RECTIV_NRO_FACTURA_SUST is not null, trim(f.RECTIV_NRO_FACTURA_SUST), null) as RECTIFICADA,
  iif(f.TIPO_FACT = ''F3'' and f.RECTIV_NRO_FACTURA_SUST is not null, trim(f.RECTIV_NRO_FACTURA_SUST), null) as SUSTITUIDA,
  nullif(trim(r.SERIE_FACTURA), '''') as RECTIFICADA_SERIE,
  SII_FECHA_TXT(coalesce(f.RECTIV_FECHA_FACTURA_SUST, r.FECHA_EXPEDICION, f.FECHA_EXPEDICION)) as RECTIFICADA_FECHA_TXT,
  iif(f.TIPO_FACT starting with ''R'' and f.RECTIF_TIPO = ''S'', cast(coalesce(f.RECTIF_BASE_RECTIFICADA, 0) as varchar(20)), null) as BASE_RECTIFICADA,
  cast(coalesce(f.RECTIF_CUOTA_RECTIFICADA, 0) as varchar(20)) as CUOTA_RECTIFICADA,
  cast(f.RECTIF_CUOTA_RECARGO_RECTIF as varchar(20)) as RECARGO_RECTIFICADO,
  SII_FECHA_TXT(f.FECHA_OPERACION) as FECHA_OPERACION_TXT,
  iif(f.FACT_SIMPLIFICADA = ''S'', ''S'', null) as SIMPLIFICADA_7273,
  iif(f.TIPO_FACT in (''F2'', ''R5'') or f.FACT_SIMPLIFICADA = ''S'', ''S'', null) as SIMPLIFICADA,
  iif(f.TIPO_FACT = ''F3'' or f.FACT_SUSTITUCION_SIMPLIFICADA = ''S'', ''S'', null) as SUSTITUCION_SIMPLIFICADA,
  iif(f.FACT_SIN_IDENTIF_DEST_ART61 = ''S'', ''S'', null) as SIN_DEST,
  iif(f.MACRODATO = ''S'', ''S'', null) as MACRODATO,
  iif(f.EMITIDA_POR_TERCEROS in (''T'', ''D''), f.EMITIDA_POR_TERCEROS, null) as EMITIDA_POR,
  iif(f.EMITIDA_POR_TERCEROS = ''T'' and f.EMISOR_RAZON_SOCIAL is not null, f.EMISOR_RAZON_SOCIAL, null) as TERCERO_NOMBRE,
  nullif(trim(f.EMISOR_NIF), '''') as TERCERO_NIF,
  nullif(trim(f.EMISOR_OTRO_COD_PAIS), '''') as TERCERO_PAIS, f.EMISOR_OTRO_ID_TYPE as TERCERO_ID_TYPE, f.EMISOR_OTRO_ID as TERCERO_ID,
  iif(f.CP_NIF is not null or f.CP_OTRO_ID is not null, ''S'', null) as CON_DEST,
  iif(f.VARIOS_DESTINATARIOS = ''S'', ''S'', null) as VARIOS_DESTINATARIOS,
  iif(f.CUPON = ''S'', ''S'', null) as CUPON,
  nullif(trim(f.NUM_REG_ACUERDO_FACTURACION), '''') as NUM_REG_ACUERDO,
  coalesce(f.CLAVE_REG_ESP_1, ''01'') as CLAVE1, nullif(trim(f.CLAVE_REG_ESP_2), '''') as CLAVE2, nullif(trim(f.CLAVE_REG_ESP_3), '''') as CLAVE3,
  cast(f.RETENCION_SOPORTADA as varchar(20)) as RETENCION,
  cast(f.BASE_IMPONIBLE_A_COSTE as varchar(20)) as BASE_A_COSTE,
  cast(f.IMP_TRANS_INMUEBLES_SUJETO_IVA as varchar(20)) as IMP_TRANS_INMUEBLES,
  nullif(trim(f.ENTIDAD_SUCEDIDA_NIF), '''') as SUCEDIDA_NIF, f.ENTIDAD_SUCEDIDA_NOMBRE_RAZON as SUCEDIDA_NOMBRE,
  iif(f.FACT_DISP_ADIC_TERC = ''S'', ''S'', null) as DISP_ADIC,
  nullif((select count(*) from SII_FAC_VTA_INMUEBLE i where i.TIPO_REG = f.TIPO_REG and i.NRO_FACTURA = f.NRO_FACTURA), 0) as INMUEBLES,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and d.TIPO_DESGLOSE in (''E'', ''S'')), 0) as DESGLOSE_OP,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (1 = 1 and d.NOSUJ_CAUSA is null)), 0) as F_SUJ,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (1 = 1 and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is not null)), 0) as F_EX,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (1 = 1 and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null)), 0) as F_NOEX,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (1 = 1 and d.NOSUJ_CAUSA is not null)), 0) as F_NOSUJ,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE = ''S'' and d.NOSUJ_CAUSA is null)), 0) as S_SUJ,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE = ''S'' and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is not null)), 0) as S_EX,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE = ''S'' and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null)), 0) as S_NOEX,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE = ''S'' and d.NOSUJ_CAUSA is not null)), 0) as S_NOSUJ,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE in (''F'', ''E'') and d.NOSUJ_CAUSA is null)), 0) as E_SUJ,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE in (''F'', ''E'') and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is not null)), 0) as E_EX,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE in (''F'', ''E'') and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null)), 0) as E_NOEX,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE in (''F'', ''E'') and d.NOSUJ_CAUSA is not null)), 0) as E_NOSUJ,
  coalesce(e.ENTIDAD_DESARROLLADORA_NOMBRE, b.ENTIDAD_DESARROLLADORA_NOMBRE) as ENT_NOMBRE,
  coalesce(e.ENTIDAD_DESARROLLADORA_NIF, b.ENTIDAD_DESARROLLADORA_NIF) as ENT_NIF,
  coalesce(e.EJEC_NOMBRE, c.EJECUTABLE) as EJEC_NOMBRE, coalesce(e.EJEC_VERSION, ''1.0'') as EJEC_VERSION,
  upper(left(coalesce(e.EJEC_NOMBRE, c.EJECUTABLE, ''QP''), 2)) as ID_SISTEMA,
  coalesce(e.LICENCIA, c.LICENCIA) as LICENCIA, coalesce(m.CLAVE_INSTALACION, ''1'') as NUM_INSTALACION
from SII_FAC_VTA f
join SII_TBAI_NROS n on n.COD_ENTORNO = f.COD_ENTORNO and n.TBAI_NRO = f.TBAI_NRO
join SII_ENTORNO e on e.CODIGO = f.COD_ENTORNO
left join SII_FAC_VTA r on r.TIPO_REG = f.TIPO_REG and r.NRO_FACTURA = f.RECTIV_NRO_FACTURA_SUST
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
join SII_TBAI_NROS n on n.COD_ENTORNO = f.COD_ENTORNO and n.TBAI_NRO = f.TBAI_ANULACION_NRO
join SII_ENTORNO e on e.CODIGO = f.COD_ENTORNO
cross join Z_DATABASE b
left join Z_APLICACION c on c.CODIGO = ''PENDREL''
left join EMPRESA m on m.CODIGO = 1
where f.TIPO_REG = :TIPO_REG and f.NRO_FACTURA = :NRO_FACTURA',
'VERIFACTU_REG_ANULA');

INSERT INTO WS_OP (COD_WS, CODIGO, DESCRIPCION, TIPO, URL, SQL_SELECT, COD_FORMATO_ENVIO,
                   COD_FIRMA)
VALUES ('TICKETBAI', 'REG_ALTA', 'Factura encadenada', 'REST', NULL,
'select f.TIPO_REG, f.NRO_FACTURA, f.DESC_OPERACION as DESCRIPCION,
  lpad(extract(hour from f.HORA_EXPEDICION), 2, ''0'') || '':'' || lpad(extract(minute from f.HORA_EXPEDICION), 2, ''0'') || '':'' || lpad(cast(floor(extract(second from f.HORA_EXPEDICION)) as integer), 2, ''0'') as HORA_TXT,
  n.NIF_EMISOR, n.NOMBRE_EMISOR, n.SERIE_FACTURA, n.FECHA_TXT, n.TIPO_FACTURA, n.IMPORTE_TOTAL_TXT, n.ANT_NRO,
  n.ANT_NRO_FACTURA, n.ANT_SERIE_FACTURA, n.ANT_FECHA_TXT, n.ANT_FIRMA,
  coalesce(iif(f.TIPO_FACT starting with ''R'', trim(f.RECTIV_NRO_FACTURA_SUST), null), iif(f.TIPO_FACT = ''F3'' or f.FACT_SUSTITUCION_SIMPLIFICADA = ''S'', trim(f.RECTIV_NRO_FACTURA_SUST), null)) as RECTIFICADA_TBAI,
  nullif(trim(f.REF_EXTERNA), '''') as REF_EXTERNA,
  iif(f.TIPO_FACT starting with ''R'', coalesce(f.RECTIF_TIPO, ''I''), null) as RECTIF_TIPO,
  iif(f.TIPO_FACT starting with ''R'' and f.RECTIV_NRO_FACTURA_SUST is not null, trim(f.RECTIV_NRO_FACTURA_SUST), null) as RECTIFICADA,
  iif(f.TIPO_FACT = ''F3'' and f.RECTIV_NRO_FACTURA_SUST is not null, trim(f.RECTIV_NRO_FACTURA_SUST), null) as SUSTITUIDA,
  nullif(trim(r.SERIE_FACTURA), '''') as RECTIFICADA_SERIE,
  SII_FECHA_TXT(coalesce(f.RECTIV_FECHA_FACTURA_SUST, r.FECHA_EXPEDICION, f.FECHA_EXPEDICION)) as RECTIFICADA_FECHA_TXT,
  iif(f.TIPO_FACT starting with ''R'' and f.RECTIF_TIPO = ''S'', cast(coalesce(f.RECTIF_BASE_RECTIFICADA, 0) as varchar(20)), null) as BASE_RECTIFICADA,
  cast(coalesce(f.RECTIF_CUOTA_RECTIFICADA, 0) as varchar(20)) as CUOTA_RECTIFICADA,
  cast(f.RECTIF_CUOTA_RECARGO_RECTIF as varchar(20)) as RECARGO_RECTIFICADO,
  SII_FECHA_TXT(f.FECHA_OPERACION) as FECHA_OPERACION_TXT,
  iif(f.FACT_SIMPLIFICADA = ''S'', ''S'', null) as SIMPLIFICADA_7273,
  iif(f.TIPO_FACT in (''F2'', ''R5'') or f.FACT_SIMPLIFICADA = ''S'', ''S'', null) as SIMPLIFICADA,
  iif(f.TIPO_FACT = ''F3'' or f.FACT_SUSTITUCION_SIMPLIFICADA = ''S'', ''S'', null) as SUSTITUCION_SIMPLIFICADA,
  iif(f.FACT_SIN_IDENTIF_DEST_ART61 = ''S'', ''S'', null) as SIN_DEST,
  iif(f.MACRODATO = ''S'', ''S'', null) as MACRODATO,
  iif(f.EMITIDA_POR_TERCEROS in (''T'', ''D''), f.EMITIDA_POR_TERCEROS, null) as EMITIDA_POR,
  iif(f.EMITIDA_POR_TERCEROS = ''T'' and f.EMISOR_RAZON_SOCIAL is not null, f.EMISOR_RAZON_SOCIAL, null) as TERCERO_NOMBRE,
  nullif(trim(f.EMISOR_NIF), '''') as TERCERO_NIF,
  nullif(trim(f.EMISOR_OTRO_COD_PAIS), '''') as TERCERO_PAIS, f.EMISOR_OTRO_ID_TYPE as TERCERO_ID_TYPE, f.EMISOR_OTRO_ID as TERCERO_ID,
  iif(f.CP_NIF is not null or f.CP_OTRO_ID is not null, ''S'', null) as CON_DEST,
  iif(f.VARIOS_DESTINATARIOS = ''S'', ''S'', null) as VARIOS_DESTINATARIOS,
  iif(f.CUPON = ''S'', ''S'', null) as CUPON,
  nullif(trim(f.NUM_REG_ACUERDO_FACTURACION), '''') as NUM_REG_ACUERDO,
  coalesce(f.CLAVE_REG_ESP_1, ''01'') as CLAVE1, nullif(trim(f.CLAVE_REG_ESP_2), '''') as CLAVE2, nullif(trim(f.CLAVE_REG_ESP_3), '''') as CLAVE3,
  cast(f.RETENCION_SOPORTADA as varchar(20)) as RETENCION,
  cast(f.BASE_IMPONIBLE_A_COSTE as varchar(20)) as BASE_A_COSTE,
  cast(f.IMP_TRANS_INMUEBLES_SUJETO_IVA as varchar(20)) as IMP_TRANS_INMUEBLES,
  nullif(trim(f.ENTIDAD_SUCEDIDA_NIF), '''') as SUCEDIDA_NIF, f.ENTIDAD_SUCEDIDA_NOMBRE_RAZON as SUCEDIDA_NOMBRE,
  iif(f.FACT_DISP_ADIC_TERC = ''S'', ''S'', null) as DISP_ADIC,
  nullif((select count(*) from SII_FAC_VTA_INMUEBLE i where i.TIPO_REG = f.TIPO_REG and i.NRO_FACTURA = f.NRO_FACTURA), 0) as INMUEBLES,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and d.TIPO_DESGLOSE in (''E'', ''S'')), 0) as DESGLOSE_OP,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (1 = 1 and d.NOSUJ_CAUSA is null)), 0) as F_SUJ,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (1 = 1 and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is not null)), 0) as F_EX,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (1 = 1 and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null)), 0) as F_NOEX,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (1 = 1 and d.NOSUJ_CAUSA is not null)), 0) as F_NOSUJ,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE = ''S'' and d.NOSUJ_CAUSA is null)), 0) as S_SUJ,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE = ''S'' and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is not null)), 0) as S_EX,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE = ''S'' and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null)), 0) as S_NOEX,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE = ''S'' and d.NOSUJ_CAUSA is not null)), 0) as S_NOSUJ,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE in (''F'', ''E'') and d.NOSUJ_CAUSA is null)), 0) as E_SUJ,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE in (''F'', ''E'') and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is not null)), 0) as E_EX,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE in (''F'', ''E'') and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null)), 0) as E_NOEX,
  nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE in (''F'', ''E'') and d.NOSUJ_CAUSA is not null)), 0) as E_NOSUJ,
  coalesce(e.ENTIDAD_DESARROLLADORA_NIF, b.ENTIDAD_DESARROLLADORA_NIF) as ENT_NIF,
  coalesce(e.EJEC_NOMBRE, c.EJECUTABLE) as EJEC_NOMBRE, coalesce(e.EJEC_VERSION, ''1.0'') as EJEC_VERSION,
  coalesce(e.LICENCIA, c.LICENCIA) as LICENCIA
from SII_FAC_VTA f
join SII_TBAI_NROS n on n.COD_ENTORNO = f.COD_ENTORNO and n.TBAI_NRO = f.TBAI_NRO
join SII_ENTORNO e on e.CODIGO = f.COD_ENTORNO
left join SII_FAC_VTA r on r.TIPO_REG = f.TIPO_REG and r.NRO_FACTURA = f.RECTIV_NRO_FACTURA_SUST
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
join SII_TBAI_NROS n on n.COD_ENTORNO = f.COD_ENTORNO and n.TBAI_NRO = f.TBAI_ANULACION_NRO
join SII_ENTORNO e on e.CODIGO = f.COD_ENTORNO
cross join Z_DATABASE b
left join Z_APLICACION c on c.CODIGO = ''PENDREL''
where f.TIPO_REG = :TIPO_REG and f.NRO_FACTURA = :NRO_FACTURA',
'TBAI_REG_ANULA', 'TBAI_ANULA_BI');

COMMIT;
