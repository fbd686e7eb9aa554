/* The check of a chained record's XML (SII_TBAI_NROS_XML, db/311) reads the XML as the services
   read it, with one reader for an XML of any length.

   Before, two copies of the reading (one for an XML of up to 32765 bytes, one for a longer one)
   looked for each element by searching its name in the text and took as a namespace prefix only
   the characters [A-Za-z0-9_.-]. An element written with a prefix holding any other letter
   (<ñ:ImporteTotal> with xmlns:ñ bound to the format's namespace) was not seen, while a copy of
   the true value with no namespace inside ds:Signature/ds:Object was read instead: the service
   took an amount, a previous record or an annulled invoice other than the record's. An invoice
   whose text held a non-ASCII letter before ":Huella" or ":ImporteTotal" could not be
   confirmed ("Malformed string"). Values were compared ignoring trailing blanks, and only the
   first 200 characters of the XML declaration were read.

   SII_XML_LEER reads the XML once, tag by tag (quoted attribute values may hold '>'), keeps the
   path of local names of the open elements and the namespace declarations in scope, and reports
   every element whose local name is one of the names given: its path of local names from the
   root, its namespace and, when it holds no element, its text with the references replaced.
   Names and prefixes are whatever XML allows (any letter), split at their ':'. An element whose
   content holds none of the names given, not even as text, is passed over whole (up to its end
   tag, when no element of the same name starts before it), which keeps the reading as quick as
   the searches it replaces. It refuses what could read two ways: a comment, a CDATA section or
   a declaration, a processing instruction after the root's start, an XML declaration (read
   whole) naming an encoding other than UTF-8, an end tag that does not close the open element,
   a prefix with no declaration, anything after the root. An XML too long for one text is read
   in windows of 32000 bytes.

   SII_TBAI_COMPROBAR_XML then finds each value it checks by its path (the record's own
   IDFactura/NumSerieFactura and RegistroAnterior/NumSerieFactura are two paths), and refuses a
   checked name anywhere the format does not put it (inside ds:Signature, say), in no namespace
   where the format gives it one, twice on one path, or a value that differs in any character
   (trailing blanks too). The messages are the ones of db/311. The reading of db/311 and db/312
   is dropped. */

SET TERM ^ ;

/* The elements of XML whose local name is one of NOMBRES ('|name|name|...|'), and the root,
   first. RUTA: the local names from the root ('/RegistroAlta/IDFactura'); NOMBRE: its local
   name; ESPACIO: its namespace ('' for none); VALOR: its text, the references replaced, or NULL
   when it holds elements (the root: NULL); LEGIBLE: 'N' when its text cannot be read (a
   reference other than the five entities and the line ends, or more than 2000 bytes). Raises
   with MENSAJE ("El XML del registro encadenado ...") what cannot be read, and a tag longer
   than 2000 bytes. */
CREATE OR ALTER PROCEDURE SII_XML_LEER (
  XML     BLOB SUB_TYPE TEXT CHARACTER SET UTF8,
  MENSAJE VARCHAR(200),
  NOMBRES VARCHAR(2000))
RETURNS (
  RUTA    VARCHAR(1000) CHARACTER SET UTF8,
  NOMBRE  VARCHAR(500) CHARACTER SET UTF8,
  ESPACIO VARCHAR(1000) CHARACTER SET UTF8,
  VALOR   VARCHAR(2000) CHARACTER SET UTF8,
  LEGIBLE CHAR(1))
