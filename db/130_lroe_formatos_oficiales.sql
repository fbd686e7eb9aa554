/* Bizkaia's LROE documents as the official types give them.

   - The withdrawal of received invoices (model 240, chapter 2, AN0) names each invoice by its
     IDRecibida (AnulacionFacturaRecibidaType): series, number, issue date and the issuer's NIF
     or other identifier, without its name; the registration's issuer and header are not part
     of it, and a document that carries them fails the schema.
   - A reply of chapter 1.1 may name a record by the document it came in (Identificador/TicketBai,
     AnulacionTicketBai) instead of IDFactura: the record's line is then found by the invoice
     number inside that document.
   - A withdrawal the service holds already (B4_2000006, "El registro ya está anulado") settles its
     line as withdrawn, as a registration it holds already (B4_2000003) settles its line as sent.
   - Model 140's filer is a person: the N3 data header names them as the treasury's example
     does, first name in "nrs" and the surnames in "ap1" and "ap2", from the holder's name written
     surnames first ("ARRIOLA LEJARDI, ANE" or "ARRIOLA LEJARDI ANE"). */

UPDATE WS_DATOS_FORMATO SET ESQUEMA =
'<lrpjfrap:LROEPJ240FacturasRecibidasAnulacionPeticion xmlns:lrpjfrap="https://www.batuz.eus/fitxategiak/batuz/LROE/esquemas/LROE_PJ_240_2_FacturasRecibidas_AnulacionPeticion_V1_0_0.xsd"
  _QEL.SQL="REG=select nullif(trim(f.SERIE_FACTURA), '''') as SERIE, trim(f.NRO_FACTURA_EMISOR) as NUMERO, nullif(trim(f.CP_NIF), '''') as CP_NIF, nullif(trim(f.CP_OTRO_ID), '''') as CP_OTRO_ID, nullif(trim(f.CP_OTRO_COD_PAIS), '''') as CP_OTRO_COD_PAIS, coalesce(nullif(trim(f.CP_OTRO_ID_TYPE), ''''), ''02'') as CP_OTRO_ID_TYPE, SII_FECHA_TXT(f.FECHA_EXPEDICION) as FECHA_TXT from SII_ENVIO e join SII_FAC_COM f on f.TIPO_REG = e.TIPO_REG and f.NRO_FACTURA = e.NRO_FAC_COM where e.ID = :INI$ID and e.COD_LIBRO = :INI$COD_LIBRO and e.NRO_LINEA_OPER = :INI$NRO_LINEA order by e.NRO_LINEA">
  <Cabecera>
    <Modelo>240</Modelo>
    <Capitulo>2</Capitulo>
    <Operacion>AN0</Operacion>
    <Version>1.0</Version>
    <Ejercicio>{$INI$EJERCICIO}</Ejercicio>
    <ObligadoTributario>
      <NIF>{$INI$TITULAR_NIF}</NIF>
      <ApellidosNombreRazonSocial>{$INI$TITULAR_RAZON_SOCIAL|FS:120}</ApellidosNombreRazonSocial>
    </ObligadoTributario>
  </Cabecera>
  <FacturasRecibidas>
    <FacturaRecibida _QEL.FOR="REG">
      <IDRecibida>
        <SerieFactura _QEL.IF="REG$SERIE IS NOT NULL">{$REG$SERIE}</SerieFactura>
        <NumFactura>{$REG$NUMERO}</NumFactura>
        <FechaExpedicionFactura>{$REG$FECHA_TXT}</FechaExpedicionFactura>
        <EmisorFacturaRecibida>
          <NIF _QEL.IF="REG$CP_OTRO_ID IS NULL">{$REG$CP_NIF}</NIF>
          <IDOtro _QEL.IF="REG$CP_OTRO_ID IS NOT NULL">
            <CodigoPais _QEL.IF="REG$CP_OTRO_COD_PAIS IS NOT NULL">{$REG$CP_OTRO_COD_PAIS}</CodigoPais>
            <IDType>{$REG$CP_OTRO_ID_TYPE}</IDType>
            <ID>{$REG$CP_OTRO_ID}</ID>
          </IDOtro>
        </EmisorFacturaRecibida>
      </IDRecibida>
    </FacturaRecibida>
  </FacturasRecibidas>
