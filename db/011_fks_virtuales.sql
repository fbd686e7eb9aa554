/* Virtual foreign keys: master-detail links between tables that the database does not enforce.
   One row per key segment; all rows of one key share ID and are ordered by POSICION. A segment
   joins the detail column NOMBRE_CAMPO_DET of NOMBRE_TABLA_DET to the master column
   NOMBRE_CAMPO_CAB of NOMBRE_TABLA_CAB. CONDICION stands in the place of the detail column when
   NOMBRE_CAMPO_DET is empty (for instance the constant 'S'), and is an extra condition of the
   segment otherwise. The program reads these keys beside the declared ones and drops a key that
   names a column that does not exist. Names are stored as the server stores them (upper case
   unless created in double quotes). */
CREATE TABLE Z_FKS_VIRTUALES (
  ID               INTEGER NOT NULL,
  POSICION         INTEGER NOT NULL,
  NOMBRE_TABLA_DET VARCHAR(63) NOT NULL,
  NOMBRE_CAMPO_DET VARCHAR(63),
  NOMBRE_TABLA_CAB VARCHAR(63) NOT NULL,
  NOMBRE_CAMPO_CAB VARCHAR(63) NOT NULL,
  CONDICION        VARCHAR(1000),
  CONSTRAINT PK_Z_FKS_VIRTUALES PRIMARY KEY (ID, POSICION)
);

CREATE INDEX IX_Z_FKS_VIRTUALES_DET ON Z_FKS_VIRTUALES (NOMBRE_TABLA_DET);
CREATE INDEX IX_Z_FKS_VIRTUALES_CAB ON Z_FKS_VIRTUALES (NOMBRE_TABLA_CAB);
