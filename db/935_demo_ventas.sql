/* The demo company sends its chained records to the local tax service that tools/qeltaxservice
   starts on this machine (plain HTTP on 127.0.0.1:8480), so that a new user can confirm and send
   an invoice without any real service, and every sheet of the demo's books goes there, SII's
   included. An installation puts its services' addresses here. */

UPDATE WS SET URL_BASE = 'http://127.0.0.1:8480/verifactu' WHERE CODIGO = 'VERIFACTU';
UPDATE WS SET URL_BASE = 'http://127.0.0.1:8480/tbai' WHERE CODIGO = 'TICKETBAI';
UPDATE WS SET URL_BASE = 'http://127.0.0.1:8480/lroe' WHERE CODIGO = 'LROE';
UPDATE WS SET URL_BASE = 'http://127.0.0.1:8480/sii' WHERE CODIGO = 'SII';

COMMIT;
