/* Signature of the demo TicketBAI service: every invoice it sends carries an enveloped XAdES
   signature made in process (back end 'CHILKAT'), placed as the last child of T:TicketBai and
   covering the whole document. The definition names no certificate: the signer takes the
   default certificate that the program gives the operation (an installation may instead name a
   WS_CERT row in COD_CERT). The Verifactu service sends its records unsigned: the client
   certificate of the connection identifies the sender. */

INSERT INTO WS_FIRMA_TIPO (CODIGO, DESCRIPCION, COD_DEPENDENCIA, PARAMS)
VALUES ('XADES_TICKETBAI', 'XAdES de TicketBAI, firma en proceso', 'CHILKAT',
        'FORMAT=XADES_DETACHED
SIG_CANON=C14N
SIG_DIGEST=sha256
SIG_CONTENT_ID=#
SIG_LOCATION=T:TicketBai');

INSERT INTO WS_FIRMA (CODIGO, NOMBRE, DESCRIPCION, TIPO, PARAMS, COD_CERT)
VALUES ('TICKETBAI', 'TicketBAI', 'Firma de las facturas TicketBAI', 'XADES_TICKETBAI', NULL, NULL);

UPDATE WS SET COD_FIRMA = 'TICKETBAI' WHERE CODIGO = 'TICKETBAI';

COMMIT;
