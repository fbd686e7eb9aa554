/* A company's sheets and pending counts cost what they touch, not what the books hold.

   The engine plans a query on the index statistics it was last given: those of an empty
   database as the books grew, fresh ones after a backup and restore or SET STATISTICS. Both
   must give a fast plan, so the queries below that run once per document or at every refresh
   name their plan: each line is found by its own key.

   - SII_ENVIO_LIBRE (run by "Calcular" for every document of the sheet's period) looked a
     document's lines up with IS NOT DISTINCT FROM on both invoice columns; with the empty
     database's statistics the engine took IX_SII_ENVIO_FAC_COM, where an issued invoice's
     NULL number matches every line of the issued books, so each call read every sheet line.
     An issued invoice's lines are now read through IX_SII_ENVIO_FAC_VTA, a received
     invoice's through IX_SII_ENVIO_FAC_COM. Same answers as before.
   - A new line's number (SII_ENVIO_BI) is read from the sheet's last line (a descending
     index), not by reading every line of the sheet's book for each line added.
   - SII_ENVIO_CAL reads the documents of the sheet's period by their date (an index on the
     issue date, below), not every document of the environment; otherwise as db/150.
   - SII_ENVIO_PENDIENTES (the status bar's counts, at every start, notification and change of
     state): the unsent chained records are counted from the invoices not sent
     (IX_SII_FAC_VTA_ENVIADO) and the annulments with their record
     (IX_SII_FAC_VTA_TBAI_ANU_NRO), not from every invoice of the environment; the other books'
     unsent records from the lines without an accepted answer, and the invoices to correct from
     the lines that hold an error state (FK_SII_ENVIO_ESTADO), each checked against the later
     lines of its own document instead of every sheet line against every other. Same counts as
     before.
   - The issued and received invoices' windows filter and sort on the issue date and the
     customer's or supplier's tax number: they get an index each. */

CREATE INDEX IX_SII_FAC_VTA_ENVIADO ON SII_FAC_VTA (COD_ENTORNO, ENVIADO);
CREATE INDEX IX_SII_FAC_VTA_FECHA ON SII_FAC_VTA (FECHA_EXPEDICION);
CREATE INDEX IX_SII_FAC_VTA_CP_NIF ON SII_FAC_VTA (CP_NIF);
CREATE INDEX IX_SII_FAC_COM_FECHA ON SII_FAC_COM (FECHA_EXPEDICION);
CREATE INDEX IX_SII_FAC_COM_CP_NIF ON SII_FAC_COM (CP_NIF);
CREATE DESCENDING INDEX IX_SII_ENVIO_ULTIMA_LINEA ON SII_ENVIO (ID, COD_LIBRO, NRO_LINEA);

COMMIT;

SET TERM ^ ;

CREATE OR ALTER TRIGGER SII_ENVIO_BI FOR SII_ENVIO BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.NRO_LINEA IS NULL) THEN
  BEGIN
    NEW.NRO_LINEA = 1;
    SELECT FIRST 1 l.NRO_LINEA + 1 FROM SII_ENVIO l
    WHERE l.ID = NEW.ID AND l.COD_LIBRO = NEW.COD_LIBRO
    PLAN (l ORDER IX_SII_ENVIO_ULTIMA_LINEA INDEX (IX_SII_ENVIO_ULTIMA_LINEA))
    ORDER BY l.NRO_LINEA DESC
    INTO NEW.NRO_LINEA;
  END
  IF (NEW.COD_ENTORNO IS NULL) THEN
    SELECT COD_ENTORNO FROM SII_ENVIO_CAB WHERE ID = NEW.ID INTO NEW.COD_ENTORNO;
END^

CREATE OR ALTER FUNCTION SII_ENVIO_LIBRE (
  TIPO_REG  VARCHAR(3),
  NRO_VTA   VARCHAR(60),
  NRO_COM   VARCHAR(60),
  FECHA     DATE,
  TIPO_OPER VARCHAR(3)) RETURNS CHAR(1)
