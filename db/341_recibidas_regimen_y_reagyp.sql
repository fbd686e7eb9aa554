/* Received invoices reach the tax services with their own regime and what the formats ask for it.

   - The SII record of a received invoice sends the invoice's keys (CLAVE_REG_ESP_1 to 3), as
     the issued invoices' does; before, every one went out under the general regime (01).
   - A REAGYP purchase (key 02 among the invoice's keys, SII_FAC_COM_REAGYP) sends its lines'
     base and compensation (percentage and amount, the amount 0.00 when the line has none) and
     no rate or tax, in SII and in LROE (model 240's chapter 2 and model 140's expenses); a
     purchase under any other key sends no compensation. The services refuse a rate or a tax
     under key 02 and a compensation under another key.
   - The header fields the window fills and the formats have a place for reach the records: in
     SII the last number of a summary, the operation date, the kind of rectification and the
     invoice rectified, the billing agreement, the base at cost, the external reference and the
     successor entity; in LROE 240 the rectification (its code and kind, the invoice rectified)
     and the successor entity. A rectifying invoice typed with the SII's type (R1 to R5) goes to
     LROE as F1 with that code as its rectification's, the only types LROE takes. */

/* Whether a received invoice is a REAGYP purchase: 'S' when one of its keys is 02. */
CREATE OR ALTER VIEW SII_FAC_COM_REAGYP (TIPO_REG, NRO_FACTURA, REAGYP) AS
SELECT f.TIPO_REG, f.NRO_FACTURA,
  IIF('02' IN (TRIM(COALESCE(f.CLAVE_REG_ESP_1, '')), TRIM(COALESCE(f.CLAVE_REG_ESP_2, '')),
    TRIM(COALESCE(f.CLAVE_REG_ESP_3, ''))), 'S', 'N')
FROM SII_FAC_COM f;

GRANT SELECT ON SII_FAC_COM_REAGYP TO ROLE PENDREL_USUARIO;

COMMIT;

