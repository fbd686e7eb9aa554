/* The SII record of an issued invoice carries the two header fields the window fills that it
   left out: the last number of a summary entry (NRO_FACTURA_FIN, NumSerieFacturaEmisorResumenFin)
   and the counterpart's representative (CP_NIF_REPRESENTANTE, Contraparte/NIFRepresentante).
   The rest of the template stays as it is. */

UPDATE WS_DATOS_FORMATO SET ESQUEMA = REPLACE(REPLACE(REPLACE(ESQUEMA,
  'select f.TIPO_REG, f.NRO_FACTURA, f.TIPO_FACT as TIPO_FACTURA,',
  'select f.TIPO_REG, f.NRO_FACTURA, nullif(trim(f.NRO_FACTURA_FIN), '''') as NUMERO_FIN, nullif(trim(f.CP_NIF_REPRESENTANTE), '''') as NIF_REPRESENTANTE, f.TIPO_FACT as TIPO_FACTURA,'),
  '<sii:NumSerieFacturaEmisor>{$REG$NRO_FACTURA}</sii:NumSerieFacturaEmisor>',
  '<sii:NumSerieFacturaEmisor>{$REG$NRO_FACTURA}</sii:NumSerieFacturaEmisor>
          <sii:NumSerieFacturaEmisorResumenFin _QEL.IF="REG$NUMERO_FIN IS NOT NULL">{$REG$NUMERO_FIN}</sii:NumSerieFacturaEmisorResumenFin>'),
  '<sii:NombreRazon>{$DST$NOMBRE|FS:120}</sii:NombreRazon>',
  '<sii:NombreRazon>{$DST$NOMBRE|FS:120}</sii:NombreRazon>
            <sii:NIFRepresentante _QEL.IF="REG$NIF_REPRESENTANTE IS NOT NULL">{$REG$NIF_REPRESENTANTE}</sii:NIFRepresentante>')
WHERE CODIGO = 'SII_EMITIDAS' AND ESQUEMA NOT CONTAINING 'NumSerieFacturaEmisorResumenFin';

COMMIT;
