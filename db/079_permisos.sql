/* Who may do what to the chain and the secrets.

   - A chained record the tax service holds (its invoice is sent: ENVIADO, or ENVIADO_ANULACION
     for an annulment record) or may hold (EN_DUDA) is unalterable for every user, the
     administrators too: SII_TBAI_NROS_BUD_ENVIADO refuses deleting it and changing what it says
     (its data, XML, fingerprint, identifier, signature, QR); only its states change.
   - The role PENDREL_USUARIO holds what an ordinary user needs for the daily work: the tables
     of the books, sheets and dictionary, every procedure and function, the sequences and the
     exceptions. It may read the chain (SII_TBAI_NROS, SII_TBAI_CONTADOR) but not write it: the
     procedures and triggers that make, number and settle the records hold those grants. It
     reads, without writing, the tables that keep the services' secrets (WS_CERT, WS_AUT,
     OAUTH_TIPO): every exchange loads its operation's authentication from them. How to give
     the role: README.md. */

SET TERM ^ ;

CREATE OR ALTER TRIGGER SII_TBAI_NROS_BUD_EN_DUDA FOR SII_TBAI_NROS
ACTIVE BEFORE UPDATE OR DELETE POSITION 10
AS
DECLARE VARIABLE enviado CHAR(1) = 'N';
BEGIN
  IF (DELETING OR
      NEW.COD_ENTORNO IS DISTINCT FROM OLD.COD_ENTORNO OR
      NEW.TBAI_NRO IS DISTINCT FROM OLD.TBAI_NRO OR NEW.TIPO IS DISTINCT FROM OLD.TIPO OR
      NEW.TIPO_REG IS DISTINCT FROM OLD.TIPO_REG OR
      NEW.NRO_FACTURA IS DISTINCT FROM OLD.NRO_FACTURA OR
      NEW.NIF_EMISOR IS DISTINCT FROM OLD.NIF_EMISOR OR
      NEW.FECHA_EXPEDICION IS DISTINCT FROM OLD.FECHA_EXPEDICION OR
      NEW.FECHA_HORA_HUSO IS DISTINCT FROM OLD.FECHA_HORA_HUSO OR
      NEW.HUELLA_CADENA IS DISTINCT FROM OLD.HUELLA_CADENA OR
      NEW.XML IS DISTINCT FROM OLD.XML OR NEW.FIRMA_VALOR IS DISTINCT FROM OLD.FIRMA_VALOR OR
      NEW.TBAI_ID IS DISTINCT FROM OLD.TBAI_ID OR NEW.TBAI_QR IS DISTINCT FROM OLD.TBAI_QR OR
      NEW.ANT_NRO IS DISTINCT FROM OLD.ANT_NRO OR NEW.ANT_HUELLA IS DISTINCT FROM OLD.ANT_HUELLA OR
      NEW.ANT_FIRMA IS DISTINCT FROM OLD.ANT_FIRMA) THEN
  BEGIN
    IF (OLD.EN_DUDA = 'S') THEN
      EXCEPTION SII_ERROR 'El registro encadenado ' || OLD.TBAI_NRO || ' de la factura ' ||
        TRIM(OLD.NRO_FACTURA) ||
        ' está en duda: se empezó a enviar y no hay respuesta. Envíelo antes de cambiarlo.';
    IF (EXISTS(SELECT 1 FROM SII_FAC_VTA f WHERE f.COD_ENTORNO = OLD.COD_ENTORNO
        AND ((f.TBAI_NRO = OLD.TBAI_NRO AND f.ENVIADO = 'S')
          OR (f.TBAI_ANULACION_NRO = OLD.TBAI_NRO AND f.ENVIADO_ANULACION = 'S')))) THEN
      enviado = 'S';
    IF (enviado = 'S') THEN
      EXCEPTION SII_ERROR 'El registro encadenado ' || OLD.TBAI_NRO || ' de la factura ' ||
        TRIM(OLD.NRO_FACTURA) ||
        ' ya se ha enviado: no se puede cambiar ni borrar.';
  END
END^

/* What the program writes into a record it has just made (the identifier of a TicketBAI record,
   the image of its QR code) goes through these procedures, so that users need no write grant on
   the chain. The trigger above keeps them off a record the service holds or may hold. */
CREATE OR ALTER PROCEDURE SII_TBAI_NROS_FIJAR_ID (
  COD_ENTORNO VARCHAR(20),
  TBAI_NRO    INTEGER,
  TBAI_ID     VARCHAR(100))
