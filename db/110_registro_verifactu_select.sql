/* The Verifactu registration record (VERIFACTU / REG_ALTA, 037) read with its initial select
   columns that its template (VERIFACTU_REG_ALTA) never names: thirteen counts of the invoice's
   breakdown lines, one of its properties and a dozen flags and texts that only the TicketBAI
   and SII templates use. Every confirmation runs that select once, subqueries included. The
   select now reads only what the template uses; the template, and so every record, stays as it
   was. A select changed since keeps what it has, apart from the shipped lines it still holds. */

UPDATE WS_OP SET SQL_SELECT = REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(SQL_SELECT,
'  nullif(trim(r.SERIE_FACTURA), '''') as RECTIFICADA_SERIE,
', ''),
'  iif(f.TIPO_FACT in (''F2'', ''R5'') or f.FACT_SIMPLIFICADA = ''S'', ''S'', null) as SIMPLIFICADA,
  iif(f.TIPO_FACT = ''F3'' or f.FACT_SUSTITUCION_SIMPLIFICADA = ''S'', ''S'', null) as SUSTITUCION_SIMPLIFICADA,
', ''),
'  iif(f.CP_NIF is not null or f.CP_OTRO_ID is not null, ''S'', null) as CON_DEST,
  iif(f.VARIOS_DESTINATARIOS = ''S'', ''S'', null) as VARIOS_DESTINATARIOS,
', ''),
'  coalesce(f.CLAVE_REG_ESP_1, ''01'') as CLAVE1, nullif(trim(f.CLAVE_REG_ESP_2), '''') as CLAVE2, nullif(trim(f.CLAVE_REG_ESP_3), '''') as CLAVE3,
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
', ''),
'coalesce(e.LICENCIA, c.LICENCIA) as LICENCIA, ', '')
WHERE COD_WS = 'VERIFACTU' AND CODIGO = 'REG_ALTA';

COMMIT;
