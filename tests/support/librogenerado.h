// A company's book grown large, made by SQL in seconds on the demo company (for the tests and
// benchmarks of costs that grow with the books): `facturas` issued invoices of the SII book
// (not chained) in the environment VIV240, test records (TIPO_REG 'P'), series "G", their issue
// dates spread evenly over 2023 and 2024. Every invoice issued before December 2024 is on the
// confirmed sheet of its month with an accepted line, except one in 997, whose only line was
// refused (an invoice to correct); one in 101 was refused first and accepted on a later line of
// the same sheet. December 2024 is sent on no sheet: "Calcular" of a sheet of that month takes
// its invoices. Nothing is prepared ahead: the index statistics stay as the empty database had
// them, as they do while a company's books grow.
#pragma once

#include <QString>

// The isql script (SET TERM included) that adds the book.
inline QString LibroGenerado(int facturas) {
    return QStringLiteral(R"(SET TERM ^ ;
EXECUTE BLOCK AS
  DECLARE N INTEGER = %1;
  DECLARE I INTEGER = 0;
  DECLARE D DATE;
  DECLARE NRO VARCHAR(60);
  DECLARE HOJA INTEGER;
  DECLARE MES INTEGER = -1;
  DECLARE M INTEGER;
  DECLARE LIN INTEGER = 0;
  DECLARE ENV CHAR(1);
BEGIN
  WHILE (I < N) DO
  BEGIN
    D = DATEADD(I * 731 / N DAY TO DATE '2023-01-01');
    NRO = 'G-' || LPAD(I, 7, '0');
    ENV = IIF(D < DATE '2024-12-01' AND MOD(I, 997) <> 5, 'S', 'N');
    INSERT INTO SII_FAC_VTA (TIPO_REG, NRO_FACTURA, COD_ENTORNO, SERIE_FACTURA, NUM_FACTURA,
      FECHA_EXPEDICION, DESC_OPERACION, CP_NIF, CP_RAZON_SOCIAL, TBAI_OBLIGATORIO, CONFIRMADO,
      ENVIADO, REGISTRADO, IMPORTE_TOTAL, CUOTA_TOTAL)
    VALUES ('P', :NRO, 'VIV240', 'G', LPAD(:I, 7, '0'), :D, 'Venta ' || :I,
      'B' || LPAD(MOD(:I, 500), 8, '0'), 'Cliente ' || MOD(:I, 500), 'N', 'S', :ENV, :ENV,
      100 + MOD(:I, 37), 21);
    IF (D < DATE '2024-12-01') THEN
    BEGIN
      M = EXTRACT(YEAR FROM D) * 12 + EXTRACT(MONTH FROM D);
      IF (M <> MES) THEN
      BEGIN
        INSERT INTO SII_ENVIO_CAB (COD_ENTORNO, LIBROS, CONFIRMADO, PERIODO_IMPOSITIVO_ANO,
          PERIODO_IMPOSITIVO_MES, TIPO_REG)
        VALUES ('VIV240', '240_1_2', 'S', EXTRACT(YEAR FROM :D),
          LPAD(EXTRACT(MONTH FROM :D), 2, '0'), 'P')
        RETURNING ID INTO :HOJA;
        MES = M;
        LIN = 0;
      END
      IF (MOD(I, 101) = 3 OR ENV = 'N') THEN
      BEGIN
        LIN = LIN + 1;
        INSERT INTO SII_ENVIO (ID, COD_LIBRO, NRO_LINEA, TIPO_OPER, TIPO_REG, NRO_FAC_VTA,
          COD_ENTORNO, RES_ESTADO_REG)
        VALUES (:HOJA, '240_1_2', :LIN, 'A00', 'P', :NRO, 'VIV240', 'INCORRECTO');
      END
      IF (ENV = 'S') THEN
      BEGIN
        LIN = LIN + 1;
        INSERT INTO SII_ENVIO (ID, COD_LIBRO, NRO_LINEA, TIPO_OPER, TIPO_REG, NRO_FAC_VTA,
          COD_ENTORNO, RES_ESTADO_REG)
        VALUES (:HOJA, '240_1_2', :LIN, 'A00', 'P', :NRO, 'VIV240', 'CORRECTO');
      END
    END
    I = I + 1;
  END
END^
SET TERM ; ^
)")
        .arg(facturas);
}

// The statements that give the sheets' and the invoices' indexes fresh statistics, as a backup
// and restore does.
inline const char* const kEstadisticasFrescas[] = {
    "SET STATISTICS INDEX PK_SII_ENVIO",           "SET STATISTICS INDEX FK_SII_ENVIO_CAB",
    "SET STATISTICS INDEX FK_SII_ENVIO_ESTADO",    "SET STATISTICS INDEX IX_SII_ENVIO_OPER",
    "SET STATISTICS INDEX IX_SII_ENVIO_FAC_VTA",   "SET STATISTICS INDEX IX_SII_ENVIO_FAC_COM",
    "SET STATISTICS INDEX IX_SII_ENVIO_CLAVE_VTA", "SET STATISTICS INDEX IX_SII_ENVIO_CLAVE_COM",
    "SET STATISTICS INDEX PK_SII_ENVIO_CAB",       "SET STATISTICS INDEX FK_SII_ENVIO_CAB_ENTORNO",
    "SET STATISTICS INDEX PK_SII_FAC_VTA",         "SET STATISTICS INDEX FK_SII_FAC_VTA_ENTORNO",
};