UPDATE WS_DATOS_FORMATO SET ESQUEMA = '<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/"
  _QEL.SQL="REG=select f.TIPO_REG, f.NRO_FACTURA, f.NRO_FACTURA_EMISOR, nullif(trim(f.NRO_FACTURA_EMISOR_FIN), '''') as NUMERO_FIN, f.TIPO_FACTURA, f.DESC_OPERACION, nullif(trim(f.CP_NIF), '''') as CP_NIF, f.CP_RAZON_SOCIAL, nullif(trim(f.CP_OTRO_ID), '''') as CP_OTRO_ID, nullif(trim(f.CP_OTRO_COD_PAIS), '''') as CP_OTRO_COD_PAIS, coalesce(nullif(trim(f.CP_OTRO_ID_TYPE), ''''), ''02'') as CP_OTRO_ID_TYPE, cast(f.IMPORTE_TOTAL as varchar(20)) as IMPORTE, cast(coalesce((select sum(g.CUOTA_DEDUCIBLE) from SII_FAC_COM_DGL g where g.TIPO_REG = f.TIPO_REG and g.NRO_FACTURA = f.NRO_FACTURA), f.CUOTA_SOPORTADA) as varchar(20)) as DEDUCIBLE, (select first 1 1 from SII_FAC_COM_DGL g where g.TIPO_REG = f.TIPO_REG and g.NRO_FACTURA = f.NRO_FACTURA and g.INV_SUJ_PASIVO = ''S'') as CON_ISP, case when exists (select 1 from SII_FAC_COM_DGL g where g.TIPO_REG = f.TIPO_REG and g.NRO_FACTURA = f.NRO_FACTURA and g.INV_SUJ_PASIVO = ''S'') and not exists (select 1 from SII_FAC_COM_DGL g where g.TIPO_REG = f.TIPO_REG and g.NRO_FACTURA = f.NRO_FACTURA and g.INV_SUJ_PASIVO = ''N'') then null else 1 end as CON_IVA, SII_FECHA_TXT(f.FECHA_EXPEDICION) as FECHA_TXT, SII_FECHA_TXT(coalesce(f.FECHA_REG_CONTABLE, current_date)) as FECHA_REG_TXT, SII_FECHA_TXT(f.FECHA_OPERACION) as FECHA_OPERACION_TXT, coalesce(c.PERIODO_IMPOSITIVO_ANO, extract(year from f.FECHA_EXPEDICION)) as EJERCICIO, lpad(coalesce(c.PERIODO_IMPOSITIVO_MES, extract(month from f.FECHA_EXPEDICION)), 2, ''0'') as PERIODO, iif(f.TIPO_FACTURA starting with ''R'', coalesce(nullif(trim(f.RECTIF_TIPO), ''''), ''I''), null) as RECTIF_TIPO, iif(f.TIPO_FACTURA starting with ''R'' and nullif(trim(f.RECTIV_NRO_FACTURA_SUST), '''') is not null, coalesce(nullif(trim(r.NRO_FACTURA_EMISOR), ''''), trim(f.RECTIV_NRO_FACTURA_SUST)), null) as RECTIFICADA, SII_FECHA_TXT(coalesce(r.FECHA_EXPEDICION, f.FECHA_EXPEDICION)) as RECTIFICADA_FECHA_TXT, iif(f.TIPO_FACTURA starting with ''R'' and f.RECTIF_TIPO = ''S'', ''0.00'', null) as IMPORTE_RECTIFICADO, coalesce(nullif(trim(f.CLAVE_REG_ESP_1), ''''), ''01'') as CLAVE1, nullif(trim(f.CLAVE_REG_ESP_2), '''') as CLAVE2, nullif(trim(f.CLAVE_REG_ESP_3), '''') as CLAVE3, nullif(trim(f.NUM_REG_ACUERDO_FACTURACION), '''') as NUM_REG_ACUERDO, cast(f.BASE_IMPONIBLE_A_COSTE as varchar(20)) as BASE_A_COSTE, nullif(trim(f.REF_EXTERNA), '''') as REF_EXTERNA, nullif(trim(f.ENTIDAD_SUCEDIDA_NIF), '''') as SUCEDIDA_NIF, f.ENTIDAD_SUCEDIDA_NOMBRE_RAZON as SUCEDIDA_NOMBRE from SII_ENVIO e join SII_ENVIO_CAB c on c.ID = e.ID join SII_FAC_COM f on f.TIPO_REG = e.TIPO_REG and f.NRO_FACTURA = e.NRO_FAC_COM left join SII_FAC_COM r on r.TIPO_REG = f.TIPO_REG and r.NRO_FACTURA = f.RECTIV_NRO_FACTURA_SUST where e.ID = :INI$ID and e.COD_LIBRO = :INI$COD_LIBRO and e.NRO_LINEA_OPER = :INI$NRO_LINEA order by e.NRO_LINEA">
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
            <sii:NIF _QEL.IF="REG$CP_OTRO_ID IS NULL">{$REG$CP_NIF}</sii:NIF>
            <sii:IDOtro _QEL.IF="REG$CP_OTRO_ID IS NOT NULL">
              <sii:CodigoPais _QEL.IF="REG$CP_OTRO_COD_PAIS IS NOT NULL">{$REG$CP_OTRO_COD_PAIS}</sii:CodigoPais>
              <sii:IDType>{$REG$CP_OTRO_ID_TYPE}</sii:IDType>
              <sii:ID>{$REG$CP_OTRO_ID}</sii:ID>
            </sii:IDOtro>
          </sii:IDEmisorFactura>
          <sii:NumSerieFacturaEmisor>{$REG$NRO_FACTURA_EMISOR}</sii:NumSerieFacturaEmisor>
          <sii:NumSerieFacturaEmisorResumenFin _QEL.IF="REG$NUMERO_FIN IS NOT NULL">{$REG$NUMERO_FIN}</sii:NumSerieFacturaEmisorResumenFin>
          <sii:FechaExpedicionFacturaEmisor>{$REG$FECHA_TXT}</sii:FechaExpedicionFacturaEmisor>
        </siiLR:IDFactura>
        <siiLR:FacturaRecibida>
          <sii:TipoFactura>{$REG$TIPO_FACTURA}</sii:TipoFactura>
          <sii:TipoRectificativa _QEL.IF="REG$RECTIF_TIPO IS NOT NULL">{$REG$RECTIF_TIPO}</sii:TipoRectificativa>
          <sii:FacturasRectificadas _QEL.IF="REG$RECTIFICADA IS NOT NULL">
            <sii:IDFacturaRectificada>
              <sii:NumSerieFacturaEmisor>{$REG$RECTIFICADA}</sii:NumSerieFacturaEmisor>
              <sii:FechaExpedicionFacturaEmisor>{$REG$RECTIFICADA_FECHA_TXT}</sii:FechaExpedicionFacturaEmisor>
            </sii:IDFacturaRectificada>
          </sii:FacturasRectificadas>
          <sii:ImporteRectificacion _QEL.IF="REG$IMPORTE_RECTIFICADO IS NOT NULL">
            <sii:BaseRectificada>{$REG$IMPORTE_RECTIFICADO}</sii:BaseRectificada>
            <sii:CuotaRectificada>{$REG$IMPORTE_RECTIFICADO}</sii:CuotaRectificada>
          </sii:ImporteRectificacion>
          <sii:FechaOperacion _QEL.IF="REG$FECHA_OPERACION_TXT IS NOT NULL">{$REG$FECHA_OPERACION_TXT}</sii:FechaOperacion>
          <sii:ClaveRegimenEspecialOTrascendencia>{$REG$CLAVE1}</sii:ClaveRegimenEspecialOTrascendencia>
          <sii:ClaveRegimenEspecialOTrascendenciaAdicional1 _QEL.IF="REG$CLAVE2 IS NOT NULL">{$REG$CLAVE2}</sii:ClaveRegimenEspecialOTrascendenciaAdicional1>
          <sii:ClaveRegimenEspecialOTrascendenciaAdicional2 _QEL.IF="REG$CLAVE3 IS NOT NULL">{$REG$CLAVE3}</sii:ClaveRegimenEspecialOTrascendenciaAdicional2>
          <sii:NumRegistroAcuerdoFacturacion _QEL.IF="REG$NUM_REG_ACUERDO IS NOT NULL">{$REG$NUM_REG_ACUERDO}</sii:NumRegistroAcuerdoFacturacion>
          <sii:ImporteTotal>{$REG$IMPORTE}</sii:ImporteTotal>
          <sii:BaseImponibleACoste _QEL.IF="REG$BASE_A_COSTE IS NOT NULL">{$REG$BASE_A_COSTE}</sii:BaseImponibleACoste>
          <sii:DescripcionOperacion>{$REG$DESC_OPERACION|FS:500}</sii:DescripcionOperacion>
          <sii:RefExterna _QEL.IF="REG$REF_EXTERNA IS NOT NULL">{$REG$REF_EXTERNA|FS:60}</sii:RefExterna>
          <sii:EntidadSucedida _QEL.IF="REG$SUCEDIDA_NIF IS NOT NULL">
            <sii:NombreRazon>{$REG$SUCEDIDA_NOMBRE|FS:120}</sii:NombreRazon>
            <sii:NIF>{$REG$SUCEDIDA_NIF}</sii:NIF>
          </sii:EntidadSucedida>
          <sii:DesgloseFactura>
            <sii:InversionSujetoPasivo _QEL.IF="REG$CON_ISP IS NOT NULL" _QEL.SQL="ISP=select cast(TIPO_IMPOSITIVO as varchar(10)) as TIPO, cast(BASE_IMPONIBLE as varchar(20)) as BASE, cast(CUOTA_SOPORTADA as varchar(20)) as CUOTA from SII_FAC_COM_DGL where TIPO_REG = :REG$TIPO_REG and NRO_FACTURA = :REG$NRO_FACTURA and INV_SUJ_PASIVO = ''S'' order by NRO_LINEA">
              <sii:DetalleIVA _QEL.FOR="ISP">
                <sii:TipoImpositivo>{$ISP$TIPO}</sii:TipoImpositivo>
                <sii:BaseImponible>{$ISP$BASE}</sii:BaseImponible>
                <sii:CuotaSoportada>{$ISP$CUOTA}</sii:CuotaSoportada>
              </sii:DetalleIVA>
            </sii:InversionSujetoPasivo>
            <sii:DesgloseIVA _QEL.IF="REG$CON_IVA IS NOT NULL" _QEL.SQL="DGL=select d.NRO_LINEA, iif(h.REAGYP = ''S'', null, cast(d.TIPO_IMPOSITIVO as varchar(10))) as TIPO, cast(d.BASE_IMPONIBLE as varchar(20)) as BASE, iif(h.REAGYP = ''S'', null, cast(d.CUOTA_SOPORTADA as varchar(20))) as CUOTA, iif(h.REAGYP = ''S'', cast(d.PORC_COMPENSACION_REAGYP as varchar(10)), null) as PORC_REAGYP, iif(h.REAGYP = ''S'', cast(coalesce(d.IMPORTE_COMPENSACION_REAGYP, 0) as varchar(20)), null) as IMP_REAGYP from SII_FAC_COM_DGL d join SII_FAC_COM_REAGYP h on h.TIPO_REG = d.TIPO_REG and h.NRO_FACTURA = d.NRO_FACTURA where d.TIPO_REG = :REG$TIPO_REG and d.NRO_FACTURA = :REG$NRO_FACTURA and d.INV_SUJ_PASIVO = ''N'' union all select 0, iif(h.REAGYP = ''S'', null, cast(f.TIPO_IMPOSITIVO as varchar(10))), cast(f.BASE_IMPONIBLE as varchar(20)), iif(h.REAGYP = ''S'', null, cast(f.CUOTA_SOPORTADA as varchar(20))), cast(null as varchar(10)), iif(h.REAGYP = ''S'', ''0.00'', null) from SII_FAC_COM f join SII_FAC_COM_REAGYP h on h.TIPO_REG = f.TIPO_REG and h.NRO_FACTURA = f.NRO_FACTURA where f.TIPO_REG = :REG$TIPO_REG and f.NRO_FACTURA = :REG$NRO_FACTURA and not exists (select 1 from SII_FAC_COM_DGL g where g.TIPO_REG = f.TIPO_REG and g.NRO_FACTURA = f.NRO_FACTURA) order by 1">
              <sii:DetalleIVA _QEL.FOR="DGL">
                <sii:TipoImpositivo _QEL.IF="DGL$TIPO IS NOT NULL">{$DGL$TIPO}</sii:TipoImpositivo>
                <sii:BaseImponible>{$DGL$BASE}</sii:BaseImponible>
                <sii:CuotaSoportada _QEL.IF="DGL$CUOTA IS NOT NULL">{$DGL$CUOTA}</sii:CuotaSoportada>
                <sii:PorcentCompensacionREAGYP _QEL.IF="DGL$PORC_REAGYP IS NOT NULL">{$DGL$PORC_REAGYP}</sii:PorcentCompensacionREAGYP>
                <sii:ImporteCompensacionREAGYP _QEL.IF="DGL$IMP_REAGYP IS NOT NULL">{$DGL$IMP_REAGYP}</sii:ImporteCompensacionREAGYP>
              </sii:DetalleIVA>
            </sii:DesgloseIVA>
          </sii:DesgloseFactura>
          <sii:Contraparte>
            <sii:NombreRazon>{$REG$CP_RAZON_SOCIAL|FS:120}</sii:NombreRazon>
            <sii:NIF _QEL.IF="REG$CP_OTRO_ID IS NULL">{$REG$CP_NIF}</sii:NIF>
            <sii:IDOtro _QEL.IF="REG$CP_OTRO_ID IS NOT NULL">
              <sii:CodigoPais _QEL.IF="REG$CP_OTRO_COD_PAIS IS NOT NULL">{$REG$CP_OTRO_COD_PAIS}</sii:CodigoPais>
              <sii:IDType>{$REG$CP_OTRO_ID_TYPE}</sii:IDType>
              <sii:ID>{$REG$CP_OTRO_ID}</sii:ID>
            </sii:IDOtro>
          </sii:Contraparte>
          <sii:FechaRegContable>{$REG$FECHA_REG_TXT}</sii:FechaRegContable>
          <sii:CuotaDeducible>{$REG$DEDUCIBLE}</sii:CuotaDeducible>
        </siiLR:FacturaRecibida>
      </siiLR:RegistroLRFacturasRecibidas>
    </siiLR:SuministroLRFacturasRecibidas>
  </soapenv:Body>
