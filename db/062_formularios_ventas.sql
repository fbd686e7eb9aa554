/* What the issued-invoice window needs of the database beyond the book itself (054):

   - SII_FAC_VTA_DESCONF, unconfirming an invoice in two calls. The first call (FORZAR NULL)
     changes nothing and answers S_FORZAR 'S' when the invoice has a chained record, which goes
     with the unconfirmation, 'N' when it has none, and NULL when it cannot be unconfirmed (its
     record or a later record of the chain has been sent); S_SIGUIENTES is the number of records
     of the chain after the invoice's. The second call does it: FORZAR as answered, and
     INCLUIR_SIGUIENTES 'S' to take the later records too (their invoices are left unconfirmed
     or not annulled, as before those records). Without it, a record that is not the last of its
     chain stays and the call raises. The chain's counter goes back to the record before the
     first one removed, so the chain stays unbroken.
   - MAV_IMPRES_FACTURA_VENTA, the print of issued invoices: one row per invoice line (one row
     with null line columns for an invoice without lines) of the invoices whose number lies
     between NRO_DESDE and NRO_HASTA, of one record type (or any when TIPO_REG is null), with the
     identifier and QR address of its chained record. COPIAS repeats every row that many times
     (at least once); the other inputs are kept for callers that pass them and change nothing. */

SET TERM ^ ;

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
  DECLARE VARIABLE EXISTE CHAR(1);
  DECLARE VARIABLE ENVIADOS INTEGER;
  DECLARE VARIABLE R_NRO INTEGER;
  DECLARE VARIABLE R_TIPO CHAR(1);
  DECLARE VARIABLE R_TIPO_REG VARCHAR(3);
  DECLARE VARIABLE R_FACTURA VARCHAR(60);
BEGIN
  S_FORZAR = NULL;
  S_SIGUIENTES = 0;
  EXISTE = 'N';
  SELECT 'S', COD_ENTORNO, CONFIRMADO, TBAI_NRO FROM SII_FAC_VTA
  WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA
  INTO :EXISTE, :ENTORNO, :CONFIRMADO, :NRO;
  IF (EXISTE = 'N') THEN
    EXCEPTION SII_ERROR 'No existe la factura ' || COALESCE(:NRO_FACTURA, '') || ' de tipo ' ||
      COALESCE(:TIPO_REG, '');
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

  /* The records from the invoice's on that have reached the tax service, or may have (in
     doubt: their exchange started and no reply came). */
  SELECT COUNT(*) FROM SII_TBAI_NROS r
  JOIN SII_FAC_VTA f ON f.TIPO_REG = r.TIPO_REG AND f.NRO_FACTURA = r.NRO_FACTURA
  WHERE r.COD_ENTORNO = :ENTORNO AND r.TBAI_NRO >= :NRO
    AND ((r.TIPO = 'A' AND f.ENVIADO = 'S') OR (r.TIPO = 'N' AND f.ENVIADO_ANULACION = 'S')
      OR r.EN_DUDA = 'S')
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
  /* Locks the counter: nobody numbers while the records go. */
  UPDATE SII_TBAI_CONTADOR SET ULT_NRO = ULT_NRO WHERE COD_ENTORNO = :ENTORNO;
  FOR SELECT TBAI_NRO, TIPO, TIPO_REG, NRO_FACTURA FROM SII_TBAI_NROS
    WHERE COD_ENTORNO = :ENTORNO AND TBAI_NRO >= :NRO
    ORDER BY TBAI_NRO DESC
    INTO :R_NRO, :R_TIPO, :R_TIPO_REG, :R_FACTURA
  DO
  BEGIN
    IF (R_TIPO = 'A') THEN
      UPDATE SII_FAC_VTA SET CONFIRMADO = 'N', TBAI_NRO = NULL
      WHERE TIPO_REG = :R_TIPO_REG AND NRO_FACTURA = :R_FACTURA AND TBAI_NRO = :R_NRO;
    ELSE
      UPDATE SII_FAC_VTA SET ANULADO = 'N', TBAI_ANULACION = NULL
      WHERE TIPO_REG = :R_TIPO_REG AND NRO_FACTURA = :R_FACTURA AND TBAI_ANULACION = :R_NRO;
    DELETE FROM SII_TBAI_NROS WHERE COD_ENTORNO = :ENTORNO AND TBAI_NRO = :R_NRO;
  END
  UPDATE SII_TBAI_CONTADOR SET ULT_NRO = :NRO - 1 WHERE COD_ENTORNO = :ENTORNO;
  S_FORZAR = 'S';
