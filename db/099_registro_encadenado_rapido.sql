/* Confirming a chained record costs the same with the first record of a chain as with the
   ten-thousandth.

   - The invoice of a record is found through its record numbers (registration and annulment)
     within its environment: without these indexes the unalterable-chain trigger read every
     invoice of the environment on each change of a record, twice per confirmation.
   - SII_TBAI_NROS_BUD_EN_DUDA (079) asks the same question as before, each half through its
     index by name, so that stale index statistics never send it back to the environment's
     index. */

CREATE INDEX IX_SII_FAC_VTA_TBAI_NRO ON SII_FAC_VTA (COD_ENTORNO, TBAI_NRO);
CREATE INDEX IX_SII_FAC_VTA_TBAI_ANU_NRO ON SII_FAC_VTA (COD_ENTORNO, TBAI_ANULACION_NRO);

COMMIT;

SET TERM ^ ;

CREATE OR ALTER TRIGGER SII_TBAI_NROS_BUD_EN_DUDA FOR SII_TBAI_NROS
ACTIVE BEFORE UPDATE OR DELETE POSITION 10
AS
DECLARE VARIABLE enviado CHAR(1) = 'N';
BEGIN
  IF (DELETING OR
      NEW.COD_ENTORNO IS DISTINCT FROM OLD.COD_ENTORNO OR
      NEW.TBAI_NRO IS DISTINCT FROM OLD.TBAI_NRO OR NEW.TIPO IS DISTINCT FROM OLD.TIPO OR
      NEW.TIPO_REG IS DISTINCT FROM OLD.TIPO_REG OR
      NEW.NRO_FACTURA IS DISTINCT FROM OLD.NRO_FACTURA OR
      NEW.NIF_EMISOR IS DISTINCT FROM OLD.NIF_EMISOR OR
      NEW.FECHA_EXPEDICION IS DISTINCT FROM OLD.FECHA_EXPEDICION OR
      NEW.FECHA_HORA_HUSO IS DISTINCT FROM OLD.FECHA_HORA_HUSO OR
      NEW.HUELLA_CADENA IS DISTINCT FROM OLD.HUELLA_CADENA OR
      NEW.XML IS DISTINCT FROM OLD.XML OR NEW.FIRMA_VALOR IS DISTINCT FROM OLD.FIRMA_VALOR OR
      NEW.TBAI_ID IS DISTINCT FROM OLD.TBAI_ID OR NEW.TBAI_QR IS DISTINCT FROM OLD.TBAI_QR OR
      NEW.ANT_NRO IS DISTINCT FROM OLD.ANT_NRO OR NEW.ANT_HUELLA IS DISTINCT FROM OLD.ANT_HUELLA OR
      NEW.ANT_FIRMA IS DISTINCT FROM OLD.ANT_FIRMA) THEN
  BEGIN
    IF (OLD.EN_DUDA = 'S') THEN
      EXCEPTION SII_ERROR 'El registro encadenado ' || OLD.TBAI_NRO || ' de la factura ' ||
        TRIM(OLD.NRO_FACTURA) ||
        ' está en duda: se empezó a enviar y no hay respuesta. Envíelo antes de cambiarlo.';
    IF (EXISTS(SELECT 1 FROM SII_FAC_VTA f WHERE f.COD_ENTORNO = OLD.COD_ENTORNO
          AND f.TBAI_NRO = OLD.TBAI_NRO AND f.ENVIADO = 'S'
          PLAN (F INDEX (IX_SII_FAC_VTA_TBAI_NRO)))
        OR EXISTS(SELECT 1 FROM SII_FAC_VTA f WHERE f.COD_ENTORNO = OLD.COD_ENTORNO
          AND f.TBAI_ANULACION_NRO = OLD.TBAI_NRO AND f.ENVIADO_ANULACION = 'S'
          PLAN (F INDEX (IX_SII_FAC_VTA_TBAI_ANU_NRO)))) THEN
      enviado = 'S';
    IF (enviado = 'S') THEN
      EXCEPTION SII_ERROR 'El registro encadenado ' || OLD.TBAI_NRO || ' de la factura ' ||
        TRIM(OLD.NRO_FACTURA) ||
        ' ya se ha enviado: no se puede cambiar ni borrar.';
  END
END^

SET TERM ; ^

COMMIT;