AS
  DECLARE VARIABLE BIN BLOB SUB_TYPE BINARY;
  DECLARE VARIABLE BUF VARCHAR(32765) CHARACTER SET OCTETS;
  DECLARE VARIABLE MARCAS VARCHAR(32765) CHARACTER SET OCTETS;
  DECLARE VARIABLE LISTA VARCHAR(2000) CHARACTER SET OCTETS;
  DECLARE VARIABLE ETIQ VARCHAR(2000) CHARACTER SET OCTETS;
  DECLARE VARIABLE QN VARCHAR(1000) CHARACTER SET OCTETS;
  DECLARE VARIABLE PF VARCHAR(1000) CHARACTER SET OCTETS;
  DECLARE VARIABLE LOC VARCHAR(1000) CHARACTER SET OCTETS;
  DECLARE VARIABLE ANOM VARCHAR(1000) CHARACTER SET OCTETS;
  DECLARE VARIABLE AVAL VARCHAR(2000) CHARACTER SET OCTETS;
  DECLARE VARIABLE RUTAL VARCHAR(2000) CHARACTER SET OCTETS = '';
  DECLARE VARIABLE NS VARCHAR(2000) CHARACTER SET OCTETS = '';
  DECLARE VARIABLE DECL VARCHAR(2000) CHARACTER SET UTF8;
  DECLARE VARIABLE C VARCHAR(1) CHARACTER SET OCTETS;
  DECLARE VARIABLE TOTAL INTEGER;
  DECLARE VARIABLE LARGO SMALLINT = 0;
  DECLARE VARIABLE BASE INTEGER = 0;
  DECLARE VARIABLE P INTEGER = 1;
  DECLARE VARIABLE L INTEGER;
  DECLARE VARIABLE K INTEGER;
  DECLARE VARIABLE Q INTEGER;
  DECLARE VARIABLE E INTEGER;
  DECLARE VARIABLE S INTEGER;
  DECLARE VARIABLE NIVEL INTEGER = 0;
  DECLARE VARIABLE ESTADO SMALLINT = 0;
  DECLARE VARIABLE VACIO SMALLINT;
  DECLARE VARIABLE EMITIR SMALLINT = 0;
  DECLARE VARIABLE NUEVA SMALLINT = 1;
  DECLARE VARIABLE PEND_NIVEL INTEGER;
  DECLARE VARIABLE PEND_INI INTEGER;
  DECLARE VARIABLE ROTO VARCHAR(200);
  DECLARE VARIABLE NSV INTEGER = 0;
  DECLARE VARIABLE MARCA INTEGER = 0;
  DECLARE VARIABLE ULT_NSV INTEGER = -1;
  DECLARE VARIABLE ULT_PF VARCHAR(1000) CHARACTER SET OCTETS = '';
  DECLARE VARIABLE ULT_ESPACIO VARCHAR(1000) CHARACTER SET UTF8;
  /* The namespace bound to the prefix PF (empty: the default one) in the declarations NS
     (innermost first: byte 1, level, byte 2, prefix, byte 3, namespace); '' for none. */
  DECLARE FUNCTION ESPACIO_DE (NS VARCHAR(2000) CHARACTER SET OCTETS,
    PF VARCHAR(1000) CHARACTER SET OCTETS) RETURNS VARCHAR(1000) CHARACTER SET UTF8
  AS
    DECLARE VARIABLE Q INTEGER;
    DECLARE VARIABLE E INTEGER;
  BEGIN
    Q = POSITION(x'02' || PF || x'03' IN NS);
    IF (Q = 0) THEN
      RETURN '';
    Q = Q + OCTET_LENGTH(PF) + 2;
    E = POSITION(x'01', NS, Q);
    RETURN CAST(SUBSTRING(NS FROM Q FOR IIF(E = 0, OCTET_LENGTH(NS) + 1, E) - Q)
      AS VARCHAR(1000) CHARACTER SET UTF8);
  END
  /* The text of an element's bytes T with its references replaced: the line ends that a
     signer may write as references and the five entities; NULL when it holds another. */
  DECLARE FUNCTION TEXTO_DE (T VARCHAR(2000) CHARACTER SET OCTETS)
    RETURNS VARCHAR(2000) CHARACTER SET UTF8
  AS
    DECLARE VARIABLE V VARCHAR(2000) CHARACTER SET UTF8;
  BEGIN
    V = CAST(T AS VARCHAR(2000) CHARACTER SET UTF8);
    IF (POSITION('&' IN V) = 0) THEN
      RETURN V;
    V = REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(V, '&#13;', ASCII_CHAR(13)), '&#xD;',
      ASCII_CHAR(13)), '&#xd;', ASCII_CHAR(13)), '&#10;', ASCII_CHAR(10)), '&#xA;',
      ASCII_CHAR(10)), '&#xa;', ASCII_CHAR(10));
    IF (POSITION('&' IN REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(V, '&amp;', ''), '&lt;', ''),
        '&gt;', ''), '&quot;', ''), '&apos;', '')) > 0) THEN
      RETURN NULL;
    RETURN REPLACE(REPLACE(REPLACE(REPLACE(REPLACE(V, '&lt;', '<'), '&gt;', '>'), '&quot;',
      '"'), '&apos;', ''''), '&amp;', '&');
  END
BEGIN
  IF (XML IS NULL) THEN
    EXIT;
  LISTA = CAST(NOMBRES AS VARCHAR(2000) CHARACTER SET OCTETS);
  TOTAL = OCTET_LENGTH(XML);
  IF (TOTAL <= 32765) THEN
    BUF = CAST(XML AS VARCHAR(32765) CHARACTER SET OCTETS);
  ELSE
  BEGIN
    LARGO = 1;
    BIN = CAST(XML AS BLOB SUB_TYPE BINARY);
    BUF = CAST(SUBSTRING(BIN FROM 1 FOR 32000) AS VARCHAR(32765) CHARACTER SET OCTETS);
  END
  L = POSITION(x'3C', BUF, P);
  WHILE (ROTO IS NULL) DO
  BEGIN
    IF (LARGO + NUEVA > 0) THEN
    BEGIN
    IF (LARGO = 1) THEN
    BEGIN
      /* The window ends in text: the next one starts at the text of the element being read
         (when it does not fill this window already), or after this one. */
      WHILE (L = 0 AND BASE + OCTET_LENGTH(BUF) < TOTAL) DO
      BEGIN
        IF (PEND_INI > BASE + 1) THEN
          S = PEND_INI;
        ELSE
        BEGIN
          IF (PEND_INI > 0) THEN
            PEND_INI = -1;
          S = BASE + OCTET_LENGTH(BUF) + 1;
        END
        Q = BASE + P;
        BASE = S - 1;
        BUF = CAST(SUBSTRING(BIN FROM S FOR 32000) AS VARCHAR(32765) CHARACTER SET OCTETS);
        P = MAXVALUE(Q - BASE, 1);
        L = POSITION(x'3C', BUF, P);
        NUEVA = 1;
      END
      /* A tag in the second half of a window: the next window starts with it, or with the
         text of the element being read when that is short. */
      IF (L > 16000 AND BASE + OCTET_LENGTH(BUF) < TOTAL) THEN
      BEGIN
        IF (PEND_INI > 0 AND BASE + L - PEND_INI < 8000) THEN
          S = PEND_INI;
        ELSE
        BEGIN
          IF (PEND_INI > 0) THEN
            PEND_INI = -1;
          S = BASE + L;
        END
        Q = BASE + L;
        BASE = S - 1;
        BUF = CAST(SUBSTRING(BIN FROM S FOR 32000) AS VARCHAR(32765) CHARACTER SET OCTETS);
        L = Q - BASE;
        NUEVA = 1;
      END
    END
    IF (NUEVA = 1) THEN
    BEGIN
      /* A new text to read: nothing in it reads two ways (a comment, a CDATA section, a
         declaration anywhere; a processing instruction after the root's start), and MARCAS,
         the same bytes with each checked name turned into bytes 1 and 2, tells an element
         that holds none of them, whose content need not be read. */
      NUEVA = 0;
      IF (POSITION(x'3C21' IN BUF) > 0) THEN
        EXCEPTION SII_ERROR MENSAJE || ' tiene comentarios, secciones CDATA o declaraciones: ' ||
          'no se guarda.';
      IF (ESTADO > 0 AND POSITION(x'3C3F' IN BUF) > 0) THEN
        EXCEPTION SII_ERROR MENSAJE || ' tiene instrucciones de proceso: no se guarda.';
      MARCAS = BUF;
      MARCA = 0;
      PF = x'';
      Q = 2;
      WHILE (Q < OCTET_LENGTH(LISTA)) DO
      BEGIN
        /* A name that holds the one before it (marked already wherever it is), or that is not
           there, is not copied again. */
        E = POSITION(x'7C', LISTA, Q);
        LOC = SUBSTRING(LISTA FROM Q FOR E - Q);
        IF ((OCTET_LENGTH(PF) = 0 OR POSITION(PF IN LOC) = 0) AND POSITION(LOC IN MARCAS) > 0)
        THEN
          MARCAS = REPLACE(MARCAS, LOC, RPAD(x'01', E - Q, x'02'));
        PF = LOC;
        Q = E + 1;
      END
    END
    END
    IF (L = 0) THEN
    BEGIN
      IF (ESTADO <> 2) THEN
        ROTO = 'sin el final del elemento raíz';
      LEAVE;
    END
    K = POSITION(x'3E', BUF, L);
    IF (K = 0 OR K - L > 2000) THEN
    BEGIN
      ROTO = 'una etiqueta sin final o demasiado larga';
      LEAVE;
    END
    ETIQ = SUBSTRING(BUF FROM L + 1 FOR K - L - 1);
    C = LEFT(ETIQ, 1);
    IF (C = x'2F') THEN
    BEGIN
      /* An end tag: it closes the open element (its local name: a parser refuses an XML whose
         end tag names another, which no service takes). */
      QN = SUBSTRING(ETIQ FROM 2);
      E = POSITION(x'3A' IN QN);
      LOC = SUBSTRING(QN FROM E + 1);
      IF (NIVEL = 0 OR OCTET_LENGTH(RUTAL) <= OCTET_LENGTH(LOC)
          OR RIGHT(RUTAL, OCTET_LENGTH(LOC) + 1) <> x'2F' || LOC) THEN
      BEGIN
        /* Blanks before its '>', or another element's end. */
        E = POSITION(x'20' IN QN);
        IF (E = 0 OR POSITION(x'09' IN QN) BETWEEN 1 AND E) THEN
          E = POSITION(x'09' IN QN);
        IF (E = 0 OR POSITION(x'0A' IN QN) BETWEEN 1 AND E) THEN
          E = POSITION(x'0A' IN QN);
        IF (E = 0 OR POSITION(x'0D' IN QN) BETWEEN 1 AND E) THEN
          E = POSITION(x'0D' IN QN);
        IF (E > 0 AND OCTET_LENGTH(REPLACE(REPLACE(REPLACE(REPLACE(SUBSTRING(QN FROM E), x'20',
            x''), x'09', x''), x'0A', x''), x'0D', x'')) = 0) THEN
          QN = LEFT(QN, E - 1);
        E = POSITION(x'3A' IN QN);
        LOC = SUBSTRING(QN FROM E + 1);
        IF (NIVEL = 0 OR OCTET_LENGTH(LOC) = 0 OR OCTET_LENGTH(RUTAL) <= OCTET_LENGTH(LOC)
            OR RIGHT(RUTAL, OCTET_LENGTH(LOC) + 1) <> x'2F' || LOC) THEN
        BEGIN
          /* The element left open is named: its text cannot be read. */
          IF (NIVEL > 0) THEN
          BEGIN
            LOC = SUBSTRING(RUTAL FROM 2);
            WHILE (POSITION(x'2F' IN LOC) > 0) DO
              LOC = SUBSTRING(LOC FROM POSITION(x'2F' IN LOC) + 1);
            EXCEPTION SII_ERROR MENSAJE || ' no se puede leer en el elemento ' ||
              CAST(LOC AS VARCHAR(500) CHARACTER SET UTF8) || ': no se guarda.';
          END
          ROTO = 'una etiqueta de cierre sin su elemento';
          LEAVE;
        END
      END
      IF (NIVEL > 1 AND POSITION(x'7C' || LOC || x'7C' IN LISTA) > 0) THEN
      BEGIN
        /* A checked element that holds others, or whose text ran past a window. */
        EMITIR = 1;
        RUTA = CAST(RUTAL AS VARCHAR(1000) CHARACTER SET UTF8);
        NOMBRE = CAST(LOC AS VARCHAR(500) CHARACTER SET UTF8);
        PF = IIF(E = 0, x'', LEFT(QN, MAXVALUE(E - 1, 0)));
        IF (NSV <> ULT_NSV OR PF <> ULT_PF OR OCTET_LENGTH(PF) <> OCTET_LENGTH(ULT_PF)) THEN
        BEGIN
          /* The last prefix looked up, while the declarations stay the same, is not looked up
             again. */
          ULT_NSV = NSV;
          ULT_PF = PF;
          ULT_ESPACIO = ESPACIO_DE(NS, PF);
        END
        ESPACIO = ULT_ESPACIO;
        VALOR = NULL;
        LEGIBLE = 'S';
        IF (PEND_NIVEL = NIVEL) THEN
        BEGIN
          IF (PEND_INI < 0 OR BASE + L - PEND_INI > 2000) THEN
            LEGIBLE = 'N';
          ELSE
          BEGIN
            VALOR = TEXTO_DE(SUBSTRING(BUF FROM PEND_INI - BASE FOR BASE + L - PEND_INI));
            LEGIBLE = IIF(VALOR IS NULL, 'N', 'S');
          END
        END
      END
      PEND_NIVEL = NULL;
      /* The element's declarations go out of scope. */
      IF (NS <> x'') THEN
        WHILE (NS STARTING WITH x'01' || NIVEL || x'02') DO
        BEGIN
          E = POSITION(x'01', NS, 2);
          NS = IIF(E = 0, x'', SUBSTRING(NS FROM E));
          NSV = NSV + 1;
        END
      RUTAL = LEFT(RUTAL, OCTET_LENGTH(RUTAL) - OCTET_LENGTH(LOC) - 1);
      NIVEL = NIVEL - 1;
      IF (NIVEL = 0) THEN
        ESTADO = 2;
    END
    ELSE IF (C = x'3F') THEN
    BEGIN
      /* A processing instruction (only before the root). The XML declaration, read whole,
         names no encoding other than the one the record is stored and sent in. */
      K = POSITION(x'3F3E', BUF, L);
      IF (K = 0 OR K - L > 2000) THEN
      BEGIN
        ROTO = 'una instrucción de proceso sin final o demasiado larga';
        LEAVE;
      END
      DECL = CAST(SUBSTRING(BUF FROM L + 2 FOR K - L - 2) AS VARCHAR(2000) CHARACTER SET UTF8);
      IF (UPPER(LEFT(DECL, 3)) = 'XML' AND (CHAR_LENGTH(DECL) = 3
          OR SUBSTRING(DECL FROM 4 FOR 1) IN (' ', ASCII_CHAR(9), ASCII_CHAR(10), ASCII_CHAR(13))))
      THEN
      BEGIN
        DECL = UPPER(REPLACE(REPLACE(REPLACE(REPLACE(DECL, ' ', ''), ASCII_CHAR(9), ''),
          ASCII_CHAR(10), ''), ASCII_CHAR(13), ''));
        IF (POSITION('ENCODING=' IN REPLACE(REPLACE(DECL, 'ENCODING="UTF-8"', ''),
            'ENCODING=''UTF-8''', '')) > 0) THEN
          EXCEPTION SII_ERROR MENSAJE || ' no está en UTF-8: no se guarda.';
      END
      K = K + 1;
    END
    ELSE
    BEGIN
      /* A start tag (or an empty element). */
      IF (ESTADO = 2) THEN
      BEGIN
        ROTO = 'un elemento después del raíz';
        LEAVE;
      END
      VACIO = 0;
      IF (POSITION(x'20' IN ETIQ) + POSITION(x'09' IN ETIQ) + POSITION(x'0A' IN ETIQ) +
          POSITION(x'0D' IN ETIQ) + POSITION(x'22' IN ETIQ) + POSITION(x'27' IN ETIQ) = 0) THEN
      BEGIN
        /* Only a name, and perhaps the '/' of an empty element. */
        IF (RIGHT(ETIQ, 1) = x'2F') THEN
        BEGIN
          VACIO = 1;
          QN = LEFT(ETIQ, OCTET_LENGTH(ETIQ) - 1);
        END
        ELSE
          QN = ETIQ;
      END
      ELSE
      BEGIN
        /* The name up to a blank, then attributes: each value read up to its closing quote
           (it may hold '>'); the namespace declarations kept for this element's level. */
        E = POSITION(x'20' IN ETIQ);
        IF (E = 0 OR POSITION(x'09' IN ETIQ) BETWEEN 1 AND E) THEN
          E = POSITION(x'09' IN ETIQ);
        IF (E = 0 OR POSITION(x'0A' IN ETIQ) BETWEEN 1 AND E) THEN
          E = POSITION(x'0A' IN ETIQ);
        IF (E = 0 OR POSITION(x'0D' IN ETIQ) BETWEEN 1 AND E) THEN
          E = POSITION(x'0D' IN ETIQ);
        IF (E = 0) THEN
        BEGIN
          ROTO = 'una etiqueta mal escrita';
          LEAVE;
        END
        QN = LEFT(ETIQ, E - 1);
        Q = L + E;
        K = 0;
        WHILE (K = 0 AND ROTO IS NULL) DO
        BEGIN
          C = SUBSTRING(BUF FROM Q FOR 1);
          WHILE (C IN (x'20', x'09', x'0A', x'0D')) DO
          BEGIN
            Q = Q + 1;
            C = SUBSTRING(BUF FROM Q FOR 1);
          END
          IF (C = x'3E') THEN
            K = Q;
          ELSE IF (C = x'2F') THEN
          BEGIN
            IF (SUBSTRING(BUF FROM Q + 1 FOR 1) = x'3E') THEN
            BEGIN
              VACIO = 1;
              K = Q + 1;
            END
            ELSE
              ROTO = 'una etiqueta mal escrita';
          END
          ELSE
          BEGIN
            /* name = "value" */
            E = POSITION(x'3D', BUF, Q);
            IF (E = 0 OR E - Q > 1000) THEN
              ROTO = 'un atributo mal escrito';
            ELSE
            BEGIN
              ANOM = SUBSTRING(BUF FROM Q FOR E - Q);
              WHILE (RIGHT(ANOM, 1) IN (x'20', x'09', x'0A', x'0D')) DO
                ANOM = LEFT(ANOM, OCTET_LENGTH(ANOM) - 1);
              Q = E + 1;
              C = SUBSTRING(BUF FROM Q FOR 1);
              WHILE (C IN (x'20', x'09', x'0A', x'0D')) DO
              BEGIN
                Q = Q + 1;
                C = SUBSTRING(BUF FROM Q FOR 1);
              END
              E = 0;
              IF (C IN (x'22', x'27')) THEN
                E = POSITION(C, BUF, Q + 1);
              IF (E = 0 OR E - Q > 2000 OR OCTET_LENGTH(ANOM) = 0
                  OR POSITION(x'20' IN ANOM) + POSITION(x'09' IN ANOM) + POSITION(x'0A' IN ANOM)
                    + POSITION(x'0D' IN ANOM) + POSITION(x'3C' IN ANOM) + POSITION(x'3E' IN ANOM)
                    + POSITION(x'2F' IN ANOM) + POSITION(x'22' IN ANOM) + POSITION(x'27' IN ANOM)
                    > 0) THEN
                ROTO = 'un atributo mal escrito';
              ELSE
              BEGIN
                AVAL = SUBSTRING(BUF FROM Q + 1 FOR E - Q - 1);
                IF (POSITION(x'3C' IN AVAL) > 0) THEN
                  ROTO = 'un atributo mal escrito';
                ELSE IF (ANOM = 'xmlns' OR ANOM STARTING WITH 'xmlns:') THEN
                BEGIN
                  PF = IIF(ANOM = 'xmlns', x'', SUBSTRING(ANOM FROM 7));
                  IF ((OCTET_LENGTH(PF) > 0 AND OCTET_LENGTH(AVAL) = 0)
                      OR POSITION(x'3A' IN PF) > 0 OR POSITION(x'01' IN AVAL) > 0
                      OR POSITION(x'02' IN AVAL) > 0 OR POSITION(x'03' IN AVAL) > 0
                      OR POSITION(x'7C' IN PF) > 0) THEN
                    ROTO = 'una declaración de espacio de nombres mal escrita';
                  ELSE IF (OCTET_LENGTH(NS) + OCTET_LENGTH(PF) + OCTET_LENGTH(AVAL) > 1980) THEN
                    ROTO = 'demasiadas declaraciones de espacio de nombres';
                  ELSE
                  BEGIN
                    NS = x'01' || (NIVEL + 1) || x'02' || PF || x'03' || AVAL || NS;
                    NSV = NSV + 1;
                  END
                END
                Q = E + 1;
              END
            END
          END
        END
        IF (ROTO IS NOT NULL) THEN
          LEAVE;
      END
      /* The name: a local name, perhaps after a declared prefix. */
      E = POSITION(x'3A' IN QN);
      IF (E > 0) THEN
      BEGIN
        IF (E = 1 OR E = OCTET_LENGTH(QN) OR POSITION(x'02' || LEFT(QN, E - 1) || x'03' IN NS) = 0)
        THEN
        BEGIN
          IF (E > 1 AND E < OCTET_LENGTH(QN)) THEN
            EXCEPTION SII_ERROR MENSAJE || ' no se puede leer en el elemento ' ||
              CAST(QN AS VARCHAR(500) CHARACTER SET UTF8) || ': su prefijo no está declarado. ' ||
              'No se guarda.';
          ROTO = 'un nombre de elemento mal escrito';
          LEAVE;
        END
      END
      ELSE IF (OCTET_LENGTH(QN) = 0) THEN
      BEGIN
        ROTO = 'un nombre de elemento mal escrito';
        LEAVE;
      END
      LOC = SUBSTRING(QN FROM E + 1);
      /* The element being read holds an element: it has no text of its own. */
      PEND_NIVEL = NULL;
      IF (NIVEL = 0 OR POSITION(x'7C' || LOC || x'7C' IN LISTA) > 0) THEN
      BEGIN
        /* The root (reported first) or a checked element: the row with its path and
           namespace; its text when it is empty or its end tag follows its text. */
        IF (NIVEL = 0) THEN
        BEGIN
          ESTADO = 1;
          IF (POSITION(x'3C3F', BUF, K) > 0) THEN
            EXCEPTION SII_ERROR MENSAJE || ' tiene instrucciones de proceso: no se guarda.';
        END
        IF (OCTET_LENGTH(RUTAL) + OCTET_LENGTH(LOC) > 1990) THEN
        BEGIN
          ROTO = 'demasiados niveles';
          LEAVE;
        END
        NIVEL = NIVEL + 1;
        RUTAL = RUTAL || x'2F' || LOC;
        RUTA = CAST(RUTAL AS VARCHAR(1000) CHARACTER SET UTF8);
        NOMBRE = CAST(LOC AS VARCHAR(500) CHARACTER SET UTF8);
        PF = IIF(E = 0, x'', LEFT(QN, MAXVALUE(E - 1, 0)));
        IF (NSV <> ULT_NSV OR PF <> ULT_PF OR OCTET_LENGTH(PF) <> OCTET_LENGTH(ULT_PF)) THEN
        BEGIN
          /* The last prefix looked up, while the declarations stay the same, is not looked up
             again. */
          ULT_NSV = NSV;
          ULT_PF = PF;
          ULT_ESPACIO = ESPACIO_DE(NS, PF);
        END
        ESPACIO = ULT_ESPACIO;
        VALOR = NULL;
        LEGIBLE = 'S';
        EMITIR = 1;
        IF (NIVEL = 1) THEN
        BEGIN
          IF (VACIO = 1) THEN
            ESTADO = 2;
        END
        ELSE IF (VACIO = 1) THEN
          VALOR = '';
        ELSE
        BEGIN
          S = POSITION(x'3C', BUF, K + 1);
          IF (S > 0 AND SUBSTRING(BUF FROM S FOR OCTET_LENGTH(QN) + 3) = x'3C2F' || QN || x'3E'
              AND S - K <= 2001) THEN
          BEGIN
            VALOR = CAST(SUBSTRING(BUF FROM K + 1 FOR S - K - 1) AS VARCHAR(2000) CHARACTER SET
              UTF8);
            IF (POSITION('&' IN VALOR) > 0) THEN
            BEGIN
              VALOR = TEXTO_DE(SUBSTRING(BUF FROM K + 1 FOR S - K - 1));
              LEGIBLE = IIF(VALOR IS NULL, 'N', 'S');
            END
            VACIO = 1;
            K = S + OCTET_LENGTH(QN) + 2;
          END
          ELSE
          BEGIN
            EMITIR = 0;
            PEND_NIVEL = NIVEL;
            PEND_INI = BASE + K + 1;
          END
        END
        IF (VACIO = 1) THEN
        BEGIN
          RUTAL = LEFT(RUTAL, OCTET_LENGTH(RUTAL) - OCTET_LENGTH(LOC) - 1);
          NIVEL = NIVEL - 1;
        END
      END
      ELSE IF (VACIO = 0) THEN
      BEGIN
        /* An element whose content holds no checked name up to its end tag (the first one,
           with no start of the same name before it) is read as an empty one. */
        IF (MARCA < K) THEN
        BEGIN
          /* The next place of a checked name, kept while the reading has not passed it. */
          MARCA = POSITION(x'01', MARCAS, K);
          IF (MARCA = 0) THEN
            MARCA = 2147483647;
        END
        /* Before the first end tag after this start it is inside this element. */
        E = 0;
        IF (NOT MARCA < POSITION(x'3C2F', BUF, K)) THEN
          E = POSITION(x'3C2F' || QN || x'3E', BUF, K);
        IF (E > 0 AND MARCA > E AND POSITION(x'3C' || QN IN SUBSTRING(BUF FROM K FOR E - K)) = 0)
        THEN
        BEGIN
          VACIO = 1;
          K = E + OCTET_LENGTH(QN) + 2;
        END
        ELSE IF (OCTET_LENGTH(RUTAL) + OCTET_LENGTH(LOC) > 1990) THEN
        BEGIN
          ROTO = 'demasiados niveles';
          LEAVE;
        END
        ELSE
        BEGIN
          NIVEL = NIVEL + 1;
          RUTAL = RUTAL || x'2F' || LOC;
        END
      END
      /* An element read whole: its declarations go out of scope. */
      IF (VACIO = 1 AND NS <> x'') THEN
        WHILE (NS STARTING WITH x'01' || (NIVEL + 1) || x'02') DO
        BEGIN
          E = POSITION(x'01', NS, 2);
          NS = IIF(E = 0, x'', SUBSTRING(NS FROM E));
          NSV = NSV + 1;
        END
    END
    IF (EMITIR = 1) THEN
    BEGIN
      EMITIR = 0;
      SUSPEND;
    END
    P = K + 1;
    L = POSITION(x'3C', BUF, P);
  END
  IF (ROTO IS NOT NULL) THEN
    EXCEPTION SII_ERROR MENSAJE || ' no se puede leer: tiene ' || ROTO || '. No se guarda.';
