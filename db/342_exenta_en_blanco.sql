/* A blank exemption cause is no cause, everywhere.

   The line trigger (SII_FAC_VTA_DGL_SIN_CUOTA) and the window take a cause of blanks for none,
   and so do the records; SII_FAC_VTA_TOTALES took it for a cause: a line written with '' before
   the trigger cleaned it kept its tax in the header and lost it in the totals, so its invoice
   could not be confirmed ("no cuadra") and "Refrescar" left its header without tax.
   SII_FAC_VTA_TOTALES now reads a blank cause as none, and the lines stored with one keep NULL,
   as the trigger stores it; the lines of an invoice whose chained record is made stay as they
   are (they cannot change), and are read the same way. */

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
     the subject lines that are not exempt, the amount of the lines not subject. A blank cause
     is none. */
  SELECT COUNT(*),
         COALESCE(SUM(IIF(NULLIF(TRIM(NOSUJ_CAUSA), '') IS NULL, COALESCE(BASE_IMPONIBLE, 0), 0)),
           0),
         COALESCE(SUM(IIF(NULLIF(TRIM(NOSUJ_CAUSA), '') IS NULL
           AND NULLIF(TRIM(EXENTA_CAUSA), '') IS NULL, COALESCE(NOEX_CUOTA_REPERCUTIDA, 0), 0)), 0),
         COALESCE(SUM(IIF(NULLIF(TRIM(NOSUJ_CAUSA), '') IS NULL
           AND NULLIF(TRIM(EXENTA_CAUSA), '') IS NULL, COALESCE(NOEX_CUOTA_RECARGO_EQUIV, 0), 0)),
           0),
         COALESCE(SUM(IIF(NULLIF(TRIM(NOSUJ_CAUSA), '') IS NULL, 0,
           COALESCE(NOSUJ_IMPORTE, BASE_IMPONIBLE, 0))), 0)
  FROM SII_FAC_VTA_DGL WHERE TIPO_REG = :TIPO_REG AND NRO_FACTURA = :NRO_FACTURA
  INTO :S_LINEAS, :S_BASE_IMPONIBLE, :S_CUOTA_IVA, :S_CUOTA_RE, :NOSUJ;
  S_CUOTA_TOTAL = S_CUOTA_IVA + S_CUOTA_RE;
  S_IMPORTE_TOTAL = S_BASE_IMPONIBLE + NOSUJ + S_CUOTA_TOTAL;
  SUSPEND;
END^

SET TERM ; ^

COMMIT;

/* The lines stored with a blank cause, while their invoice can change. */
UPDATE SII_FAC_VTA_DGL d
SET EXENTA_CAUSA = NULLIF(TRIM(d.EXENTA_CAUSA), ''), NOSUJ_CAUSA = NULLIF(TRIM(d.NOSUJ_CAUSA), '')
WHERE (TRIM(d.EXENTA_CAUSA) = '' OR TRIM(d.NOSUJ_CAUSA) = '')
  AND NOT EXISTS(SELECT 1 FROM SII_FAC_VTA f WHERE f.TIPO_REG = d.TIPO_REG
                 AND f.NRO_FACTURA = d.NRO_FACTURA AND f.CONFIRMADO = 'S'
                 AND f.TBAI_NRO IS NOT NULL);

COMMIT;
