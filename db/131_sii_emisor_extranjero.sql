/* SII: the issuer of a received invoice (its registration, and the payments of it) identified
   abroad, as the withdrawal of received invoices already names it: IDOtro (country, kind of
   document and identifier) in place of the NIF, in the invoice's identification and as its
   counterpart. An issuer with a NIF goes as before. */

UPDATE WS_DATOS_FORMATO SET ESQUEMA = REPLACE(REPLACE(ESQUEMA,
    'f.CP_NIF, f.CP_RAZON_SOCIAL,',
    'nullif(trim(f.CP_NIF), '''') as CP_NIF, f.CP_RAZON_SOCIAL, nullif(trim(f.CP_OTRO_ID), '''') as CP_OTRO_ID, nullif(trim(f.CP_OTRO_COD_PAIS), '''') as CP_OTRO_COD_PAIS, coalesce(nullif(trim(f.CP_OTRO_ID_TYPE), ''''), ''02'') as CP_OTRO_ID_TYPE,'),
    '<sii:NIF>{$REG$CP_NIF}</sii:NIF>',
    '<sii:NIF _QEL.IF="REG$CP_OTRO_ID IS NULL">{$REG$CP_NIF}</sii:NIF>
            <sii:IDOtro _QEL.IF="REG$CP_OTRO_ID IS NOT NULL">
              <sii:CodigoPais _QEL.IF="REG$CP_OTRO_COD_PAIS IS NOT NULL">{$REG$CP_OTRO_COD_PAIS}</sii:CodigoPais>
              <sii:IDType>{$REG$CP_OTRO_ID_TYPE}</sii:IDType>
              <sii:ID>{$REG$CP_OTRO_ID}</sii:ID>
            </sii:IDOtro>')
WHERE CODIGO IN ('SII_RECIBIDAS', 'SII_PAGOS');

COMMIT;
