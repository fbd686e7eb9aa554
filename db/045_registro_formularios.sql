/* Form registration: what the program calls after it has written a form's rows and those of its
   fixed components (menus, menu items, buttons) into Z_FORM and Z_FORM_COMPONENT. */

SET TERM ^ ;

/* Z_FORM_COMP_ARREGLAR tidies the components of one form of one application after the program
   registered them. Inputs: the application code and the form code.
   Guarantees:
   - every entry of the form that hangs under another one (PERTENECE_A set) and has no component
     type gets the menu-item type, so the menu loader and the registration see the same kind;
   - an entry whose parent is no longer a component of the form is moved to the form's root
     (PERTENECE_A NULL) instead of disappearing from every menu;
   - nothing of other forms or applications changes, no row is deleted, nothing is committed. */
CREATE OR ALTER PROCEDURE Z_FORM_COMP_ARREGLAR (
  COD_APLICACION VARCHAR(20),
  COD_FORM       VARCHAR(62))
AS
DECLARE VARIABLE TIPO_ITEM VARCHAR(20);
BEGIN
  SELECT FIRST 1 CODIGO FROM Z_FORM_COMPONENT_TIPO WHERE ES_MENU_ITEM = 'S' INTO :TIPO_ITEM;

  UPDATE Z_FORM_COMPONENT c
  SET c.PERTENECE_A = NULL
  WHERE c.COD_APLICACION = :COD_APLICACION AND c.COD_FORM = :COD_FORM
    AND c.PERTENECE_A IS NOT NULL
    AND NOT EXISTS (SELECT 1 FROM Z_FORM_COMPONENT p
                    WHERE p.COD_APLICACION = c.COD_APLICACION AND p.COD_FORM = c.COD_FORM
                      AND p.CODIGO = c.PERTENECE_A);

  IF (TIPO_ITEM IS NOT NULL) THEN
    UPDATE Z_FORM_COMPONENT
    SET COD_FORM_COMP_TIPO = :TIPO_ITEM
    WHERE COD_APLICACION = :COD_APLICACION AND COD_FORM = :COD_FORM
      AND PERTENECE_A IS NOT NULL AND COD_FORM_COMP_TIPO IS NULL;
END^

SET TERM ; ^

COMMIT;
