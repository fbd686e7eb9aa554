/* The routines the program runs by a name it reads or builds are the role's.

   db/290 gives the role PENDREL_USUARIO EXECUTE on a fixed list of entry routines. The program
   also runs procedures whose names it finds at run time:
   - a dataset's numbering column C of a table or view T is numbered by the first procedure named
     GEN_<T>_<C>, <T>_<C> or GEN_<T> (T without a leading VW_ or a trailing _VW);
   - a dictionary default "A:<procedure>" or "P:<procedure>" (Z_DIC_CAMPOS.VALOR_DEFECTO, the
     name ending at an "=") fills a column when the row is made or before it is posted.
   Without EXECUTE on those an ordinary user could not insert into such a table ("no
   permission"). Z_CONCEDER_RUTINAS_ROL gives the role EXECUTE on every procedure so named, and
   an administrator runs it after adding such a procedure or default (README.md); it runs here
   and again after the demo's scripts (db/990).

   The role may write the dictionary and create tables of its own, so a name alone never
   decides: a procedure is given only when it cannot do more than the role's own statements,
   that is when
   - it holds no grant the role (or PUBLIC) lacks: the steps of the chain hold the writes of
     SII_TBAI_NROS, SII_TBAI_CONTADOR and the invoice's state, and EXECUTE on the steps below
     them;
   - its body names no table or view of the database that the role may not insert into, update
     and delete from (for a procedure whose grants are not given yet);
   - it calls no routine the role (or PUBLIC) may not run.
   It only gives: what the role holds stays. Administrators only run it (the grants are given
   in their name). Returns how many procedures it gave the role. */

SET TERM ^ ;

CREATE OR ALTER PROCEDURE Z_CONCEDER_RUTINAS_ROL
RETURNS (
  CONCEDIDAS INTEGER)