END^

/* Raises unless the XML of the record (its values as the row holds them) is the record's: see
   the head of db/311 for what is checked, and the head of this script for how it is read. The
   signature value and the identifier are the ones to be stored with it.
   Each value checked has its place: its path of local names (LUGARES, numbered), the name the
   messages give it (ETIQUETAS, in that order) and what the record says it holds (E1, E2...;
   NULL: the record does not have it). The last place is the signature value's, compared
   without blanks, none read as empty. The elements that hold the values (IDFactura,
   Encadenamiento...) are found through them. A checked name elsewhere is refused unless the
   format puts it there too (OTROS: the invoices a record corrects, the recipients, the
   developer). */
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
  DECLARE VARIABLE HUELLA VARCHAR(64);
  DECLARE VARIABLE NOMBRES VARCHAR(2000);
  DECLARE VARIABLE LUGARES VARCHAR(4000);
  DECLARE VARIABLE ETIQUETAS VARCHAR(2000);
  DECLARE VARIABLE OTROS VARCHAR(4000);
  DECLARE VARIABLE VISTOS VARCHAR(200) = '|';
  DECLARE VARIABLE RUTA VARCHAR(1000) CHARACTER SET UTF8;
  DECLARE VARIABLE NOMBRE VARCHAR(500) CHARACTER SET UTF8;
  DECLARE VARIABLE ESPACIO VARCHAR(1000) CHARACTER SET UTF8;
  DECLARE VARIABLE VALOR VARCHAR(2000) CHARACTER SET UTF8;
  DECLARE VARIABLE LEGIBLE CHAR(1);
  DECLARE VARIABLE ESPERADO VARCHAR(2000) CHARACTER SET UTF8;
  DECLARE VARIABLE ETIQUETA VARCHAR(200);
  DECLARE VARIABLE I INTEGER;
  DECLARE VARIABLE N INTEGER;
  DECLARE VARIABLE K INTEGER;
  DECLARE VARIABLE ERROR VARCHAR(1000) CHARACTER SET UTF8;
  DECLARE VARIABLE RAIZ_VISTA SMALLINT = 0;
  DECLARE VARIABLE ANU VARCHAR(10) = '';
  DECLARE VARIABLE N_VISTOS INTEGER = 0;
  DECLARE VARIABLE N_LLEVA INTEGER;
  DECLARE VARIABLE E1 VARCHAR(2000) CHARACTER SET UTF8;
  DECLARE VARIABLE E2 VARCHAR(2000) CHARACTER SET UTF8;
  DECLARE VARIABLE E3 VARCHAR(2000) CHARACTER SET UTF8;
  DECLARE VARIABLE E4 VARCHAR(2000) CHARACTER SET UTF8;
  DECLARE VARIABLE E5 VARCHAR(2000) CHARACTER SET UTF8;
  DECLARE VARIABLE E6 VARCHAR(2000) CHARACTER SET UTF8;
  DECLARE VARIABLE E7 VARCHAR(2000) CHARACTER SET UTF8;
  DECLARE VARIABLE E8 VARCHAR(2000) CHARACTER SET UTF8;
  DECLARE VARIABLE E9 VARCHAR(2000) CHARACTER SET UTF8;
  DECLARE VARIABLE E10 VARCHAR(2000) CHARACTER SET UTF8;
  DECLARE VARIABLE E11 VARCHAR(2000) CHARACTER SET UTF8;
  DECLARE VARIABLE E12 VARCHAR(2000) CHARACTER SET UTF8;
  DECLARE VARIABLE E13 VARCHAR(2000) CHARACTER SET UTF8;
  DECLARE VARIABLE E14 VARCHAR(2000) CHARACTER SET UTF8;
  /* Entry I of LISTA ('|a|b|c|'). */
  DECLARE FUNCTION ENTRADA (LISTA VARCHAR(4000), I INTEGER) RETURNS VARCHAR(4000)
  AS
    DECLARE VARIABLE P INTEGER = 1;
  BEGIN
    WHILE (I > 1) DO
    BEGIN
      P = POSITION('|', LISTA, P + 1);
      I = I - 1;
    END
    RETURN SUBSTRING(LISTA FROM P + 1 FOR POSITION('|', LISTA, P + 1) - P - 1);
  END
  /* A text with no blanks (a signature value as the XML may wrap it). */
  DECLARE FUNCTION SIN_BLANCOS (X VARCHAR(2000) CHARACTER SET UTF8)
    RETURNS VARCHAR(2000) CHARACTER SET UTF8
  AS
  BEGIN
    RETURN COALESCE(REPLACE(REPLACE(REPLACE(REPLACE(X, ASCII_CHAR(13), ''), ASCII_CHAR(10), ''),
      ASCII_CHAR(9), ''), ' ', ''), '');
  END
