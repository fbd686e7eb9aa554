/* String functions the category tree's renaming statements use (positions 0-based):
   - F_MID(text, start, length): the part of text from 0-based start, at most length
     characters; '' for a start beyond the text or a length of 0 or less; NULL for a NULL input.
   - F_STRINGLENGTH(text): the number of characters; NULL for NULL. */

SET TERM ^ ;

CREATE OR ALTER FUNCTION F_MID (
  TEXTO    VARCHAR(8191),
  INICIO   INTEGER,
  LONGITUD INTEGER)
RETURNS VARCHAR(8191)
AS
BEGIN
  IF (TEXTO IS NULL OR INICIO IS NULL OR LONGITUD IS NULL) THEN
    RETURN NULL;
  IF (LONGITUD <= 0 OR INICIO >= CHAR_LENGTH(TEXTO)) THEN
    RETURN '';
  IF (INICIO < 0) THEN
  BEGIN
    LONGITUD = LONGITUD + INICIO;
    INICIO = 0;
    IF (LONGITUD <= 0) THEN
      RETURN '';
  END
  RETURN SUBSTRING(TEXTO FROM INICIO + 1 FOR LONGITUD);
END^

CREATE OR ALTER FUNCTION F_STRINGLENGTH (
  TEXTO VARCHAR(8191))
RETURNS INTEGER
AS
BEGIN
  RETURN CHAR_LENGTH(TEXTO);
END^

SET TERM ; ^

COMMIT;
