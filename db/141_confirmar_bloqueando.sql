/* Confirming, annulling and unconfirming an issued invoice lock it first and decide on what
   they read then; and they make records only for an invoice of the connection's environment.

   - SII_FAC_VTA_BLOQUEAR locks the invoice's row before its state is read. Two connections that
     confirm the same invoice at once: the second waits for the first, then finds the invoice
     confirmed ("ya está confirmada") or, when its own transaction cannot see the first one's
     change, is refused with "la está cambiando o confirmando otra conexión". Before, both read
     CONFIRMADO = 'N' and the second made a second record of the invoice.
   - With an action ('confirmar', 'anular') it also refuses an invoice whose environment is not
     the one the connection works in (TEMP_CONEXION, written when the program loads its
     environment): the program builds the record by the connection's mode (TicketBAI or
     Verifactu), and the demo's test environments share the record type "P". A connection that
     loaded no environment (a script, the administrator's tools) is not held.
   - SII_FAC_VTA_DESCONF and SII_FAC_VTA_DESTBAI read whether a record was sent from the record
     itself (SII_TBAI_NROS.ENVIADO, 140), not from the invoice.
   - The second call of the confirmation and the annulment, and SII_TBAI_NROS_FIJAR_ID, store a
     record only while it has no XML: a stored record is not rewritten by a later call. */

SET TERM ^ ;

CREATE OR ALTER PROCEDURE SII_FAC_VTA_BLOQUEAR (
  TIPO_REG    VARCHAR(3),
  NRO_FACTURA VARCHAR(60),
  ACCION      VARCHAR(20) = NULL)
AS
  DECLARE VARIABLE EXISTE CHAR(1) = 'N';
  DECLARE VARIABLE ENTORNO VARCHAR(20);
  DECLARE VARIABLE CONEXION VARCHAR(20);
BEGIN
  BEGIN
    SELECT 'S', COD_ENTORNO FROM SII_FAC_VTA
    WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA
    WITH LOCK
    INTO :EXISTE, :ENTORNO;
    WHEN GDSCODE LOCK_CONFLICT, GDSCODE UPDATE_CONFLICT, GDSCODE DEADLOCK DO
      EXCEPTION SII_ERROR 'La factura ' || TRIM(NRO_FACTURA) || ' la está cambiando o ' ||
        'confirmando otra conexión: vuelva a intentarlo cuando termine.';
  END
  IF (EXISTE = 'N') THEN
    EXCEPTION SII_ERROR 'No existe la factura ' || COALESCE(:NRO_FACTURA, '') || ' de tipo ' ||
      COALESCE(:TIPO_REG, '');
  IF (ACCION IS NULL) THEN
    EXIT;
  SELECT NULLIF(TRIM(COD_ENTORNO), '') FROM TEMP_CONEXION WHERE ID = CURRENT_CONNECTION
  INTO :CONEXION;
  /* An invoice without environment is refused by the confirmation itself, which says so. */
  IF (CONEXION IS NOT NULL AND ENTORNO IS NOT NULL AND ENTORNO <> CONEXION) THEN
    EXCEPTION SII_ERROR 'La factura ' || TRIM(NRO_FACTURA) || ' es del entorno ' ||
      TRIM(ENTORNO) || ' y esta conexión trabaja en el entorno ' ||
      CONEXION || ': no se puede ' || ACCION || ' desde aquí.';
END^

/* A record is stored once, in the transaction that numbered it: its XML, signature and
   identifier do not change afterwards, even while it is not sent (the procedures are every
   user's to call). */
CREATE OR ALTER PROCEDURE SII_TBAI_NROS_SIN_XML (
  COD_ENTORNO VARCHAR(20),
  TBAI_NRO    INTEGER)
AS
  DECLARE VARIABLE FACTURA VARCHAR(60);
BEGIN
  SELECT TRIM(NRO_FACTURA) FROM SII_TBAI_NROS
  WHERE COD_ENTORNO = :COD_ENTORNO AND TBAI_NRO = :TBAI_NRO AND XML IS NOT NULL
  INTO :FACTURA;
  IF (FACTURA IS NOT NULL) THEN
    EXCEPTION SII_ERROR 'El registro encadenado ' || TBAI_NRO || ' de la factura ' || FACTURA ||
      ' ya está guardado: no se puede cambiar.';
END^

CREATE OR ALTER PROCEDURE SII_TBAI_NROS_FIJAR_ID (
  COD_ENTORNO VARCHAR(20),
  TBAI_NRO    INTEGER,
  TBAI_ID     VARCHAR(100))
AS
BEGIN
  EXECUTE PROCEDURE SII_TBAI_NROS_SIN_XML :COD_ENTORNO, :TBAI_NRO;
  UPDATE SII_TBAI_NROS SET TBAI_ID = :TBAI_ID
  WHERE COD_ENTORNO = :COD_ENTORNO AND TBAI_NRO = :TBAI_NRO;
