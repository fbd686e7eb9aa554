/* A header's totals are what its records send.

   - An exempt or not-subject line of an issued invoice carries no output VAT and no surcharge:
     the records (Verifactu, TicketBAI, SII) send only the base of an exempt line and only the
     amount of a line not subject. A line saved with a cause of either kind loses the tax it
     was typed with (a window that computed it from the rate before the cause was chosen, a
     statement), whoever writes it; an empty cause is no cause. SII_FAC_VTA_TOTALES counts the
     taxes of the subject, not exempt lines only, so a line written before keeps the header
     right as well.
   - The confirmation's check of an issued invoice (SII_FAC_VTA_CUADRE) covers the total tax
     too, which the Verifactu record carries and chains: a header put out of step under TRG_OFF
     is refused, whichever of its amounts differs.
   - A received invoice's total adds the REAGYP compensation of its lines, which the supplier
     charges and the records send beside the base. A total typed on its header (a statement,
     or the window with the header as it stands) stays as typed until its lines change: the
     document may hold amounts its VAT lines cannot express. A header saved from a copy read
     before its last change (a window that kept the header while a line was saved) still gets
     its lines' total back, as does a header whose base, rate or tax is written. The check of
     a received invoice compares its base and tax with its lines, no longer its total.
   - Unconfirmed invoices written before: the exempt and not-subject lines of issued ones lose
     their tax (their headers follow), the received ones with REAGYP lines take their lines'
     total. */

SET TERM ^ ;

CREATE OR ALTER PROCEDURE SII_FAC_VTA_TOTALES (
  TIPO_REG    VARCHAR(3),
  NRO_FACTURA VARCHAR(60))
RETURNS (
  S_LINEAS         INTEGER,
  S_BASE_IMPONIBLE NUMERIC(15, 2),
  S_CUOTA_IVA      NUMERIC(15, 2),
  S_CUOTA_RE       NUMERIC(15, 2),
  S_CUOTA_TOTAL    NUMERIC(15, 2),
  S_IMPORTE_TOTAL  NUMERIC(15, 2))
AS
  DECLARE VARIABLE NOSUJ NUMERIC(15, 2);
BEGIN
  /* As the records read the lines: the base of every subject line (exempt or not), the taxes of
     the subject lines that are not exempt, the amount of the lines not subject. */
  SELECT COUNT(*), COALESCE(SUM(IIF(NOSUJ_CAUSA IS NULL, COALESCE(BASE_IMPONIBLE, 0), 0)), 0),
         COALESCE(SUM(IIF(NOSUJ_CAUSA IS NULL AND EXENTA_CAUSA IS NULL,
           COALESCE(NOEX_CUOTA_REPERCUTIDA, 0), 0)), 0),
         COALESCE(SUM(IIF(NOSUJ_CAUSA IS NULL AND EXENTA_CAUSA IS NULL,
           COALESCE(NOEX_CUOTA_RECARGO_EQUIV, 0), 0)), 0),
         COALESCE(SUM(IIF(NOSUJ_CAUSA IS NULL, 0, COALESCE(NOSUJ_IMPORTE, BASE_IMPONIBLE, 0))), 0)
  FROM SII_FAC_VTA_DGL WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA
  INTO :S_LINEAS, :S_BASE_IMPONIBLE, :S_CUOTA_IVA, :S_CUOTA_RE, :NOSUJ;
  S_CUOTA_TOTAL = S_CUOTA_IVA + S_CUOTA_RE;
  S_IMPORTE_TOTAL = S_BASE_IMPONIBLE + NOSUJ + S_CUOTA_TOTAL;
  SUSPEND;
END^

/* An exempt or not-subject line has no tax to charge. */
CREATE OR ALTER TRIGGER SII_FAC_VTA_DGL_SIN_CUOTA FOR SII_FAC_VTA_DGL
  BEFORE INSERT OR UPDATE POSITION 5
AS
BEGIN
  NEW.EXENTA_CAUSA = NULLIF(TRIM(NEW.EXENTA_CAUSA), '');
  NEW.NOSUJ_CAUSA = NULLIF(TRIM(NEW.NOSUJ_CAUSA), '');
  IF (NEW.EXENTA_CAUSA IS NOT NULL OR NEW.NOSUJ_CAUSA IS NOT NULL) THEN
  BEGIN
    NEW.NOEX_CUOTA_REPERCUTIDA = NULL;
    NEW.NOEX_CUOTA_RECARGO_EQUIV = NULL;
  END
