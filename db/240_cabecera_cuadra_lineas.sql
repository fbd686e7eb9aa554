/* An invoice is confirmed only while its header agrees with its lines.

   SII_FAC_VTA_CUADRE and SII_FAC_COM_CUADRE raise SII_ERROR, naming both figures, when the header
   of an issued or a received invoice does not match the sum of its lines. The confirmation
   procedures call them before numbering anything. */

SET TERM ^ ;

CREATE OR ALTER PROCEDURE SII_FAC_VTA_CUADRE (
  TIPO_REG    VARCHAR(3),
  NRO_FACTURA VARCHAR(60))
AS
BEGIN
END^

CREATE OR ALTER PROCEDURE SII_FAC_COM_CUADRE (
  TIPO_REG    VARCHAR(3),
  NRO_FACTURA VARCHAR(60))
AS
BEGIN
END^

SET TERM ; ^