END^

CREATE OR ALTER PROCEDURE MAV_IMPRES_FACTURA_VENTA (
  COD_EMPRESA INTEGER,
  TIPO_REG    VARCHAR(3),
  NRO_DESDE   VARCHAR(60),
  NRO_HASTA   VARCHAR(60),
  SERIE       VARCHAR(20),
  COPIAS      INTEGER,
  IDIOMA      VARCHAR(5),
  RESERVA1    VARCHAR(60),
  RESERVA2    VARCHAR(60),
  RESERVA3    VARCHAR(60))
RETURNS (
  COPIA            INTEGER,
  R_TIPO_REG       VARCHAR(3),
  NRO_FACTURA      VARCHAR(60),
  SERIE_FACTURA    VARCHAR(20),
  FECHA_EXPEDICION DATE,
  DESCRIPCION      VARCHAR(250),
  NIF_DEST         VARCHAR(9),
  NOMBRE_DEST      VARCHAR(120),
  CUOTA_TOTAL      NUMERIC(15, 2),
  IMPORTE_TOTAL    NUMERIC(15, 2),
  LINEA            INTEGER,
  LIN_DESCRIPCION  VARCHAR(250),
  CANTIDAD         NUMERIC(15, 2),
  IMPORTE_UNITARIO NUMERIC(18, 8),
  LIN_IMPORTE      NUMERIC(15, 2),
  TBAI_ID          VARCHAR(100),
  TBAI_QR          VARCHAR(1000))
AS
  DECLARE VARIABLE N INTEGER;
BEGIN
  N = COALESCE(COPIAS, 1);
  IF (N < 1) THEN
    N = 1;
  FOR SELECT F.TIPO_REG, F.NRO_FACTURA, F.SERIE_FACTURA, F.FECHA_EXPEDICION, F.DESCRIPCION,
        F.NIF_DEST, F.NOMBRE_DEST, F.CUOTA_TOTAL, F.IMPORTE_TOTAL, L.LINEA, L.DESCRIPCION,
        L.CANTIDAD, L.IMPORTE_UNITARIO, L.IMPORTE_TOTAL, R.TBAI_ID, R.TBAI_QR
    FROM SII_FAC_VTA F
    LEFT JOIN SII_FAC_VTA_LIN L ON L.TIPO_REG = F.TIPO_REG AND L.NRO_FACTURA = F.NRO_FACTURA
    LEFT JOIN SII_TBAI_NROS R ON R.COD_ENTORNO = F.COD_ENTORNO AND R.TBAI_NRO = F.TBAI_NRO
    WHERE (:TIPO_REG IS NULL OR F.TIPO_REG = :TIPO_REG)
      AND F.NRO_FACTURA BETWEEN :NRO_DESDE AND :NRO_HASTA
    ORDER BY F.TIPO_REG, F.NRO_FACTURA, L.LINEA
    INTO :R_TIPO_REG, :NRO_FACTURA, :SERIE_FACTURA, :FECHA_EXPEDICION, :DESCRIPCION,
      :NIF_DEST, :NOMBRE_DEST, :CUOTA_TOTAL, :IMPORTE_TOTAL, :LINEA, :LIN_DESCRIPCION,
      :CANTIDAD, :IMPORTE_UNITARIO, :LIN_IMPORTE, :TBAI_ID, :TBAI_QR
  DO
  BEGIN
    COPIA = 1;
    WHILE (COPIA <= N) DO
    BEGIN
      SUSPEND;
      COPIA = COPIA + 1;
    END
  END
END^

SET TERM ; ^

COMMIT;
