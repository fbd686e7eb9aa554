/* The Verifactu records' initial selects (VERIFACTU / REG_ALTA, REG_ANULA) take the record's
   fingerprint as the parameter :HUELLA when the row does not hold it yet. Confirming and
   annulling work it out from the chain text the numbering returns, and wrote it on the record
   row in an update of its own, only for the select to read it back; the row now gets it with the
   record's XML, in the write that stores that. A row that holds one keeps it (a record read
   again reads its own), and a caller that gives no fingerprint reads the row's as before. The
   records stay as they were. A select changed since keeps what it has. */

UPDATE WS_OP SET SQL_SELECT = REPLACE(SQL_SELECT,
'n.ANT_HUELLA,
  n.TBAI_ID,',
'n.ANT_HUELLA,
  coalesce(n.TBAI_ID, cast(:HUELLA as varchar(100))) as TBAI_ID,')
WHERE COD_WS = 'VERIFACTU' AND CODIGO = 'REG_ALTA';

UPDATE WS_OP SET SQL_SELECT = REPLACE(SQL_SELECT,
'n.ANT_HUELLA, n.TBAI_ID,',
'n.ANT_HUELLA, coalesce(n.TBAI_ID, cast(:HUELLA as varchar(100))) as TBAI_ID,')
WHERE COD_WS = 'VERIFACTU' AND CODIGO = 'REG_ANULA';

COMMIT;
