/* Numbering of new rows and a few small dictionary-described tables.

   The framework datasets number the column marked as their numbering column (CampoInc) from,
   in this order: a generator named GEN_<table>_<column>, <table>_<column>, GEN_<table> or
   <table> (columns of a GEN_ domain); a procedure named GEN_<table>_<column>, <table>_<column>
   or GEN_<table> that receives the key columns and returns the number (columns of a NUM_
   domain); otherwise the neighbouring rows, and UT_GEN_NRO_LINEA when the user sorted the rows
   and the row is posted. Key columns whose dictionary default is "A:<proc>" / "P:<proc>" take
   the first output of that procedure when the row is created / before it is posted.

   The DS_ tables below are small examples of each kind (countries, customers, orders and their
   lines, notes); the demo and the tests use them. */

/* Errors the numbering procedures raise with their own message. */
CREATE EXCEPTION UT_ERROR 'Error de numeración';

SET TERM ^ ;

/* UT_GEN_NRO_LINEA: the number for a new line of TABLA in column CAMPO, among the rows that
   satisfy CONDICION (an SQL condition over the other key columns, built by the program with its
   texts quoted; empty for the whole table).
   - MANUAL 'N': the greatest number above ULTIMO (or the greatest of all when none) plus 10000,
     i.e. a number after every existing line;
   - MANUAL 'S': the line goes before the one numbered ULTIMO: the midpoint between ULTIMO and
     the greatest number below it (0 when none), rounded down.
   TABLA and CAMPO must name an existing column (else the error "UT_GEN_NRO_LINEA: columna
   desconocida"), so only CONDICION is ever written into the statement as text. Reads only. */
CREATE OR ALTER PROCEDURE UT_GEN_NRO_LINEA (
  TABLA     VARCHAR(63),
  CAMPO     VARCHAR(63),
  ULTIMO    BIGINT,
  CONDICION VARCHAR(4000),
  MANUAL    CHAR(1))
RETURNS (
  NRO_LINEA BIGINT)
AS
DECLARE VARIABLE SQL_TEXT VARCHAR(8000);
DECLARE VARIABLE DONDE VARCHAR(4100);
DECLARE VARIABLE ANTERIOR BIGINT;
BEGIN
  IF (NOT EXISTS(SELECT 1 FROM RDB$RELATION_FIELDS
                 WHERE RDB$RELATION_NAME = :TABLA AND RDB$FIELD_NAME = :CAMPO)) THEN
    EXCEPTION UT_ERROR 'UT_GEN_NRO_LINEA: columna desconocida';
  DONDE = '';
  IF (COALESCE(TRIM(CONDICION), '') <> '') THEN
    DONDE = ' where ' || CONDICION;
  IF (MANUAL = 'S' AND COALESCE(ULTIMO, 0) > 0) THEN
  BEGIN
    SQL_TEXT = 'select max("' || CAMPO || '") from "' || TABLA || '"' || DONDE ||
               IIF(DONDE = '', ' where ', ' and ') || '"' || CAMPO || '" < ' || ULTIMO;
    EXECUTE STATEMENT SQL_TEXT INTO :ANTERIOR;
    NRO_LINEA = (ULTIMO + COALESCE(ANTERIOR, 0)) / 2;
  END
  ELSE
  BEGIN
    SQL_TEXT = 'select max("' || CAMPO || '") from "' || TABLA || '"' || DONDE;
    EXECUTE STATEMENT SQL_TEXT INTO :ANTERIOR;
    NRO_LINEA = COALESCE(ANTERIOR, 0) + 10000;
  END
  SUSPEND;
END^

SET TERM ; ^

/* ---- Example tables ---- */

CREATE TABLE DS_PAISES (
  COD_PAIS COD_CODIGO NOT NULL,
  NOMBRE   VARCHAR(40),
  CONSTRAINT PK_DS_PAISES PRIMARY KEY (COD_PAIS)
);

/* ID comes from the generator GEN_DS_CLIENTES_ID; BLOQUEADO 'S' protects NOMBRE (see
   Z_CAMPOS_PROTEGIDOS). */
CREATE TABLE DS_CLIENTES (
  ID        GEN_GENERADOR NOT NULL,
  CODIGO    COD_CODIGO,
  NOMBRE    VARCHAR(40),
  NIF       CIF_NIF,
  ACTIVO    NOS_SINO,
  PAIS      COD_CODIGO,
  IMPORTE   NUMERIC(15,4),
  BLOQUEADO CHAR(1),
  CLAVE     VARCHAR(20),
  NOTAS     VARCHAR(200),
  CONSTRAINT PK_DS_CLIENTES PRIMARY KEY (ID),
  CONSTRAINT FK_DS_CLIENTES_PAIS FOREIGN KEY (PAIS) REFERENCES DS_PAISES (COD_PAIS)
);
CREATE GENERATOR GEN_DS_CLIENTES_ID;

/* Orders are numbered per series by GEN_DS_PEDIDOS_NUMERO. */
CREATE TABLE DS_PEDIDOS (
  SERIE   VARCHAR(5) NOT NULL,
  NUMERO  NUM_NUMERADOR NOT NULL,
  CLIENTE BIGINT,
  FECHA   DATE,
  CONSTRAINT PK_DS_PEDIDOS PRIMARY KEY (SERIE, NUMERO)
);

/* Lines of an order: LINEA is numbered from the neighbouring lines (no procedure, no
   generator) or by UT_GEN_NRO_LINEA. */