END^

/* The base and tax are the lines' sums; the rate is the lines' rate when they share one, else
   the tax over the base; the total adds the tax the supplier charges (not that of
   reverse-charge lines, which the buyer pays) and the REAGYP compensation. */
CREATE OR ALTER PROCEDURE SII_FAC_COM_TOTALES (
  TIPO_REG    VARCHAR(3),
  NRO_FACTURA VARCHAR(60))
RETURNS (
  S_LINEAS          INTEGER,
  S_BASE_IMPONIBLE  NUMERIC(15, 2),
  S_TIPO_IMPOSITIVO NUMERIC(5, 2),
  S_CUOTA_SOPORTADA NUMERIC(15, 2),
  S_IMPORTE_TOTAL   NUMERIC(15, 2))
AS
  DECLARE VARIABLE TIPOS INTEGER;
  DECLARE VARIABLE ISP NUMERIC(15, 2);
  DECLARE VARIABLE REAGYP NUMERIC(15, 2);
BEGIN
  SELECT COUNT(*), COALESCE(SUM(BASE_IMPONIBLE), 0), COALESCE(SUM(CUOTA_SOPORTADA), 0),
         COUNT(DISTINCT TIPO_IMPOSITIVO), MIN(TIPO_IMPOSITIVO),
         COALESCE(SUM(IIF(INV_SUJ_PASIVO = 'S', CUOTA_SOPORTADA, 0)), 0),
         COALESCE(SUM(COALESCE(IMPORTE_COMPENSACION_REAGYP, 0)), 0)
  FROM SII_FAC_COM_DGL WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA
  INTO :S_LINEAS, :S_BASE_IMPONIBLE, :S_CUOTA_SOPORTADA, :TIPOS, :S_TIPO_IMPOSITIVO, :ISP,
    :REAGYP;
  IF (TIPOS <> 1) THEN
    S_TIPO_IMPOSITIVO = IIF(S_BASE_IMPONIBLE = 0, 0,
      CAST(S_CUOTA_SOPORTADA * 100 / S_BASE_IMPONIBLE AS NUMERIC(5, 2)));
  S_IMPORTE_TOTAL = S_BASE_IMPONIBLE + S_CUOTA_SOPORTADA - ISP + REAGYP;
  SUSPEND;
END^

/* Who changed a row and when (not for a row written by an import, TRG_OFF 'S'). RECALCULAR
   'S' (its lines changed, or the window's "Refrescar") gives the header its lines' totals; a
   written base, rate or tax gives it the lines' ones again. A written total stays, unless the
   writer's copy of the row is older than the row (its FECHA_MODIF is not the row's): that is
   a header saved as it was read before a line changed. */
CREATE OR ALTER TRIGGER SII_FAC_COM_BU FOR SII_FAC_COM BEFORE UPDATE POSITION 0
AS
  DECLARE VARIABLE N INTEGER;
  DECLARE VARIABLE B NUMERIC(15, 2);
  DECLARE VARIABLE P NUMERIC(5, 2);
  DECLARE VARIABLE C NUMERIC(15, 2);
  DECLARE VARIABLE T NUMERIC(15, 2);
  DECLARE VARIABLE IVA CHAR(1);
  DECLARE VARIABLE TOTAL CHAR(1);
