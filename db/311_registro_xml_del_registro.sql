/* The XML that a chained record stores is the record's: the second call of the confirmation and
   of the annulment no longer store whatever XML their caller gives.

   The client builds and signs the record's XML, and the sending loop sends it as stored. A user
   of the role could store, for his invoice's record, an XML naming an older record as the
   previous one or with an amount of 1.00 (the service took the fork), or an annulment naming
   another invoice (the service annulled that one). When a record gets its XML (SII_TBAI_NROS.XML
   written for the first time, by whatever call), SII_TBAI_NROS_XML reads the values the service
   reads out of it and refuses it, and so the whole call, unless they are the record's own:
   - Verifactu (RegistroAlta / RegistroAnulacion): the invoice (IDFactura: issuer, number, date),
     the invoice type and the amounts (CuotaTotal, ImporteTotal), the previous record
     (Encadenamiento: PrimerRegistro, or RegistroAnterior with its issuer, number, date and
     Huella), the generation time and the record's Huella, which must be the SHA-256 of the
     record's chain text worked out here (UT_SHA256) from the record's values; the identifier
     stored (TBAI_ID) must be that same Huella.
   - TicketBAI (TicketBai / AnulaTicketBai): the issuer's NIF, the series, number and date of the
     invoice, the total (ImporteTotalFactura) and the previous record
     (EncadenamientoFacturaAnterior: series, number, date and signature).
   - Both: the record's root element, and the signature value stored (FIRMA_VALOR), which the
     next TicketBAI record chains on, is the XML's ds:SignatureValue.
   The XML is read by the element names of the formats, whatever their namespace prefix. An XML
   that could read two ways is refused rather than read one way: a comment, a CDATA section, a
   declaration or a processing instruction after the root's start, an XML declaration naming an
   encoding other than UTF-8, a checked element present more than once, or a reference other
   than the five predefined entities in a checked value.
   The message names the value that differs. A record stored before keeps its XML: only the
   first write of a record's XML is read. A record is not stored without XML: the second call
   given none is refused (SII_REGISTRO_PENDIENTE_XML). */

SET TERM ^ ;

/* The element named NOMBRE (its local name, with or without a prefix) that starts between the
   characters DESDE and HASTA of XML (HASTA NULL: to the end), leaving out the elements that
   start between FUERA_DESDE and FUERA_HASTA. CUANTOS: how many there are; -1 when the only one
   cannot be read (no end, or a reference that is not one of the five entities in its text). For
   the only one: INI and FIN, the characters where its content starts and where it ends (the
   first of its end tag), and, when its content has no element, VALOR, its text with the
   entities replaced. */
CREATE OR ALTER PROCEDURE SII_XML_ELEMENTO (
  XML         BLOB SUB_TYPE TEXT CHARACTER SET UTF8,
  NOMBRE      VARCHAR(60),
  DESDE       INTEGER,
  HASTA       INTEGER,
  FUERA_DESDE INTEGER = NULL,
  FUERA_HASTA INTEGER = NULL)
RETURNS (
  CUANTOS INTEGER,
  INI     INTEGER,
  FIN     INTEGER,
  VALOR   VARCHAR(8000) CHARACTER SET UTF8)
AS
  DECLARE VARIABLE L INTEGER;
  DECLARE VARIABLE P INTEGER;
  DECLARE VARIABLE K INTEGER;
  DECLARE VARIABLE Q INTEGER;
  DECLARE VARIABLE T INTEGER;
  DECLARE VARIABLE C VARCHAR(1) CHARACTER SET UTF8;
  DECLARE VARIABLE ETIQUETA VARCHAR(200) CHARACTER SET UTF8;
  DECLARE VARIABLE TEXTO VARCHAR(8000) CHARACTER SET UTF8;