</lrpjfrap:LROEPJ240FacturasRecibidasAnulacionPeticion>'
WHERE CODIGO = 'LROE_240_RECIBIDAS_ANULA';

/* Chapter 1.1's replies: the record named by its document as well as by IDFactura. */
UPDATE WS_DATOS_FORMATO SET ESQUEMA = REPLACE(REPLACE(ESQUEMA,
    ':COD_ERROR, :DESC_ERROR;', ':COD_ERROR, :DESC_ERROR, :TBAI;'),
    '</IDFactura>', '</IDFactura>
        <TicketBai>{$TBAI|B64}</TicketBai>')
WHERE CODIGO IN ('LROE_240_ALTA_RESP', 'LROE_140_ALTA_RESP');
UPDATE WS_DATOS_FORMATO SET ESQUEMA = REPLACE(REPLACE(ESQUEMA,
    ':COD_ERROR, :DESC_ERROR;', ':COD_ERROR, :DESC_ERROR, :TBAI;'),
    '</IDFactura>', '</IDFactura>
        <AnulacionTicketBai>{$TBAI|B64}</AnulacionTicketBai>')
WHERE CODIGO IN ('LROE_240_ANULA_RESP', 'LROE_140_ANULA_RESP');

SET TERM ^ ;

/* One record of an LROE reply: the line of the operation whose invoice number (NumFactura, the
   invoice's full number as the TicketBAI record gives it) and kind it names; a reply that names
   the record by its TicketBAI document (TBAI, decoded) gives the number inside it. A record the
   service holds already (B4_2000003), or a withdrawal it holds already (B4_2000006), counts as
   accepted, and names as its original code the registry number its operation keeps, when it
   keeps one (the reply's records are read before the operation's result); the service's code
   goes before its text. */
CREATE OR ALTER PROCEDURE SII_ENVIO_RESP_LROE_REG (
  ID             INTEGER,
  COD_LIBRO      VARCHAR(20),
  NRO_LINEA_OPER INTEGER,
  NUMERO         VARCHAR(60),
  OPERACION      VARCHAR(20),
  ESTADO         VARCHAR(30),
  COD_ERROR      VARCHAR(20),
  DESC_ERROR     VARCHAR(1400),
  TBAI           BLOB SUB_TYPE TEXT = NULL)
AS
  DECLARE VARIABLE DUP VARCHAR(30);
  DECLARE VARIABLE TEXTO VARCHAR(1500);
  DECLARE VARIABLE CODIGO VARCHAR(20);
  DECLARE VARIABLE DESDE INTEGER;
  DECLARE VARIABLE HASTA INTEGER;
  DECLARE VARIABLE ORIGINAL VARCHAR(100);
BEGIN
  IF (COALESCE(TRIM(NUMERO), '') = '' AND TBAI IS NOT NULL) THEN
  BEGIN
    /* The invoice's own number comes first in both documents (a rectified invoice's after it). */
    DESDE = POSITION('<NumFactura>' IN TBAI);
    HASTA = POSITION('</NumFactura>' IN TBAI);
    IF (DESDE > 0 AND HASTA > DESDE + 12 AND HASTA - DESDE - 12 <= 60) THEN
      NUMERO = TRIM(CAST(SUBSTRING(TBAI FROM DESDE + 12 FOR HASTA - DESDE - 12) AS VARCHAR(60)));
  END
  CODIGO = TRIM(COALESCE(COD_ERROR, ''));
  DUP = IIF(CODIGO = 'B4_2000003' OR (CODIGO = 'B4_2000006' AND OPERACION = 'Anulacion'),
    'Correcta', NULL);
  TEXTO = NULLIF(TRIM(COALESCE(TRIM(COD_ERROR) || ' ', '') || COALESCE(DESC_ERROR, '')), '');
  ORIGINAL = NULL;
  IF (DUP IS NOT NULL) THEN
    SELECT ENVIO_IDENT FROM SII_ENVIO_OPER
    WHERE ID = :ID AND COD_LIBRO = :COD_LIBRO AND NRO_LINEA = :NRO_LINEA_OPER
    INTO :ORIGINAL;
  EXECUTE PROCEDURE SII_ENVIO_RESP_REG_DUP :ID, :COD_LIBRO, :NRO_LINEA_OPER, :NUMERO, :OPERACION,
    :ESTADO, NULL, :TEXTO, :DUP, :ORIGINAL;
END^

/* The filer of model 140 as the N3 data header names a person: "nrs" the first name, "ap1" and
   "ap2" the surnames, from a name written surnames first, with or without a comma before the
   first name. A name of one or two words goes whole in "nrs". The result goes inside the JSON
   object "inte", after its "nif". */
CREATE OR ALTER FUNCTION F_LROE_NOMBRE_PERSONA (
  NOMBRE VARCHAR(120))
RETURNS VARCHAR(1000)
AS
  DECLARE VARIABLE T VARCHAR(120);
  DECLARE VARIABLE APELLIDOS VARCHAR(120);
  DECLARE VARIABLE NOMBRE_PILA VARCHAR(120);
  DECLARE VARIABLE AP1 VARCHAR(120);
  DECLARE VARIABLE AP2 VARCHAR(120);
  DECLARE VARIABLE P INTEGER;
BEGIN
  T = TRIM(COALESCE(NOMBRE, ''));
  WHILE (POSITION('  ' IN T) > 0) DO
    T = REPLACE(T, '  ', ' ');
  P = POSITION(',' IN T);
  IF (P > 0) THEN
  BEGIN
    APELLIDOS = TRIM(LEFT(T, P - 1));
    NOMBRE_PILA = TRIM(SUBSTRING(T FROM P + 1));
  END
  ELSE
  BEGIN
    /* Without a comma: the first two words are the surnames, the rest the first name. */
    P = POSITION(' ' IN T);
    IF (P > 0) THEN
      P = POSITION(' ', T, P + 1);
    IF (P = 0) THEN
      RETURN '"nrs":"' || F_JSON_TEXTO(T) || '"';
    APELLIDOS = LEFT(T, P - 1);
    NOMBRE_PILA = TRIM(SUBSTRING(T FROM P + 1));
  END
  P = POSITION(' ' IN APELLIDOS);
  AP1 = IIF(P > 0, LEFT(APELLIDOS, P - 1), APELLIDOS);
  AP2 = IIF(P > 0, TRIM(SUBSTRING(APELLIDOS FROM P + 1)), '');
  IF (NOMBRE_PILA = '' OR AP1 = '') THEN
    RETURN '"nrs":"' || F_JSON_TEXTO(T) || '"';
  RETURN '"nrs":"' || F_JSON_TEXTO(NOMBRE_PILA) || '","ap1":"' || F_JSON_TEXTO(AP1) || '"' ||
    IIF(AP2 = '', '', ',"ap2":"' || F_JSON_TEXTO(AP2) || '"');
END^

SET TERM ; ^

UPDATE WS_OP SET SQL_SELECT = REPLACE(SQL_SELECT,
    '''","nrs":"'' || F_JSON_TEXTO(x.TITULAR_RAZON_SOCIAL) || ''"}',
    '''",'' || F_LROE_NOMBRE_PERSONA(x.TITULAR_RAZON_SOCIAL) || ''}')
WHERE COD_WS = 'LROE' AND CODIGO IN ('ENVIO_140', 'ENVIO_ANULA_140', 'ENVIO_GASTOS_140');

COMMIT;