BEGIN
  IF (NEW.TRG_OFF = 'S') THEN
    EXIT;
  IVA = IIF(NEW.RECALCULAR = 'S'
    OR NEW.BASE_IMPONIBLE IS DISTINCT FROM OLD.BASE_IMPONIBLE
    OR NEW.TIPO_IMPOSITIVO IS DISTINCT FROM OLD.TIPO_IMPOSITIVO
    OR NEW.CUOTA_SOPORTADA IS DISTINCT FROM OLD.CUOTA_SOPORTADA, 'S', 'N');
  TOTAL = IIF(NEW.RECALCULAR = 'S'
    OR (NEW.IMPORTE_TOTAL IS DISTINCT FROM OLD.IMPORTE_TOTAL
      AND NEW.FECHA_MODIF IS DISTINCT FROM OLD.FECHA_MODIF), 'S', 'N');
  NEW.FECHA_MODIF = CURRENT_TIMESTAMP;
  NEW.USUARIO_MODIF = CURRENT_USER;
  IF (IVA = 'S' OR TOTAL = 'S') THEN
  BEGIN
    SELECT S_LINEAS, S_BASE_IMPONIBLE, S_TIPO_IMPOSITIVO, S_CUOTA_SOPORTADA, S_IMPORTE_TOTAL
    FROM SII_FAC_COM_TOTALES(NEW.TIPO_REG, NEW.NRO_FACTURA)
    INTO :N, :B, :P, :C, :T;
    IF (N > 0) THEN
    BEGIN
      IF (IVA = 'S') THEN
      BEGIN
        NEW.BASE_IMPONIBLE = B;
        NEW.TIPO_IMPOSITIVO = P;
        NEW.CUOTA_SOPORTADA = C;
      END
      IF (TOTAL = 'S') THEN
        NEW.IMPORTE_TOTAL = T;
    END
    IF (NEW.RECALCULAR = 'S') THEN
    BEGIN
      NEW.RECALCULAR = 'N';
      NEW.REFRESCAR = 'N';
    END
  END
END^

/* Raises SII_ERROR, naming both figures, when the header of an issued invoice with lines does
   not carry its lines' base, taxes, total tax and total. */
CREATE OR ALTER PROCEDURE SII_FAC_VTA_CUADRE (
  TIPO_REG    VARCHAR(3),
  NRO_FACTURA VARCHAR(60))
AS
  DECLARE VARIABLE HB NUMERIC(15, 2);
  DECLARE VARIABLE HI NUMERIC(15, 2);
  DECLARE VARIABLE HR NUMERIC(15, 2);
  DECLARE VARIABLE HC NUMERIC(15, 2);
  DECLARE VARIABLE HT NUMERIC(15, 2);
  DECLARE VARIABLE N INTEGER;
  DECLARE VARIABLE LB NUMERIC(15, 2);
  DECLARE VARIABLE LI NUMERIC(15, 2);
  DECLARE VARIABLE LR NUMERIC(15, 2);
  DECLARE VARIABLE LC NUMERIC(15, 2);
  DECLARE VARIABLE LT NUMERIC(15, 2);
  DECLARE VARIABLE EXISTE CHAR(1);
BEGIN
  EXISTE = 'N';
  SELECT 'S', COALESCE(BASE_IMPONIBLE, 0), COALESCE(CUOTA_IVA, 0), COALESCE(CUOTA_RE, 0),
         COALESCE(CUOTA_TOTAL, 0), COALESCE(IMPORTE_TOTAL, 0)
  FROM SII_FAC_VTA WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA
  INTO :EXISTE, :HB, :HI, :HR, :HC, :HT;
  IF (EXISTE = 'N') THEN
    EXIT;
  SELECT S_LINEAS, S_BASE_IMPONIBLE, S_CUOTA_IVA, S_CUOTA_RE, S_CUOTA_TOTAL, S_IMPORTE_TOTAL
  FROM SII_FAC_VTA_TOTALES(:TIPO_REG, :NRO_FACTURA)
  INTO :N, :LB, :LI, :LR, :LC, :LT;
  IF (N > 0 AND (HB <> LB OR HI <> LI OR HR <> LR OR HC <> LC OR HT <> LT)) THEN
    EXCEPTION SII_ERROR 'No se puede confirmar la factura ' || TRIM(NRO_FACTURA) ||
      ': su cabecera (base ' || HB || ', cuota ' || HI || ', recargo ' || HR ||
      ', cuota total ' || HC || ', total ' || HT || ') no cuadra con sus líneas (base ' || LB ||
      ', cuota ' || LI || ', recargo ' || LR || ', cuota total ' || LC || ', total ' || LT ||
      ').';
END^

/* Raises SII_ERROR, naming both figures, when the header of a received invoice with lines does
   not carry its lines' base and tax. Its total may be the document's own (SII_FAC_COM_BU). */