BEGIN
  CUANTOS = 0;
  INI = NULL;
  FIN = NULL;
  VALOR = NULL;
  T = NULL;
  L = CHAR_LENGTH(NOMBRE);
  P = POSITION(NOMBRE, XML, COALESCE(DESDE, 1));
  WHILE (P > 0 AND (HASTA IS NULL OR P < HASTA)) DO
  BEGIN
    /* A start tag: '<' NOMBRE or '<' prefix ':' NOMBRE, then the end of the name. */
    C = SUBSTRING(XML FROM P + L FOR 1);
    IF (P > 1 AND C IN ('>', '/', ' ', ASCII_CHAR(9), ASCII_CHAR(10), ASCII_CHAR(13))) THEN
    BEGIN
      Q = NULL;
      C = SUBSTRING(XML FROM P - 1 FOR 1);
      IF (C = '<') THEN
        Q = P - 1;
      ELSE IF (C = ':') THEN
      BEGIN
        K = P - 2;
        WHILE (K > 0 AND POSITION(SUBSTRING(XML FROM K FOR 1) IN
            'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-') > 0) DO
          K = K - 1;
        IF (K > 0 AND K < P - 2 AND SUBSTRING(XML FROM K FOR 1) = '<') THEN
          Q = K;
      END
      IF (Q IS NOT NULL AND (DESDE IS NULL OR Q >= DESDE)
          AND (FUERA_DESDE IS NULL OR Q < FUERA_DESDE OR Q >= FUERA_HASTA)) THEN
      BEGIN
        CUANTOS = CUANTOS + 1;
        T = Q;
        ETIQUETA = SUBSTRING(XML FROM Q + 1 FOR P + L - Q - 1);
      END
    END
    P = POSITION(NOMBRE, XML, P + L);
  END
  IF (CUANTOS = 1) THEN
  BEGIN
    K = POSITION('>', XML, T);
    IF (K = 0) THEN
      CUANTOS = -1;
    ELSE IF (SUBSTRING(XML FROM K - 1 FOR 1) = '/') THEN
    BEGIN
      INI = K + 1;
      FIN = K + 1;
      VALOR = '';
    END
    ELSE
    BEGIN
      INI = K + 1;
      FIN = POSITION('</' || ETIQUETA, XML, INI);
      IF (FIN = 0) THEN
        CUANTOS = -1;
      ELSE
      BEGIN
        K = POSITION('<', XML, INI);
        IF (K = FIN AND FIN - INI <= 8000) THEN
        BEGIN
          TEXTO = SUBSTRING(XML FROM INI FOR FIN - INI);
          /* The line ends that a signer may write as references, then the five entities. */
          TEXTO = REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(TEXTO, '&#13;',
            ASCII_CHAR(13)), '&#xD;', ASCII_CHAR(13)), '&#xd;', ASCII_CHAR(13)), '&#10;',
            ASCII_CHAR(10)), '&#xA;', ASCII_CHAR(10)), '&#xa;', ASCII_CHAR(10));
          IF (POSITION('&' IN REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(TEXTO, '&amp;', ''),
              '&lt;', ''), '&gt;', ''), '&quot;', ''), '&apos;', '')) > 0) THEN
            CUANTOS = -1;
          ELSE
            VALOR = REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(TEXTO, '&lt;', '<'), '&gt;', '>'),
              '&quot;', '"'), '&apos;', ''''), '&amp;', '&');
        END
      END
    END
  END
  SUSPEND;
END^

/* Raises with MENSAJE (the record's words: "El XML del registro encadenado ...") unless the
   element NOMBRE of the range (see SII_XML_ELEMENTO) is there once with the text ESPERADO, or,
   for ESPERADO NULL, is not there. ETIQUETA names it in the message. */
CREATE OR ALTER PROCEDURE SII_XML_VALOR_IGUAL (
  XML         BLOB SUB_TYPE TEXT CHARACTER SET UTF8,
  MENSAJE     VARCHAR(200),
  ETIQUETA    VARCHAR(120),
  NOMBRE      VARCHAR(60),
  ESPERADO    VARCHAR(2000) CHARACTER SET UTF8,
  DESDE       INTEGER,
  HASTA       INTEGER,
  FUERA_DESDE INTEGER = NULL,
  FUERA_HASTA INTEGER = NULL)
AS
  DECLARE VARIABLE CUANTOS INTEGER;
  DECLARE VARIABLE INI INTEGER;
  DECLARE VARIABLE FIN INTEGER;
  DECLARE VARIABLE VALOR VARCHAR(8000) CHARACTER SET UTF8;
BEGIN
  SELECT CUANTOS, INI, FIN, VALOR FROM SII_XML_ELEMENTO(:XML, :NOMBRE, :DESDE, :HASTA,
    :FUERA_DESDE, :FUERA_HASTA)
  INTO :CUANTOS, :INI, :FIN, :VALOR;
  IF (CUANTOS > 1) THEN
    EXCEPTION SII_ERROR MENSAJE || ' tiene más de un elemento ' || ETIQUETA || ': no se guarda.';
  IF (CUANTOS < 0) THEN
    EXCEPTION SII_ERROR MENSAJE || ' no se puede leer en el elemento ' || ETIQUETA ||
      ': no se guarda.';
  IF (CUANTOS = 0 AND ESPERADO IS NOT NULL) THEN
    EXCEPTION SII_ERROR MENSAJE || ' no tiene el elemento ' || ETIQUETA || ': no se guarda.';
  IF (CUANTOS = 1 AND ESPERADO IS NULL) THEN
    EXCEPTION SII_ERROR MENSAJE || ' tiene el elemento ' || ETIQUETA || ', que el registro ' ||
      'no lleva: no se guarda.';
  IF (CUANTOS = 1 AND VALOR IS DISTINCT FROM ESPERADO) THEN
    EXCEPTION SII_ERROR MENSAJE || ' no es el del registro: ' || ETIQUETA || ' es "' ||
      COALESCE(LEFT(VALOR, 100), '(elementos)') || '" y en el registro es "' || ESPERADO ||
      '". No se guarda.';
END^

/* The element NOMBRE of the range, which holds others: where its content starts and ends.
   Raises with MENSAJE when it is there more than once, or cannot be read, or when it is not
   there and OBLIGATORIO = 'S' (then INI and FIN are NULL). */
CREATE OR ALTER PROCEDURE SII_XML_GRUPO (
  XML         BLOB SUB_TYPE TEXT CHARACTER SET UTF8,
  MENSAJE     VARCHAR(200),
  ETIQUETA    VARCHAR(120),
  NOMBRE      VARCHAR(60),
  OBLIGATORIO CHAR(1),
  DESDE       INTEGER,
  HASTA       INTEGER)
RETURNS (INI INTEGER, FIN INTEGER)
AS
  DECLARE VARIABLE CUANTOS INTEGER;
BEGIN
  SELECT CUANTOS, INI, FIN FROM SII_XML_ELEMENTO(:XML, :NOMBRE, :DESDE, :HASTA)
  INTO :CUANTOS, :INI, :FIN;
  IF (CUANTOS > 1) THEN
    EXCEPTION SII_ERROR MENSAJE || ' tiene más de un elemento ' || ETIQUETA || ': no se guarda.';
  IF (CUANTOS < 0) THEN
    EXCEPTION SII_ERROR MENSAJE || ' no se puede leer en el elemento ' || ETIQUETA ||
      ': no se guarda.';
  IF (CUANTOS = 0 AND OBLIGATORIO = 'S') THEN
    EXCEPTION SII_ERROR MENSAJE || ' no tiene el elemento ' || ETIQUETA || ': no se guarda.';
  IF (CUANTOS = 0) THEN
  BEGIN
    INI = NULL;
    FIN = NULL;
  END
  SUSPEND;
END^

/* Raises unless the XML of the record (its values as the row holds them) is the record's: see
   the head of this script. The signature value and the identifier are the ones to be stored
   with it. */
CREATE OR ALTER PROCEDURE SII_TBAI_COMPROBAR_XML (
  COD_ENTORNO       VARCHAR(20),
  TBAI_NRO          INTEGER,
  TIPO              CHAR(1),
  NRO_FACTURA       VARCHAR(60),
  NIF_EMISOR        VARCHAR(20),
  SERIE_FACTURA     VARCHAR(20),
  FECHA_EXPEDICION  DATE,
  FECHA_TXT         VARCHAR(10),
  TIPO_FACTURA      VARCHAR(2),
  CUOTA_TOTAL_TXT   VARCHAR(20),
  IMPORTE_TOTAL_TXT VARCHAR(20),
  FECHA_HORA_HUSO   VARCHAR(30),
  ANT_NRO           INTEGER,
  ANT_NIF           VARCHAR(20),
  ANT_NRO_FACTURA   VARCHAR(60),
  ANT_SERIE_FACTURA VARCHAR(20),
  ANT_FECHA_TXT     VARCHAR(10),
  ANT_HUELLA        VARCHAR(64),
  ANT_FIRMA         VARCHAR(100),
  XML               BLOB SUB_TYPE TEXT CHARACTER SET UTF8,
  FIRMA_VALOR       VARCHAR(2000),
  TBAI_ID           VARCHAR(100))
AS
  DECLARE VARIABLE MENSAJE VARCHAR(200);
  DECLARE VARIABLE VERIFACTU CHAR(1);
  DECLARE VARIABLE RAIZ VARCHAR(60);
  DECLARE VARIABLE NRO VARCHAR(60);
  DECLARE VARIABLE P INTEGER;
  DECLARE VARIABLE K INTEGER;
  DECLARE VARIABLE C VARCHAR(1) CHARACTER SET UTF8;
  DECLARE VARIABLE NOMBRE VARCHAR(200) CHARACTER SET UTF8;
  DECLARE VARIABLE CUANTOS INTEGER;
  DECLARE VARIABLE VALOR VARCHAR(8000) CHARACTER SET UTF8;
  DECLARE VARIABLE HUELLA VARCHAR(64);
  DECLARE VARIABLE ID_INI INTEGER;
  DECLARE VARIABLE ID_FIN INTEGER;
  DECLARE VARIABLE ENC_INI INTEGER;
  DECLARE VARIABLE ENC_FIN INTEGER;
  DECLARE VARIABLE ANT_INI INTEGER;
  DECLARE VARIABLE ANT_FIN INTEGER;
  DECLARE VARIABLE X_INI INTEGER;
  DECLARE VARIABLE X_FIN INTEGER;
  DECLARE VARIABLE DECLARACION VARCHAR(200) CHARACTER SET UTF8;
BEGIN
  NRO = TRIM(NRO_FACTURA);
  MENSAJE = 'El XML del registro encadenado ' || TBAI_NRO || ' de la factura ' ||
    COALESCE(NRO, '');
  VERIFACTU = IIF(COD_ENTORNO STARTING WITH 'VERIFACTU', 'S', 'N');
  RAIZ = TRIM(IIF(VERIFACTU = 'S', IIF(TIPO = 'N', 'RegistroAnulacion', 'RegistroAlta'),
    IIF(TIPO = 'N', 'AnulaTicketBai', 'TicketBai')));
  IF (XML IS NULL OR CHAR_LENGTH(XML) = 0) THEN
    EXCEPTION SII_ERROR MENSAJE || ' está vacío: no se guarda.';

  /* Nothing that reads two ways: no comment, CDATA section or declaration; a processing
     instruction (the XML declaration) only before the root, and the declaration, when it names
     an encoding, names the one the record is stored and sent in. */
  IF (POSITION('<!' IN XML) > 0) THEN
    EXCEPTION SII_ERROR MENSAJE || ' tiene comentarios, secciones CDATA o declaraciones: ' ||
      'no se guarda.';
  P = POSITION('<' IN XML);
  WHILE (P > 0 AND SUBSTRING(XML FROM P FOR 2) = '<?') DO
  BEGIN
    K = POSITION('?>', XML, P);
    IF (K > 0) THEN
    BEGIN
      DECLARACION = UPPER(REPLACE(REPLACE(REPLACE(REPLACE(SUBSTRING(XML FROM P
        FOR MINVALUE(K - P, 200)), ' ', ''), ASCII_CHAR(9), ''), ASCII_CHAR(10), ''),
        ASCII_CHAR(13), ''));
      IF (DECLARACION STARTING WITH '<?XML' AND POSITION('ENCODING=' IN DECLARACION) > 0
          AND POSITION('ENCODING="UTF-8"' IN DECLARACION) = 0
          AND POSITION('ENCODING=''UTF-8''' IN DECLARACION) = 0) THEN
        EXCEPTION SII_ERROR MENSAJE || ' no está en UTF-8: no se guarda.';
    END
    P = IIF(K = 0, 0, POSITION('<', XML, K));
  END
  IF (P = 0 OR POSITION('<?', XML, P) > 0) THEN
    EXCEPTION SII_ERROR MENSAJE || ' tiene instrucciones de proceso: no se guarda.';

  /* The root: the record's kind, once. */
  K = P + 1;
  C = SUBSTRING(XML FROM K FOR 1);
  WHILE (C <> '' AND C NOT IN ('>', '/', ' ', ASCII_CHAR(9), ASCII_CHAR(10), ASCII_CHAR(13))) DO
  BEGIN
    K = K + 1;
    C = SUBSTRING(XML FROM K FOR 1);
  END
  NOMBRE = SUBSTRING(XML FROM P + 1 FOR K - P - 1);
  IF (POSITION(':' IN NOMBRE) > 0) THEN
    NOMBRE = SUBSTRING(NOMBRE FROM POSITION(':' IN NOMBRE) + 1);
  IF (NOMBRE IS DISTINCT FROM RAIZ) THEN
    EXCEPTION SII_ERROR MENSAJE || ' no es ' ||
      TRIM(IIF(TIPO = 'N', 'una anulación', 'un alta')) || ' (' || RAIZ || '): es ' ||
      COALESCE(LEFT(NOMBRE, 60), '') || '. No se guarda.';
  SELECT CUANTOS FROM SII_XML_ELEMENTO(:XML, :RAIZ, 1, NULL) INTO :CUANTOS;
  IF (CUANTOS > 1) THEN
    EXCEPTION SII_ERROR MENSAJE || ' tiene más de un elemento ' || RAIZ || ': no se guarda.';
  IF (CUANTOS < 1) THEN
    EXCEPTION SII_ERROR MENSAJE || ' no se puede leer en el elemento ' || RAIZ ||
      ': no se guarda.';

  /* The signature value stored is the XML's. */
  SELECT CUANTOS, VALOR FROM SII_XML_ELEMENTO(:XML, 'SignatureValue', 1, NULL)
  INTO :CUANTOS, :VALOR;
  IF (CUANTOS > 1) THEN
    EXCEPTION SII_ERROR MENSAJE || ' tiene más de un elemento SignatureValue: no se guarda.';
  IF (CUANTOS < 0) THEN
    EXCEPTION SII_ERROR MENSAJE || ' no se puede leer en el elemento SignatureValue: ' ||
      'no se guarda.';
  IF (COALESCE(REPLACE(REPLACE(REPLACE(REPLACE(VALOR, ASCII_CHAR(13), ''), ASCII_CHAR(10), ''),
        ASCII_CHAR(9), ''), ' ', ''), '')
      IS DISTINCT FROM COALESCE(REPLACE(REPLACE(REPLACE(REPLACE(FIRMA_VALOR, ASCII_CHAR(13), ''),
        ASCII_CHAR(10), ''), ASCII_CHAR(9), ''), ' ', ''), '')) THEN
    EXCEPTION SII_ERROR MENSAJE || ': el valor de firma que se guarda no es el SignatureValue ' ||
      'del XML. No se guarda.';

  IF (VERIFACTU = 'S') THEN
  BEGIN
    SELECT INI, FIN FROM SII_XML_GRUPO(:XML, :MENSAJE, 'IDFactura', 'IDFactura', 'S', 1, NULL)
    INTO :ID_INI, :ID_FIN;
    IF (TIPO = 'N') THEN
    BEGIN
      EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE, 'IDFactura/IDEmisorFacturaAnulada',
        'IDEmisorFacturaAnulada', :NIF_EMISOR, :ID_INI, :ID_FIN;
      EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE, 'IDFactura/NumSerieFacturaAnulada',
        'NumSerieFacturaAnulada', :NRO, :ID_INI, :ID_FIN;
      EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE,
        'IDFactura/FechaExpedicionFacturaAnulada', 'FechaExpedicionFacturaAnulada', :FECHA_TXT,
        :ID_INI, :ID_FIN;
    END
    ELSE
    BEGIN
      EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE, 'IDFactura/IDEmisorFactura',
        'IDEmisorFactura', :NIF_EMISOR, :ID_INI, :ID_FIN;
      EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE, 'IDFactura/NumSerieFactura',
        'NumSerieFactura', :NRO, :ID_INI, :ID_FIN;
      EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE, 'IDFactura/FechaExpedicionFactura',
        'FechaExpedicionFactura', :FECHA_TXT, :ID_INI, :ID_FIN;
      EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE, 'TipoFactura', 'TipoFactura',
        :TIPO_FACTURA, 1, NULL;
      EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE, 'CuotaTotal', 'CuotaTotal',
        :CUOTA_TOTAL_TXT, 1, NULL;
      EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE, 'ImporteTotal', 'ImporteTotal',
        :IMPORTE_TOTAL_TXT, 1, NULL;
    END

    /* The previous record: the first record of the chain says so, any other names it. */
    SELECT INI, FIN FROM SII_XML_GRUPO(:XML, :MENSAJE, 'Encadenamiento', 'Encadenamiento', 'S',
      1, NULL)
    INTO :ENC_INI, :ENC_FIN;
    SELECT INI, FIN FROM SII_XML_GRUPO(:XML, :MENSAJE, 'Encadenamiento/RegistroAnterior',
      'RegistroAnterior', IIF(:ANT_NRO IS NULL, 'N', 'S'), 1, NULL)
    INTO :ANT_INI, :ANT_FIN;
    IF (ANT_NRO IS NULL AND ANT_INI IS NOT NULL) THEN
      EXCEPTION SII_ERROR MENSAJE || ' tiene el elemento Encadenamiento/RegistroAnterior, que ' ||
        'el registro no lleva (es el primero de la cadena): no se guarda.';
    IF (ANT_INI IS NOT NULL AND (ANT_INI < ENC_INI OR ANT_FIN > ENC_FIN)) THEN
      EXCEPTION SII_ERROR MENSAJE || ' tiene el elemento RegistroAnterior fuera de ' ||
        'Encadenamiento: no se guarda.';
    EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE, 'Encadenamiento/PrimerRegistro',
      'PrimerRegistro', IIF(:ANT_NRO IS NULL, 'S', NULL), 1, NULL;
    IF (ANT_NRO IS NOT NULL) THEN
    BEGIN
      EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE,
        'Encadenamiento/RegistroAnterior/IDEmisorFactura', 'IDEmisorFactura', :ANT_NIF,
        :ANT_INI, :ANT_FIN;
      EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE,
        'Encadenamiento/RegistroAnterior/NumSerieFactura', 'NumSerieFactura',
        TRIM(:ANT_NRO_FACTURA), :ANT_INI, :ANT_FIN;
      EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE,
        'Encadenamiento/RegistroAnterior/FechaExpedicionFactura', 'FechaExpedicionFactura',
        :ANT_FECHA_TXT, :ANT_INI, :ANT_FIN;
      EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE,
        'Encadenamiento/RegistroAnterior/Huella', 'Huella', :ANT_HUELLA, :ANT_INI, :ANT_FIN;
    END
    EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE, 'FechaHoraHusoGenRegistro',
      'FechaHoraHusoGenRegistro', :FECHA_HORA_HUSO, 1, NULL;

    /* The record's own Huella: the SHA-256 of its chain text, and its identifier. */
    HUELLA = UT_SHA256(SII_TBAI_HUELLA_CADENA(:TIPO, :NIF_EMISOR, :NRO_FACTURA,
      :FECHA_EXPEDICION, :TIPO_FACTURA, :CUOTA_TOTAL_TXT, :IMPORTE_TOTAL_TXT, :ANT_HUELLA,
      :FECHA_HORA_HUSO));
    EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE, 'Huella', 'Huella', :HUELLA, 1, NULL,
      :ANT_INI, :ANT_FIN;
    IF (TBAI_ID IS DISTINCT FROM HUELLA) THEN
      EXCEPTION SII_ERROR MENSAJE || ': el identificador "' || COALESCE(TBAI_ID, '') ||
        '" no es la huella del registro "' || HUELLA || '". No se guarda.';
    EXIT;
  END

  /* TicketBAI: the invoice (its issuer, and its series, number and date, not those of the
     invoices it corrects). */
  SELECT INI, FIN FROM SII_XML_GRUPO(:XML, :MENSAJE, 'Emisor', 'Emisor', 'S', 1, NULL)
  INTO :ID_INI, :ID_FIN;
  EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE, 'Emisor/NIF', 'NIF', :NIF_EMISOR,
    :ID_INI, :ID_FIN;
  SELECT INI, FIN FROM SII_XML_GRUPO(:XML, :MENSAJE, 'CabeceraFactura', 'CabeceraFactura', 'S',
    1, NULL)
  INTO :ID_INI, :ID_FIN;
  SELECT INI, FIN FROM SII_XML_GRUPO(:XML, :MENSAJE, 'FacturasRectificadasSustituidas',
    'FacturasRectificadasSustituidas', 'N', :ID_INI, :ID_FIN)
  INTO :X_INI, :X_FIN;
  EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE, 'CabeceraFactura/SerieFactura',
    'SerieFactura', NULLIF(TRIM(:SERIE_FACTURA), ''), :ID_INI, :ID_FIN, :X_INI, :X_FIN;
  EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE, 'CabeceraFactura/NumFactura',
    'NumFactura', :NRO, :ID_INI, :ID_FIN, :X_INI, :X_FIN;
  EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE, 'CabeceraFactura/FechaExpedicionFactura',
    'FechaExpedicionFactura', :FECHA_TXT, :ID_INI, :ID_FIN, :X_INI, :X_FIN;
  IF (TIPO = 'N') THEN
    EXIT;
  EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE, 'ImporteTotalFactura',
    'ImporteTotalFactura', :IMPORTE_TOTAL_TXT, 1, NULL;
  SELECT INI, FIN FROM SII_XML_GRUPO(:XML, :MENSAJE, 'EncadenamientoFacturaAnterior',
    'EncadenamientoFacturaAnterior', IIF(:ANT_NRO IS NULL, 'N', 'S'), 1, NULL)
  INTO :ANT_INI, :ANT_FIN;
  IF (ANT_NRO IS NULL AND ANT_INI IS NOT NULL) THEN
    EXCEPTION SII_ERROR MENSAJE || ' tiene el elemento EncadenamientoFacturaAnterior, que el ' ||
      'registro no lleva (es el primero de la cadena): no se guarda.';
  IF (ANT_NRO IS NOT NULL) THEN
  BEGIN
    EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE,
      'EncadenamientoFacturaAnterior/SerieFacturaAnterior', 'SerieFacturaAnterior',
      NULLIF(TRIM(:ANT_SERIE_FACTURA), ''), :ANT_INI, :ANT_FIN;
    EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE,
      'EncadenamientoFacturaAnterior/NumFacturaAnterior', 'NumFacturaAnterior',
      TRIM(:ANT_NRO_FACTURA), :ANT_INI, :ANT_FIN;
    EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE,
      'EncadenamientoFacturaAnterior/FechaExpedicionFacturaAnterior',
      'FechaExpedicionFacturaAnterior', :ANT_FECHA_TXT, :ANT_INI, :ANT_FIN;
    EXECUTE PROCEDURE SII_XML_VALOR_IGUAL :XML, :MENSAJE,
      'EncadenamientoFacturaAnterior/SignatureValueFirmaFacturaAnterior',
      'SignatureValueFirmaFacturaAnterior', :ANT_FIRMA, :ANT_INI, :ANT_FIN;
  END