AS
BEGIN
  /* A line holds its record while it waits for its answer, or once accepted until a later
     accepted line of the same record did the opposite. */
  IF (NRO_VTA IS NOT NULL) THEN
  BEGIN
    IF (EXISTS (SELECT 1 FROM SII_ENVIO e
                WHERE e.TIPO_REG = :TIPO_REG AND e.NRO_FAC_VTA = :NRO_VTA
                  AND e.TIPO_OPER = :TIPO_OPER
                  AND e.NRO_FAC_COM IS NOT DISTINCT FROM :NRO_COM
                  AND e.FECHA IS NOT DISTINCT FROM :FECHA
                  AND (e.RES_ESTADO_REG IS NULL
                    OR (EXISTS (SELECT 1 FROM SII_ESTADO_REG r
                                WHERE r.CODIGO = e.RES_ESTADO_REG AND r.ACEPTADO = 'S')
                      AND NOT EXISTS (
                        SELECT 1 FROM SII_ENVIO x
                        WHERE x.TIPO_REG = e.TIPO_REG AND x.NRO_FAC_VTA = e.NRO_FAC_VTA
                          AND x.TIPO_OPER <> e.TIPO_OPER
                          AND x.NRO_FAC_COM IS NOT DISTINCT FROM e.NRO_FAC_COM
                          AND x.FECHA IS NOT DISTINCT FROM e.FECHA AND x.ID > e.ID
                          AND EXISTS (SELECT 1 FROM SII_ESTADO_REG rx
                                      WHERE rx.CODIGO = x.RES_ESTADO_REG AND rx.ACEPTADO = 'S')
                        PLAN (x INDEX (IX_SII_ENVIO_FAC_VTA)))))
                PLAN (e INDEX (IX_SII_ENVIO_FAC_VTA)))) THEN
      RETURN 'N';
    RETURN 'S';
  END
  IF (NRO_COM IS NOT NULL) THEN
  BEGIN
    IF (EXISTS (SELECT 1 FROM SII_ENVIO e
                WHERE e.TIPO_REG = :TIPO_REG AND e.NRO_FAC_COM = :NRO_COM
                  AND e.TIPO_OPER = :TIPO_OPER AND e.NRO_FAC_VTA IS NULL
                  AND e.FECHA IS NOT DISTINCT FROM :FECHA
                  AND (e.RES_ESTADO_REG IS NULL
                    OR (EXISTS (SELECT 1 FROM SII_ESTADO_REG r
                                WHERE r.CODIGO = e.RES_ESTADO_REG AND r.ACEPTADO = 'S')
                      AND NOT EXISTS (
                        SELECT 1 FROM SII_ENVIO x
                        WHERE x.TIPO_REG = e.TIPO_REG AND x.NRO_FAC_COM = e.NRO_FAC_COM
                          AND x.TIPO_OPER <> e.TIPO_OPER AND x.NRO_FAC_VTA IS NULL
                          AND x.FECHA IS NOT DISTINCT FROM e.FECHA AND x.ID > e.ID
                          AND EXISTS (SELECT 1 FROM SII_ESTADO_REG rx
                                      WHERE rx.CODIGO = x.RES_ESTADO_REG AND rx.ACEPTADO = 'S')
                        PLAN (x INDEX (IX_SII_ENVIO_FAC_COM)))))
                PLAN (e INDEX (IX_SII_ENVIO_FAC_COM)))) THEN
      RETURN 'N';
    RETURN 'S';
  END
  /* No document number: what the lines without one hold (none of the books makes such). */
  IF (EXISTS (SELECT 1 FROM SII_ENVIO e LEFT JOIN SII_ESTADO_REG r ON r.CODIGO = e.RES_ESTADO_REG
              WHERE e.TIPO_REG = :TIPO_REG AND e.TIPO_OPER = :TIPO_OPER
                AND e.NRO_FAC_VTA IS NULL AND e.NRO_FAC_COM IS NULL
                AND e.FECHA IS NOT DISTINCT FROM :FECHA
                AND (r.CODIGO IS NULL OR (r.ACEPTADO = 'S' AND NOT EXISTS (
                  SELECT 1 FROM SII_ENVIO x JOIN SII_ESTADO_REG rx ON rx.CODIGO = x.RES_ESTADO_REG
                  WHERE x.TIPO_REG = e.TIPO_REG AND x.TIPO_OPER <> e.TIPO_OPER
                    AND x.NRO_FAC_VTA IS NULL AND x.NRO_FAC_COM IS NULL
                    AND x.FECHA IS NOT DISTINCT FROM e.FECHA
                    AND x.ID > e.ID AND rx.ACEPTADO = 'S'))))) THEN
    RETURN 'N';
  RETURN 'S';
END^

CREATE OR ALTER PROCEDURE SII_ENVIO_PENDIENTES (
  COD_ENTORNO VARCHAR(20))