</soapenv:Envelope>'
WHERE CODIGO = 'SII_RECIBIDAS';

UPDATE WS_DATOS_FORMATO SET ESQUEMA = '<lrpjframp:LROEPJ240FacturasRecibidasAltaModifPeticion xmlns:lrpjframp="https://www.batuz.eus/fitxategiak/batuz/LROE/esquemas/LROE_PJ_240_2_FacturasRecibidas_AltaModifPeticion_V1_0_1.xsd"
  _QEL.SQL="REG=select f.TIPO_REG, f.NRO_FACTURA, nullif(trim(f.SERIE_FACTURA), '''') as SERIE, trim(f.NRO_FACTURA_EMISOR) as NUMERO, nullif(trim(f.NRO_FACTURA_EMISOR_FIN), '''') as NUMERO_FIN, nullif(trim(f.CP_NIF), '''') as CP_NIF, f.CP_RAZON_SOCIAL, nullif(trim(f.CP_OTRO_ID), '''') as CP_OTRO_ID, nullif(trim(f.CP_OTRO_COD_PAIS), '''') as CP_OTRO_COD_PAIS, coalesce(nullif(trim(f.CP_OTRO_ID_TYPE), ''''), ''02'') as CP_OTRO_ID_TYPE, SII_FECHA_TXT(f.FECHA_EXPEDICION) as FECHA_TXT, SII_FECHA_TXT(f.FECHA_OPERACION) as FECHA_OP_TXT, SII_FECHA_TXT(coalesce(f.FECHA_RECEPCION, f.FECHA_REG_CONTABLE, f.FECHA_EXPEDICION)) as FECHA_RECEP_TXT, SII_FECHA_TXT(f.FECHA_REG_CONTABLE) as FECHA_REG_TXT, iif(f.TIPO_FACTURA starting with ''R'', ''F1'', f.TIPO_FACTURA) as TIPO_FACTURA, coalesce(nullif(trim(f.RECTIF_TIPO_FACT), ''''), iif(f.TIPO_FACTURA starting with ''R'', f.TIPO_FACTURA, null)) as RECTIF_CODIGO, coalesce(nullif(trim(f.RECTIF_TIPO), ''''), ''I'') as RECTIF_TIPO, iif(nullif(trim(f.RECTIV_NRO_FACTURA_SUST), '''') is null, null, coalesce(nullif(trim(r.NRO_FACTURA_EMISOR), ''''), trim(f.RECTIV_NRO_FACTURA_SUST))) as RECTIFICADA, nullif(trim(r.SERIE_FACTURA), '''') as RECTIFICADA_SERIE, SII_FECHA_TXT(coalesce(r.FECHA_EXPEDICION, f.FECHA_EXPEDICION)) as RECTIFICADA_FECHA_TXT, f.DESC_OPERACION, f.CLAVE_REG_ESP_1, nullif(trim(f.CLAVE_REG_ESP_2), '''') as CLAVE_2, nullif(trim(f.CLAVE_REG_ESP_3), '''') as CLAVE_3, cast(f.IMPORTE_TOTAL as varchar(20)) as IMPORTE, cast(f.BASE_IMPONIBLE_A_COSTE as varchar(20)) as BASE_A_COSTE, nullif(trim(f.NUM_REG_ACUERDO_FACTURACION), '''') as ACUERDO, nullif(trim(f.REF_EXTERNA), '''') as REF_EXTERNA, nullif(trim(f.ENTIDAD_SUCEDIDA_NIF), '''') as SUCEDIDA_NIF, f.ENTIDAD_SUCEDIDA_NOMBRE_RAZON as SUCEDIDA_NOMBRE, iif(f.FECHA_REG_CONTABLE is null and nullif(trim(f.NUM_REG_ACUERDO_FACTURACION), '''') is null and nullif(trim(f.REF_EXTERNA), '''') is null and nullif(trim(f.ENTIDAD_SUCEDIDA_NIF), '''') is null, null, 1) as OTRA from SII_ENVIO e join SII_FAC_COM f on f.TIPO_REG = e.TIPO_REG and f.NRO_FACTURA = e.NRO_FAC_COM left join SII_FAC_COM r on r.TIPO_REG = f.TIPO_REG and r.NRO_FACTURA = f.RECTIV_NRO_FACTURA_SUST where e.ID = :INI$ID and e.COD_LIBRO = :INI$COD_LIBRO and e.NRO_LINEA_OPER = :INI$NRO_LINEA order by e.NRO_LINEA">
  <Cabecera>
    <Modelo>240</Modelo>
    <Capitulo>2</Capitulo>
    <Operacion>A00</Operacion>
    <Version>1.0</Version>
    <Ejercicio>{$INI$EJERCICIO}</Ejercicio>
    <ObligadoTributario>
      <NIF>{$INI$TITULAR_NIF}</NIF>
      <ApellidosNombreRazonSocial>{$INI$TITULAR_RAZON_SOCIAL|FS:120}</ApellidosNombreRazonSocial>
    </ObligadoTributario>
  </Cabecera>
  <FacturasRecibidas>
    <FacturaRecibida _QEL.FOR="REG">
      <EmisorFacturaRecibida>
        <NIF _QEL.IF="REG$CP_OTRO_ID IS NULL">{$REG$CP_NIF}</NIF>
        <IDOtro _QEL.IF="REG$CP_OTRO_ID IS NOT NULL">
          <CodigoPais _QEL.IF="REG$CP_OTRO_COD_PAIS IS NOT NULL">{$REG$CP_OTRO_COD_PAIS}</CodigoPais>
          <IDType>{$REG$CP_OTRO_ID_TYPE}</IDType>
          <ID>{$REG$CP_OTRO_ID}</ID>
        </IDOtro>
        <ApellidosNombreRazonSocial>{$REG$CP_RAZON_SOCIAL|FS:120}</ApellidosNombreRazonSocial>
      </EmisorFacturaRecibida>
      <CabeceraFactura>
        <SerieFactura _QEL.IF="REG$SERIE IS NOT NULL">{$REG$SERIE}</SerieFactura>
        <NumFactura>{$REG$NUMERO}</NumFactura>
        <NumFacturaFin _QEL.IF="REG$NUMERO_FIN IS NOT NULL">{$REG$NUMERO_FIN}</NumFacturaFin>
        <FechaExpedicionFactura>{$REG$FECHA_TXT}</FechaExpedicionFactura>
        <FechaOperacion _QEL.IF="REG$FECHA_OP_TXT IS NOT NULL">{$REG$FECHA_OP_TXT}</FechaOperacion>
        <FechaRecepcion>{$REG$FECHA_RECEP_TXT}</FechaRecepcion>
        <TipoFactura>{$REG$TIPO_FACTURA}</TipoFactura>
        <FacturaRectificativa _QEL.IF="REG$RECTIF_CODIGO IS NOT NULL">
          <Codigo>{$REG$RECTIF_CODIGO}</Codigo>
          <Tipo>{$REG$RECTIF_TIPO}</Tipo>
        </FacturaRectificativa>
        <FacturasRectificadasSustituidas _QEL.IF="REG$RECTIFICADA IS NOT NULL">
          <IDFacturaRectificadaSustituida>
            <SerieFactura _QEL.IF="REG$RECTIFICADA_SERIE IS NOT NULL">{$REG$RECTIFICADA_SERIE}</SerieFactura>
            <NumFactura>{$REG$RECTIFICADA}</NumFactura>
            <FechaExpedicionFactura>{$REG$RECTIFICADA_FECHA_TXT}</FechaExpedicionFactura>
          </IDFacturaRectificadaSustituida>
        </FacturasRectificadasSustituidas>
      </CabeceraFactura>
      <DatosFactura>
        <DescripcionOperacion>{$REG$DESC_OPERACION|FS:250}</DescripcionOperacion>
        <Claves>
          <IDClave>
            <ClaveRegimenIvaOpTrascendencia>{$REG$CLAVE_REG_ESP_1}</ClaveRegimenIvaOpTrascendencia>
          </IDClave>
          <IDClave _QEL.IF="REG$CLAVE_2 IS NOT NULL">
            <ClaveRegimenIvaOpTrascendencia>{$REG$CLAVE_2}</ClaveRegimenIvaOpTrascendencia>
          </IDClave>
          <IDClave _QEL.IF="REG$CLAVE_3 IS NOT NULL">
            <ClaveRegimenIvaOpTrascendencia>{$REG$CLAVE_3}</ClaveRegimenIvaOpTrascendencia>
          </IDClave>
        </Claves>
        <ImporteTotalFactura>{$REG$IMPORTE}</ImporteTotalFactura>
        <BaseImponibleACoste _QEL.IF="REG$BASE_A_COSTE IS NOT NULL">{$REG$BASE_A_COSTE}</BaseImponibleACoste>
      </DatosFactura>
      <IVA _QEL.SQL="IVA=select d.NRO_LINEA, d.INV_SUJ_PASIVO as ISP, cast(d.BASE_IMPONIBLE as varchar(20)) as BASE, iif(h.REAGYP = ''S'', null, cast(d.TIPO_IMPOSITIVO as varchar(10))) as TIPO, iif(h.REAGYP = ''S'', null, cast(d.CUOTA_SOPORTADA as varchar(20))) as CUOTA, cast(d.CUOTA_DEDUCIBLE as varchar(20)) as DEDUCIBLE, iif(h.REAGYP = ''S'', cast(d.PORC_COMPENSACION_REAGYP as varchar(10)), null) as PORC_REAGYP, iif(h.REAGYP = ''S'', cast(coalesce(d.IMPORTE_COMPENSACION_REAGYP, 0) as varchar(20)), null) as IMP_REAGYP from SII_FAC_COM_DGL d join SII_FAC_COM_REAGYP h on h.TIPO_REG = d.TIPO_REG and h.NRO_FACTURA = d.NRO_FACTURA where d.TIPO_REG = :REG$TIPO_REG and d.NRO_FACTURA = :REG$NRO_FACTURA union all select 0, ''N'', cast(f.BASE_IMPONIBLE as varchar(20)), iif(h.REAGYP = ''S'', null, cast(f.TIPO_IMPOSITIVO as varchar(10))), iif(h.REAGYP = ''S'', null, cast(f.CUOTA_SOPORTADA as varchar(20))), cast(f.CUOTA_SOPORTADA as varchar(20)), cast(null as varchar(10)), iif(h.REAGYP = ''S'', ''0.00'', null) from SII_FAC_COM f join SII_FAC_COM_REAGYP h on h.TIPO_REG = f.TIPO_REG and h.NRO_FACTURA = f.NRO_FACTURA where f.TIPO_REG = :REG$TIPO_REG and f.NRO_FACTURA = :REG$NRO_FACTURA and not exists (select 1 from SII_FAC_COM_DGL g where g.TIPO_REG = f.TIPO_REG and g.NRO_FACTURA = f.NRO_FACTURA) order by 1">
        <DetalleIVA _QEL.FOR="IVA">
          <CompraBienesCorrientesGastosBienesInversion>C</CompraBienesCorrientesGastosBienesInversion>
          <InversionSujetoPasivo>{$IVA$ISP}</InversionSujetoPasivo>
          <BaseImponible>{$IVA$BASE}</BaseImponible>
          <TipoImpositivo _QEL.IF="IVA$TIPO IS NOT NULL">{$IVA$TIPO}</TipoImpositivo>
          <CuotaIVASoportada _QEL.IF="IVA$CUOTA IS NOT NULL">{$IVA$CUOTA}</CuotaIVASoportada>
          <CuotaIVADeducible>{$IVA$DEDUCIBLE}</CuotaIVADeducible>
          <PorcentajeCompensacionREAGYP _QEL.IF="IVA$PORC_REAGYP IS NOT NULL">{$IVA$PORC_REAGYP}</PorcentajeCompensacionREAGYP>
          <ImporteCompensacionREAGYP _QEL.IF="IVA$IMP_REAGYP IS NOT NULL">{$IVA$IMP_REAGYP}</ImporteCompensacionREAGYP>
        </DetalleIVA>
      </IVA>
      <OtraInformacionTrascendenciaTributaria _QEL.IF="REG$OTRA IS NOT NULL">
        <FechaRegistroContable _QEL.IF="REG$FECHA_REG_TXT IS NOT NULL">{$REG$FECHA_REG_TXT}</FechaRegistroContable>
        <NumRegistroAcuerdoFacturacion _QEL.IF="REG$ACUERDO IS NOT NULL">{$REG$ACUERDO}</NumRegistroAcuerdoFacturacion>
        <ReferenciaExterna _QEL.IF="REG$REF_EXTERNA IS NOT NULL">{$REG$REF_EXTERNA|FS:60}</ReferenciaExterna>
        <EntidadSucedida _QEL.IF="REG$SUCEDIDA_NIF IS NOT NULL">
          <NombreRazon>{$REG$SUCEDIDA_NOMBRE|FS:120}</NombreRazon>
          <NIF>{$REG$SUCEDIDA_NIF}</NIF>
        </EntidadSucedida>
      </OtraInformacionTrascendenciaTributaria>
    </FacturaRecibida>
  </FacturasRecibidas>
