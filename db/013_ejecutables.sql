/* Program files kept in the database, from which a workstation brings its program and the files
   that go with it up to date (the self-update at start-up and ActualizarFichero).
   One row per file:
   - EJEC_NOMBRE: the file name without folder, in upper case (the CHECK keeps it so; the program
     looks names up case-insensitively, so a lower-case row could only be a duplicate);
   - EJEC_VERSION: the version the file states (the program compares it with the version marker
     embedded in the local copy); empty for files that state none, which are compared by date;
   - EJEC_FECHA: the file's date, given to the local copy when it is written;
   - EJEC_BINARY: the file's bytes as one zlib stream (RFC 1950, with its header);
   - DEPENDE_DE: the name (upper case) of the file this one belongs with, refreshed after it;
   - DEPENDE_DE_VERSION: when set, the row is offered to the self-update only once the database
     holds that schema revision (a Z_CONTROL_VERSION row of that NOMBRE). */

/* Schema revisions applied to the database, one row per revision script; NOMBRE begins with the
   revision number and "_" ("00123_description"). Created here only when no earlier script did. */
SET TERM ^ ;
EXECUTE BLOCK AS
BEGIN
  IF (NOT EXISTS(SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'Z_CONTROL_VERSION')) THEN
    EXECUTE STATEMENT 'CREATE TABLE Z_CONTROL_VERSION (
      NOMBRE VARCHAR(100) NOT NULL,
      FECHA  TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
      CONSTRAINT PK_Z_CONTROL_VERSION PRIMARY KEY (NOMBRE))';
END^
SET TERM ; ^
COMMIT;

CREATE TABLE EJECUTABLES (
  EJEC_NOMBRE        VARCHAR(100) NOT NULL,
  EJEC_VERSION       VARCHAR(30),
  EJEC_FECHA         TIMESTAMP,
  EJEC_BINARY        BLOB SUB_TYPE 0,
  DEPENDE_DE         VARCHAR(100),
  DEPENDE_DE_VERSION VARCHAR(100),
  CONSTRAINT PK_EJECUTABLES PRIMARY KEY (EJEC_NOMBRE),
  CONSTRAINT CK_EJECUTABLES_NOMBRE CHECK (EJEC_NOMBRE = UPPER(EJEC_NOMBRE))
);

CREATE INDEX IX_EJECUTABLES_DEPENDE_DE ON EJECUTABLES (DEPENDE_DE);
COMMIT;