END^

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
BEGIN
  S_TBAI_NRO = NULL;
  S_TBAI_ID = NULL;
  S_HUELLA_CADENA = NULL;
  /* The invoice's row is locked before its state is read: a second confirmation of the same
     invoice waits for this one and then finds it confirmed, or is refused. */
  EXECUTE PROCEDURE SII_FAC_VTA_BLOQUEAR :TIPO_REG, :NRO_FACTURA,
    IIF(XML IS NULL AND FIRMA_VALOR IS NULL AND TBAI_ID IS NULL AND TBAI_QR IS NULL, 'confirmar',
      NULL);
  SELECT COD_ENTORNO, CONFIRMADO, TBAI_OBLIGATORIO, TBAI_NRO FROM SII_FAC_VTA
  WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA
  INTO :ENTORNO, :CONFIRMADO, :TBAI, :NRO;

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
  EXECUTE PROCEDURE SII_TBAI_NROS_SIN_XML :ENTORNO, :NRO;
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

CREATE OR ALTER PROCEDURE SII_FAC_VTA_ANULAR (
  TIPO_REG    VARCHAR(3),
  NRO_FACTURA VARCHAR(60),
  XML         BLOB SUB_TYPE TEXT = NULL,
  FIRMA_VALOR VARCHAR(2000) = NULL,
  TBAI_ID     VARCHAR(100) = NULL,
  CARGAR      CHAR(1) = 'N',
  DESANULAR   CHAR(1) = 'N',
  ID_ENVIO    INTEGER = NULL,
  ABONO       CHAR(1) = 'N',
  XML_FACTURA CHAR(1) = 'S')
RETURNS (
  S_MENSAJE         VARCHAR(250),
  S_NRO_FACTURA     VARCHAR(60),
  S_TBAI_NRO        INTEGER,
  S_TBAI_ID         VARCHAR(100),
  S_HUELLA_CADENA   VARCHAR(2000))
AS
  DECLARE VARIABLE ENTORNO VARCHAR(20);
  DECLARE VARIABLE ANULADO CHAR(1);
  DECLARE VARIABLE NRO INTEGER;
  DECLARE VARIABLE NRO_AN INTEGER;
BEGIN
  S_MENSAJE = NULL;
  S_NRO_FACTURA = NULL;
  S_TBAI_NRO = NULL;
  S_TBAI_ID = NULL;
  S_HUELLA_CADENA = NULL;
  EXECUTE PROCEDURE SII_FAC_VTA_BLOQUEAR :TIPO_REG, :NRO_FACTURA,
    IIF(XML IS NULL AND FIRMA_VALOR IS NULL AND TBAI_ID IS NULL AND DESANULAR IS DISTINCT FROM 'S',
      'anular', NULL);
  SELECT COD_ENTORNO, ANULADO, TBAI_NRO, TBAI_ANULACION_NRO FROM SII_FAC_VTA
  WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA
  INTO :ENTORNO, :ANULADO, :NRO, :NRO_AN;

  IF (XML IS NULL AND FIRMA_VALOR IS NULL AND TBAI_ID IS NULL) THEN
  BEGIN
    IF (DESANULAR = 'S') THEN
    BEGIN
      IF (ANULADO <> 'S') THEN
        EXCEPTION SII_ERROR 'La factura no está anulada.';
      IF (NRO_AN IS NOT NULL) THEN
        EXCEPTION SII_ERROR 'La anulación de la factura ' || NRO_FACTURA ||
          ' ya tiene el registro encadenado ' || NRO_AN || '.';
      UPDATE SII_FAC_VTA SET ANULADO = 'N'
      WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA;
      S_MENSAJE = 'Anulación deshecha';
      SUSPEND;
      EXIT;
    END
    IF (ANULADO = 'S') THEN
      EXCEPTION SII_ERROR 'La factura ya se ha anulado.';
    IF (NRO IS NULL) THEN
    BEGIN
      UPDATE SII_FAC_VTA SET ANULADO = 'S'
      WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA;
      S_MENSAJE = 'Factura anulada';
      SUSPEND;
      EXIT;
    END
    EXECUTE PROCEDURE SII_TBAI_SIGUIENTE :ENTORNO RETURNING_VALUES :S_TBAI_NRO;
    UPDATE SII_FAC_VTA SET ANULADO = 'S', TBAI_ANULACION_NRO = :S_TBAI_NRO
    WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA;
    EXECUTE PROCEDURE SII_TBAI_CREAR_REGISTRO :ENTORNO, :S_TBAI_NRO, 'N', :TIPO_REG,
      :NRO_FACTURA, :ID_ENVIO
      RETURNING_VALUES :S_HUELLA_CADENA;
    S_MENSAJE = 'Factura anulada';
    SUSPEND;
    EXIT;
  END

  IF (NRO_AN IS NULL) THEN
    EXCEPTION SII_ERROR 'La factura ' || NRO_FACTURA || ' no tiene registro de anulación.';
  EXECUTE PROCEDURE SII_TBAI_NROS_SIN_XML :ENTORNO, :NRO_AN;
  UPDATE SII_TBAI_NROS
  SET XML = :XML, FIRMA_VALOR = NULLIF(:FIRMA_VALOR, ''),
      TBAI_ID = COALESCE(NULLIF(:TBAI_ID, ''), TBAI_ID), ID_ENVIO = COALESCE(:ID_ENVIO, ID_ENVIO)
  WHERE COD_ENTORNO = :ENTORNO AND TBAI_NRO = :NRO_AN
  RETURNING TBAI_NRO, TBAI_ID INTO :S_TBAI_NRO, :S_TBAI_ID;
  IF (XML_FACTURA IS DISTINCT FROM 'N') THEN
    UPDATE SII_FAC_VTA SET TBAI_ANULACION = :XML,
      TBAI_ANULACION_VAL_FIRMA = NULLIF(:FIRMA_VALOR, '')
    WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA;
  S_MENSAJE = 'Factura anulada';
  SUSPEND;