END^

/* The first XML a record gets, from whatever call, is the record's. */
CREATE OR ALTER TRIGGER SII_TBAI_NROS_XML FOR SII_TBAI_NROS
ACTIVE BEFORE INSERT OR UPDATE POSITION 20
AS
BEGIN
  IF (NEW.XML IS NOT NULL AND (INSERTING OR OLD.XML IS NULL)) THEN
    EXECUTE PROCEDURE SII_TBAI_COMPROBAR_XML NEW.COD_ENTORNO, NEW.TBAI_NRO, NEW.TIPO,
      NEW.NRO_FACTURA, NEW.NIF_EMISOR, NEW.SERIE_FACTURA, NEW.FECHA_EXPEDICION, NEW.FECHA_TXT,
      NEW.TIPO_FACTURA, NEW.CUOTA_TOTAL_TXT, NEW.IMPORTE_TOTAL_TXT, NEW.FECHA_HORA_HUSO,
      NEW.ANT_NRO, NEW.ANT_NIF, NEW.ANT_NRO_FACTURA, NEW.ANT_SERIE_FACTURA, NEW.ANT_FECHA_TXT,
      NEW.ANT_HUELLA, NEW.ANT_FIRMA, NEW.XML, NEW.FIRMA_VALOR, NEW.TBAI_ID;
