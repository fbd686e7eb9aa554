/* What the service answered to a line of a sheet (RES_ESTADO_REG, RES_COD_ERROR, RES_DESC_ERROR,
   RES_CSV_ORIGINAL) is written by the reply's procedures only: its triggers mark the invoice
   sent and settle a record in doubt, so a line's state typed by hand would hide a record that was
   never sent or free one the service may hold. The role PENDREL_USUARIO updates the line's other
   columns; the procedures and triggers that read or write the lines hold the grants. */

REVOKE UPDATE ON SII_ENVIO FROM ROLE PENDREL_USUARIO;

COMMIT;

SET TERM ^ ;

EXECUTE BLOCK
AS
DECLARE VARIABLE n VARCHAR(63);
DECLARE VARIABLE t SMALLINT;
DECLARE VARIABLE cols VARCHAR(8000) = '';
BEGIN
  FOR SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS rf
      WHERE rf.RDB$RELATION_NAME = 'SII_ENVIO'
        AND NOT EXISTS(SELECT 1 FROM RDB$FIELDS f WHERE f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE
          AND f.RDB$COMPUTED_BLR IS NOT NULL)
        AND rf.RDB$FIELD_NAME NOT IN ('RES_ESTADO_REG', 'RES_COD_ERROR', 'RES_DESC_ERROR',
          'RES_CSV_ORIGINAL')
      INTO :n DO
    cols = cols || IIF(cols = '', '', ', ') || '"' || n || '"';
  EXECUTE STATEMENT 'GRANT UPDATE (' || cols || ') ON SII_ENVIO TO ROLE PENDREL_USUARIO';
  FOR SELECT DISTINCT TRIM(d.RDB$DEPENDENT_NAME), d.RDB$DEPENDENT_TYPE FROM RDB$DEPENDENCIES d
      WHERE d.RDB$DEPENDED_ON_NAME = 'SII_ENVIO'
        AND (d.RDB$DEPENDENT_TYPE = 5 OR (d.RDB$DEPENDENT_TYPE = 2 AND EXISTS(SELECT 1
          FROM RDB$TRIGGERS tr WHERE tr.RDB$TRIGGER_NAME = d.RDB$DEPENDENT_NAME
            AND COALESCE(tr.RDB$SYSTEM_FLAG, 0) = 0)))
      INTO :n, :t DO
    EXECUTE STATEMENT 'GRANT SELECT, INSERT, UPDATE, DELETE ON SII_ENVIO TO ' ||
      IIF(t = 5, 'PROCEDURE', 'TRIGGER') || ' "' || n || '"';
END^

SET TERM ; ^

COMMIT;
