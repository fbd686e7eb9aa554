/* The counts SII_ENVIO_TEST (082) gives of a sheet read each line's document by the one
   table its line names, in the order V_SII_ENVIO_DOC takes them, and stop at the first that
   answers, instead of joining every line with the five tables of the view: the sheet's
   unconfirmed records, and the earlier sheets' records neither accepted nor sent, whose
   documents are looked up only for the lines that no reply accepted. Every sending and
   confirmation asks for these counts first; the view's joins cost a 1000-record sheet more than
   the rest of the procedure, and the earlier sheets' count grew with every sheet sent. Same
   counts as before (each table is read by its primary key, one row at most, as in the view). */

SET TERM ^ ;

CREATE OR ALTER PROCEDURE SII_ENVIO_TEST (
  ID          INTEGER,
  COD_ENTORNO VARCHAR(20) = NULL)
RETURNS (
  S_REGS_ANTERIORES    INTEGER,
  S_REGS               INTEGER,
  S_OPERACIONES        INTEGER,
  S_SEGUNDOS_ESPERA    INTEGER,
  S_ES_CONSULTA        CHAR(1),
  S_REGS_SIN_CONFIRMAR INTEGER,
  S_CONFIRMADO         CHAR(1))
AS
  DECLARE VARIABLE ENTORNO VARCHAR(20);
  DECLARE VARIABLE N INTEGER;