END^

CREATE OR ALTER PROCEDURE SII_FAC_VTA_DESCONF (
  TIPO_REG           VARCHAR(3),
  NRO_FACTURA        VARCHAR(60),
  FORZAR             CHAR(1) = NULL,
  INCLUIR_SIGUIENTES CHAR(1) = NULL)
RETURNS (
  S_FORZAR     CHAR(1),
  S_SIGUIENTES INTEGER)
AS
  DECLARE VARIABLE ENTORNO VARCHAR(20);
  DECLARE VARIABLE NRO INTEGER;
  DECLARE VARIABLE CONFIRMADO CHAR(1);
  DECLARE VARIABLE ENVIADOS INTEGER;
  DECLARE VARIABLE R_NRO INTEGER;
  DECLARE VARIABLE R_TIPO CHAR(1);
  DECLARE VARIABLE R_TIPO_REG VARCHAR(3);
  DECLARE VARIABLE R_FACTURA VARCHAR(60);
BEGIN
  S_FORZAR = NULL;
  S_SIGUIENTES = 0;
  EXECUTE PROCEDURE SII_FAC_VTA_BLOQUEAR :TIPO_REG, :NRO_FACTURA;
  SELECT COD_ENTORNO, CONFIRMADO, TBAI_NRO FROM SII_FAC_VTA
  WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA
  INTO :ENTORNO, :CONFIRMADO, :NRO;
  IF (CONFIRMADO <> 'S') THEN
    EXCEPTION SII_ERROR 'La factura ' || NRO_FACTURA || ' no está confirmada.';

  IF (NRO IS NULL) THEN
  BEGIN
    IF (FORZAR IS NULL) THEN
    BEGIN
      S_FORZAR = 'N';
      EXIT;
    END
    UPDATE SII_FAC_VTA SET CONFIRMADO = 'N'
    WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA;
    S_FORZAR = 'N';
    EXIT;
  END

  /* Locks the counter first: nobody numbers, sends or settles records of the chain while it is
     read and cut. */
  IF (FORZAR IS NOT NULL) THEN
    UPDATE SII_TBAI_CONTADOR SET ULT_NRO = ULT_NRO WHERE COD_ENTORNO = :ENTORNO;
  /* The records from the invoice's on that have reached the tax service, or may have (in
     doubt: their exchange started and no reply came), by their own state. */
  SELECT COUNT(*) FROM SII_TBAI_NROS r
  WHERE r.COD_ENTORNO = :ENTORNO AND r.TBAI_NRO >= :NRO AND (r.ENVIADO = 'S' OR r.EN_DUDA = 'S')
  INTO :ENVIADOS;
  SELECT COUNT(*) FROM SII_TBAI_NROS WHERE COD_ENTORNO = :ENTORNO AND TBAI_NRO > :NRO
  INTO :S_SIGUIENTES;
  IF (FORZAR IS NULL) THEN
  BEGIN
    IF (ENVIADOS = 0) THEN
      S_FORZAR = 'S';
    EXIT;
  END

  IF (FORZAR <> 'S') THEN
    EXCEPTION SII_ERROR 'La factura ' || NRO_FACTURA || ' tiene el registro encadenado ' || NRO ||
      ': solo se puede desconfirmar forzando.';
  IF (ENVIADOS > 0) THEN
    EXCEPTION SII_ERROR 'La factura ' || NRO_FACTURA || ' tiene registros encadenados enviados: '
      || 'no se puede desconfirmar.';
  IF (S_SIGUIENTES > 0 AND COALESCE(INCLUIR_SIGUIENTES, 'N') <> 'S') THEN
    EXCEPTION SII_ERROR 'El registro encadenado ' || NRO || ' de la factura ' || NRO_FACTURA ||
      ' no es el último de la cadena.';
  FOR SELECT TBAI_NRO, TIPO, TIPO_REG, NRO_FACTURA FROM SII_TBAI_NROS
    WHERE COD_ENTORNO = :ENTORNO AND TBAI_NRO >= :NRO
    ORDER BY TBAI_NRO DESC
    INTO :R_NRO, :R_TIPO, :R_TIPO_REG, :R_FACTURA
  DO
  BEGIN
    IF (R_TIPO = 'A') THEN
      UPDATE SII_FAC_VTA SET CONFIRMADO = 'N', TBAI_NRO = NULL, TBAI = NULL
      WHERE TIPO_REG = :R_TIPO_REG AND NRO_FACTURA = :R_FACTURA AND TBAI_NRO = :R_NRO;
    ELSE
      UPDATE SII_FAC_VTA SET ANULADO = 'N', TBAI_ANULACION_NRO = NULL, TBAI_ANULACION = NULL,
        TBAI_ANULACION_VAL_FIRMA = NULL
      WHERE TIPO_REG = :R_TIPO_REG AND NRO_FACTURA = :R_FACTURA AND TBAI_ANULACION_NRO = :R_NRO;
    DELETE FROM SII_TBAI_NROS WHERE COD_ENTORNO = :ENTORNO AND TBAI_NRO = :R_NRO;
  END
  UPDATE SII_TBAI_CONTADOR SET ULT_NRO = :NRO - 1 WHERE COD_ENTORNO = :ENTORNO;
  S_FORZAR = 'S';
