/* One sender per sheet. Two sessions sending one sheet would both take its pending operations
   and send their records twice; the reply of the one that loses the race to write the states
   would be rolled back with its service code.

   - SII_ENVIO_RECLAMO: the claim of a sheet. The sending loop runs SII_ENVIO_RECLAMAR in a
     transaction of its own (read committed, no wait) that it keeps open while it works on the
     sheet and rolls back at the end. The row it writes stays uncommitted, so a second session
     claiming the same sheet meets a lock conflict at once, and a session that dies (killed, its
     server lost) releases its claim with its transaction: no stale claim is left behind.
     CONEXION and DESDE say who holds it, for the monitoring tables and the trace. */

CREATE TABLE SII_ENVIO_RECLAMO (
  ID       INTEGER NOT NULL,
  CONEXION BIGINT,
  DESDE    TIMESTAMP,
  CONSTRAINT PK_SII_ENVIO_RECLAMO PRIMARY KEY (ID)
);

SET TERM ^ ;

-- Claims sheet ID for the caller's transaction; a lock conflict (or a duplicate key) means that
-- another session holds it.
CREATE OR ALTER PROCEDURE SII_ENVIO_RECLAMAR (ID INTEGER)
AS
BEGIN
  UPDATE OR INSERT INTO SII_ENVIO_RECLAMO (ID, CONEXION, DESDE)
  VALUES (:ID, CURRENT_CONNECTION, CURRENT_TIMESTAMP) MATCHING (ID);
END^

SET TERM ; ^

GRANT SELECT, INSERT, UPDATE ON SII_ENVIO_RECLAMO TO PROCEDURE SII_ENVIO_RECLAMAR;

COMMIT;