BEGIN
  S_REGS_ANTERIORES = 0;
  S_REGS = 0;
  S_OPERACIONES = 0;
  S_SEGUNDOS_ESPERA = 0;
  S_ES_CONSULTA = NULL;
  S_REGS_SIN_CONFIRMAR = 0;
  S_CONFIRMADO = NULL;
  ENTORNO = COD_ENTORNO;
  IF (ID IS NOT NULL) THEN
  BEGIN
    SELECT COD_ENTORNO, CONFIRMADO, ES_CONSULTA FROM SII_ENVIO_CAB WHERE ID = :ID
    INTO :ENTORNO, :S_CONFIRMADO, :S_ES_CONSULTA;
    IF (S_CONFIRMADO IS NULL) THEN
      EXIT;
    SELECT COUNT(*) FROM SII_ENVIO WHERE ID = :ID INTO :S_REGS;
    SELECT COUNT(*) FROM SII_ENVIO_OPER WHERE ID = :ID INTO :S_OPERACIONES;
    SELECT COUNT(*) FROM SII_ENVIO e WHERE e.ID = :ID
      AND COALESCE(
        (SELECT v.CONFIRMADO FROM SII_FAC_VTA v WHERE e.FECHA IS NULL
          AND v.TIPO_REG = e.TIPO_REG AND v.NRO_FACTURA = e.NRO_FAC_VTA),
        (SELECT c.CONFIRMADO FROM SII_FAC_COM c WHERE e.FECHA IS NULL
          AND c.TIPO_REG = e.TIPO_REG AND c.NRO_FACTURA = e.NRO_FAC_COM),
        (SELECT co.CONFIRMADO FROM SII_FAC_VTA_COBRO co WHERE co.TIPO_REG = e.TIPO_REG
          AND co.NRO_FACTURA = e.NRO_FAC_VTA AND co.FECHA = e.FECHA),
        (SELECT p.CONFIRMADO FROM SII_FAC_COM_PAGO p WHERE p.TIPO_REG = e.TIPO_REG
          AND p.NRO_FACTURA = e.NRO_FAC_COM AND p.FECHA = e.FECHA),
        (SELECT o.CONFIRMADO FROM SII_OPER_ANUAL o WHERE o.COD_LIBRO = e.COD_LIBRO
          AND o.TIPO_REG = e.TIPO_REG AND o.CP_TIPO_TERCERO = e.TIPO_TERCERO
          AND o.CP_COD_TERCERO = e.COD_TERCERO AND o.ANO = e.ANO)) = 'N'
    INTO :S_REGS_SIN_CONFIRMAR;
    SELECT COUNT(*) FROM SII_ENVIO_CAB c
    JOIN SII_ENVIO e ON e.ID = c.ID
    LEFT JOIN SII_ESTADO_REG r ON r.CODIGO = e.RES_ESTADO_REG
    WHERE c.COD_ENTORNO = :ENTORNO AND c.CONFIRMADO = 'S' AND c.ES_CONSULTA = 'N'
      AND c.ID < :ID
      AND IIF(COALESCE(r.ACEPTADO, 'N') = 'N',
        /* Sent: the annulment's flag for an annulment, the record's otherwise. */
        COALESCE(
          (SELECT IIF(e.TIPO_OPER = 'AN0', v.ENVIADO_ANULACION, v.ENVIADO) FROM SII_FAC_VTA v
            WHERE e.FECHA IS NULL AND v.TIPO_REG = e.TIPO_REG AND v.NRO_FACTURA = e.NRO_FAC_VTA),
          (SELECT IIF(e.TIPO_OPER = 'AN0', f.ENVIADO_ANULACION, f.ENVIADO) FROM SII_FAC_COM f
            WHERE e.FECHA IS NULL AND f.TIPO_REG = e.TIPO_REG AND f.NRO_FACTURA = e.NRO_FAC_COM),
          (SELECT IIF(e.TIPO_OPER = 'AN0', co.ENVIADO_ANULACION, co.ENVIADO)
            FROM SII_FAC_VTA_COBRO co WHERE co.TIPO_REG = e.TIPO_REG
            AND co.NRO_FACTURA = e.NRO_FAC_VTA AND co.FECHA = e.FECHA),
          (SELECT IIF(e.TIPO_OPER = 'AN0', p.ENVIADO_ANULACION, p.ENVIADO)
            FROM SII_FAC_COM_PAGO p WHERE p.TIPO_REG = e.TIPO_REG
            AND p.NRO_FACTURA = e.NRO_FAC_COM AND p.FECHA = e.FECHA),
          (SELECT IIF(e.TIPO_OPER = 'AN0', o.ENVIADO_ANULACION, o.ENVIADO)
            FROM SII_OPER_ANUAL o WHERE o.COD_LIBRO = e.COD_LIBRO AND o.TIPO_REG = e.TIPO_REG
            AND o.CP_TIPO_TERCERO = e.TIPO_TERCERO AND o.CP_COD_TERCERO = e.COD_TERCERO
            AND o.ANO = e.ANO), 'N'), 'S') = 'N'
    INTO :S_REGS_ANTERIORES;
  END
  ELSE
  BEGIN
    /* The environment's unsent chained records: the registration of a confirmed invoice and
       the annulment of an annulled one are a record each, on a sheet or not. */
    SELECT COALESCE(SUM(IIF(CONFIRMADO = 'S' AND TBAI_NRO IS NOT NULL AND ENVIADO = 'N', 1, 0)
                      + IIF(TBAI_ANULACION_NRO IS NOT NULL AND ENVIADO_ANULACION = 'N', 1, 0)), 0)
    FROM SII_FAC_VTA
    WHERE COD_ENTORNO = :ENTORNO AND TBAI_OBLIGATORIO = 'S'
    INTO :S_REGS_ANTERIORES;
    /* The records of the other books, each once: a record that lies on several sheets (a
       failed send and the sheet that sends it again) is one record. */
    SELECT COUNT(DISTINCT e.COD_LIBRO || '|' || e.TIPO_OPER || '|' ||
        COALESCE(e.TIPO_REG, '') || '|' || COALESCE(e.NRO_FAC_VTA, '') || '|' ||
        COALESCE(e.NRO_FAC_COM, '') || '|' || COALESCE(e.FECHA, '') || '|' ||
        COALESCE(e.TIPO_TERCERO, '') || '|' || COALESCE(e.COD_TERCERO, '') || '|' ||
        COALESCE(e.ANO, ''))
    FROM SII_ENVIO_CAB c
    JOIN SII_ENVIO e ON e.ID = c.ID
    JOIN V_SII_ENVIO_DOC d ON d.ID = e.ID AND d.COD_LIBRO = e.COD_LIBRO
      AND d.NRO_LINEA = e.NRO_LINEA
    LEFT JOIN SII_ESTADO_REG r ON r.CODIGO = d.RES_ESTADO_REG
    WHERE c.COD_ENTORNO = :ENTORNO AND c.CONFIRMADO = 'S' AND c.ES_CONSULTA = 'N'
      AND SII_LIBRO(e.COD_LIBRO) <> 'FAC_VTA_ENC' AND COALESCE(r.ACEPTADO, 'N') = 'N'
      AND COALESCE(d.ENVIADO_OPER, 'N') = 'N'
    INTO :N;
    S_REGS_ANTERIORES = S_REGS_ANTERIORES + N;
    /* The invoices to correct: those whose newest answered line, on any sheet of the
       environment that is not a query, holds an error state. A later answer without error
       (the corrected record taken, or its annulment) settles it. */
    SELECT COUNT(DISTINCT IIF(e.NRO_FAC_VTA IS NOT NULL, 'V', 'C') || '|' ||
        COALESCE(e.TIPO_REG, '') || '|' || COALESCE(e.NRO_FAC_VTA, e.NRO_FAC_COM))
    FROM SII_ENVIO_CAB c
    JOIN SII_ENVIO e ON e.ID = c.ID
    JOIN SII_ESTADO_REG r ON r.CODIGO = e.RES_ESTADO_REG
    WHERE c.COD_ENTORNO = :ENTORNO AND c.ES_CONSULTA = 'N' AND r.ES_ERROR = 'S'
      AND SII_LIBRO(e.COD_LIBRO) IN ('FAC_VTA_ENC', 'FAC_VTA', 'FAC_COM')
      AND COALESCE(e.NRO_FAC_VTA, e.NRO_FAC_COM) IS NOT NULL
      AND NOT EXISTS (SELECT 1 FROM SII_ENVIO_CAB c2
        JOIN SII_ENVIO e2 ON e2.ID = c2.ID
        WHERE c2.COD_ENTORNO = c.COD_ENTORNO AND c2.ES_CONSULTA = 'N'
          AND e2.RES_ESTADO_REG IS NOT NULL AND e2.TIPO_REG IS NOT DISTINCT FROM e.TIPO_REG
          AND e2.NRO_FAC_VTA IS NOT DISTINCT FROM e.NRO_FAC_VTA
          AND e2.NRO_FAC_COM IS NOT DISTINCT FROM e.NRO_FAC_COM
          AND SII_LIBRO(e2.COD_LIBRO) IN ('FAC_VTA_ENC', 'FAC_VTA', 'FAC_COM')
          AND (e2.ID > e.ID OR (e2.ID = e.ID AND e2.NRO_LINEA > e.NRO_LINEA)))
    INTO :S_REGS_SIN_CONFIRMAR;
  END
  SELECT MAX(DATEDIFF(SECOND FROM CURRENT_TIMESTAMP TO
    DATEADD(o.ENVIO_ESPERA SECOND TO o.ENVIO_FECHA)))
  FROM SII_ENVIO_OPER o JOIN SII_ENVIO_CAB c ON c.ID = o.ID
  WHERE c.COD_ENTORNO = :ENTORNO AND o.ENVIO_FECHA IS NOT NULL AND o.ENVIO_ESPERA > 0
  INTO :S_SEGUNDOS_ESPERA;
  IF (S_SEGUNDOS_ESPERA IS NULL OR S_SEGUNDOS_ESPERA < 0) THEN
    S_SEGUNDOS_ESPERA = 0;
END^

SET TERM ; ^

COMMIT;
