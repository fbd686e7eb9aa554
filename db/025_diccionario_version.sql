/* The version of the data dictionary. The program keeps the dictionary of each table or procedure
   it loaded, per connection, and reads this version once per dataset open: while it has not
   changed, the kept dictionary is used instead of reading the dictionary tables again.

   Every change of a dictionary table (Z_DIC_*, the field protections, the synchronised and
   temporary tables, the forms' layouts) and every DDL statement (columns, domains, primary keys,
   procedures, generators and numbering procedures live in the catalogue) bumps it.

   Why rows and not a generator: a generator moves outside transactions, so another connection
   would see the new value before the change is committed, load the old dictionary under it and
   keep that one after the commit. A row moves with its transaction: other connections see the
   new version exactly when they can see the changed dictionary, and a rolled-back change leaves
   the version as it was.

   Why a row per connection and not a single row: two transactions changing the dictionary at
   the same time would fight over a single row (an update conflict or a lock wait for the second
   one). Each connection bumps its own row instead; the version is the sum of all rows, which
   grows with every committed change whatever the order of the commits (rows are only ever
   added or increased, never deleted or decreased).

   A transaction that bumped the version also sets its context variable Z_DIC_CAMBIO
   (USER_TRANSACTION): until it commits, what it reads of the dictionary is its own uncommitted
   state, which the program must not keep for others. */
CREATE TABLE Z_DIC_VERSION (
  ID_CONEXION BIGINT NOT NULL,
  VERSION     BIGINT NOT NULL,
  CONSTRAINT PK_Z_DIC_VERSION PRIMARY KEY (ID_CONEXION)
);

SET TERM ^ ;

/* Z_DIC_CAMBIO: bumps the dictionary version of the current connection (see above). */
CREATE OR ALTER PROCEDURE Z_DIC_CAMBIO
AS
BEGIN
  UPDATE OR INSERT INTO Z_DIC_VERSION (ID_CONEXION, VERSION)
  VALUES (CURRENT_CONNECTION,
          COALESCE((SELECT VERSION FROM Z_DIC_VERSION WHERE ID_CONEXION = CURRENT_CONNECTION), 0)
            + 1)
  MATCHING (ID_CONEXION);
  RDB$SET_CONTEXT('USER_TRANSACTION', 'Z_DIC_CAMBIO', 'S');
END^

CREATE TRIGGER Z_DIC_TABLAS_VERSION FOR Z_DIC_TABLAS
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 32000
AS BEGIN EXECUTE PROCEDURE Z_DIC_CAMBIO; END^

CREATE TRIGGER Z_DIC_CAMPOS_VERSION FOR Z_DIC_CAMPOS
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 32000
AS BEGIN EXECUTE PROCEDURE Z_DIC_CAMBIO; END^

CREATE TRIGGER Z_DIC_CAMPOS_FORM_VERSION FOR Z_DIC_CAMPOS_FORM
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 32000
AS BEGIN EXECUTE PROCEDURE Z_DIC_CAMBIO; END^

CREATE TRIGGER Z_CAMPOS_PROTEGIDOS_VERSION FOR Z_CAMPOS_PROTEGIDOS
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 32000
AS BEGIN EXECUTE PROCEDURE Z_DIC_CAMBIO; END^

CREATE TRIGGER Z_SINC_CAMPOS_VERSION FOR Z_SINC_CAMPOS
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 32000
AS BEGIN EXECUTE PROCEDURE Z_DIC_CAMBIO; END^

CREATE TRIGGER Z_TABLAS_TEMPORALES_VERSION FOR Z_TABLAS_TEMPORALES
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 32000
AS BEGIN EXECUTE PROCEDURE Z_DIC_CAMBIO; END^

CREATE TRIGGER Z_FORM_CAMPO_VERSION FOR Z_FORM_CAMPO
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 32000
AS BEGIN EXECUTE PROCEDURE Z_DIC_CAMBIO; END^

CREATE TRIGGER Z_FORM_CAMPO_USUARIO_VERSION FOR Z_FORM_CAMPO_USUARIO
ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 32000
AS BEGIN EXECUTE PROCEDURE Z_DIC_CAMBIO; END^

/* Columns, domains, keys, procedures and generators: every DDL statement. */
CREATE TRIGGER Z_DDL_VERSION
ACTIVE AFTER ANY DDL STATEMENT POSITION 32000
AS BEGIN EXECUTE PROCEDURE Z_DIC_CAMBIO; END^

SET TERM ; ^

GRANT SELECT, INSERT, UPDATE ON Z_DIC_VERSION TO PROCEDURE Z_DIC_CAMBIO;
GRANT EXECUTE ON PROCEDURE Z_DIC_CAMBIO TO PUBLIC;
GRANT SELECT ON Z_DIC_VERSION TO PUBLIC;

COMMIT;
