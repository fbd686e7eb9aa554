/* The procedures the demo's tables and dictionary name for numbering and defaults are the
   role's, as db/320 says. */

EXECUTE PROCEDURE Z_CONCEDER_RUTINAS_ROL;

COMMIT;
