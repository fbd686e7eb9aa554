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
  _QEL.SQL="REG=select f.TIPO_REG, f.NRO_FACTURA, f.TIPO_FACT as TIPO_FACTURA, f.DESC_OPERACION as DESCRIPCION, cast(f.IMPORTE_TOTAL as varchar(20)) as IMPORTE, SII_FECHA_TXT(f.FECHA_EXPEDICION) as FECHA_TXT, coalesce(c.PERIODO_IMPOSITIVO_ANO, extract(year from f.FECHA_EXPEDICION)) as EJERCICIO, lpad(coalesce(c.PERIODO_IMPOSITIVO_MES, extract(month from f.FECHA_EXPEDICION)), 2, ''0'') as PERIODO, iif(f.TIPO_FACT = ''F3'' or f.FACT_SUSTITUCION_SIMPLIFICADA = ''S'', trim(f.RECTIV_NRO_FACTURA_SUST), null) as AGRUPADA, iif(f.EMITIDA_POR_TERCEROS in (''T'', ''D''), ''S'', null) as EMITIDA_POR_TERCEROS, iif(f.FACT_SIMPLIFICADA = ''S'' or f.TIPO_FACT in (''F2'', ''R5''), ''S'', null) as SIN_CONTRAPARTE, nullif(trim(f.REF_EXTERNA), '''') as REF_EXTERNA, iif(f.TIPO_FACT starting with ''R'', coalesce(f.RECTIF_TIPO, ''I''), null) as RECTIF_TIPO, iif(f.TIPO_FACT starting with ''R'' and f.RECTIV_NRO_FACTURA_SUST is not null, trim(f.RECTIV_NRO_FACTURA_SUST), null) as RECTIFICADA, iif(f.TIPO_FACT = ''F3'' and f.RECTIV_NRO_FACTURA_SUST is not null, trim(f.RECTIV_NRO_FACTURA_SUST), null) as SUSTITUIDA, nullif(trim(r.SERIE_FACTURA), '''') as RECTIFICADA_SERIE, SII_FECHA_TXT(coalesce(f.RECTIV_FECHA_FACTURA_SUST, r.FECHA_EXPEDICION, f.FECHA_EXPEDICION)) as RECTIFICADA_FECHA_TXT, iif(f.TIPO_FACT starting with ''R'' and f.RECTIF_TIPO = ''S'', cast(coalesce(f.RECTIF_BASE_RECTIFICADA, 0) as varchar(20)), null) as BASE_RECTIFICADA, cast(coalesce(f.RECTIF_CUOTA_RECTIFICADA, 0) as varchar(20)) as CUOTA_RECTIFICADA, cast(f.RECTIF_CUOTA_RECARGO_RECTIF as varchar(20)) as RECARGO_RECTIFICADO, SII_FECHA_TXT(f.FECHA_OPERACION) as FECHA_OPERACION_TXT, iif(f.FACT_SIMPLIFICADA = ''S'', ''S'', null) as SIMPLIFICADA_7273, iif(f.TIPO_FACT in (''F2'', ''R5'') or f.FACT_SIMPLIFICADA = ''S'', ''S'', null) as SIMPLIFICADA, iif(f.TIPO_FACT = ''F3'' or f.FACT_SUSTITUCION_SIMPLIFICADA = ''S'', ''S'', null) as SUSTITUCION_SIMPLIFICADA, iif(f.FACT_SIN_IDENTIF_DEST_ART61 = ''S'', ''S'', null) as SIN_DEST, iif(f.MACRODATO = ''S'', ''S'', null) as MACRODATO, iif(f.EMITIDA_POR_TERCEROS in (''T'', ''D''), f.EMITIDA_POR_TERCEROS, null) as EMITIDA_POR, iif(f.EMITIDA_POR_TERCEROS = ''T'' and f.EMISOR_RAZON_SOCIAL is not null, f.EMISOR_RAZON_SOCIAL, null) as TERCERO_NOMBRE, nullif(trim(f.EMISOR_NIF), '''') as TERCERO_NIF, nullif(trim(f.EMISOR_OTRO_COD_PAIS), '''') as TERCERO_PAIS, f.EMISOR_OTRO_ID_TYPE as TERCERO_ID_TYPE, f.EMISOR_OTRO_ID as TERCERO_ID, iif(f.CP_NIF is not null or f.CP_OTRO_ID is not null, ''S'', null) as CON_DEST, iif(f.VARIOS_DESTINATARIOS = ''S'', ''S'', null) as VARIOS_DESTINATARIOS, iif(f.CUPON = ''S'', ''S'', null) as CUPON, nullif(trim(f.NUM_REG_ACUERDO_FACTURACION), '''') as NUM_REG_ACUERDO, coalesce(f.CLAVE_REG_ESP_1, ''01'') as CLAVE1, nullif(trim(f.CLAVE_REG_ESP_2), '''') as CLAVE2, nullif(trim(f.CLAVE_REG_ESP_3), '''') as CLAVE3, cast(f.RETENCION_SOPORTADA as varchar(20)) as RETENCION, cast(f.BASE_IMPONIBLE_A_COSTE as varchar(20)) as BASE_A_COSTE, cast(f.IMP_TRANS_INMUEBLES_SUJETO_IVA as varchar(20)) as IMP_TRANS_INMUEBLES, nullif(trim(f.ENTIDAD_SUCEDIDA_NIF), '''') as SUCEDIDA_NIF, f.ENTIDAD_SUCEDIDA_NOMBRE_RAZON as SUCEDIDA_NOMBRE, iif(f.FACT_DISP_ADIC_TERC = ''S'', ''S'', null) as DISP_ADIC, nullif((select count(*) from SII_FAC_VTA_INMUEBLE i where i.TIPO_REG = f.TIPO_REG and i.NRO_FACTURA = f.NRO_FACTURA), 0) as INMUEBLES, nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and d.TIPO_DESGLOSE in (''E'', ''S'')), 0) as DESGLOSE_OP, nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (1 = 1 and d.NOSUJ_CAUSA is null)), 0) as F_SUJ, nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (1 = 1 and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is not null)), 0) as F_EX, nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (1 = 1 and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null)), 0) as F_NOEX, nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (1 = 1 and d.NOSUJ_CAUSA is not null)), 0) as F_NOSUJ, nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE = ''S'' and d.NOSUJ_CAUSA is null)), 0) as S_SUJ, nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE = ''S'' and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is not null)), 0) as S_EX, nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE = ''S'' and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null)), 0) as S_NOEX, nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE = ''S'' and d.NOSUJ_CAUSA is not null)), 0) as S_NOSUJ, nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE in (''F'', ''E'') and d.NOSUJ_CAUSA is null)), 0) as E_SUJ, nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE in (''F'', ''E'') and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is not null)), 0) as E_EX, nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE in (''F'', ''E'') and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null)), 0) as E_NOEX, nullif((select count(*) from SII_FAC_VTA_DGL d where d.TIPO_REG = f.TIPO_REG and d.NRO_FACTURA = f.NRO_FACTURA and (d.TIPO_DESGLOSE in (''F'', ''E'') and d.NOSUJ_CAUSA is not null)), 0) as E_NOSUJ from SII_ENVIO e join SII_ENVIO_CAB c on c.ID = e.ID join SII_FAC_VTA f on f.TIPO_REG = e.TIPO_REG and f.NRO_FACTURA = e.NRO_FAC_VTA left join SII_FAC_VTA r on r.TIPO_REG = f.TIPO_REG and r.NRO_FACTURA = f.RECTIV_NRO_FACTURA_SUST where e.ID = :INI$ID and e.COD_LIBRO = :INI$COD_LIBRO and e.NRO_LINEA_OPER = :INI$NRO_LINEA order by e.NRO_LINEA">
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
        <siiLR:FacturaExpedida _QEL.SQL="DST=select 0 as ORDEN, f.CP_RAZON_SOCIAL as NOMBRE, nullif(trim(f.CP_NIF), '''') as NIF, nullif(trim(f.CP_OTRO_COD_PAIS), '''') as PAIS, coalesce(f.CP_OTRO_ID_TYPE, ''02'') as ID_TYPE, f.CP_OTRO_ID as ID, nullif(trim(f.CP_COD_POSTAL), '''') as COD_POSTAL from SII_FAC_VTA f where f.TIPO_REG = :REG$TIPO_REG and f.NRO_FACTURA = :REG$NRO_FACTURA and (f.CP_NIF is not null or f.CP_OTRO_ID is not null) union all select d.NRO_LINEA, d.RAZON_SOCIAL, nullif(trim(d.NIF), ''''), nullif(trim(d.OTRO_COD_PAIS), ''''), coalesce(d.OTRO_ID_TYPE, ''02''), d.OTRO_ID, null from SII_FAC_VTA_DESTINATARIO d join SII_FAC_VTA f on f.TIPO_REG = d.TIPO_REG and f.NRO_FACTURA = d.NRO_FACTURA where d.TIPO_REG = :REG$TIPO_REG and d.NRO_FACTURA = :REG$NRO_FACTURA and f.VARIOS_DESTINATARIOS = ''S'' order by 1;
            INM=select d.SITUACION_INMUEBLE as SITUACION, nullif(trim(d.REFERENCIA_CATASTRAL), '''') as REFERENCIA from SII_FAC_VTA_INMUEBLE d where d.TIPO_REG = :REG$TIPO_REG and d.NRO_FACTURA = :REG$NRO_FACTURA order by d.NRO_LINEA">
          <sii:TipoFactura>{$REG$TIPO_FACTURA}</sii:TipoFactura>
          <sii:TipoRectificativa _QEL.IF="REG$RECTIF_TIPO IS NOT NULL">{$REG$RECTIF_TIPO}</sii:TipoRectificativa>
          <sii:FacturasAgrupadas _QEL.IF="REG$AGRUPADA IS NOT NULL">
            <sii:IDFacturaAgrupada>
              <sii:NumSerieFacturaEmisor>{$REG$AGRUPADA}</sii:NumSerieFacturaEmisor>
              <sii:FechaExpedicionFacturaEmisor>{$REG$RECTIFICADA_FECHA_TXT}</sii:FechaExpedicionFacturaEmisor>
            </sii:IDFacturaAgrupada>
          </sii:FacturasAgrupadas>
          <sii:FacturasRectificadas _QEL.IF="REG$RECTIFICADA IS NOT NULL">
            <sii:IDFacturaRectificada>
              <sii:NumSerieFacturaEmisor>{$REG$RECTIFICADA}</sii:NumSerieFacturaEmisor>
              <sii:FechaExpedicionFacturaEmisor>{$REG$RECTIFICADA_FECHA_TXT}</sii:FechaExpedicionFacturaEmisor>
            </sii:IDFacturaRectificada>
          </sii:FacturasRectificadas>
          <sii:ImporteRectificacion _QEL.IF="REG$BASE_RECTIFICADA IS NOT NULL">
            <sii:BaseRectificada>{$REG$BASE_RECTIFICADA}</sii:BaseRectificada>
            <sii:CuotaRectificada>{$REG$CUOTA_RECTIFICADA}</sii:CuotaRectificada>
            <sii:CuotaRecargoRectificado _QEL.IF="REG$RECARGO_RECTIFICADO IS NOT NULL">{$REG$RECARGO_RECTIFICADO}</sii:CuotaRecargoRectificado>
          </sii:ImporteRectificacion>
          <sii:FechaOperacion _QEL.IF="REG$FECHA_OPERACION_TXT IS NOT NULL">{$REG$FECHA_OPERACION_TXT}</sii:FechaOperacion>
          <sii:ClaveRegimenEspecialOTrascendencia>{$REG$CLAVE1}</sii:ClaveRegimenEspecialOTrascendencia>
          <sii:ClaveRegimenEspecialOTrascendenciaAdicional1 _QEL.IF="REG$CLAVE2 IS NOT NULL">{$REG$CLAVE2}</sii:ClaveRegimenEspecialOTrascendenciaAdicional1>
          <sii:ClaveRegimenEspecialOTrascendenciaAdicional2 _QEL.IF="REG$CLAVE3 IS NOT NULL">{$REG$CLAVE3}</sii:ClaveRegimenEspecialOTrascendenciaAdicional2>
          <sii:NumRegistroAcuerdoFacturacion _QEL.IF="REG$NUM_REG_ACUERDO IS NOT NULL">{$REG$NUM_REG_ACUERDO}</sii:NumRegistroAcuerdoFacturacion>
          <sii:ImporteTotal>{$REG$IMPORTE}</sii:ImporteTotal>
          <sii:BaseImponibleACoste _QEL.IF="REG$BASE_A_COSTE IS NOT NULL">{$REG$BASE_A_COSTE}</sii:BaseImponibleACoste>
          <sii:DescripcionOperacion>{$REG$DESCRIPCION|FS:500}</sii:DescripcionOperacion>
          <sii:RefExterna _QEL.IF="REG$REF_EXTERNA IS NOT NULL">{$REG$REF_EXTERNA|FS:60}</sii:RefExterna>
          <sii:EntidadSucedida _QEL.IF="REG$SUCEDIDA_NIF IS NOT NULL">
            <sii:NombreRazon>{$REG$SUCEDIDA_NOMBRE|FS:120}</sii:NombreRazon>
            <sii:NIF>{$REG$SUCEDIDA_NIF}</sii:NIF>
          </sii:EntidadSucedida>
          <sii:Macrodato _QEL.IF="REG$MACRODATO IS NOT NULL">S</sii:Macrodato>
          <sii:DatosInmueble _QEL.IF="REG$INMUEBLES IS NOT NULL">
            <sii:DetalleInmueble _QEL.FOR="INM">
              <sii:SituacionInmueble>{$INM$SITUACION}</sii:SituacionInmueble>
              <sii:ReferenciaCatastral _QEL.IF="INM$REFERENCIA IS NOT NULL">{$INM$REFERENCIA}</sii:ReferenciaCatastral>
            </sii:DetalleInmueble>
          </sii:DatosInmueble>
          <sii:ImporteTransmisionInmueblesSujetoAIVA _QEL.IF="REG$IMP_TRANS_INMUEBLES IS NOT NULL">{$REG$IMP_TRANS_INMUEBLES}</sii:ImporteTransmisionInmueblesSujetoAIVA>
          <sii:EmitidaPorTercerosODestinatario _QEL.IF="REG$EMITIDA_POR_TERCEROS IS NOT NULL">S</sii:EmitidaPorTercerosODestinatario>');
UPDATE WS_DATOS_FORMATO SET ESQUEMA = ESQUEMA || ASCII_CHAR(10) || '          <sii:FacturacionDispAdicionalTerceraYsextayDelMercadoOrganizadoDelGas _QEL.IF="REG$DISP_ADIC IS NOT NULL">S</sii:FacturacionDispAdicionalTerceraYsextayDelMercadoOrganizadoDelGas>
          <sii:VariosDestinatarios _QEL.IF="REG$VARIOS_DESTINATARIOS IS NOT NULL">S</sii:VariosDestinatarios>
          <sii:Cupon _QEL.IF="REG$CUPON IS NOT NULL">S</sii:Cupon>
          <sii:FacturaSinIdentifDestinatarioAritculo6.1.d _QEL.IF="REG$SIN_DEST IS NOT NULL">S</sii:FacturaSinIdentifDestinatarioAritculo6.1.d>
          <sii:Contraparte _QEL.IF="DST$NOMBRE IS NOT NULL">
            <sii:NombreRazon>{$DST$NOMBRE|FS:120}</sii:NombreRazon>
            <sii:NIF _QEL.IF="DST$NIF IS NOT NULL">{$DST$NIF}</sii:NIF>
            <sii:IDOtro _QEL.ELSE="S">
              <sii:CodigoPais _QEL.IF="DST$PAIS IS NOT NULL">{$DST$PAIS}</sii:CodigoPais>
              <sii:IDType>{$DST$ID_TYPE}</sii:IDType>
              <sii:ID>{$DST$ID|FS:20}</sii:ID>
            </sii:IDOtro>
          </sii:Contraparte>
          <sii:TipoDesglose>
            <sii:DesgloseFactura _QEL.IF="REG$DESGLOSE_OP IS NULL">
              <sii:Sujeta _QEL.IF="REG$F_SUJ IS NOT NULL">
                <sii:Exenta _QEL.IF="REG$F_EX IS NOT NULL" _QEL.SQL="FEX=select d.EXENTA_CAUSA as CAUSA, cast(sum(coalesce(d.BASE_IMPONIBLE, 0)) as varchar(20)) as BASE from SII_FAC_VTA_DGL d where d.TIPO_REG = :REG$TIPO_REG and d.NRO_FACTURA = :REG$NRO_FACTURA and (1 = 1) and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is not null group by d.EXENTA_CAUSA order by 1">
                  <sii:DetalleExenta _QEL.FOR="FEX">
                    <sii:CausaExencion>{$FEX$CAUSA}</sii:CausaExencion>
                    <sii:BaseImponible>{$FEX$BASE}</sii:BaseImponible>
                  </sii:DetalleExenta>
                </sii:Exenta>
                <sii:NoExenta _QEL.IF="REG$F_NOEX IS NOT NULL" _QEL.SQL="FNE=select min(coalesce(d.NOEX_TIPO, ''S1'')) as TIPO from SII_FAC_VTA_DGL d where d.TIPO_REG = :REG$TIPO_REG and d.NRO_FACTURA = :REG$NRO_FACTURA and (1 = 1) and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null">
                  <sii:TipoNoExenta>{$FNE$TIPO}</sii:TipoNoExenta>
                  <sii:DesgloseIVA _QEL.SQL="FIVA=select cast(coalesce(d.NOEX_TIPO_IMPOSITIVO, 0) as varchar(10)) as TIPO, cast(coalesce(d.BASE_IMPONIBLE, 0) as varchar(20)) as BASE, cast(coalesce(d.NOEX_CUOTA_REPERCUTIDA, 0) as varchar(20)) as CUOTA, cast(d.NOEX_TIPO_RECARGO_EQUIV as varchar(10)) as TIPO_RE, cast(d.NOEX_CUOTA_RECARGO_EQUIV as varchar(20)) as CUOTA_RE from SII_FAC_VTA_DGL d where d.TIPO_REG = :REG$TIPO_REG and d.NRO_FACTURA = :REG$NRO_FACTURA and (1 = 1) and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null order by d.NRO_LINEA">
                    <sii:DetalleIVA _QEL.FOR="FIVA">
                        <sii:TipoImpositivo>{$FIVA$TIPO}</sii:TipoImpositivo>
                        <sii:BaseImponible>{$FIVA$BASE}</sii:BaseImponible>
                        <sii:CuotaRepercutida>{$FIVA$CUOTA}</sii:CuotaRepercutida>
                        <sii:TipoRecargoEquivalencia _QEL.IF="FIVA$TIPO_RE IS NOT NULL">{$FIVA$TIPO_RE}</sii:TipoRecargoEquivalencia>
                        <sii:CuotaRecargoEquivalencia _QEL.IF="FIVA$CUOTA_RE IS NOT NULL">{$FIVA$CUOTA_RE}</sii:CuotaRecargoEquivalencia>
                    </sii:DetalleIVA>
                  </sii:DesgloseIVA>
                </sii:NoExenta>
              </sii:Sujeta>
              <sii:NoSujeta _QEL.IF="REG$F_NOSUJ IS NOT NULL" _QEL.SQL="FNS=select cast(sum(iif(d.NOSUJ_CAUSA = ''N2'', 0, coalesce(d.NOSUJ_IMPORTE, d.BASE_IMPONIBLE, 0))) as varchar(20)) as OTROS, cast(sum(iif(d.NOSUJ_CAUSA = ''N2'', coalesce(d.NOSUJ_IMPORTE, d.BASE_IMPONIBLE, 0), 0)) as varchar(20)) as LOCALIZACION, nullif(sum(iif(d.NOSUJ_CAUSA = ''N2'', 0, 1)), 0) as N_OTROS, nullif(sum(iif(d.NOSUJ_CAUSA = ''N2'', 1, 0)), 0) as N_LOC from SII_FAC_VTA_DGL d where d.TIPO_REG = :REG$TIPO_REG and d.NRO_FACTURA = :REG$NRO_FACTURA and (1 = 1) and d.NOSUJ_CAUSA is not null">
                <sii:ImportePorArticulos7_14_Otros _QEL.IF="FNS$N_OTROS IS NOT NULL">{$FNS$OTROS}</sii:ImportePorArticulos7_14_Otros>
                <sii:ImporteTAIReglasLocalizacion _QEL.IF="FNS$N_LOC IS NOT NULL">{$FNS$LOCALIZACION}</sii:ImporteTAIReglasLocalizacion>
              </sii:NoSujeta>
            </sii:DesgloseFactura>
            <sii:DesgloseTipoOperacion _QEL.ELSE="S">
              <sii:PrestacionServicios _QEL.IF="REG$S_SUJ IS NOT NULL OR REG$S_NOSUJ IS NOT NULL">
                <sii:Sujeta _QEL.IF="REG$S_SUJ IS NOT NULL">
                  <sii:Exenta _QEL.IF="REG$S_EX IS NOT NULL" _QEL.SQL="SEX=select d.EXENTA_CAUSA as CAUSA, cast(sum(coalesce(d.BASE_IMPONIBLE, 0)) as varchar(20)) as BASE from SII_FAC_VTA_DGL d where d.TIPO_REG = :REG$TIPO_REG and d.NRO_FACTURA = :REG$NRO_FACTURA and (d.TIPO_DESGLOSE = ''S'') and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is not null group by d.EXENTA_CAUSA order by 1">
                    <sii:DetalleExenta _QEL.FOR="SEX">
                      <sii:CausaExencion>{$SEX$CAUSA}</sii:CausaExencion>
                      <sii:BaseImponible>{$SEX$BASE}</sii:BaseImponible>
                    </sii:DetalleExenta>
                  </sii:Exenta>
                  <sii:NoExenta _QEL.IF="REG$S_NOEX IS NOT NULL" _QEL.SQL="SNE=select min(coalesce(d.NOEX_TIPO, ''S1'')) as TIPO from SII_FAC_VTA_DGL d where d.TIPO_REG = :REG$TIPO_REG and d.NRO_FACTURA = :REG$NRO_FACTURA and (d.TIPO_DESGLOSE = ''S'') and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null">
                    <sii:TipoNoExenta>{$SNE$TIPO}</sii:TipoNoExenta>
                    <sii:DesgloseIVA _QEL.SQL="SIVA=select cast(coalesce(d.NOEX_TIPO_IMPOSITIVO, 0) as varchar(10)) as TIPO, cast(coalesce(d.BASE_IMPONIBLE, 0) as varchar(20)) as BASE, cast(coalesce(d.NOEX_CUOTA_REPERCUTIDA, 0) as varchar(20)) as CUOTA, cast(d.NOEX_TIPO_RECARGO_EQUIV as varchar(10)) as TIPO_RE, cast(d.NOEX_CUOTA_RECARGO_EQUIV as varchar(20)) as CUOTA_RE from SII_FAC_VTA_DGL d where d.TIPO_REG = :REG$TIPO_REG and d.NRO_FACTURA = :REG$NRO_FACTURA and (d.TIPO_DESGLOSE = ''S'') and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null order by d.NRO_LINEA">
                      <sii:DetalleIVA _QEL.FOR="SIVA">
                          <sii:TipoImpositivo>{$SIVA$TIPO}</sii:TipoImpositivo>
                          <sii:BaseImponible>{$SIVA$BASE}</sii:BaseImponible>
                          <sii:CuotaRepercutida>{$SIVA$CUOTA}</sii:CuotaRepercutida>
                      </sii:DetalleIVA>
                    </sii:DesgloseIVA>
                  </sii:NoExenta>
                </sii:Sujeta>
                <sii:NoSujeta _QEL.IF="REG$S_NOSUJ IS NOT NULL" _QEL.SQL="SNS=select cast(sum(iif(d.NOSUJ_CAUSA = ''N2'', 0, coalesce(d.NOSUJ_IMPORTE, d.BASE_IMPONIBLE, 0))) as varchar(20)) as OTROS, cast(sum(iif(d.NOSUJ_CAUSA = ''N2'', coalesce(d.NOSUJ_IMPORTE, d.BASE_IMPONIBLE, 0), 0)) as varchar(20)) as LOCALIZACION, nullif(sum(iif(d.NOSUJ_CAUSA = ''N2'', 0, 1)), 0) as N_OTROS, nullif(sum(iif(d.NOSUJ_CAUSA = ''N2'', 1, 0)), 0) as N_LOC from SII_FAC_VTA_DGL d where d.TIPO_REG = :REG$TIPO_REG and d.NRO_FACTURA = :REG$NRO_FACTURA and (d.TIPO_DESGLOSE = ''S'') and d.NOSUJ_CAUSA is not null">
                  <sii:ImportePorArticulos7_14_Otros _QEL.IF="SNS$N_OTROS IS NOT NULL">{$SNS$OTROS}</sii:ImportePorArticulos7_14_Otros>
                  <sii:ImporteTAIReglasLocalizacion _QEL.IF="SNS$N_LOC IS NOT NULL">{$SNS$LOCALIZACION}</sii:ImporteTAIReglasLocalizacion>
                </sii:NoSujeta>
              </sii:PrestacionServicios>
              <sii:Entrega _QEL.IF="REG$E_SUJ IS NOT NULL OR REG$E_NOSUJ IS NOT NULL">
                <sii:Sujeta _QEL.IF="REG$E_SUJ IS NOT NULL">
                  <sii:Exenta _QEL.IF="REG$E_EX IS NOT NULL" _QEL.SQL="EEX=select d.EXENTA_CAUSA as CAUSA, cast(sum(coalesce(d.BASE_IMPONIBLE, 0)) as varchar(20)) as BASE from SII_FAC_VTA_DGL d where d.TIPO_REG = :REG$TIPO_REG and d.NRO_FACTURA = :REG$NRO_FACTURA and (d.TIPO_DESGLOSE in (''F'', ''E'')) and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is not null group by d.EXENTA_CAUSA order by 1">
                    <sii:DetalleExenta _QEL.FOR="EEX">
                      <sii:CausaExencion>{$EEX$CAUSA}</sii:CausaExencion>
                      <sii:BaseImponible>{$EEX$BASE}</sii:BaseImponible>
                    </sii:DetalleExenta>
                  </sii:Exenta>
                  <sii:NoExenta _QEL.IF="REG$E_NOEX IS NOT NULL" _QEL.SQL="ENE=select min(coalesce(d.NOEX_TIPO, ''S1'')) as TIPO from SII_FAC_VTA_DGL d where d.TIPO_REG = :REG$TIPO_REG and d.NRO_FACTURA = :REG$NRO_FACTURA and (d.TIPO_DESGLOSE in (''F'', ''E'')) and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null">
                    <sii:TipoNoExenta>{$ENE$TIPO}</sii:TipoNoExenta>
                    <sii:DesgloseIVA _QEL.SQL="EIVA=select cast(coalesce(d.NOEX_TIPO_IMPOSITIVO, 0) as varchar(10)) as TIPO, cast(coalesce(d.BASE_IMPONIBLE, 0) as varchar(20)) as BASE, cast(coalesce(d.NOEX_CUOTA_REPERCUTIDA, 0) as varchar(20)) as CUOTA, cast(d.NOEX_TIPO_RECARGO_EQUIV as varchar(10)) as TIPO_RE, cast(d.NOEX_CUOTA_RECARGO_EQUIV as varchar(20)) as CUOTA_RE from SII_FAC_VTA_DGL d where d.TIPO_REG = :REG$TIPO_REG and d.NRO_FACTURA = :REG$NRO_FACTURA and (d.TIPO_DESGLOSE in (''F'', ''E'')) and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null order by d.NRO_LINEA">
                      <sii:DetalleIVA _QEL.FOR="EIVA">
                          <sii:TipoImpositivo>{$EIVA$TIPO}</sii:TipoImpositivo>
                          <sii:BaseImponible>{$EIVA$BASE}</sii:BaseImponible>
                          <sii:CuotaRepercutida>{$EIVA$CUOTA}</sii:CuotaRepercutida>
                          <sii:TipoRecargoEquivalencia _QEL.IF="EIVA$TIPO_RE IS NOT NULL">{$EIVA$TIPO_RE}</sii:TipoRecargoEquivalencia>
                          <sii:CuotaRecargoEquivalencia _QEL.IF="EIVA$CUOTA_RE IS NOT NULL">{$EIVA$CUOTA_RE}</sii:CuotaRecargoEquivalencia>
                      </sii:DetalleIVA>
                    </sii:DesgloseIVA>
                  </sii:NoExenta>
                </sii:Sujeta>
                <sii:NoSujeta _QEL.IF="REG$E_NOSUJ IS NOT NULL" _QEL.SQL="ENS=select cast(sum(iif(d.NOSUJ_CAUSA = ''N2'', 0, coalesce(d.NOSUJ_IMPORTE, d.BASE_IMPONIBLE, 0))) as varchar(20)) as OTROS, cast(sum(iif(d.NOSUJ_CAUSA = ''N2'', coalesce(d.NOSUJ_IMPORTE, d.BASE_IMPONIBLE, 0), 0)) as varchar(20)) as LOCALIZACION, nullif(sum(iif(d.NOSUJ_CAUSA = ''N2'', 0, 1)), 0) as N_OTROS, nullif(sum(iif(d.NOSUJ_CAUSA = ''N2'', 1, 0)), 0) as N_LOC from SII_FAC_VTA_DGL d where d.TIPO_REG = :REG$TIPO_REG and d.NRO_FACTURA = :REG$NRO_FACTURA and (d.TIPO_DESGLOSE in (''F'', ''E'')) and d.NOSUJ_CAUSA is not null">
                  <sii:ImportePorArticulos7_14_Otros _QEL.IF="ENS$N_OTROS IS NOT NULL">{$ENS$OTROS}</sii:ImportePorArticulos7_14_Otros>
                  <sii:ImporteTAIReglasLocalizacion _QEL.IF="ENS$N_LOC IS NOT NULL">{$ENS$LOCALIZACION}</sii:ImporteTAIReglasLocalizacion>
                </sii:NoSujeta>
              </sii:Entrega>
            </sii:DesgloseTipoOperacion>
          </sii:TipoDesglose>
        </siiLR:FacturaExpedida>
      </siiLR:RegistroLRFacturasEmitidas>
    </siiLR:SuministroLRFacturasEmitidas>
  </soapenv:Body>
</soapenv:Envelope>'
WHERE CODIGO = 'SII_EMITIDAS';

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