BEGIN
  NRO = TRIM(NRO_FACTURA);
  MENSAJE = 'El XML del registro encadenado ' || TBAI_NRO || ' de la factura ' ||
    COALESCE(NRO, '');
  VERIFACTU = IIF(COD_ENTORNO STARTING WITH 'VERIFACTU', 'S', 'N');
  RAIZ = TRIM(IIF(VERIFACTU = 'S', IIF(TIPO = 'N', 'RegistroAnulacion', 'RegistroAlta'),
    IIF(TIPO = 'N', 'AnulaTicketBai', 'TicketBai')));
  IF (XML IS NULL OR OCTET_LENGTH(XML) = 0) THEN
    EXCEPTION SII_ERROR MENSAJE || ' está vacío: no se guarda.';

  IF (TIPO = 'N') THEN
    ANU = 'Anulada';
  IF (VERIFACTU = 'S') THEN
  BEGIN
    HUELLA = UT_SHA256(SII_TBAI_HUELLA_CADENA(:TIPO, :NIF_EMISOR, :NRO_FACTURA,
      :FECHA_EXPEDICION, :TIPO_FACTURA, :CUOTA_TOTAL_TXT, :IMPORTE_TOTAL_TXT, :ANT_HUELLA,
      :FECHA_HORA_HUSO));
    NOMBRES = '|RegistroAlta|RegistroAnulacion|IDEmisorFactura|IDEmisorFacturaAnulada|' ||
      'NumSerieFactura|NumSerieFacturaAnulada|FechaExpedicionFactura|' ||
      'FechaExpedicionFacturaAnulada|TipoFactura|CuotaTotal|ImporteTotal|PrimerRegistro|' ||
      'Huella|FechaHoraHusoGenRegistro|SignatureValue|';
    LUGARES = REPLACE('|/R/IDFactura/IDEmisorFactura' || ANU ||
      '=01|/R/IDFactura/NumSerieFactura' || ANU ||
      '=02|/R/IDFactura/FechaExpedicionFactura' || ANU ||
      '=03|/R/TipoFactura=04|/R/CuotaTotal=05|/R/ImporteTotal=06' ||
      '|/R/Encadenamiento/PrimerRegistro=07' ||
      '|/R/Encadenamiento/RegistroAnterior/IDEmisorFactura=08' ||
      '|/R/Encadenamiento/RegistroAnterior/NumSerieFactura=09' ||
      '|/R/Encadenamiento/RegistroAnterior/FechaExpedicionFactura=10' ||
      '|/R/Encadenamiento/RegistroAnterior/Huella=11|/R/FechaHoraHusoGenRegistro=12' ||
      '|/R/Huella=13|/R/Signature/SignatureValue=14|', '/R/', '/' || RAIZ || '/');
    ETIQUETAS = '|IDFactura/IDEmisorFactura' || ANU ||
      '|IDFactura/NumSerieFactura' || ANU ||
      '|IDFactura/FechaExpedicionFactura' || ANU ||
      '|TipoFactura|CuotaTotal|ImporteTotal|Encadenamiento/PrimerRegistro' ||
      '|Encadenamiento/RegistroAnterior/IDEmisorFactura' ||
      '|Encadenamiento/RegistroAnterior/NumSerieFactura' ||
      '|Encadenamiento/RegistroAnterior/FechaExpedicionFactura' ||
      '|Encadenamiento/RegistroAnterior/Huella|FechaHoraHusoGenRegistro|Huella|SignatureValue|';
    N = 14;
    E1 = NIF_EMISOR;
    E2 = NRO;
    E3 = FECHA_TXT;
    IF (TIPO <> 'N') THEN
    BEGIN
      E4 = TIPO_FACTURA;
      E5 = CUOTA_TOTAL_TXT;
      E6 = IMPORTE_TOTAL_TXT;
    END
    IF (ANT_NRO IS NULL) THEN
      E7 = 'S';
    ELSE
    BEGIN
      E8 = ANT_NIF;
      E9 = TRIM(ANT_NRO_FACTURA);
      E10 = ANT_FECHA_TXT;
      E11 = ANT_HUELLA;
    END
    E12 = FECHA_HORA_HUSO;
    E13 = HUELLA;
    E14 = FIRMA_VALOR;
    OTROS = IIF(TIPO = 'N', '|', REPLACE('|/R/FacturasRectificadas/IDFacturaRectificada/' ||
      'IDEmisorFactura|/R/FacturasRectificadas/IDFacturaRectificada/NumSerieFactura' ||
      '|/R/FacturasRectificadas/IDFacturaRectificada/FechaExpedicionFactura' ||
      '|/R/FacturasSustituidas/IDFacturaSustituida/IDEmisorFactura' ||
      '|/R/FacturasSustituidas/IDFacturaSustituida/NumSerieFactura' ||
      '|/R/FacturasSustituidas/IDFacturaSustituida/FechaExpedicionFactura|', '/R/',
      '/' || RAIZ || '/'));
  END
  ELSE
  BEGIN
    NOMBRES = '|TicketBai|AnulaTicketBai|NIF|SerieFactura|SerieFacturaAnterior|NumFactura|' ||
      'NumFacturaAnterior|FechaExpedicionFactura|FechaExpedicionFacturaAnterior|' ||
      'ImporteTotalFactura|SignatureValue|SignatureValueFirmaFacturaAnterior|';
    LUGARES = REPLACE(IIF(TIPO = 'N', '|/R/IDFactura/Emisor/NIF=01' ||
        '|/R/IDFactura/CabeceraFactura/SerieFactura=02' ||
        '|/R/IDFactura/CabeceraFactura/NumFactura=03' ||
        '|/R/IDFactura/CabeceraFactura/FechaExpedicionFactura=04',
        '|/R/Sujetos/Emisor/NIF=01|/R/Factura/CabeceraFactura/SerieFactura=02' ||
        '|/R/Factura/CabeceraFactura/NumFactura=03' ||
        '|/R/Factura/CabeceraFactura/FechaExpedicionFactura=04') ||
      '|/R/Factura/DatosFactura/ImporteTotalFactura=05' ||
      '|/R/HuellaTBAI/EncadenamientoFacturaAnterior/SerieFacturaAnterior=06' ||
      '|/R/HuellaTBAI/EncadenamientoFacturaAnterior/NumFacturaAnterior=07' ||
      '|/R/HuellaTBAI/EncadenamientoFacturaAnterior/FechaExpedicionFacturaAnterior=08' ||
      '|/R/HuellaTBAI/EncadenamientoFacturaAnterior/SignatureValueFirmaFacturaAnterior=09' ||
      '|/R/Signature/SignatureValue=10|', '/R/', '/' || RAIZ || '/');
    ETIQUETAS = '|Emisor/NIF|CabeceraFactura/SerieFactura|CabeceraFactura/NumFactura' ||
      '|CabeceraFactura/FechaExpedicionFactura|ImporteTotalFactura' ||
      '|EncadenamientoFacturaAnterior/SerieFacturaAnterior' ||
      '|EncadenamientoFacturaAnterior/NumFacturaAnterior' ||
      '|EncadenamientoFacturaAnterior/FechaExpedicionFacturaAnterior' ||
      '|EncadenamientoFacturaAnterior/SignatureValueFirmaFacturaAnterior|SignatureValue|';
    N = 10;
    E1 = NIF_EMISOR;
    E2 = NULLIF(TRIM(SERIE_FACTURA), '');
    E3 = NRO;
    E4 = FECHA_TXT;
    IF (TIPO <> 'N') THEN
    BEGIN
      E5 = IMPORTE_TOTAL_TXT;
      IF (ANT_NRO IS NOT NULL) THEN
      BEGIN
        E6 = NULLIF(TRIM(ANT_SERIE_FACTURA), '');
        E7 = TRIM(ANT_NRO_FACTURA);
        E8 = ANT_FECHA_TXT;
        E9 = ANT_FIRMA;
      END
    END
    E10 = FIRMA_VALOR;
    OTROS = REPLACE(IIF(TIPO = 'N', '|', '|/R/Sujetos/Destinatarios/IDDestinatario/NIF' ||
        '|/R/Factura/CabeceraFactura/FacturasRectificadasSustituidas/' ||
        'IDFacturaRectificadaSustituida/SerieFactura' ||
        '|/R/Factura/CabeceraFactura/FacturasRectificadasSustituidas/' ||
        'IDFacturaRectificadaSustituida/NumFactura' ||
        '|/R/Factura/CabeceraFactura/FacturasRectificadasSustituidas/' ||
        'IDFacturaRectificadaSustituida/FechaExpedicionFactura|') ||
      '/R/HuellaTBAI/Software/EntidadDesarrolladora/NIF|', '/R/', '/' || RAIZ || '/');
  END

  /* One reading: the root first, then each element with a checked name as it ends. The first
     fault found is raised once the whole XML is read, so that an XML that cannot be read says
     so rather than what it seemed to hold before. */
  ERROR = NULL;
  FOR SELECT RUTA, NOMBRE, ESPACIO, VALOR, LEGIBLE FROM SII_XML_LEER(:XML, :MENSAJE, :NOMBRES)
  INTO :RUTA, :NOMBRE, :ESPACIO, :VALOR, :LEGIBLE
  DO
  BEGIN
    IF (ERROR IS NULL) THEN
    BEGIN
      IF (RAIZ_VISTA = 0) THEN
      BEGIN
        /* The root: the record's kind, in a namespace. */
        RAIZ_VISTA = 1;
        IF (NOMBRE IS DISTINCT FROM RAIZ OR CHAR_LENGTH(NOMBRE) <> CHAR_LENGTH(RAIZ)) THEN
          ERROR = MENSAJE || ' no es ' || TRIM(IIF(TIPO = 'N', 'una anulación', 'un alta')) ||
            ' (' || RAIZ || '): es ' || COALESCE(LEFT(NOMBRE, 60), '') || '. No se guarda.';
        ELSE IF (ESPACIO = '') THEN
          ERROR = MENSAJE || ' tiene el elemento ' || RAIZ || ' sin espacio de nombres: ' ||
            'no se guarda.';
      END
      ELSE
      BEGIN
        K = POSITION('|' || RUTA || '=' IN LUGARES);
        IF (K = 0) THEN
        BEGIN
          IF (POSITION('|' || RUTA || '|' IN OTROS) = 0) THEN
            ERROR = MENSAJE || ' tiene el elemento ' || NOMBRE || ' en ' || LEFT(RUTA, 300) ||
              ', donde el formato no lo lleva: no se guarda.';
          ELSE IF (VERIFACTU = 'S' AND ESPACIO = '') THEN
            ERROR = MENSAJE || ' tiene el elemento ' || NOMBRE || ' en ' || LEFT(RUTA, 300) ||
              ' sin espacio de nombres: no se guarda.';
          ELSE IF (VERIFACTU = 'N' AND ESPACIO <> '') THEN
            ERROR = MENSAJE || ' tiene el elemento ' || NOMBRE || ' en ' || LEFT(RUTA, 300) ||
              ' en un espacio de nombres que el formato no le da: no se guarda.';
        END
        ELSE
        BEGIN
          I = CAST(SUBSTRING(LUGARES FROM K + CHAR_LENGTH(RUTA) + 2 FOR 2) AS INTEGER);
          ESPERADO = DECODE(I, 1, E1, 2, E2, 3, E3, 4, E4, 5, E5, 6, E6, 7, E7, 8, E8, 9, E9,
            10, E10, 11, E11, 12, E12, 13, E13, 14, E14);
          /* The record's value once, where the format puts it, or the fault. The last place
             is the signature value's. */
          IF (POSITION('|' || I || '|' IN VISTOS) > 0 OR LEGIBLE = 'N'
              OR IIF(ESPACIO = '', 1, 0) <> IIF(VERIFACTU = 'N' AND I < N, 1, 0)
              OR (I < N AND (ESPERADO IS NULL OR VALOR IS DISTINCT FROM ESPERADO
                OR CHAR_LENGTH(VALOR) <> CHAR_LENGTH(ESPERADO)))
              OR (I = N AND SIN_BLANCOS(VALOR) <> SIN_BLANCOS(ESPERADO))) THEN
          BEGIN
            ETIQUETA = ENTRADA(ETIQUETAS, I);
            IF (POSITION('|' || I || '|' IN VISTOS) > 0) THEN
              ERROR = MENSAJE || ' tiene más de un elemento ' || ETIQUETA || ': no se guarda.';
            ELSE IF (ESPACIO = '' AND (VERIFACTU = 'S' OR I = N)) THEN
              ERROR = MENSAJE || ' tiene el elemento ' || ETIQUETA || ' sin espacio de ' ||
                'nombres: no se guarda.';
            ELSE IF (ESPACIO <> '' AND VERIFACTU = 'N' AND I < N) THEN
              ERROR = MENSAJE || ' tiene el elemento ' || ETIQUETA || ' en un espacio de ' ||
                'nombres que el formato no le da: no se guarda.';
            ELSE IF (LEGIBLE = 'N') THEN
              ERROR = MENSAJE || ' no se puede leer en el elemento ' || ETIQUETA ||
                ': no se guarda.';
            ELSE IF (I = N) THEN
              ERROR = MENSAJE || ': el valor de firma que se guarda no es el SignatureValue ' ||
                'del XML. No se guarda.';
            ELSE IF (ESPERADO IS NULL) THEN
              ERROR = MENSAJE || ' tiene el elemento ' || ETIQUETA || ', que el registro no ' ||
                'lleva: no se guarda.';
            ELSE
              ERROR = MENSAJE || ' no es el del registro: ' || ETIQUETA || ' es "' ||
                COALESCE(LEFT(VALOR, 100), '(elementos)') || '" y en el registro es "' ||
                ESPERADO || '". No se guarda.';
          END
          VISTOS = VISTOS || I || '|';
          IF (I < N) THEN
            N_VISTOS = N_VISTOS + 1;
        END
      END
    END
  END
  IF (ERROR IS NOT NULL) THEN
    EXCEPTION SII_ERROR ERROR;

  /* What the record holds and the XML does not: each place read once is one the record has
     (its value was compared), so only when fewer were read than it has is each one looked
     for; a signature value not read is an empty one. */
  N_LLEVA = IIF(E1 IS NULL, 0, 1) + IIF(E2 IS NULL, 0, 1) + IIF(E3 IS NULL, 0, 1) +
    IIF(E4 IS NULL, 0, 1) + IIF(E5 IS NULL, 0, 1) + IIF(E6 IS NULL, 0, 1) + IIF(E7 IS NULL, 0, 1) +
    IIF(E8 IS NULL, 0, 1) + IIF(E9 IS NULL, 0, 1) + IIF(E10 IS NULL OR N = 10, 0, 1) +
    IIF(E11 IS NULL, 0, 1) + IIF(E12 IS NULL, 0, 1) + IIF(E13 IS NULL, 0, 1);
  IF (POSITION('|' || N || '|' IN VISTOS) = 0 AND SIN_BLANCOS(IIF(N = 10, E10, E14)) <> '') THEN
    EXCEPTION SII_ERROR MENSAJE || ': el valor de firma que se guarda no es el SignatureValue ' ||
      'del XML. No se guarda.';
  I = 1;
  WHILE (N_VISTOS < N_LLEVA AND I < N) DO
  BEGIN
    IF (POSITION('|' || I || '|' IN VISTOS) = 0 AND DECODE(I, 1, E1, 2, E2, 3, E3, 4, E4, 5, E5,
        6, E6, 7, E7, 8, E8, 9, E9, 10, E10, 11, E11, 12, E12, 13, E13) IS NOT NULL) THEN
      EXCEPTION SII_ERROR MENSAJE || ' no tiene el elemento ' || ENTRADA(ETIQUETAS, I) ||
        ': no se guarda.';
    I = I + 1;
  END

  /* The record's identifier is its Huella. */
  IF (VERIFACTU = 'S' AND (TBAI_ID IS DISTINCT FROM HUELLA
      OR CHAR_LENGTH(TBAI_ID) <> CHAR_LENGTH(HUELLA))) THEN
    EXCEPTION SII_ERROR MENSAJE || ': el identificador "' || COALESCE(TBAI_ID, '') ||
      '" no es la huella del registro "' || HUELLA || '". No se guarda.';
END^

SET TERM ; ^

COMMIT;

/* The reading of db/311 and db/312 has no caller any more. */
DROP PROCEDURE SII_XML_VALOR_IGUAL;
DROP PROCEDURE SII_XML_GRUPO;
DROP PROCEDURE SII_XML_ELEMENTO_OCTETOS;
DROP PROCEDURE SII_XML_ELEMENTO;

COMMIT;

GRANT EXECUTE ON PROCEDURE SII_XML_LEER TO PROCEDURE SII_TBAI_COMPROBAR_XML;
GRANT EXECUTE ON FUNCTION UT_SHA256 TO PROCEDURE SII_TBAI_COMPROBAR_XML;
GRANT EXECUTE ON FUNCTION SII_TBAI_HUELLA_CADENA TO PROCEDURE SII_TBAI_COMPROBAR_XML;

COMMIT;
