/* Form registration, last step: after the program registered a form's fixed components and deleted
   the fixed ones it no longer has, components left hanging under a parent that is gone (entries a
   user added under a removed menu) become entries of the form's top level, so they are neither lost
   nor hidden. Called with the application code and the form code. */
SET TERM ^ ;

CREATE OR ALTER PROCEDURE Z_FORM_COMP_ARREGLAR (COD_APLICACION VARCHAR(20), COD_FORM VARCHAR(62))
AS
BEGIN
  UPDATE Z_FORM_COMPONENT c
     SET PERTENECE_A = NULL
   WHERE c.COD_APLICACION = :COD_APLICACION
     AND c.COD_FORM = :COD_FORM
     AND c.PERTENECE_A IS NOT NULL
     AND NOT EXISTS (SELECT 1 FROM Z_FORM_COMPONENT p
                      WHERE p.COD_APLICACION = c.COD_APLICACION
                        AND p.COD_FORM = c.COD_FORM
                        AND p.CODIGO = c.PERTENECE_A);
END^

SET TERM ; ^