RETURNS (
  S_REGS_SIN_ENVIAR   INTEGER,
  S_FACTURAS_SUBSANAR INTEGER)
AS
  DECLARE VARIABLE N INTEGER;
BEGIN
  /* The environment's unsent chained records: the registration of a confirmed invoice and the
     annulment of an annulled one are a record each, on a sheet or not. Read from the invoices
     not sent and from those with an annulment record: every number of the annulments' index is
     taken by its range, which the index serves where IS NOT NULL would not. */
  SELECT COUNT(*) FROM SII_FAC_VTA f
  WHERE f.COD_ENTORNO = :COD_ENTORNO AND f.ENVIADO = 'N' AND f.TBAI_OBLIGATORIO = 'S'
    AND f.CONFIRMADO = 'S' AND f.TBAI_NRO IS NOT NULL
  PLAN (f INDEX (IX_SII_FAC_VTA_ENVIADO))
  INTO :S_REGS_SIN_ENVIAR;
  SELECT COUNT(*) FROM SII_FAC_VTA f
  WHERE f.COD_ENTORNO = :COD_ENTORNO AND f.TBAI_ANULACION_NRO >= -2147483648
    AND f.TBAI_OBLIGATORIO = 'S' AND f.ENVIADO_ANULACION = 'N'
  PLAN (f INDEX (IX_SII_FAC_VTA_TBAI_ANU_NRO))
  INTO :N;
  S_REGS_SIN_ENVIAR = S_REGS_SIN_ENVIAR + N;
  /* The records of the other books, each once: a record that lies on several sheets (a failed
     send and the sheet that sends it again) is one record. Only a line without an accepted
     answer can hold one: those without an answer and those of a state not accepted. Sent: the
     annulment's flag for an annulment, the record's otherwise, from the one table the line's
     document is in. */
  SELECT COUNT(DISTINCT l.CLAVE) FROM (
    SELECT e.COD_LIBRO || '|' || e.TIPO_OPER || '|' ||
        COALESCE(e.TIPO_REG, '') || '|' || COALESCE(e.NRO_FAC_VTA, '') || '|' ||
        COALESCE(e.NRO_FAC_COM, '') || '|' || COALESCE(e.FECHA, '') || '|' ||
        COALESCE(e.TIPO_TERCERO, '') || '|' || COALESCE(e.COD_TERCERO, '') || '|' ||
        COALESCE(e.ANO, '') AS CLAVE,
      e.ID, e.COD_LIBRO, e.TIPO_OPER, e.TIPO_REG, e.NRO_FAC_VTA, e.NRO_FAC_COM, e.FECHA,
      e.TIPO_TERCERO, e.COD_TERCERO, e.ANO
    FROM SII_ENVIO e
    WHERE e.RES_ESTADO_REG IS NULL
    PLAN (e INDEX (FK_SII_ENVIO_ESTADO))
    UNION ALL
    SELECT e.COD_LIBRO || '|' || e.TIPO_OPER || '|' ||
        COALESCE(e.TIPO_REG, '') || '|' || COALESCE(e.NRO_FAC_VTA, '') || '|' ||
        COALESCE(e.NRO_FAC_COM, '') || '|' || COALESCE(e.FECHA, '') || '|' ||
        COALESCE(e.TIPO_TERCERO, '') || '|' || COALESCE(e.COD_TERCERO, '') || '|' ||
        COALESCE(e.ANO, ''),
      e.ID, e.COD_LIBRO, e.TIPO_OPER, e.TIPO_REG, e.NRO_FAC_VTA, e.NRO_FAC_COM, e.FECHA,
      e.TIPO_TERCERO, e.COD_TERCERO, e.ANO
    FROM SII_ESTADO_REG r
    JOIN SII_ENVIO e ON e.RES_ESTADO_REG = r.CODIGO
    WHERE r.ACEPTADO = 'N'
    PLAN JOIN (r NATURAL, e INDEX (FK_SII_ENVIO_ESTADO))) l
  WHERE SII_LIBRO(l.COD_LIBRO) <> 'FAC_VTA_ENC'
    AND EXISTS (SELECT 1 FROM SII_ENVIO_CAB c
      WHERE c.ID = l.ID AND c.COD_ENTORNO = :COD_ENTORNO AND c.CONFIRMADO = 'S'
        AND c.ES_CONSULTA = 'N')
    AND COALESCE(
      (SELECT IIF(l.TIPO_OPER = 'AN0', v.ENVIADO_ANULACION, v.ENVIADO) FROM SII_FAC_VTA v
        WHERE l.FECHA IS NULL AND v.TIPO_REG = l.TIPO_REG AND v.NRO_FACTURA = l.NRO_FAC_VTA),
      (SELECT IIF(l.TIPO_OPER = 'AN0', f.ENVIADO_ANULACION, f.ENVIADO) FROM SII_FAC_COM f
        WHERE l.FECHA IS NULL AND f.TIPO_REG = l.TIPO_REG AND f.NRO_FACTURA = l.NRO_FAC_COM),
      (SELECT IIF(l.TIPO_OPER = 'AN0', co.ENVIADO_ANULACION, co.ENVIADO)
        FROM SII_FAC_VTA_COBRO co WHERE co.TIPO_REG = l.TIPO_REG
        AND co.NRO_FACTURA = l.NRO_FAC_VTA AND co.FECHA = l.FECHA),
      (SELECT IIF(l.TIPO_OPER = 'AN0', p.ENVIADO_ANULACION, p.ENVIADO)
        FROM SII_FAC_COM_PAGO p WHERE p.TIPO_REG = l.TIPO_REG
        AND p.NRO_FACTURA = l.NRO_FAC_COM AND p.FECHA = l.FECHA),
      (SELECT IIF(l.TIPO_OPER = 'AN0', o.ENVIADO_ANULACION, o.ENVIADO)
        FROM SII_OPER_ANUAL o WHERE o.COD_LIBRO = l.COD_LIBRO AND o.TIPO_REG = l.TIPO_REG
        AND o.CP_TIPO_TERCERO = l.TIPO_TERCERO AND o.CP_COD_TERCERO = l.COD_TERCERO
        AND o.ANO = l.ANO), 'N') = 'N'
  INTO :N;
  S_REGS_SIN_ENVIAR = S_REGS_SIN_ENVIAR + N;
  /* The invoices to correct: those whose newest answered line, on any sheet of the
     environment that is not a query, holds an error state. A later answer without error
     (the corrected record taken, or its annulment) settles it. Read from the lines of the
     error states, each against the later lines of its own invoice. */
  SELECT COUNT(DISTINCT IIF(e.NRO_FAC_VTA IS NOT NULL, 'V', 'C') || '|' ||
      COALESCE(e.TIPO_REG, '') || '|' || COALESCE(e.NRO_FAC_VTA, e.NRO_FAC_COM))
  FROM SII_ESTADO_REG r
  JOIN SII_ENVIO e ON e.RES_ESTADO_REG = r.CODIGO
  WHERE r.ES_ERROR = 'S'
    AND SII_LIBRO(e.COD_LIBRO) IN ('FAC_VTA_ENC', 'FAC_VTA', 'FAC_COM')
    AND COALESCE(e.NRO_FAC_VTA, e.NRO_FAC_COM) IS NOT NULL
    AND EXISTS (SELECT 1 FROM SII_ENVIO_CAB c
      WHERE c.ID = e.ID AND c.COD_ENTORNO = :COD_ENTORNO AND c.ES_CONSULTA = 'N')
    AND ((e.NRO_FAC_VTA IS NOT NULL AND NOT EXISTS (SELECT 1 FROM SII_ENVIO e2
        WHERE e2.TIPO_REG IS NOT DISTINCT FROM e.TIPO_REG AND e2.NRO_FAC_VTA = e.NRO_FAC_VTA
          AND e2.NRO_FAC_COM IS NOT DISTINCT FROM e.NRO_FAC_COM
          AND e2.RES_ESTADO_REG IS NOT NULL
          AND (e2.ID > e.ID OR (e2.ID = e.ID AND e2.NRO_LINEA > e.NRO_LINEA))
          AND SII_LIBRO(e2.COD_LIBRO) IN ('FAC_VTA_ENC', 'FAC_VTA', 'FAC_COM')
          AND EXISTS (SELECT 1 FROM SII_ENVIO_CAB c2
            WHERE c2.ID = e2.ID AND c2.COD_ENTORNO = :COD_ENTORNO AND c2.ES_CONSULTA = 'N')
        PLAN (e2 INDEX (IX_SII_ENVIO_FAC_VTA))))
      OR (e.NRO_FAC_VTA IS NULL AND NOT EXISTS (SELECT 1 FROM SII_ENVIO e2
        WHERE e2.TIPO_REG IS NOT DISTINCT FROM e.TIPO_REG AND e2.NRO_FAC_COM = e.NRO_FAC_COM
          AND e2.NRO_FAC_VTA IS NULL
          AND e2.RES_ESTADO_REG IS NOT NULL
          AND (e2.ID > e.ID OR (e2.ID = e.ID AND e2.NRO_LINEA > e.NRO_LINEA))
          AND SII_LIBRO(e2.COD_LIBRO) IN ('FAC_VTA_ENC', 'FAC_VTA', 'FAC_COM')
          AND EXISTS (SELECT 1 FROM SII_ENVIO_CAB c2
            WHERE c2.ID = e2.ID AND c2.COD_ENTORNO = :COD_ENTORNO AND c2.ES_CONSULTA = 'N')
        PLAN (e2 INDEX (IX_SII_ENVIO_FAC_COM)))))
  PLAN JOIN (r NATURAL, e INDEX (FK_SII_ENVIO_ESTADO))
  INTO :S_FACTURAS_SUBSANAR;