END^

/* A number is given its record only with the record's XML: the second call takes the number off
   the ones pending once the record is stored, and a record stored without XML (the second call
   given none) would chain the next records on an identifier nobody checked. */
CREATE OR ALTER TRIGGER SII_REGISTRO_PENDIENTE_XML FOR SII_REGISTRO_PENDIENTE
ACTIVE BEFORE DELETE POSITION 20
AS
BEGIN
  IF (OLD.TIPO IS NOT NULL AND NOT EXISTS(SELECT 1 FROM SII_TBAI_NROS
      WHERE COD_ENTORNO = OLD.COD_ENTORNO AND TBAI_NRO = OLD.TBAI_NRO AND XML IS NOT NULL)) THEN
    EXCEPTION SII_ERROR 'El XML del registro encadenado ' || OLD.TBAI_NRO || ' de la factura ' ||
      COALESCE(TRIM(OLD.NRO_FACTURA), '') || ' está vacío: no se guarda.';
END^

SET TERM ; ^

COMMIT;

GRANT SELECT ON SII_TBAI_NROS TO TRIGGER SII_REGISTRO_PENDIENTE_XML;
GRANT EXECUTE ON PROCEDURE SII_XML_ELEMENTO TO PROCEDURE SII_XML_VALOR_IGUAL;
GRANT EXECUTE ON PROCEDURE SII_XML_ELEMENTO TO PROCEDURE SII_XML_GRUPO;
GRANT EXECUTE ON PROCEDURE SII_XML_ELEMENTO TO PROCEDURE SII_TBAI_COMPROBAR_XML;
GRANT EXECUTE ON PROCEDURE SII_XML_VALOR_IGUAL TO PROCEDURE SII_TBAI_COMPROBAR_XML;
GRANT EXECUTE ON PROCEDURE SII_XML_GRUPO TO PROCEDURE SII_TBAI_COMPROBAR_XML;
GRANT EXECUTE ON FUNCTION UT_SHA256 TO PROCEDURE SII_TBAI_COMPROBAR_XML;
GRANT EXECUTE ON FUNCTION SII_TBAI_HUELLA_CADENA TO PROCEDURE SII_TBAI_COMPROBAR_XML;
GRANT EXECUTE ON PROCEDURE SII_TBAI_COMPROBAR_XML TO TRIGGER SII_TBAI_NROS_XML;

COMMIT;