</lrpjframp:LROEPJ240FacturasRecibidasAltaModifPeticion>'
WHERE CODIGO = 'LROE_240_RECIBIDAS';

UPDATE WS_DATOS_FORMATO SET ESQUEMA = '<lrpfgcfamp:LROEPF140GastosConFacturaAltaModifPeticion xmlns:lrpfgcfamp="https://www.batuz.eus/fitxategiak/batuz/LROE/esquemas/LROE_PF_140_2_1_Gastos_Confactura_AltaModifPeticion_V1_0_2.xsd"
  _QEL.SQL="REG=select f.TIPO_REG, f.NRO_FACTURA, nullif(trim(f.SERIE_FACTURA), '''') as SERIE, trim(f.NRO_FACTURA_EMISOR) as NUMERO, nullif(trim(f.NRO_FACTURA_EMISOR_FIN), '''') as NUMERO_FIN, nullif(trim(f.CP_NIF), '''') as CP_NIF, f.CP_RAZON_SOCIAL, nullif(trim(f.CP_OTRO_ID), '''') as CP_OTRO_ID, nullif(trim(f.CP_OTRO_COD_PAIS), '''') as CP_OTRO_COD_PAIS, coalesce(nullif(trim(f.CP_OTRO_ID_TYPE), ''''), ''02'') as CP_OTRO_ID_TYPE, SII_FECHA_TXT(f.FECHA_EXPEDICION) as FECHA_TXT, SII_FECHA_TXT(f.FECHA_OPERACION) as FECHA_OP_TXT, SII_FECHA_TXT(coalesce(f.FECHA_RECEPCION, f.FECHA_REG_CONTABLE, f.FECHA_EXPEDICION)) as FECHA_RECEP_TXT, SII_FECHA_TXT(f.FECHA_REG_CONTABLE) as FECHA_REG_TXT, f.TIPO_FACTURA, f.DESC_OPERACION, f.CLAVE_REG_ESP_1, nullif(trim(f.CLAVE_REG_ESP_2), '''') as CLAVE_2, nullif(trim(f.CLAVE_REG_ESP_3), '''') as CLAVE_3, cast(f.IMPORTE_TOTAL as varchar(20)) as IMPORTE, cast(f.BASE_IMPONIBLE_A_COSTE as varchar(20)) as BASE_A_COSTE, nullif(trim(f.NUM_REG_ACUERDO_FACTURACION), '''') as ACUERDO, nullif(trim(f.REF_EXTERNA), '''') as REF_EXTERNA from SII_ENVIO e join SII_FAC_COM f on f.TIPO_REG = e.TIPO_REG and f.NRO_FACTURA = e.NRO_FAC_COM where e.ID = :INI$ID and e.COD_LIBRO = :INI$COD_LIBRO and e.NRO_LINEA_OPER = :INI$NRO_LINEA order by e.NRO_LINEA">
  <Cabecera>
    <Modelo>140</Modelo>
    <Capitulo>2</Capitulo>
    <Subcapitulo>2.1</Subcapitulo>
    <Operacion>A00</Operacion>
    <Version>1.0</Version>
    <Ejercicio>{$INI$EJERCICIO}</Ejercicio>
    <ObligadoTributario>
      <NIF>{$INI$TITULAR_NIF}</NIF>
      <ApellidosNombreRazonSocial>{$INI$TITULAR_RAZON_SOCIAL|FS:120}</ApellidosNombreRazonSocial>
    </ObligadoTributario>
  </Cabecera>
  <Gastos>
    <Gasto _QEL.FOR="REG">
      <EmisorFacturaRecibida>
        <NIF _QEL.IF="REG$CP_OTRO_ID IS NULL">{$REG$CP_NIF}</NIF>
        <IDOtro _QEL.IF="REG$CP_OTRO_ID IS NOT NULL">
          <CodigoPais _QEL.IF="REG$CP_OTRO_COD_PAIS IS NOT NULL">{$REG$CP_OTRO_COD_PAIS}</CodigoPais>
          <IDType>{$REG$CP_OTRO_ID_TYPE}</IDType>
          <ID>{$REG$CP_OTRO_ID}</ID>
        </IDOtro>
        <ApellidosNombreRazonSocial>{$REG$CP_RAZON_SOCIAL|FS:120}</ApellidosNombreRazonSocial>
      </EmisorFacturaRecibida>
      <CabeceraFactura>
        <SerieFactura _QEL.IF="REG$SERIE IS NOT NULL">{$REG$SERIE}</SerieFactura>
        <NumFactura>{$REG$NUMERO}</NumFactura>
        <NumFacturaFin _QEL.IF="REG$NUMERO_FIN IS NOT NULL">{$REG$NUMERO_FIN}</NumFacturaFin>
        <FechaExpedicionFactura>{$REG$FECHA_TXT}</FechaExpedicionFactura>
        <FechaOperacion _QEL.IF="REG$FECHA_OP_TXT IS NOT NULL">{$REG$FECHA_OP_TXT}</FechaOperacion>
        <FechaRecepcion>{$REG$FECHA_RECEP_TXT}</FechaRecepcion>
        <TipoFactura>{$REG$TIPO_FACTURA}</TipoFactura>
      </CabeceraFactura>
      <DatosFactura>
        <DescripcionOperacion>{$REG$DESC_OPERACION|FS:250}</DescripcionOperacion>
        <Claves>
          <IDClave>
            <ClaveRegimenIvaOpTrascendencia>{$REG$CLAVE_REG_ESP_1}</ClaveRegimenIvaOpTrascendencia>
          </IDClave>
          <IDClave _QEL.IF="REG$CLAVE_2 IS NOT NULL">
            <ClaveRegimenIvaOpTrascendencia>{$REG$CLAVE_2}</ClaveRegimenIvaOpTrascendencia>
          </IDClave>
          <IDClave _QEL.IF="REG$CLAVE_3 IS NOT NULL">
            <ClaveRegimenIvaOpTrascendencia>{$REG$CLAVE_3}</ClaveRegimenIvaOpTrascendencia>
          </IDClave>
        </Claves>
        <ImporteTotalFactura>{$REG$IMPORTE}</ImporteTotalFactura>
      </DatosFactura>
      <RentaIVA _QEL.SQL="IVA=select d.NRO_LINEA, d.INV_SUJ_PASIVO as ISP, cast(d.BASE_IMPONIBLE as varchar(20)) as BASE, iif(h.REAGYP = ''S'', null, cast(d.TIPO_IMPOSITIVO as varchar(10))) as TIPO, iif(h.REAGYP = ''S'', null, cast(d.CUOTA_SOPORTADA as varchar(20))) as CUOTA, cast(d.CUOTA_DEDUCIBLE as varchar(20)) as DEDUCIBLE, iif(h.REAGYP = ''S'', cast(d.PORC_COMPENSACION_REAGYP as varchar(10)), null) as PORC_REAGYP, iif(h.REAGYP = ''S'', cast(coalesce(d.IMPORTE_COMPENSACION_REAGYP, 0) as varchar(20)), null) as IMP_REAGYP from SII_FAC_COM_DGL d join SII_FAC_COM_REAGYP h on h.TIPO_REG = d.TIPO_REG and h.NRO_FACTURA = d.NRO_FACTURA where d.TIPO_REG = :REG$TIPO_REG and d.NRO_FACTURA = :REG$NRO_FACTURA union all select 0, ''N'', cast(f.BASE_IMPONIBLE as varchar(20)), iif(h.REAGYP = ''S'', null, cast(f.TIPO_IMPOSITIVO as varchar(10))), iif(h.REAGYP = ''S'', null, cast(f.CUOTA_SOPORTADA as varchar(20))), cast(f.CUOTA_SOPORTADA as varchar(20)), cast(null as varchar(10)), iif(h.REAGYP = ''S'', ''0.00'', null) from SII_FAC_COM f join SII_FAC_COM_REAGYP h on h.TIPO_REG = f.TIPO_REG and h.NRO_FACTURA = f.NRO_FACTURA where f.TIPO_REG = :REG$TIPO_REG and f.NRO_FACTURA = :REG$NRO_FACTURA and not exists (select 1 from SII_FAC_COM_DGL g where g.TIPO_REG = f.TIPO_REG and g.NRO_FACTURA = f.NRO_FACTURA) order by 1">
        <DetalleRentaIVA _QEL.FOR="IVA">
          <Epigrafe>{$INI$EPIGRAFE}</Epigrafe>
          <InversionSujetoPasivo>{$IVA$ISP}</InversionSujetoPasivo>
          <BaseImponible>{$IVA$BASE}</BaseImponible>
          <TipoImpositivo _QEL.IF="IVA$TIPO IS NOT NULL">{$IVA$TIPO}</TipoImpositivo>
          <CuotaIVASoportada _QEL.IF="IVA$CUOTA IS NOT NULL">{$IVA$CUOTA}</CuotaIVASoportada>
          <CuotaIVADeducible>{$IVA$DEDUCIBLE}</CuotaIVADeducible>
          <PorcentajeCompensacionREAGYP _QEL.IF="IVA$PORC_REAGYP IS NOT NULL">{$IVA$PORC_REAGYP}</PorcentajeCompensacionREAGYP>
          <ImporteCompensacionREAGYP _QEL.IF="IVA$IMP_REAGYP IS NOT NULL">{$IVA$IMP_REAGYP}</ImporteCompensacionREAGYP>
        </DetalleRentaIVA>
      </RentaIVA>
    </Gasto>
  </Gastos>
</lrpfgcfamp:LROEPF140GastosConFacturaAltaModifPeticion>'
WHERE CODIGO = 'LROE_140_GASTOS';

COMMIT;