END^

/* Fills an unconfirmed sheet with every document of its books, environment, period and dates
   that is not sent (with SOLO_CONFIRMADOS 'S' only confirmed ones), and with the withdrawal of
   every annulled document the service holds, for the books that have withdrawals. Chained
   issued invoices: the registration of each invoice not sent (an annulled one only when it has
   its record) and the annulment of each annulled one whose annulment record is not sent, in
   the order of their records, unconfirmed invoices last by number. In the other books the
   withdrawals follow the new records. A query sheet is not computed. */
CREATE OR ALTER PROCEDURE SII_ENVIO_CAL (ID INTEGER)
AS
  DECLARE VARIABLE ENTORNO VARCHAR(20);
  DECLARE VARIABLE LIBROS VARCHAR(200);
  DECLARE VARIABLE SOLO CHAR(1);
  DECLARE VARIABLE CONSULTA CHAR(1);
  DECLARE VARIABLE CONF CHAR(1);
  DECLARE VARIABLE TR VARCHAR(3);
  DECLARE VARIABLE MODELO VARCHAR(3);
  DECLARE VARIABLE ANO_P INTEGER;
  DECLARE VARIABLE MES_P VARCHAR(2);
  DECLARE VARIABLE DESDE DATE;
  DECLARE VARIABLE HASTA DATE;
  DECLARE VARIABLE LIBRO VARCHAR(20);
  DECLARE VARIABLE NRO VARCHAR(60);
  DECLARE VARIABLE FECHA DATE;
  DECLARE VARIABLE TIPO VARCHAR(3);
  DECLARE VARIABLE ORDEN INTEGER;
  DECLARE VARIABLE TT VARCHAR(3);
  DECLARE VARIABLE CT VARCHAR(20);
  DECLARE VARIABLE ANO INTEGER;
  DECLARE VARIABLE D1 DATE;
  DECLARE VARIABLE D2 DATE;
  DECLARE VARIABLE M VARCHAR(2);
  DECLARE VARIABLE N INTEGER;
