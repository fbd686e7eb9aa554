/* Data dictionary: what the program shows and allows for each table or procedure column (labels,
   widths, positions, visibility, read-only rules, lookups, defaults, filters), per-user field
   protections, the read-only columns of synchronisation, temporary tables and their sources, the
   personal layout of forms, the dynamic table with its header lines, and the domains whose name
   prefixes mark a column's kind.

   Every LeeDicInt reads these objects (the dictionary loader); the program never writes them
   except the per-user layout rows. Table and column names are stored as the catalogue stores
   them (upper case unless created in double quotes); a flag is 'S' for yes, anything else
   (or NULL) for no. */

/* Domains. The loader reads the first three letters of a column's domain:
   CIF tax identifiers (a code, corrected as a tax number), CLA keys, COD codes and DOC document
   numbers (codes: compared without folding case or accents), NOS and SIN yes/no flags (NOS
   defaults to 'N', SIN to 'S'), NUM columns filled from a document numbering, GEN columns filled
   from a generator. */
CREATE DOMAIN CIF_NIF VARCHAR(20);
CREATE DOMAIN CLA_CLAVE VARCHAR(20);
CREATE DOMAIN COD_CODIGO VARCHAR(20);
CREATE DOMAIN DOC_DOCUMENTO VARCHAR(30);
CREATE DOMAIN NOS_SINO CHAR(1) DEFAULT 'N' CHECK (VALUE IN ('S', 'N'));
CREATE DOMAIN SIN_SINO CHAR(1) DEFAULT 'S' CHECK (VALUE IN ('S', 'N'));
CREATE DOMAIN NUM_NUMERADOR INTEGER;
CREATE DOMAIN GEN_GENERADOR BIGINT;

/* One row per table or procedure described by the dictionary. Its presence in the catalogue is
   how the loader knows that a database has a dictionary at all.
   - DESCRIPCION: the table's title;
   - GRAN_TABLA: 'S' for a table too large to be read whole (forms ask for a filter first);
   - PROTEGER_NO_NULO: 'S' makes the columns that are NOT NULL mandatory in forms;
   - TREE_VIEW: the tree definition of the table's browser ("FIELD\rest" or "[FIELD]rest");
   - CAMPO_FILTRAR: the column the browser filters on by default;
   - SEPARAR_PROC: the procedure that splits a row of the table;
   - SELECT_SQL: the statement forms use instead of the plain table;
   - MENU_ADICIONAL: additional menu entries of the table's forms, one per line. */
CREATE TABLE Z_DIC_TABLAS (
  NOMBRE           VARCHAR(63) NOT NULL,
  DESCRIPCION      VARCHAR(100),
  GRAN_TABLA       CHAR(1),
  PROTEGER_NO_NULO CHAR(1),
  TREE_VIEW        VARCHAR(255),
  CAMPO_FILTRAR    VARCHAR(63),
  SEPARAR_PROC     VARCHAR(63),
  SELECT_SQL       BLOB SUB_TYPE TEXT,
  MENU_ADICIONAL   BLOB SUB_TYPE TEXT,
  CONSTRAINT PK_Z_DIC_TABLAS PRIMARY KEY (NOMBRE)
);

/* One row per described column of a table or parameter of a procedure (NOMBRE_TABLA is the
   table or procedure). A column without row is shown with its name and the defaults.
   - ETIQUETA, DESCRIPCION, AYUDA: label, longer description and help text;
   - ANCHURA: width in characters; POSICION: place in the forms of the table itself;
   - SOLO_LECTURA: 'S' read-only;
   - VISIBLE: 'S' HIDES the column (the flag has always been read that way: a column is shown
     unless it is marked);
   - VALOR_DEFECTO: default value of new rows;
   - OJEAR_TABLA: the lookup table, optionally followed by "/" and the delimiter of a
     multiple selection; a ":" after the table gives the leading key values fixed by the context;
   - OJEAR_SQL_SELECT: the lookup statement (instead of a table);
   - OJEAR_DESC: the description column shown beside the code, optionally ":" and its width;
   - REFRESCAR: 'S' re-reads the row after the column changes;
   - FILTRO_POR_DEFECTO: the filter typed under the column when a browser opens;
   - FILTRO_DEL_SISTEMA: a fixed filter every dataset of the column applies (filter syntax);
   - CAMPO_ETIQUETA: the column whose value labels this one;
   - ES_CONTRASENA: 'S' for a password (shown masked);
   - MIN_NRO_DIGITOS: minimum number of decimals shown;
   - COD_AGRUP_CONSOLIDACION: group of the column when companies are consolidated. */
