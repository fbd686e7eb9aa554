/* Confirming an invoice rewrites, in its second call, two large rows that its first call wrote
   in the same transaction: the record (SII_TBAI_NROS) gets its XML, signature, identifier and QR,
   and the invoice (SII_FAC_VTA) its copy of the XML. Both rewrites in one statement cost the
   confirmation more than all its other writes together (in the statement, and again in the
   commit); each in a statement of its own costs a fraction of it. So the program stores the
   record in the second call with XML_FACTURA = 'N' and then copies the XML into the invoice
   with SII_FAC_VTA_CONF_XML, in the same transaction. A call without XML_FACTURA still does
   both, as before. */

SET TERM ^ ;

CREATE OR ALTER PROCEDURE SII_FAC_VTA_CONF (
  TIPO_REG    VARCHAR(3),
  NRO_FACTURA VARCHAR(60),
  XML         BLOB SUB_TYPE TEXT = NULL,
  FIRMA_VALOR VARCHAR(2000) = NULL,
  TBAI_ID     VARCHAR(100) = NULL,
  TBAI_QR     VARCHAR(1000) = NULL,
  RESERVA1    VARCHAR(100) = NULL,
  RESERVA2    VARCHAR(100) = NULL,
  RESERVA3    VARCHAR(100) = NULL,
  ID_ENVIO    INTEGER = NULL,
  TBAI_QR_IMG BLOB SUB_TYPE BINARY = NULL,
  XML_FACTURA CHAR(1) = 'S')
RETURNS (
  S_TBAI_NRO      INTEGER,
  S_TBAI_ID       VARCHAR(100),
  S_HUELLA_CADENA VARCHAR(2000))
AS
  DECLARE VARIABLE ENTORNO VARCHAR(20);
  DECLARE VARIABLE CONFIRMADO CHAR(1);
  DECLARE VARIABLE TBAI CHAR(1);
  DECLARE VARIABLE NRO INTEGER;
  DECLARE VARIABLE EXISTE CHAR(1);
BEGIN
  S_TBAI_NRO = NULL;
  S_TBAI_ID = NULL;
  S_HUELLA_CADENA = NULL;
  EXISTE = 'N';
  SELECT 'S', COD_ENTORNO, CONFIRMADO, TBAI_OBLIGATORIO, TBAI_NRO FROM SII_FAC_VTA
  WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA
  INTO :EXISTE, :ENTORNO, :CONFIRMADO, :TBAI, :NRO;
  IF (EXISTE = 'N') THEN
    EXCEPTION SII_ERROR 'No existe la factura ' || COALESCE(:NRO_FACTURA, '') || ' de tipo ' ||
      COALESCE(:TIPO_REG, '');

  IF (XML IS NULL AND FIRMA_VALOR IS NULL AND TBAI_ID IS NULL AND TBAI_QR IS NULL) THEN
  BEGIN
    IF (CONFIRMADO = 'S') THEN
      EXCEPTION SII_ERROR 'La factura ' || NRO_FACTURA || ' ya está confirmada.';
    IF (ENTORNO IS NULL) THEN
      EXCEPTION SII_ERROR 'La factura ' || NRO_FACTURA || ' no tiene entorno: no se puede ' ||
        'confirmar sin su registro encadenado. Indique el entorno de la factura.';
    IF (TBAI = 'N') THEN
    BEGIN
      UPDATE SII_FAC_VTA SET CONFIRMADO = 'S', ID_ENVIO = COALESCE(:ID_ENVIO, ID_ENVIO)
      WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA;
      SUSPEND;
      EXIT;
    END
    IF (NRO IS NOT NULL) THEN
      EXCEPTION SII_ERROR 'La factura ' || NRO_FACTURA || ' ya tiene el registro encadenado ' ||
        NRO || '.';
    EXECUTE PROCEDURE SII_TBAI_SIGUIENTE :ENTORNO RETURNING_VALUES :S_TBAI_NRO;
    /* The invoice row is written before the record is made: a second confirmation of the same
       invoice now waits for (or conflicts with) this one instead of numbering it again. */
    UPDATE SII_FAC_VTA SET CONFIRMADO = 'S', TBAI_NRO = :S_TBAI_NRO,
      ID_ENVIO = COALESCE(:ID_ENVIO, ID_ENVIO)
    WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA;
    EXECUTE PROCEDURE SII_TBAI_CREAR_REGISTRO :ENTORNO, :S_TBAI_NRO, 'A', :TIPO_REG,
      :NRO_FACTURA, :ID_ENVIO
      RETURNING_VALUES :S_HUELLA_CADENA;
    SUSPEND;
    EXIT;
  END

  IF (NRO IS NULL) THEN
    EXCEPTION SII_ERROR 'La factura ' || NRO_FACTURA || ' no tiene registro encadenado.';
  UPDATE SII_TBAI_NROS
  SET XML = :XML, FIRMA_VALOR = NULLIF(:FIRMA_VALOR, ''),
      TBAI_ID = COALESCE(NULLIF(:TBAI_ID, ''), TBAI_ID), TBAI_QR = :TBAI_QR,
      TBAI_QR_IMG = COALESCE(:TBAI_QR_IMG, TBAI_QR_IMG), ID_ENVIO = COALESCE(:ID_ENVIO, ID_ENVIO)
  WHERE COD_ENTORNO = :ENTORNO AND TBAI_NRO = :NRO
  RETURNING TBAI_NRO, TBAI_ID INTO :S_TBAI_NRO, :S_TBAI_ID;
  IF (XML_FACTURA IS DISTINCT FROM 'N') THEN
    UPDATE SII_FAC_VTA SET TBAI = :XML
    WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA;
  SUSPEND;
END^

/* Copies the XML of an invoice's registration record into the invoice. */
CREATE OR ALTER PROCEDURE SII_FAC_VTA_CONF_XML (
  TIPO_REG    VARCHAR(3),
  NRO_FACTURA VARCHAR(60))
AS
BEGIN
  UPDATE SII_FAC_VTA f SET TBAI = (SELECT n.XML FROM SII_TBAI_NROS n
    WHERE n.COD_ENTORNO = f.COD_ENTORNO AND n.TBAI_NRO = f.TBAI_NRO)
  WHERE f.TIPO_REG = :TIPO_REG AND f.NRO_FACTURA = :NRO_FACTURA AND f.TBAI_NRO IS NOT NULL;
END^

SET TERM ; ^

COMMIT;

GRANT SELECT ON SII_TBAI_NROS TO PROCEDURE SII_FAC_VTA_CONF_XML;
GRANT SELECT, UPDATE ON SII_FAC_VTA TO PROCEDURE SII_FAC_VTA_CONF_XML;
GRANT EXECUTE ON PROCEDURE SII_FAC_VTA_CONF_XML TO ROLE PENDREL_USUARIO;

COMMIT;
