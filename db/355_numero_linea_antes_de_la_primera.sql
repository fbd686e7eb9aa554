/* A line inserted before another one gets a number below it, or a clear refusal.

   UT_GEN_NRO_LINEA (db/021) numbers a line inserted by hand ('S') before the line ULTIMO as the
   midpoint between ULTIMO and the greatest number below it (0 when none). Two cases went wrong:
   - before a first line numbered 0 or less it took the "after every line" branch, so the new
     line landed after the last one (and a second insert got the same number again);
   - with no whole number between ULTIMO and the line below it, the midpoint was that line's own
     number, a key already held.
   Now, when ULTIMO is an existing line of the rows CONDICION selects:
   - with no line below it: ULTIMO / 2 when ULTIMO is above 0 (as before), else ULTIMO - 10000;
   - with a line below it and a whole number between: the midpoint, rounded down (as before);
   - with none between: the error "No queda ningún número libre para <CAMPO> entre las líneas
     <below> y <ULTIMO>: inserte la línea en otro lugar."
   A ULTIMO that is no existing line (an empty document) keeps the greatest number plus 10000.
   Same inputs and outputs; CREATE OR ALTER keeps the grants. Reads only. */

SET TERM ^ ;

CREATE OR ALTER PROCEDURE UT_GEN_NRO_LINEA (
  TABLA     VARCHAR(63),
  CAMPO     VARCHAR(63),
  ULTIMO    BIGINT,
  CONDICION VARCHAR(4000),
  MANUAL    CHAR(1))
RETURNS (
  NRO_LINEA BIGINT)
AS
DECLARE VARIABLE SQL_TEXT VARCHAR(8000);
DECLARE VARIABLE DONDE VARCHAR(4100);
DECLARE VARIABLE ANTERIOR BIGINT;
DECLARE VARIABLE EXISTE INTEGER;
BEGIN
  IF (NOT EXISTS(SELECT 1 FROM RDB$RELATION_FIELDS
                 WHERE RDB$RELATION_NAME = :TABLA AND RDB$FIELD_NAME = :CAMPO)) THEN
    EXCEPTION UT_ERROR 'UT_GEN_NRO_LINEA: columna desconocida';
  DONDE = '';
  IF (COALESCE(TRIM(CONDICION), '') <> '') THEN
    DONDE = ' where ' || CONDICION;
  EXISTE = 0;
  IF (MANUAL = 'S' AND ULTIMO IS NOT NULL) THEN
  BEGIN
    SQL_TEXT = 'select count(*) from "' || TABLA || '"' || DONDE ||
               IIF(DONDE = '', ' where ', ' and ') || '"' || CAMPO || '" = ' || ULTIMO;
    EXECUTE STATEMENT SQL_TEXT INTO :EXISTE;
  END
  IF (EXISTE > 0) THEN
  BEGIN
    SQL_TEXT = 'select max("' || CAMPO || '") from "' || TABLA || '"' || DONDE ||
               IIF(DONDE = '', ' where ', ' and ') || '"' || CAMPO || '" < ' || ULTIMO;
    EXECUTE STATEMENT SQL_TEXT INTO :ANTERIOR;
    IF (ANTERIOR IS NULL) THEN
      NRO_LINEA = IIF(ULTIMO > 0, ULTIMO / 2, ULTIMO - 10000);
    ELSE IF (ULTIMO - ANTERIOR < 2) THEN
      EXCEPTION UT_ERROR 'No queda ningún número libre para ' || CAMPO || ' entre las líneas ' ||
                         ANTERIOR || ' y ' || ULTIMO || ': inserte la línea en otro lugar.';
    ELSE
      NRO_LINEA = (ULTIMO + ANTERIOR) / 2;
  END
  ELSE
  BEGIN
    SQL_TEXT = 'select max("' || CAMPO || '") from "' || TABLA || '"' || DONDE;
    EXECUTE STATEMENT SQL_TEXT INTO :ANTERIOR;
    NRO_LINEA = COALESCE(ANTERIOR, 0) + 10000;
  END
  SUSPEND;
END^

SET TERM ; ^