CREATE TABLE Z_DIC_CAMPOS (
  NOMBRE_TABLA            VARCHAR(63) NOT NULL,
  NOMBRE_CAMPO            VARCHAR(63) NOT NULL,
  ETIQUETA                VARCHAR(100),
  DESCRIPCION             VARCHAR(255),
  ANCHURA                 INTEGER,
  POSICION                INTEGER,
  SOLO_LECTURA            CHAR(1),
  VISIBLE                 CHAR(1),
  VALOR_DEFECTO           VARCHAR(255),
  OJEAR_TABLA             VARCHAR(255),
  OJEAR_SQL_SELECT        VARCHAR(4000),
  OJEAR_DESC              VARCHAR(100),
  REFRESCAR               CHAR(1),
  FILTRO_POR_DEFECTO      VARCHAR(255),
  FILTRO_DEL_SISTEMA      VARCHAR(255),
  CAMPO_ETIQUETA          VARCHAR(63),
  AYUDA                   VARCHAR(1000),
  ES_CONTRASENA           CHAR(1),
  MIN_NRO_DIGITOS         INTEGER,
  COD_AGRUP_CONSOLIDACION VARCHAR(20),
  CONSTRAINT PK_Z_DIC_CAMPOS PRIMARY KEY (NOMBRE_TABLA, NOMBRE_CAMPO)
);

/* A form's own filters for a column, over those of Z_DIC_CAMPOS (COD_FORM is the form's class
   name in upper case, without a trailing "_" and number). NULL keeps the general value. */
CREATE TABLE Z_DIC_CAMPOS_FORM (
  COD_FORM           VARCHAR(60) NOT NULL,
  NOMBRE_TABLA       VARCHAR(63) NOT NULL,
  NOMBRE_CAMPO       VARCHAR(63) NOT NULL,
  FILTRO_POR_DEFECTO VARCHAR(255),
  FILTRO_DEL_SISTEMA VARCHAR(255),
  CONSTRAINT PK_Z_DIC_CAMPOS_FORM PRIMARY KEY (COD_FORM, NOMBRE_TABLA, NOMBRE_CAMPO)
);

/* Protection of a column per database user; the row of user 'PUBLIC' applies to every user
   without a row of their own. LECTURA 'N' hides the value, ESCRITURA 'N' forbids changing it;
   CONDICION, when set, limits the protection to the rows for which it holds. */
CREATE TABLE Z_CAMPOS_PROTEGIDOS (
  NOMBRE_TABLA VARCHAR(63) NOT NULL,
  NOMBRE_CAMPO VARCHAR(63) NOT NULL,
  USUARIO      VARCHAR(63) NOT NULL,
  LECTURA      CHAR(1) DEFAULT 'S' NOT NULL,
  ESCRITURA    CHAR(1) DEFAULT 'S' NOT NULL,
  CONDICION    VARCHAR(1000),
  CONSTRAINT PK_Z_CAMPOS_PROTEGIDOS PRIMARY KEY (NOMBRE_TABLA, NOMBRE_CAMPO, USUARIO)
);

/* Columns that a synchronisation brings from another database and therefore keeps read-only
   here. NOMBRE_CAMPO '*' stands for every column of the table. */
CREATE TABLE Z_SINC_CAMPOS (
  NOMBRE_TABLA VARCHAR(63) NOT NULL,
  NOMBRE_CAMPO VARCHAR(63) NOT NULL,
  CONSTRAINT PK_Z_SINC_CAMPOS PRIMARY KEY (NOMBRE_TABLA, NOMBRE_CAMPO)
);

/* Work tables (names beginning with W_ or Y_) that hold rows of another table or procedure:
   the dictionary of the source describes them. */
CREATE TABLE Z_TABLAS_TEMPORALES (
  NOMBRE_TABLA_TEMPORAL VARCHAR(63) NOT NULL,
  NOMBRE_TABLA_O_PROC   VARCHAR(63) NOT NULL,
  CONSTRAINT PK_Z_TABLAS_TEMPORALES PRIMARY KEY (NOMBRE_TABLA_TEMPORAL)
);

/* Layout of a dataset's fields in a form: application, form (class name in upper case without a
   trailing "_" and number), dataset (component name in upper case) and field. VISIBLE 'S' shows
   the field, anything else hides it; POS_X, POS_Y place its control, ANCHURA is its width in
   pixels, POSICION its column in grids and ORDER_BY its place in the sort order (0 none). A
   form whose dataset has rows here is laid out from them instead of from the dictionary. */