AS
DECLARE VARIABLE n VARCHAR(63);
BEGIN
  CONCEDIDAS = 0;
  FOR SELECT TRIM(p.RDB$PROCEDURE_NAME) FROM RDB$PROCEDURES p
      WHERE COALESCE(p.RDB$SYSTEM_FLAG, 0) = 0 AND p.RDB$PACKAGE_NAME IS NULL
        AND p.RDB$PROCEDURE_NAME <> 'Z_CONCEDER_RUTINAS_ROL'
        /* Not the role's yet. */
        AND NOT EXISTS(SELECT 1 FROM RDB$USER_PRIVILEGES r
          WHERE r.RDB$USER = 'PENDREL_USUARIO' AND r.RDB$USER_TYPE = 13
            AND r.RDB$RELATION_NAME = p.RDB$PROCEDURE_NAME AND r.RDB$OBJECT_TYPE = 5
            AND r.RDB$PRIVILEGE = 'X')
        /* Named as the program names it. */
        AND (EXISTS(SELECT 1 FROM (
              SELECT IIF(POSITION('_VW' IN v.T) > 0 AND POSITION('_VW' IN v.T) = CHAR_LENGTH(v.T) - 2,
                  LEFT(v.T, CHAR_LENGTH(v.T) - 3), v.T) AS T, v.C
              FROM (SELECT IIF(UPPER(TRIM(rf.RDB$RELATION_NAME)) STARTING WITH 'VW_',
                  SUBSTRING(TRIM(rf.RDB$RELATION_NAME) FROM 4), TRIM(rf.RDB$RELATION_NAME)) AS T,
                  TRIM(rf.RDB$FIELD_NAME) AS C
                FROM RDB$RELATION_FIELDS rf JOIN RDB$RELATIONS rl
                  ON rl.RDB$RELATION_NAME = rf.RDB$RELATION_NAME
                WHERE COALESCE(rl.RDB$SYSTEM_FLAG, 0) = 0) v) c
            WHERE p.RDB$PROCEDURE_NAME IN ('GEN_' || c.T || '_' || c.C, c.T || '_' || c.C,
              'GEN_' || c.T))
          OR EXISTS(SELECT 1 FROM Z_DIC_CAMPOS d
            WHERE (d.VALOR_DEFECTO STARTING WITH 'A:' OR d.VALOR_DEFECTO STARTING WITH 'P:')
              AND UPPER(TRIM(IIF(POSITION('=' IN d.VALOR_DEFECTO) > 0,
                SUBSTRING(d.VALOR_DEFECTO FROM 3 FOR POSITION('=' IN d.VALOR_DEFECTO) - 3),
                SUBSTRING(d.VALOR_DEFECTO FROM 3)))) = UPPER(TRIM(p.RDB$PROCEDURE_NAME))))
        /* No grant beyond the role's. */
        AND NOT EXISTS(SELECT 1 FROM RDB$USER_PRIVILEGES g
          WHERE g.RDB$USER = p.RDB$PROCEDURE_NAME AND g.RDB$USER_TYPE = 5
            AND NOT EXISTS(SELECT 1 FROM RDB$USER_PRIVILEGES r
              WHERE ((r.RDB$USER = 'PENDREL_USUARIO' AND r.RDB$USER_TYPE = 13)
                  OR r.RDB$USER = 'PUBLIC')
                AND r.RDB$RELATION_NAME = g.RDB$RELATION_NAME
                AND r.RDB$OBJECT_TYPE = g.RDB$OBJECT_TYPE AND r.RDB$PRIVILEGE = g.RDB$PRIVILEGE
                AND (r.RDB$FIELD_NAME IS NULL OR r.RDB$FIELD_NAME = g.RDB$FIELD_NAME)))
        /* No table or view the role does not fully write. */
        AND NOT EXISTS(SELECT 1 FROM RDB$DEPENDENCIES d JOIN RDB$RELATIONS rl
            ON rl.RDB$RELATION_NAME = d.RDB$DEPENDED_ON_NAME
          WHERE d.RDB$DEPENDENT_NAME = p.RDB$PROCEDURE_NAME AND d.RDB$DEPENDENT_TYPE = 5
            AND d.RDB$DEPENDED_ON_TYPE IN (0, 1) AND COALESCE(rl.RDB$SYSTEM_FLAG, 0) = 0
            AND (SELECT COUNT(DISTINCT r.RDB$PRIVILEGE) FROM RDB$USER_PRIVILEGES r
                 WHERE ((r.RDB$USER = 'PENDREL_USUARIO' AND r.RDB$USER_TYPE = 13)
                     OR r.RDB$USER = 'PUBLIC')
                   AND r.RDB$RELATION_NAME = d.RDB$DEPENDED_ON_NAME
                   AND r.RDB$PRIVILEGE IN ('I', 'U', 'D') AND r.RDB$FIELD_NAME IS NULL) < 3)
        /* No routine the role may not run. */
        AND NOT EXISTS(SELECT 1 FROM RDB$DEPENDENCIES d
          WHERE d.RDB$DEPENDENT_NAME = p.RDB$PROCEDURE_NAME AND d.RDB$DEPENDENT_TYPE = 5
            AND d.RDB$DEPENDED_ON_TYPE IN (5, 15)
            AND d.RDB$DEPENDED_ON_NAME <> p.RDB$PROCEDURE_NAME
            AND (EXISTS(SELECT 1 FROM RDB$PROCEDURES q WHERE d.RDB$DEPENDED_ON_TYPE = 5
                  AND q.RDB$PROCEDURE_NAME = d.RDB$DEPENDED_ON_NAME
                  AND COALESCE(q.RDB$SYSTEM_FLAG, 0) = 0)
              OR EXISTS(SELECT 1 FROM RDB$FUNCTIONS f WHERE d.RDB$DEPENDED_ON_TYPE = 15
                  AND f.RDB$FUNCTION_NAME = d.RDB$DEPENDED_ON_NAME
                  AND COALESCE(f.RDB$SYSTEM_FLAG, 0) = 0))
            AND NOT EXISTS(SELECT 1 FROM RDB$USER_PRIVILEGES r
              WHERE ((r.RDB$USER = 'PENDREL_USUARIO' AND r.RDB$USER_TYPE = 13)
                  OR r.RDB$USER = 'PUBLIC')
                AND r.RDB$RELATION_NAME = d.RDB$DEPENDED_ON_NAME AND r.RDB$PRIVILEGE = 'X'))
      INTO :n DO
  BEGIN
    EXECUTE STATEMENT 'GRANT EXECUTE ON PROCEDURE "' || REPLACE(n, '"', '""') ||
      '" TO ROLE PENDREL_USUARIO';
    CONCEDIDAS = CONCEDIDAS + 1;
  END
END^

SET TERM ; ^

COMMIT;

EXECUTE PROCEDURE Z_CONCEDER_RUTINAS_ROL;

COMMIT;
