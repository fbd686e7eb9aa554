/* Documents and report definitions.

   - DOC_PERFIL: documents the program opens for the user (user guide, responsible declaration),
     by NRO_DOC: either a link (ENLACE, opened as it is) or the document's bytes (DOCUMENTO, a
     PDF), read through GET_DOC_PERFIL.
   - TPV_INFORME: report definitions. A definition belongs to a menu command (ID_COMANDO) or to
     a form (COD_FORM), names the statement or procedure it prints (SQL, NOMBRE_PROC) and keeps
     the template (PLANTILLA). The query form reads and edits the report engine's definitions
     (TIPO 'INFORME_FR') through the view VW_TPV_INFORME_FR and creates missing ones with
     TPV_CREAR_INFORME. */

CREATE TABLE DOC_PERFIL (
  NRO_DOC     VARCHAR(20) NOT NULL,
  DESCRIPCION VARCHAR(100),
  ENLACE      VARCHAR(1000),
  DOCUMENTO   BLOB SUB_TYPE BINARY,
  CONSTRAINT PK_DOC_PERFIL PRIMARY KEY (NRO_DOC)
);

CREATE SEQUENCE GEN_TPV_INFORME;

CREATE TABLE TPV_INFORME (
  CODIGO       VARCHAR(20) NOT NULL,
  TIPO         VARCHAR(20) DEFAULT 'INFORME_FR' NOT NULL,
  DESCRIPCION  VARCHAR(100),
  ES_FIJO      CHAR(1) DEFAULT 'N' NOT NULL,
  ID_COMANDO   INTEGER,
  COD_FORM     VARCHAR(60),
  NOMBRE_CLASE VARCHAR(60),
  NOMBRE_PROC  VARCHAR(63),
  "SQL"        BLOB SUB_TYPE TEXT,
  PLANTILLA    BLOB SUB_TYPE TEXT,
  FECHA_CREA   TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  CONSTRAINT PK_TPV_INFORME PRIMARY KEY (CODIGO),
  CONSTRAINT CK_TPV_INFORME_FIJO CHECK (ES_FIJO IN ('S', 'N'))
);

CREATE INDEX IX_TPV_INFORME_COMANDO ON TPV_INFORME (ID_COMANDO);
CREATE INDEX IX_TPV_INFORME_FORM ON TPV_INFORME (COD_FORM);

/* Updatable: a row inserted here gets TIPO 'INFORME_FR' from the table's default. */
CREATE VIEW VW_TPV_INFORME_FR (CODIGO, DESCRIPCION, ES_FIJO, ID_COMANDO, COD_FORM, NOMBRE_CLASE,
                               NOMBRE_PROC, "SQL", PLANTILLA, FECHA_CREA)
AS
SELECT CODIGO, DESCRIPCION, ES_FIJO, ID_COMANDO, COD_FORM, NOMBRE_CLASE, NOMBRE_PROC, "SQL",
       PLANTILLA, FECHA_CREA
FROM TPV_INFORME
WHERE TIPO = 'INFORME_FR';

COMMIT;

SET TERM ^ ;

/* The stored document of NRO_DOC: one row (S_DOCUMENTO, may be NULL when the entry only has a
   link) when the entry exists, no row otherwise. */
CREATE OR ALTER PROCEDURE GET_DOC_PERFIL (
  P_NRO_DOC VARCHAR(20))
RETURNS (
  S_DOCUMENTO BLOB SUB_TYPE BINARY)
AS
BEGIN
  FOR SELECT DOCUMENTO FROM DOC_PERFIL WHERE NRO_DOC = :P_NRO_DOC INTO :S_DOCUMENTO DO
    SUSPEND;
END^

/* Creates a report definition and returns its code (S_CODIGO). Inputs in order: the code (NULL:
   a new code "INF" + a number is made), the description, the menu command, the kind
   ('INFORME_FR' when NULL), the form, the form's class and the table or procedure it prints.
   A definition that already exists under the given code is left as it is (its template and
   statement are kept) and its code is returned. Commits nothing itself. */
CREATE OR ALTER PROCEDURE TPV_CREAR_INFORME (
  COD_INFORME  VARCHAR(20),
  DESCRIPCION  VARCHAR(100),
  ID_COMANDO   INTEGER,
  TIPO         VARCHAR(20),
  COD_FORM     VARCHAR(60),
  NOMBRE_CLASE VARCHAR(60),
  NOMBRE_TABLA VARCHAR(63))
RETURNS (
  S_CODIGO VARCHAR(20))
AS
BEGIN
  S_CODIGO = NULLIF(TRIM(COD_INFORME), '');
  IF (S_CODIGO IS NOT NULL) THEN
  BEGIN
    IF (EXISTS(SELECT 1 FROM TPV_INFORME WHERE CODIGO = :S_CODIGO)) THEN
      EXIT;
  END
  ELSE
  BEGIN
    S_CODIGO = 'INF' || LPAD(NEXT VALUE FOR GEN_TPV_INFORME, 6, '0');
    WHILE (EXISTS(SELECT 1 FROM TPV_INFORME WHERE CODIGO = :S_CODIGO)) DO
      S_CODIGO = 'INF' || LPAD(NEXT VALUE FOR GEN_TPV_INFORME, 6, '0');
  END

  INSERT INTO TPV_INFORME (CODIGO, TIPO, DESCRIPCION, ES_FIJO, ID_COMANDO, COD_FORM,
                           NOMBRE_CLASE, NOMBRE_PROC)
  VALUES (:S_CODIGO, COALESCE(NULLIF(:TIPO, ''), 'INFORME_FR'), :DESCRIPCION, 'N',
          NULLIF(:ID_COMANDO, -1), NULLIF(:COD_FORM, ''), NULLIF(:NOMBRE_CLASE, ''),
          NULLIF(:NOMBRE_TABLA, ''));
END^

SET TERM ; ^

COMMIT;
