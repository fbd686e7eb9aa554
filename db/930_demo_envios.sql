/* The demo environments (910, 920) send their chained records from submission sheets with the
   operations of 057. Tests rely on these values; change them together with the tests. */

UPDATE SII_ENVIO_CONFIG SET COD_WS_OP = 'ENVIO_HOJA'
WHERE COD_ENTORNO = 'VERIFACTU_PRUEBA' AND COD_LIBRO = '240_1_1' AND TIPO_OPER IN ('A00', 'AN0');
/* Bizkaia's chained records go through its LROE (067), model 240, chapter 1.1. */
UPDATE SII_ENVIO_CONFIG SET COD_WS = 'LROE', COD_WS_OP = 'ENVIO_HOJA'
WHERE COD_ENTORNO = 'VIV240' AND COD_LIBRO = '240_1_1' AND TIPO_OPER = 'A00';
UPDATE SII_ENVIO_CONFIG SET COD_WS = 'LROE', COD_WS_OP = 'ENVIO_ANULA'
WHERE COD_ENTORNO = 'VIV240' AND COD_LIBRO = '240_1_1' AND TIPO_OPER = 'AN0';

/* The books of the TicketBAI environment that are not chained go to the immediate VAT ledger
   service (058). */
INSERT INTO SII_ENVIO_CONFIG (COD_ENTORNO, TIPO_OPER, COD_LIBRO, COD_WS, COD_WS_OP, COD_WS_OP_TBAI)
VALUES ('VIV240', 'A00', '240_1_2', 'SII', 'EMITIDAS', NULL);
INSERT INTO SII_ENVIO_CONFIG (COD_ENTORNO, TIPO_OPER, COD_LIBRO, COD_WS, COD_WS_OP, COD_WS_OP_TBAI)
VALUES ('VIV240', 'A00', '240_2', 'SII', 'RECIBIDAS', NULL);

COMMIT;
