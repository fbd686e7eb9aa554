/* What every user's program runs or obeys is the administrators' to change.

   db/079 gave the role PENDREL_USUARIO every write on every table but the chain and the
   secrets, and so an ordinary user could store a newer program file (EJECUTABLES) that the next
   start of every other user writes to disk and runs, or change the services' addresses and
   templates, the commands, menus and forms, the dictionary or the listening ports that every
   user's program follows. Now the role reads, and does not write, these tables:
   - program files and schema versions: EJECUTABLES, Z_CONTROL_VERSION, Z_VERSION_ESQUEMA;
   - the services: WS, WS_OP, WS_OP_PARAM, WS_COM, WS_DATOS_FORMATO (the request and reply
     templates), WS_FIRMA, WS_FIRMA_TIPO (the signing programs and their parameters), WS_VERSION;
     of WS_OP it updates only BLOQUEADO and TRG_OFF, the lock each exchange takes on its
     operation;
   - the environments and how each sends: SII_ENTORNO, SII_ENVIO_CONFIG, SII_ESTADO_REG (which
     answer of a service counts as accepted);
   - report templates and documents: TPV_INFORME (and the view VW_TPV_INFORME_FR), DOC_PERFIL
     (the document or link the program opens);
   - applications, commands, menus and forms: Z_APLICACION, Z_COMANDO, Z_FORM, Z_FORM_TIPO,
     Z_FORM_COMPONENT, Z_FORM_COMPONENT_TIPO, Z_FORM_TABLA, Z_FORM_PESTANA, Z_PROC_ORDENACION;
   - the dictionary: Z_DIC_TABLAS, Z_DIC_CAMPOS, Z_DIC_CAMPOS_FORM, Z_DIC_VERSION,
     Z_FKS_VIRTUALES, Z_CAMPOS_PROTEGIDOS (which user may read or write a column),
     Z_SINC_CAMPOS, Z_TABLAS_TEMPORALES;
   - the company's and the database's settings and the program's users: EMPRESA,
     EMPRESA_COMUNICACION (its servers), TPV_DATOS_EMPRESA, Z_DATABASE (the listening ports),
     USUARIO.
   It keeps writing where its own windows and procedures write: the books, the sheets and their
   answers, the connections (Z_CONEXION, TPV_DATOS_CONEXION, Z_CONEXION_REFRESCO, the
   per-connection temporary tables), a user's own grid layout (Z_FORM_CAMPO_USUARIO and the
   column rows of Z_FORM_CAMPO it hangs on), the exchanges' results (WS_RESULTADO), the
   numbering counters and the code lists. The registry and the database's logs are the
   subject of db/351.
   The procedures the role runs that write one of these tables hold the grant themselves:
   UT_ACTUALIZA_USR (the user's own last access in USUARIO) and TPV_CREAR_INFORME (the empty
   definition a report gets the first time it is opened). The procedures and triggers of the
   dictionary's and the services' versions hold theirs since db/025 and db/038.
   Runs on a new database and on one that already holds data: it only takes back what the role
   holds and grants what is missing. */

SET TERM ^ ;

EXECUTE BLOCK
AS
DECLARE VARIABLE tablas VARCHAR(2000) = ',EJECUTABLES,Z_CONTROL_VERSION,Z_VERSION_ESQUEMA,WS,WS_OP,WS_OP_PARAM,WS_COM,WS_DATOS_FORMATO,WS_FIRMA,WS_FIRMA_TIPO,WS_VERSION,SII_ENTORNO,SII_ENVIO_CONFIG,SII_ESTADO_REG,TPV_INFORME,VW_TPV_INFORME_FR,DOC_PERFIL,Z_APLICACION,Z_COMANDO,Z_FORM,Z_FORM_TIPO,Z_FORM_COMPONENT,Z_FORM_COMPONENT_TIPO,Z_FORM_TABLA,Z_FORM_PESTANA,Z_PROC_ORDENACION,Z_DIC_TABLAS,Z_DIC_CAMPOS,Z_DIC_CAMPOS_FORM,Z_DIC_VERSION,Z_FKS_VIRTUALES,Z_CAMPOS_PROTEGIDOS,Z_SINC_CAMPOS,Z_TABLAS_TEMPORALES,EMPRESA,EMPRESA_COMUNICACION,TPV_DATOS_EMPRESA,Z_DATABASE,USUARIO,';
DECLARE VARIABLE n VARCHAR(63);
DECLARE VARIABLE p CHAR(1);
BEGIN
  /* Only what the role holds is taken back: taking back a privilege it lacks is a warning, and
     an upgrade may meet a table whose grants an administrator already narrowed. */
  FOR SELECT DISTINCT TRIM(u.RDB$RELATION_NAME), u.RDB$PRIVILEGE FROM RDB$USER_PRIVILEGES u
      WHERE u.RDB$USER = 'PENDREL_USUARIO' AND u.RDB$USER_TYPE = 13
        AND u.RDB$PRIVILEGE IN ('I', 'U', 'D')
        AND POSITION(',' || TRIM(u.RDB$RELATION_NAME) || ',' IN :tablas) > 0
      INTO :n, :p DO
    EXECUTE STATEMENT 'REVOKE ' || DECODE(p, 'I', 'INSERT', 'U', 'UPDATE', 'DELETE') || ' ON "' ||
      n || '" FROM ROLE PENDREL_USUARIO';
  /* Each of them stays readable. */
  FOR SELECT TRIM(r.RDB$RELATION_NAME) FROM RDB$RELATIONS r
      WHERE POSITION(',' || TRIM(r.RDB$RELATION_NAME) || ',' IN :tablas) > 0
        AND NOT EXISTS(SELECT 1 FROM RDB$USER_PRIVILEGES u
          WHERE u.RDB$USER = 'PENDREL_USUARIO' AND u.RDB$USER_TYPE = 13
            AND u.RDB$RELATION_NAME = r.RDB$RELATION_NAME AND u.RDB$PRIVILEGE = 'S'
            AND u.RDB$FIELD_NAME IS NULL)
      INTO :n DO
    EXECUTE STATEMENT 'GRANT SELECT ON "' || n || '" TO ROLE PENDREL_USUARIO';
END^

SET TERM ; ^

COMMIT;

/* The lock of an operation while it is sent (src/webservices/qelws.cpp). */
GRANT UPDATE (BLOQUEADO, TRG_OFF) ON WS_OP TO ROLE PENDREL_USUARIO;
GRANT SELECT, UPDATE ON USUARIO TO PROCEDURE UT_ACTUALIZA_USR;
GRANT SELECT, INSERT ON TPV_INFORME TO PROCEDURE TPV_CREAR_INFORME;

COMMIT;