CREATE TABLE Z_FORM_CAMPO (
  COD_APLICACION VARCHAR(20) NOT NULL,
  COD_FORM       VARCHAR(60) NOT NULL,
  COD_TABLA      VARCHAR(60) NOT NULL,
  NOMBRE_CAMPO   VARCHAR(63) NOT NULL,
  VISIBLE        CHAR(1),
  POS_X          INTEGER,
  POS_Y          INTEGER,
  ANCHURA        INTEGER,
  POSICION       INTEGER,
  ORDER_BY       SMALLINT,
  CONSTRAINT PK_Z_FORM_CAMPO PRIMARY KEY (COD_APLICACION, COD_FORM, COD_TABLA, NOMBRE_CAMPO)
);

/* A user's own changes to a form layout (COD_USUARIO is the database user): a value set here
   replaces the one of Z_FORM_CAMPO, NULL keeps it. */
CREATE TABLE Z_FORM_CAMPO_USUARIO (
  COD_APLICACION VARCHAR(20) NOT NULL,
  COD_FORM       VARCHAR(60) NOT NULL,
  COD_TABLA      VARCHAR(60) NOT NULL,
  NOMBRE_CAMPO   VARCHAR(63) NOT NULL,
  COD_USUARIO    VARCHAR(63) NOT NULL,
  VISIBLE        CHAR(1),
  POS_X          INTEGER,
  POS_Y          INTEGER,
  ANCHURA        INTEGER,
  POSICION       INTEGER,
  ORDER_BY       SMALLINT,
  CONSTRAINT PK_Z_FORM_CAMPO_USUARIO
    PRIMARY KEY (COD_APLICACION, COD_FORM, COD_TABLA, NOMBRE_CAMPO, COD_USUARIO),
  CONSTRAINT FK_Z_FORM_CAMPO_USUARIO FOREIGN KEY (COD_APLICACION, COD_FORM, COD_TABLA,
    NOMBRE_CAMPO) REFERENCES Z_FORM_CAMPO (COD_APLICACION, COD_FORM, COD_TABLA, NOMBRE_CAMPO)
    ON DELETE CASCADE ON UPDATE CASCADE
);

/* The dynamic table: a grid whose column titles are data. Each connection fills its own rows.
   Header line 0 of TABLA_DINAMICA_CAB titles the columns TITULO_1 and TITULO_2; header line n
   (n >= 1) titles the value column Vn (TITULO_1, and TITULO_2 as a second line). A value column
   without header line is not shown. */
CREATE GLOBAL TEMPORARY TABLE TABLA_DINAMICA_CAB (
  NRO_LINEA INTEGER NOT NULL,
  TITULO_1  VARCHAR(100),
  TITULO_2  VARCHAR(100),
  CONSTRAINT PK_TABLA_DINAMICA_CAB PRIMARY KEY (NRO_LINEA)
) ON COMMIT PRESERVE ROWS;

CREATE GLOBAL TEMPORARY TABLE TABLA_DINAMICA (
  NRO_LINEA INTEGER NOT NULL,
  TITULO_1  VARCHAR(100),
  TITULO_2  VARCHAR(100),
  V1        VARCHAR(100),
  V2        VARCHAR(100),
  V3        VARCHAR(100),
  V4        VARCHAR(100),
  V5        VARCHAR(100),
  V6        VARCHAR(100),
  V7        VARCHAR(100),
  V8        VARCHAR(100),
  V9        VARCHAR(100),
  V10       VARCHAR(100),
  V11       VARCHAR(100),
  V12       VARCHAR(100),
  CONSTRAINT PK_TABLA_DINAMICA PRIMARY KEY (NRO_LINEA)
) ON COMMIT PRESERVE ROWS;

SET TERM ^ ;

/* Z_GET_DIC_CAMPOS_EXT: the extended dictionary of a table (NOMBRE_CAMPO NULL) or of one of its
   columns, as a given form sees it. COD_APLICACION is reserved for per-application entries;
   the program passes NULL. COD_FORM may be empty or NULL (no form); it is wider than the form
   codes kept in the tables because the program passes whatever its form is called.
   Guarantees exactly one row, also for a table or column without dictionary rows (all NULL):
   - S_SELECT_SQL, S_MENU_ADICIONAL: the table's SELECT_SQL and MENU_ADICIONAL (Z_DIC_TABLAS);
   - S_COD_AGRUP_CONSOLIDACION: the column's consolidation group (Z_DIC_CAMPOS);
   - S_FILTRO_POR_DEFECTO: the form's own default filter for the column (Z_DIC_CAMPOS_FORM),
     NULL when the form sets none (the column's general default is read with its row);
   - S_FILTRO_DEL_SISTEMA: the form's own system filter for the column, else the column's.
   The column outputs are NULL when NOMBRE_CAMPO is NULL. Reads only; changes nothing. */