CREATE OR ALTER PROCEDURE SII_FAC_COM_CUADRE (
  TIPO_REG    VARCHAR(3),
  NRO_FACTURA VARCHAR(60))
AS
  DECLARE VARIABLE HB NUMERIC(15, 2);
  DECLARE VARIABLE HC NUMERIC(15, 2);
  DECLARE VARIABLE HT NUMERIC(15, 2);
  DECLARE VARIABLE N INTEGER;
  DECLARE VARIABLE LB NUMERIC(15, 2);
  DECLARE VARIABLE LP NUMERIC(5, 2);
  DECLARE VARIABLE LC NUMERIC(15, 2);
  DECLARE VARIABLE LT NUMERIC(15, 2);
  DECLARE VARIABLE EXISTE CHAR(1);
BEGIN
  EXISTE = 'N';
  SELECT 'S', COALESCE(BASE_IMPONIBLE, 0), COALESCE(CUOTA_SOPORTADA, 0),
         COALESCE(IMPORTE_TOTAL, 0)
  FROM SII_FAC_COM WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA
  INTO :EXISTE, :HB, :HC, :HT;
  IF (EXISTE = 'N') THEN
    EXIT;
  SELECT S_LINEAS, S_BASE_IMPONIBLE, S_TIPO_IMPOSITIVO, S_CUOTA_SOPORTADA, S_IMPORTE_TOTAL
  FROM SII_FAC_COM_TOTALES(:TIPO_REG, :NRO_FACTURA)
  INTO :N, :LB, :LP, :LC, :LT;
  IF (N > 0 AND (HB <> LB OR HC <> LC)) THEN
    EXCEPTION SII_ERROR 'No se puede confirmar la factura ' || TRIM(NRO_FACTURA) ||
      ': su cabecera (base ' || HB || ', cuota ' || HC || ', total ' || HT ||
      ') no cuadra con sus líneas (base ' || LB || ', cuota ' || LC || ', total ' || LT || ').';
END^

SET TERM ; ^

GRANT SELECT ON SII_FAC_VTA TO PROCEDURE SII_FAC_VTA_CUADRE;
GRANT EXECUTE ON PROCEDURE SII_FAC_VTA_TOTALES TO PROCEDURE SII_FAC_VTA_CUADRE;
GRANT SELECT ON SII_FAC_VTA_DGL TO PROCEDURE SII_FAC_VTA_TOTALES;
GRANT SELECT ON SII_FAC_COM TO PROCEDURE SII_FAC_COM_CUADRE;
GRANT EXECUTE ON PROCEDURE SII_FAC_COM_TOTALES TO PROCEDURE SII_FAC_COM_CUADRE;
GRANT SELECT ON SII_FAC_COM_DGL TO PROCEDURE SII_FAC_COM_TOTALES;
GRANT EXECUTE ON PROCEDURE SII_FAC_COM_TOTALES TO TRIGGER SII_FAC_COM_BU;

COMMIT;

/* The invoices written before, while they can change. */
UPDATE SII_FAC_VTA_DGL d SET NOEX_CUOTA_REPERCUTIDA = NULL, NOEX_CUOTA_RECARGO_EQUIV = NULL
WHERE (NULLIF(TRIM(d.EXENTA_CAUSA), '') IS NOT NULL OR NULLIF(TRIM(d.NOSUJ_CAUSA), '') IS NOT NULL)
  AND (d.NOEX_CUOTA_REPERCUTIDA IS NOT NULL OR d.NOEX_CUOTA_RECARGO_EQUIV IS NOT NULL)
  AND EXISTS(SELECT 1 FROM SII_FAC_VTA f WHERE f.TIPO_REG = d.TIPO_REG
             AND f.NRO_FACTURA = d.NRO_FACTURA AND f.CONFIRMADO = 'N');

UPDATE SII_FAC_COM f SET RECALCULAR = 'S'
WHERE f.CONFIRMADO = 'N' AND f.TRG_OFF <> 'S'
  AND EXISTS(SELECT 1 FROM SII_FAC_COM_DGL g WHERE g.TIPO_REG = f.TIPO_REG
             AND g.NRO_FACTURA = f.NRO_FACTURA AND COALESCE(g.IMPORTE_COMPENSACION_REAGYP, 0) <> 0);

COMMIT;
