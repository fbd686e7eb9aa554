/* The TicketBAI registration record (REG_ALTA of TICKETBAI, 037, and its copy in LROE, 067)
   counted the invoice's breakdown lines with thirteen subqueries of its initial select, one for
   each kind of line the template asks about (all, services, deliveries; subject, exempt, not
   exempt, not subject), and its properties with one more that the template never reads. Every
   confirmation runs that select once. The counts now come from one pass over the lines, the
   same values under the same names (NULL where there is none); the records stay as they were.
   A select changed since that no longer holds both shipped parts is left as it is. */

UPDATE WS_OP SET SQL_SELECT = REPLACE(REPLACE(SQL_SELECT,
'  nullif((select count(*) from SII_FAC_VTA_INMUEBLE i where i.TIPO_REG = f.TIPO_REG and i.NRO_FACTURA = f.NRO_FACTURA), 0) as INMUEBLES,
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
',
'  g.DESGLOSE_OP, g.F_SUJ, g.F_EX, g.F_NOEX, g.F_NOSUJ, g.S_SUJ, g.S_EX, g.S_NOEX, g.S_NOSUJ, g.E_SUJ,
  g.E_EX, g.E_NOEX, g.E_NOSUJ,
'),
'left join SII_FAC_VTA r on r.TIPO_REG = f.TIPO_REG and r.NRO_FACTURA = f.RECTIV_NRO_FACTURA_SUST
cross join Z_DATABASE b
',
'left join SII_FAC_VTA r on r.TIPO_REG = f.TIPO_REG and r.NRO_FACTURA = f.RECTIV_NRO_FACTURA_SUST
cross join Z_DATABASE b
cross join (select
    nullif(count(iif(d.TIPO_DESGLOSE in (''E'', ''S''), 1, null)), 0) as DESGLOSE_OP,
    nullif(count(iif(d.NOSUJ_CAUSA is null, 1, null)), 0) as F_SUJ,
    nullif(count(iif(d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is not null, 1, null)), 0) as F_EX,
    nullif(count(iif(d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null, 1, null)), 0) as F_NOEX,
    nullif(count(iif(d.NOSUJ_CAUSA is not null, 1, null)), 0) as F_NOSUJ,
    nullif(count(iif(d.TIPO_DESGLOSE = ''S'' and d.NOSUJ_CAUSA is null, 1, null)), 0) as S_SUJ,
    nullif(count(iif(d.TIPO_DESGLOSE = ''S'' and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is not null, 1, null)), 0) as S_EX,
    nullif(count(iif(d.TIPO_DESGLOSE = ''S'' and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null, 1, null)), 0) as S_NOEX,
    nullif(count(iif(d.TIPO_DESGLOSE = ''S'' and d.NOSUJ_CAUSA is not null, 1, null)), 0) as S_NOSUJ,
    nullif(count(iif(d.TIPO_DESGLOSE in (''F'', ''E'') and d.NOSUJ_CAUSA is null, 1, null)), 0) as E_SUJ,
    nullif(count(iif(d.TIPO_DESGLOSE in (''F'', ''E'') and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is not null, 1, null)), 0) as E_EX,
    nullif(count(iif(d.TIPO_DESGLOSE in (''F'', ''E'') and d.NOSUJ_CAUSA is null and d.EXENTA_CAUSA is null, 1, null)), 0) as E_NOEX,
    nullif(count(iif(d.TIPO_DESGLOSE in (''F'', ''E'') and d.NOSUJ_CAUSA is not null, 1, null)), 0) as E_NOSUJ
  from SII_FAC_VTA_DGL d where d.TIPO_REG = :TIPO_REG and d.NRO_FACTURA = :NRO_FACTURA) g
')
WHERE COD_WS IN ('TICKETBAI', 'LROE') AND CODIGO = 'REG_ALTA'
  AND POSITION('  nullif((select count(*) from SII_FAC_VTA_INMUEBLE i where i.TIPO_REG = f.TIPO_REG and i.NRO_FACTURA = f.NRO_FACTURA), 0) as INMUEBLES,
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
' IN SQL_SELECT) > 0
  AND POSITION('left join SII_FAC_VTA r on r.TIPO_REG = f.TIPO_REG and r.NRO_FACTURA = f.RECTIV_NRO_FACTURA_SUST
cross join Z_DATABASE b
' IN SQL_SELECT) > 0;

COMMIT;