CREATE OR ALTER PROCEDURE Z_GET_DIC_CAMPOS_EXT (
  NOMBRE_TABLA   VARCHAR(63),
  NOMBRE_CAMPO   VARCHAR(63),
  COD_APLICACION VARCHAR(20),
  COD_FORM       VARCHAR(255))
RETURNS (
  S_SELECT_SQL              BLOB SUB_TYPE TEXT,
  S_MENU_ADICIONAL          BLOB SUB_TYPE TEXT,
  S_COD_AGRUP_CONSOLIDACION VARCHAR(20),
  S_FILTRO_POR_DEFECTO      VARCHAR(255),
  S_FILTRO_DEL_SISTEMA      VARCHAR(255))
AS
BEGIN
  S_SELECT_SQL = NULL;
  S_MENU_ADICIONAL = NULL;
  S_COD_AGRUP_CONSOLIDACION = NULL;
  S_FILTRO_POR_DEFECTO = NULL;
  S_FILTRO_DEL_SISTEMA = NULL;

  SELECT SELECT_SQL, MENU_ADICIONAL
  FROM Z_DIC_TABLAS
  WHERE NOMBRE = :NOMBRE_TABLA
  INTO :S_SELECT_SQL, :S_MENU_ADICIONAL;

  IF (NOMBRE_CAMPO IS NOT NULL) THEN
  BEGIN
    SELECT COD_AGRUP_CONSOLIDACION, FILTRO_DEL_SISTEMA
    FROM Z_DIC_CAMPOS
    WHERE NOMBRE_TABLA = :NOMBRE_TABLA AND NOMBRE_CAMPO = :NOMBRE_CAMPO
    INTO :S_COD_AGRUP_CONSOLIDACION, :S_FILTRO_DEL_SISTEMA;

    IF (COALESCE(COD_FORM, '') <> '') THEN
      SELECT FILTRO_POR_DEFECTO, COALESCE(FILTRO_DEL_SISTEMA, :S_FILTRO_DEL_SISTEMA)
      FROM Z_DIC_CAMPOS_FORM
      WHERE COD_FORM = :COD_FORM AND NOMBRE_TABLA = :NOMBRE_TABLA
        AND NOMBRE_CAMPO = :NOMBRE_CAMPO
      INTO :S_FILTRO_POR_DEFECTO, :S_FILTRO_DEL_SISTEMA;
  END

  SUSPEND;
END^

/* Z_SINC_CAMPOS_RO: the columns of NOMBRE_TABLA that synchronisation keeps read-only, one row
   each (S_NOMBRE_CAMPO, trimmed); a '*' row of Z_SINC_CAMPOS gives every column of the table.
   No row for a table that is not synchronised. Reads only. */
CREATE OR ALTER PROCEDURE Z_SINC_CAMPOS_RO (
  NOMBRE_TABLA VARCHAR(63))
RETURNS (
  S_NOMBRE_CAMPO VARCHAR(63))
AS
BEGIN
  IF (EXISTS(SELECT 1 FROM Z_SINC_CAMPOS
             WHERE NOMBRE_TABLA = :NOMBRE_TABLA AND NOMBRE_CAMPO = '*')) THEN
  BEGIN
    FOR SELECT TRIM(RDB$FIELD_NAME)
        FROM RDB$RELATION_FIELDS
        WHERE RDB$RELATION_NAME = :NOMBRE_TABLA
        ORDER BY RDB$FIELD_POSITION
        INTO :S_NOMBRE_CAMPO
    DO
      SUSPEND;
  END
  ELSE
    FOR SELECT TRIM(NOMBRE_CAMPO)
        FROM Z_SINC_CAMPOS
        WHERE NOMBRE_TABLA = :NOMBRE_TABLA
        ORDER BY NOMBRE_CAMPO
        INTO :S_NOMBRE_CAMPO
    DO
      SUSPEND;
END^

SET TERM ; ^

COMMIT;