END^

CREATE OR ALTER PROCEDURE SII_FAC_VTA_DESTBAI (
  TIPO_REG    VARCHAR(3),
  NRO_FACTURA VARCHAR(60))
AS
  DECLARE VARIABLE ENTORNO VARCHAR(20);
  DECLARE VARIABLE NRO INTEGER;
  DECLARE VARIABLE ULT INTEGER;
  DECLARE VARIABLE ANULACION INTEGER;
BEGIN
  EXECUTE PROCEDURE SII_FAC_VTA_BLOQUEAR :TIPO_REG, :NRO_FACTURA;
  SELECT COD_ENTORNO, TBAI_NRO, TBAI_ANULACION_NRO FROM SII_FAC_VTA
  WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA
  INTO :ENTORNO, :NRO, :ANULACION;
  IF (NRO IS NOT NULL) THEN
  BEGIN
    /* Locks the counter: nobody numbers while the last record goes. */
    UPDATE SII_TBAI_CONTADOR SET ULT_NRO = ULT_NRO WHERE COD_ENTORNO = :ENTORNO
    RETURNING ULT_NRO INTO :ULT;
    IF (ANULACION IS NOT NULL OR EXISTS(SELECT 1 FROM SII_TBAI_NROS
        WHERE COD_ENTORNO = :ENTORNO AND TBAI_NRO = :NRO AND ENVIADO = 'S')) THEN
      EXCEPTION SII_ERROR 'El registro encadenado de la factura ' || NRO_FACTURA ||
        ' ya se ha enviado o anulado.';
    IF (EXISTS(SELECT 1 FROM SII_TBAI_NROS WHERE COD_ENTORNO = :ENTORNO AND TBAI_NRO = :NRO
      AND EN_DUDA = 'S')) THEN
      EXCEPTION SII_ERROR 'El registro encadenado ' || NRO || ' de la factura ' || NRO_FACTURA ||
        ' está en duda: se empezó a enviar y no hay respuesta. Envíelo antes de cambiarlo.';
    IF (ULT <> NRO) THEN
      EXCEPTION SII_ERROR 'El registro encadenado ' || NRO || ' de la factura ' || NRO_FACTURA ||
        ' no es el último de la cadena.';
    DELETE FROM SII_TBAI_NROS WHERE COD_ENTORNO = :ENTORNO AND TBAI_NRO = :NRO;
    UPDATE SII_TBAI_CONTADOR SET ULT_NRO = ULT_NRO - 1 WHERE COD_ENTORNO = :ENTORNO;
  END
  /* Unconfirmed first: the content of a confirmed chained invoice cannot change. */
  UPDATE SII_FAC_VTA SET CONFIRMADO = 'N', TBAI_NRO = NULL, TBAI = NULL
  WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA;
  UPDATE SII_FAC_VTA SET TBAI_OBLIGATORIO = 'N'
  WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA;
END^

SET TERM ; ^

COMMIT;
