/* Which tables the open child forms of each connection show, so that a notifier can tell a
   form that rows of a table changed through another connection. A form writes its rows under
   its own connection (ID_CONEXION = CURRENT_CONNECTION) and its name in upper case (COD_FORM),
   and deletes them again under the same pair; one row per table. */

CREATE TABLE Z_CONEXION_REFRESCO (
  ID_CONEXION  BIGINT      NOT NULL,
  COD_FORM     VARCHAR(60) NOT NULL,
  NOMBRE_TABLA VARCHAR(63) NOT NULL,
  CONSTRAINT PK_Z_CONEXION_REFRESCO PRIMARY KEY (ID_CONEXION, COD_FORM, NOMBRE_TABLA)
);