CREATE TABLE DS_LINEAS (
  SERIE    VARCHAR(5) NOT NULL,
  NUMERO   INTEGER NOT NULL,
  LINEA    NUM_NUMERADOR NOT NULL,
  ARTICULO VARCHAR(20),
  CANTIDAD DOUBLE PRECISION,
  CONSTRAINT PK_DS_LINEAS PRIMARY KEY (SERIE, NUMERO, LINEA)
);

/* Notes: the key comes from DS_NUEVA_NOTA before the row is posted ("P:" default), the author
   from DS_AUTOR_NOTA when the row is created ("A:" default). */
CREATE TABLE DS_NOTAS (
  ID     INTEGER NOT NULL,
  AUTOR  VARCHAR(63),
  TEXTO  VARCHAR(200),
  CONSTRAINT PK_DS_NOTAS PRIMARY KEY (ID)
);
CREATE GENERATOR GEN_DS_NOTAS;

SET TERM ^ ;

/* GEN_DS_PEDIDOS_NUMERO: the next order number of SERIE (NUMERO is ignored: it is the key
   column being numbered): one more than the greatest, 1 for a new series. Reads only. */
CREATE OR ALTER PROCEDURE GEN_DS_PEDIDOS_NUMERO (
  SERIE  VARCHAR(5),
  NUMERO INTEGER)
RETURNS (
  VALOR INTEGER)
AS
BEGIN
  SELECT COALESCE(MAX(NUMERO), 0) + 1 FROM DS_PEDIDOS WHERE SERIE = :SERIE INTO :VALOR;
  SUSPEND;
END^

/* DS_NUEVA_NOTA: a new note number from GEN_DS_NOTAS (every call takes one). */
CREATE OR ALTER PROCEDURE DS_NUEVA_NOTA
RETURNS (
  ID INTEGER)
AS
BEGIN
  ID = GEN_ID(GEN_DS_NOTAS, 1);
  SUSPEND;
END^

/* DS_AUTOR_NOTA: the author a new note carries (the connected user). */
CREATE OR ALTER PROCEDURE DS_AUTOR_NOTA
RETURNS (
  AUTOR VARCHAR(63))
AS
BEGIN
  AUTOR = CURRENT_USER;
  SUSPEND;
END^

SET TERM ; ^

INSERT INTO Z_DIC_TABLAS (NOMBRE, DESCRIPCION) VALUES ('DS_CLIENTES', 'Clientes');
INSERT INTO Z_DIC_TABLAS (NOMBRE, DESCRIPCION) VALUES ('DS_PAISES', 'Países');
INSERT INTO Z_DIC_TABLAS (NOMBRE, DESCRIPCION) VALUES ('DS_PEDIDOS', 'Pedidos');
INSERT INTO Z_DIC_TABLAS (NOMBRE, DESCRIPCION) VALUES ('DS_LINEAS', 'Líneas de pedido');
INSERT INTO Z_DIC_TABLAS (NOMBRE, DESCRIPCION) VALUES ('DS_NOTAS', 'Notas');

INSERT INTO Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA, ANCHURA, POSICION)
  VALUES ('DS_CLIENTES', 'CODIGO', 'Código', 8, 0);
INSERT INTO Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA, AYUDA)
  VALUES ('DS_CLIENTES', 'NOMBRE', 'Nombre', 'Nombre fiscal del cliente');
INSERT INTO Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA, VALOR_DEFECTO)
  VALUES ('DS_CLIENTES', 'ACTIVO', 'Activo', 'S');
INSERT INTO Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA, OJEAR_DESC)
  VALUES ('DS_CLIENTES', 'PAIS', 'País', 'NOMBRE:20');
INSERT INTO Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA, MIN_NRO_DIGITOS)
  VALUES ('DS_CLIENTES', 'IMPORTE', 'Importe', 2);
INSERT INTO Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, VISIBLE, SOLO_LECTURA)
  VALUES ('DS_CLIENTES', 'BLOQUEADO', 'S', 'N');
INSERT INTO Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA, ES_CONTRASENA)
  VALUES ('DS_CLIENTES', 'CLAVE', 'Clave', 'S');
INSERT INTO Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA, SOLO_LECTURA, VALOR_DEFECTO)
  VALUES ('DS_CLIENTES', 'NOTAS', 'Notas', 'S', 'sin notas');
INSERT INTO Z_CAMPOS_PROTEGIDOS (NOMBRE_TABLA, NOMBRE_CAMPO, USUARIO, LECTURA, ESCRITURA,
  CONDICION) VALUES ('DS_CLIENTES', 'NOMBRE', 'PUBLIC', 'S', 'N', 'BLOQUEADO = ''S''');

INSERT INTO Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA) VALUES ('DS_PAISES', 'NOMBRE', 'País');

INSERT INTO Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA) VALUES ('DS_PEDIDOS', 'NUMERO', 'Número');
INSERT INTO Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, ETIQUETA) VALUES ('DS_LINEAS', 'LINEA', 'Línea');

INSERT INTO Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, VALOR_DEFECTO)
  VALUES ('DS_NOTAS', 'ID', 'P:DS_NUEVA_NOTA');
INSERT INTO Z_DIC_CAMPOS (NOMBRE_TABLA, NOMBRE_CAMPO, VALOR_DEFECTO)
  VALUES ('DS_NOTAS', 'AUTOR', 'A:DS_AUTOR_NOTA');

INSERT INTO DS_PAISES (COD_PAIS, NOMBRE) VALUES ('ES', 'España');
INSERT INTO DS_PAISES (COD_PAIS, NOMBRE) VALUES ('FR', 'Francia');