AS
BEGIN
  UPDATE SII_TBAI_NROS SET TBAI_ID = :TBAI_ID
  WHERE COD_ENTORNO = :COD_ENTORNO AND TBAI_NRO = :TBAI_NRO;
END^

CREATE OR ALTER PROCEDURE SII_TBAI_NROS_FIJAR_QR_IMG (
  COD_ENTORNO VARCHAR(20),
  TBAI_NRO    INTEGER,
  TBAI_QR_IMG BLOB SUB_TYPE BINARY)
AS
BEGIN
  UPDATE SII_TBAI_NROS SET TBAI_QR_IMG = :TBAI_QR_IMG
  WHERE COD_ENTORNO = :COD_ENTORNO AND TBAI_NRO = :TBAI_NRO;
END^

SET TERM ; ^

CREATE ROLE PENDREL_USUARIO;

-- The grants below name the role and the triggers: they must be committed first.
COMMIT;

SET TERM ^ ;

EXECUTE BLOCK
AS
DECLARE VARIABLE n VARCHAR(63);
BEGIN
  FOR SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS
      WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0
        AND RDB$RELATION_NAME NOT IN ('SII_TBAI_NROS', 'SII_TBAI_CONTADOR', 'WS_CERT', 'WS_AUT',
                                      'OAUTH_TIPO')
      INTO :n DO
    EXECUTE STATEMENT 'GRANT SELECT, INSERT, UPDATE, DELETE ON "' || n || '" TO ROLE PENDREL_USUARIO';
  FOR SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS
      WHERE RDB$RELATION_NAME IN ('SII_TBAI_NROS', 'SII_TBAI_CONTADOR', 'WS_CERT', 'WS_AUT',
                                  'OAUTH_TIPO')
      INTO :n DO
    EXECUTE STATEMENT 'GRANT SELECT ON "' || n || '" TO ROLE PENDREL_USUARIO';
  FOR SELECT TRIM(RDB$PROCEDURE_NAME) FROM RDB$PROCEDURES
      WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$PACKAGE_NAME IS NULL INTO :n DO
    EXECUTE STATEMENT 'GRANT EXECUTE ON PROCEDURE "' || n || '" TO ROLE PENDREL_USUARIO';
  FOR SELECT TRIM(RDB$FUNCTION_NAME) FROM RDB$FUNCTIONS
      WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$PACKAGE_NAME IS NULL INTO :n DO
    EXECUTE STATEMENT 'GRANT EXECUTE ON FUNCTION "' || n || '" TO ROLE PENDREL_USUARIO';
  FOR SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS
      WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 INTO :n DO
    EXECUTE STATEMENT 'GRANT USAGE ON SEQUENCE "' || n || '" TO ROLE PENDREL_USUARIO';
  FOR SELECT TRIM(RDB$EXCEPTION_NAME) FROM RDB$EXCEPTIONS
      WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 INTO :n DO
    EXECUTE STATEMENT 'GRANT USAGE ON EXCEPTION "' || n || '" TO ROLE PENDREL_USUARIO';
  /* The chain is written by the procedures that use it, never by a user. */
  FOR SELECT DISTINCT TRIM(d.RDB$DEPENDENT_NAME) FROM RDB$DEPENDENCIES d
      WHERE d.RDB$DEPENDED_ON_NAME IN ('SII_TBAI_NROS', 'SII_TBAI_CONTADOR')
        AND d.RDB$DEPENDENT_TYPE = 5
      INTO :n DO
  BEGIN
    EXECUTE STATEMENT 'GRANT SELECT, INSERT, UPDATE, DELETE ON SII_TBAI_NROS TO PROCEDURE "' ||
      n || '"';
    EXECUTE STATEMENT 'GRANT SELECT, INSERT, UPDATE, DELETE ON SII_TBAI_CONTADOR TO PROCEDURE "' ||
      n || '"';
  END
END^

SET TERM ; ^

COMMIT;

/* And by the triggers that settle its states or start an environment's counter (granted one by
   one, after the block's grants are committed). A script that adds a
   trigger writing the chain grants it here too. */
GRANT SELECT, INSERT, UPDATE ON SII_TBAI_CONTADOR TO TRIGGER SII_ENTORNO_CONTADOR;
GRANT SELECT, UPDATE ON SII_TBAI_NROS TO TRIGGER SII_ENVIO_AU_EN_DUDA;
GRANT SELECT ON SII_FAC_VTA TO TRIGGER SII_ENVIO_AU_EN_DUDA;
GRANT SELECT ON SII_FAC_VTA TO TRIGGER SII_TBAI_NROS_BUD_EN_DUDA;

COMMIT;
