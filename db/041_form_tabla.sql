/* Forms defined in the database: the datasets, tab pages and field layout of a document form.

   - Z_FORM_TABLA: one row per dataset of a form definition (COD_FORM). CODIGO is the dataset's
     component name; SQL its statement (empty: the table NOMBRE_TABLA); NIVEL its level (0 the
     header, 1 the lines re-read when the header moves, 2 the details of a line, ...);
     COD_FORM_POSICION the zone that shows it ('CAB', 'LIN', 'DET'; anything else: by its level);
     COD_FORM_TABLA_TIPO how its page is built ('REJILLA' a grid, 'FORMULARIO' edit fields);
     SOLO_LECTURA 'S' opens it read-only; the SQL_* statements replace the ones the program
     derives from the table's primary key.
   - Z_FORM_PESTANA: the tab pages of a form definition.
   - Z_FORM_CAMPO (020_diccionario.sql) gets the page, caption, row and order of each field. */

CREATE TABLE Z_FORM_TABLA (
  COD_APLICACION      VARCHAR(20) NOT NULL,
  COD_FORM            VARCHAR(62) NOT NULL,
  CODIGO              VARCHAR(62) NOT NULL,
  DESCRIPCION         VARCHAR(100),
  NOMBRE_TABLA        VARCHAR(63),
  "SQL"               BLOB SUB_TYPE TEXT,
  SQL_INSERT          BLOB SUB_TYPE TEXT,
  SQL_DELETE          BLOB SUB_TYPE TEXT,
  SQL_UPDATE          BLOB SUB_TYPE TEXT,
  SQL_REFRESH         BLOB SUB_TYPE TEXT,
  SQL_PRINT           BLOB SUB_TYPE TEXT,
  SOLO_LECTURA        CHAR(1) DEFAULT 'N' NOT NULL,
  COD_FORM_TABLA_TIPO VARCHAR(20),
  COD_FORM_PESTANA    VARCHAR(62),
  COD_FORM_POSICION   VARCHAR(10),
  NIVEL               SMALLINT DEFAULT 0 NOT NULL,
  CONSTRAINT PK_Z_FORM_TABLA PRIMARY KEY (COD_APLICACION, COD_FORM, CODIGO),
  CONSTRAINT CK_Z_FORM_TABLA_SOLO_LECTURA CHECK (SOLO_LECTURA IN ('S', 'N'))
);

CREATE INDEX IX_Z_FORM_TABLA_FORM ON Z_FORM_TABLA (COD_FORM);

CREATE TABLE Z_FORM_PESTANA (
  COD_APLICACION VARCHAR(20) NOT NULL,
  COD_FORM       VARCHAR(62) NOT NULL,
  CODIGO         VARCHAR(62) NOT NULL,
  ETIQUETA       VARCHAR(100),
  COD_POSICION   VARCHAR(10),
  ES_FIJO        CHAR(1) DEFAULT 'N' NOT NULL,
  VISIBLE        CHAR(1) DEFAULT 'S' NOT NULL,
  ORDEN          SMALLINT DEFAULT 0 NOT NULL,
  PERTENECE_A    VARCHAR(62),
  CONSTRAINT PK_Z_FORM_PESTANA PRIMARY KEY (COD_APLICACION, COD_FORM, CODIGO)
);

ALTER TABLE Z_FORM_CAMPO ADD COD_FORM_PESTANA VARCHAR(62);
ALTER TABLE Z_FORM_CAMPO ADD ETIQUETA VARCHAR(100);
ALTER TABLE Z_FORM_CAMPO ADD FILA INTEGER;
ALTER TABLE Z_FORM_CAMPO ADD ORDEN SMALLINT;

COMMIT;

/* Demo: the company as a document: its data in the header, its communication servers in the
   lines, and the workstations connected to it below them (menu Libros -> Empresa). */
INSERT INTO Z_FORM_TABLA (COD_APLICACION, COD_FORM, CODIGO, NOMBRE_TABLA, NIVEL,
                          COD_FORM_POSICION, COD_FORM_TABLA_TIPO)
VALUES ('PENDREL', 'FORMEMPRESA', 'CAB', 'EMPRESA', 0, 'CAB', 'FORMULARIO');
INSERT INTO Z_FORM_TABLA (COD_APLICACION, COD_FORM, CODIGO, "SQL", NIVEL, COD_FORM_POSICION,
                          COD_FORM_TABLA_TIPO)
VALUES ('PENDREL', 'FORMEMPRESA', 'LIN',
        'select * from EMPRESA_COMUNICACION where CODIGO = :CODIGO', 1, 'LIN', 'REJILLA');
INSERT INTO Z_FORM_TABLA (COD_APLICACION, COD_FORM, CODIGO, "SQL", NIVEL, COD_FORM_POSICION,
                          COD_FORM_TABLA_TIPO, SOLO_LECTURA)
VALUES ('PENDREL', 'FORMEMPRESA', 'DET',
        'select ID_CONEXION, USUARIO, NOMBRE_MAQUINA, PUERTO_UDP, FECHA from TPV_DATOS_CONEXION',
        2, 'DET', 'REJILLA', 'S');

INSERT INTO Z_COMANDO (ID, COD_APLICACION, DESCRIPCION, COD_FORM, COD_FORM_TIPO)
VALUES (4, 'PENDREL', 'Empresa (documento)', 'FORMEMPRESA', 'CABLINDET');
INSERT INTO Z_FORM_COMPONENT (COD_APLICACION, COD_FORM, CODIGO, NOMBRE, PERTENECE_A, COD_FORM_COMP_TIPO, ETIQUETA, ORDEN, SHORTCUT, ID_COMANDO)
VALUES ('PENDREL', 'FORMPRINCIPAL', 'EMPRESADOC', 'EmpresaDoc', 'LIBROS', 'MENU_ITEM', 'Empresa', 4, 'Ctrl+D', 4);

COMMIT;