BEGIN
  CONF = NULL;
  SELECT COD_ENTORNO, LIBROS, SOLO_CONFIRMADOS, ES_CONSULTA, CONFIRMADO, TIPO_REG, MODELO,
         PERIODO_IMPOSITIVO_ANO, PERIODO_IMPOSITIVO_MES, FECHA_DESDE, FECHA_HASTA
  FROM SII_ENVIO_CAB WHERE ID = :ID
  INTO :ENTORNO, :LIBROS, :SOLO, :CONSULTA, :CONF, :TR, :MODELO, :ANO_P, :MES_P, :DESDE, :HASTA;
  IF (CONF IS NULL) THEN
    EXCEPTION SII_ERROR 'No existe la hoja ' || COALESCE(:ID, '');
  IF (CONSULTA = 'S') THEN
    EXIT;
  IF (CONF = 'S') THEN
    EXCEPTION SII_ERROR 'La hoja ' || ID || ' está confirmada: no se puede calcular.';

  /* The first and last day the period and dates allow (SII_ENVIO_EN_PERIODO still decides):
     the documents are read by their date's index, not all of the environment's. */
  D1 = DATE '0001-01-01';
  D2 = DATE '9999-12-31';
  IF (ANO_P BETWEEN 1 AND 9999) THEN
  BEGIN
    D1 = CAST(ANO_P || '-01-01' AS DATE);
    D2 = CAST(ANO_P || '-12-31' AS DATE);
    M = UPPER(TRIM(COALESCE(MES_P, '')));
    IF (M SIMILAR TO '[0-9]{1,2}') THEN
    BEGIN
      N = CAST(M AS INTEGER);
      IF (N BETWEEN 1 AND 12) THEN
      BEGIN
        D1 = DATEADD(N - 1 MONTH TO D1);
        D2 = DATEADD(-1 DAY TO DATEADD(1 MONTH TO D1));
      END
    END
    ELSE IF (M SIMILAR TO '[1-4]T') THEN
    BEGIN
      N = CAST(SUBSTRING(M FROM 1 FOR 1) AS INTEGER);
      D1 = DATEADD((N - 1) * 3 MONTH TO D1);
      D2 = DATEADD(-1 DAY TO DATEADD(3 MONTH TO D1));
    END
  END
  IF (DESDE IS NOT NULL AND DESDE > D1) THEN
    D1 = DESDE;
  IF (HASTA IS NOT NULL AND HASTA < D2) THEN
    D2 = HASTA;

  IF (SII_TIENE_LIBRO(LIBROS, 'FAC_VTA_ENC') = 'S') THEN
  BEGIN
    LIBRO = SII_COD_LIBRO(MODELO, 'FAC_VTA_ENC');
    FOR SELECT NRO_FACTURA, TIPO, ORDEN FROM (
        SELECT f.NRO_FACTURA, 'A00' AS TIPO, COALESCE(f.TBAI_NRO, 2147483647) AS ORDEN,
               f.FECHA_EXPEDICION
        FROM SII_FAC_VTA f
        WHERE f.TIPO_REG = :TR AND f.COD_ENTORNO = :ENTORNO AND f.TBAI_OBLIGATORIO = 'S' AND f.ENVIADO = 'N'
          AND f.FECHA_EXPEDICION BETWEEN :D1 AND :D2
          AND (f.CONFIRMADO = 'S' OR :SOLO <> 'S') AND (f.ANULADO = 'N' OR f.TBAI_NRO IS NOT NULL)
        UNION ALL
        SELECT f.NRO_FACTURA, 'AN0', f.TBAI_ANULACION_NRO, f.FECHA_EXPEDICION
        FROM SII_FAC_VTA f
        WHERE f.TIPO_REG = :TR AND f.COD_ENTORNO = :ENTORNO AND f.TBAI_OBLIGATORIO = 'S' AND f.ANULADO = 'S'
          AND f.FECHA_EXPEDICION BETWEEN :D1 AND :D2
          AND f.TBAI_ANULACION_NRO IS NOT NULL AND f.ENVIADO_ANULACION = 'N')
      WHERE SII_ENVIO_EN_PERIODO(FECHA_EXPEDICION, :ANO_P, :MES_P, :DESDE, :HASTA) = 'S'
      ORDER BY ORDEN, NRO_FACTURA
      INTO :NRO, :TIPO, :ORDEN
    DO
      IF (SII_ENVIO_LIBRE(TR, NRO, NULL, NULL, TIPO) = 'S') THEN
        INSERT INTO SII_ENVIO (ID, COD_LIBRO, TIPO_OPER, TIPO_REG, NRO_FAC_VTA, COD_ENTORNO,
          TBAI_NRO)
        VALUES (:ID, :LIBRO, :TIPO, :TR, :NRO, :ENTORNO,
          IIF(:ORDEN = 2147483647, NULL, :ORDEN));
  END

  IF (SII_TIENE_LIBRO(LIBROS, 'FAC_VTA') = 'S') THEN
  BEGIN
    LIBRO = SII_COD_LIBRO(MODELO, 'FAC_VTA');
    FOR SELECT f.NRO_FACTURA, IIF(f.ANULADO = 'S', 'AN0', 'A00') FROM SII_FAC_VTA f
      WHERE f.TIPO_REG = :TR AND f.COD_ENTORNO = :ENTORNO AND f.TBAI_OBLIGATORIO = 'N'
        AND f.FECHA_EXPEDICION BETWEEN :D1 AND :D2
        AND SII_ENVIO_EN_PERIODO(f.FECHA_EXPEDICION, :ANO_P, :MES_P, :DESDE, :HASTA) = 'S'
        AND ((f.ENVIADO = 'N' AND f.ANULADO = 'N' AND (f.CONFIRMADO = 'S' OR :SOLO <> 'S'))
          OR (f.ANULADO = 'S' AND f.ENVIADO = 'S' AND f.ENVIADO_ANULACION = 'N'
            AND SII_ENVIO_CON_BAJA(:ENTORNO, :LIBRO) = 'S'))
      ORDER BY 2, f.FECHA_EXPEDICION, f.NRO_FACTURA
      INTO :NRO, :TIPO
    DO
      IF (SII_ENVIO_LIBRE(TR, NRO, NULL, NULL, TIPO) = 'S') THEN
        INSERT INTO SII_ENVIO (ID, COD_LIBRO, TIPO_OPER, TIPO_REG, NRO_FAC_VTA, COD_ENTORNO)
        VALUES (:ID, :LIBRO, :TIPO, :TR, :NRO, :ENTORNO);
  END

  IF (SII_TIENE_LIBRO(LIBROS, 'FAC_COM') = 'S') THEN
  BEGIN
    LIBRO = SII_COD_LIBRO(MODELO, 'FAC_COM');
    FOR SELECT f.NRO_FACTURA, IIF(f.ANULADO = 'S', 'AN0', 'A00') FROM SII_FAC_COM f
      WHERE f.TIPO_REG = :TR AND f.COD_ENTORNO = :ENTORNO
        AND f.FECHA_EXPEDICION BETWEEN :D1 AND :D2
        AND SII_ENVIO_EN_PERIODO(f.FECHA_EXPEDICION, :ANO_P, :MES_P, :DESDE, :HASTA) = 'S'
        AND ((f.ENVIADO = 'N' AND f.ANULADO = 'N' AND (f.CONFIRMADO = 'S' OR :SOLO <> 'S'))
          OR (f.ANULADO = 'S' AND f.ENVIADO = 'S' AND f.ENVIADO_ANULACION = 'N'
            AND SII_ENVIO_CON_BAJA(:ENTORNO, :LIBRO) = 'S'))
      ORDER BY 2, f.FECHA_EXPEDICION, f.NRO_FACTURA
      INTO :NRO, :TIPO
    DO
      IF (SII_ENVIO_LIBRE(TR, NULL, NRO, NULL, TIPO) = 'S') THEN
        INSERT INTO SII_ENVIO (ID, COD_LIBRO, TIPO_OPER, TIPO_REG, NRO_FAC_COM, COD_ENTORNO)
        VALUES (:ID, :LIBRO, :TIPO, :TR, :NRO, :ENTORNO);
  END

  IF (SII_TIENE_LIBRO(LIBROS, 'COBRO') = 'S') THEN
  BEGIN
    LIBRO = SII_COD_LIBRO(MODELO, 'COBRO');
    FOR SELECT d.NRO_FACTURA, d.FECHA FROM SII_FAC_VTA_COBRO d
      JOIN SII_FAC_VTA f ON f.TIPO_REG = d.TIPO_REG AND f.NRO_FACTURA = d.NRO_FACTURA
      WHERE d.TIPO_REG = :TR AND f.COD_ENTORNO = :ENTORNO AND d.ENVIADO = 'N'
        AND d.ANULADO = 'N' AND (d.CONFIRMADO = 'S' OR :SOLO <> 'S')
        AND d.FECHA BETWEEN :D1 AND :D2
        AND SII_ENVIO_EN_PERIODO(d.FECHA, :ANO_P, :MES_P, :DESDE, :HASTA) = 'S'
      ORDER BY d.FECHA, d.NRO_FACTURA
      INTO :NRO, :FECHA
    DO
      IF (SII_ENVIO_LIBRE(TR, NRO, NULL, FECHA, 'A00') = 'S') THEN
        INSERT INTO SII_ENVIO (ID, COD_LIBRO, TIPO_OPER, TIPO_REG, NRO_FAC_VTA, FECHA, COD_ENTORNO)
        VALUES (:ID, :LIBRO, 'A00', :TR, :NRO, :FECHA, :ENTORNO);
  END

  IF (SII_TIENE_LIBRO(LIBROS, 'PAGO') = 'S') THEN
  BEGIN
    LIBRO = SII_COD_LIBRO(MODELO, 'PAGO');
    FOR SELECT d.NRO_FACTURA, d.FECHA FROM SII_FAC_COM_PAGO d
      JOIN SII_FAC_COM f ON f.TIPO_REG = d.TIPO_REG AND f.NRO_FACTURA = d.NRO_FACTURA
      WHERE d.TIPO_REG = :TR AND f.COD_ENTORNO = :ENTORNO AND d.ENVIADO = 'N'
        AND d.ANULADO = 'N' AND (d.CONFIRMADO = 'S' OR :SOLO <> 'S')
        AND d.FECHA BETWEEN :D1 AND :D2
        AND SII_ENVIO_EN_PERIODO(d.FECHA, :ANO_P, :MES_P, :DESDE, :HASTA) = 'S'
      ORDER BY d.FECHA, d.NRO_FACTURA
      INTO :NRO, :FECHA
    DO
      IF (SII_ENVIO_LIBRE(TR, NULL, NRO, FECHA, 'A00') = 'S') THEN
        INSERT INTO SII_ENVIO (ID, COD_LIBRO, TIPO_OPER, TIPO_REG, NRO_FAC_COM, FECHA, COD_ENTORNO)
        VALUES (:ID, :LIBRO, 'A00', :TR, :NRO, :FECHA, :ENTORNO);
  END

  IF (SII_TIENE_LIBRO(LIBROS, 'IMP_SUP') = 'S') THEN
  BEGIN
    /* TIPO 'A00' for the declarations to send, 'AN0' for the annulled ones to withdraw; a
       line holds its declaration as SII_ENVIO_LIBRE says for the invoices. A declaration is of
       a year: the sheet's dates and month do not split it. */
    FOR SELECT o.COD_LIBRO, o.CP_TIPO_TERCERO, o.CP_COD_TERCERO, o.ANO,
          IIF(o.ANULADO = 'S', 'AN0', 'A00') AS TIPO
      FROM SII_OPER_ANUAL o
      WHERE SII_LIBRO(o.COD_LIBRO) = 'IMP_SUP' AND o.TIPO_REG = :TR
        AND o.COD_ENTORNO = :ENTORNO AND (:ANO_P IS NULL OR o.ANO = :ANO_P)
        AND ((o.ENVIADO = 'N' AND o.ANULADO = 'N' AND (o.CONFIRMADO = 'S' OR :SOLO <> 'S'))
          OR (o.ANULADO = 'S' AND o.ENVIADO = 'S' AND o.ENVIADO_ANULACION = 'N'
            AND SII_ENVIO_CON_BAJA(o.COD_ENTORNO, o.COD_LIBRO) = 'S'))
        AND NOT EXISTS (SELECT 1 FROM SII_ENVIO e
          LEFT JOIN SII_ESTADO_REG r ON r.CODIGO = e.RES_ESTADO_REG
          WHERE e.COD_LIBRO = o.COD_LIBRO AND e.TIPO_REG = o.TIPO_REG
            AND e.TIPO_TERCERO = o.CP_TIPO_TERCERO AND e.COD_TERCERO = o.CP_COD_TERCERO
            AND e.ANO = o.ANO AND e.TIPO_OPER = IIF(o.ANULADO = 'S', 'AN0', 'A00')
            AND (r.CODIGO IS NULL OR (r.ACEPTADO = 'S' AND NOT EXISTS (
              SELECT 1 FROM SII_ENVIO x JOIN SII_ESTADO_REG rx ON rx.CODIGO = x.RES_ESTADO_REG
              WHERE x.COD_LIBRO = e.COD_LIBRO AND x.TIPO_REG = e.TIPO_REG
                AND x.TIPO_TERCERO = e.TIPO_TERCERO AND x.COD_TERCERO = e.COD_TERCERO
                AND x.ANO = e.ANO AND x.TIPO_OPER <> e.TIPO_OPER AND x.ID > e.ID
                AND rx.ACEPTADO = 'S'))))
      ORDER BY 5, o.ANO, o.CP_TIPO_TERCERO, o.CP_COD_TERCERO
      INTO :LIBRO, :TT, :CT, :ANO, :TIPO
    DO
      INSERT INTO SII_ENVIO (ID, COD_LIBRO, TIPO_OPER, TIPO_REG, TIPO_TERCERO, COD_TERCERO, ANO,
        COD_ENTORNO)
      VALUES (:ID, :LIBRO, :TIPO, :TR, :TT, :CT, :ANO, :ENTORNO);
  END
END^

SET TERM ; ^

COMMIT;
