/* Signatures of the demo services: every TicketBAI document carries an enveloped XAdES-EPES
   signature made in process (back end 'CHILKAT') and covering the whole document, with the
   signature policy that the provincial treasury publishes (SIG_POLICY_ID, SIG_POLICY_DIGEST in
   base64, SIG_POLICY_DIGEST_METHOD). A territory that publishes a new policy changes its rows
   here, not the program. The definitions name no certificate here: scripts/create_db.sh makes a
   self-signed test certificate (WS_CERT DEMO, "CERTIFICADO DE PRUEBAS - NO VALIDO") and names it
   in COD_CERT, so that the demo can confirm at once; the certificate that the options name (the
   default certificate that the program gives the operation) takes precedence over it. The Verifactu records go unsigned: the client certificate of the connection
   identifies the sender.

   - TICKETBAI: the demo service's invoices (sample invoices of WS_EJ_FACTURA), Bizkaia.
   - TBAI_ALTA_xx / TBAI_ANULA_xx: the chained invoice and annulment records of Araba (AR),
     Bizkaia (BI) and Gipuzkoa (GI); the signature is the last child of the root. */

INSERT INTO WS_FIRMA_TIPO (CODIGO, DESCRIPCION, COD_DEPENDENCIA, PARAMS)
VALUES ('XADES_TICKETBAI', 'XAdES de TicketBAI, firma en proceso', 'CHILKAT',
        'FORMAT=XADES_DETACHED
SIG_CANON=C14N
SIG_DIGEST=sha256
SIG_CONTENT_ID=#
SIG_LOCATION=T:TicketBai');

/* The same without a place: each definition names the root it signs under. */
INSERT INTO WS_FIRMA_TIPO (CODIGO, DESCRIPCION, COD_DEPENDENCIA, PARAMS)
VALUES ('XADES_TBAI', 'XAdES-EPES de TicketBAI, firma en proceso', 'CHILKAT',
        'FORMAT=XADES_DETACHED
SIG_CANON=C14N
SIG_DIGEST=sha256
SIG_CONTENT_ID=#');

INSERT INTO WS_FIRMA (CODIGO, NOMBRE, DESCRIPCION, TIPO, PARAMS, COD_CERT)
VALUES ('TICKETBAI', 'TicketBAI', 'Firma de las facturas TicketBAI', 'XADES_TICKETBAI',
        'SIG_POLICY_ID=https://www.batuz.eus/fitxategiak/batuz/ticketbai/sinadura_elektronikoaren_zehaztapenak_especificaciones_de_la_firma_electronica_v1_0.pdf
SIG_POLICY_DIGEST="Quzn98x3PMbSHwbUzaj5f5KOpiH0u8bvmwbbbNkO9Es="
SIG_POLICY_DIGEST_METHOD=sha256', NULL);

INSERT INTO WS_FIRMA (CODIGO, NOMBRE, DESCRIPCION, TIPO, PARAMS, COD_CERT)
VALUES ('TBAI_ALTA_AR', 'TicketBAI Araba', 'Facturas TicketBAI de Araba', 'XADES_TBAI',
        'SIG_LOCATION=T:TicketBai
SIG_POLICY_ID=https://ticketbai.araba.eus/tbai/sinadura/
SIG_POLICY_DIGEST="d69VEBc4ED4QbwnDtCA2JESgJiw+rwzfutcaSl5gYvM="
SIG_POLICY_DIGEST_METHOD=sha256', NULL);
INSERT INTO WS_FIRMA (CODIGO, NOMBRE, DESCRIPCION, TIPO, PARAMS, COD_CERT)
VALUES ('TBAI_ANULA_AR', 'TicketBAI Araba, anulación', 'Anulaciones TicketBAI de Araba',
        'XADES_TBAI',
        'SIG_LOCATION=T:AnulaTicketBai
SIG_POLICY_ID=https://ticketbai.araba.eus/tbai/sinadura/
SIG_POLICY_DIGEST="d69VEBc4ED4QbwnDtCA2JESgJiw+rwzfutcaSl5gYvM="
SIG_POLICY_DIGEST_METHOD=sha256', NULL);

INSERT INTO WS_FIRMA (CODIGO, NOMBRE, DESCRIPCION, TIPO, PARAMS, COD_CERT)
VALUES ('TBAI_ALTA_BI', 'TicketBAI Bizkaia', 'Facturas TicketBAI de Bizkaia', 'XADES_TBAI',
        'SIG_LOCATION=T:TicketBai
SIG_POLICY_ID=https://www.batuz.eus/fitxategiak/batuz/ticketbai/sinadura_elektronikoaren_zehaztapenak_especificaciones_de_la_firma_electronica_v1_0.pdf
SIG_POLICY_DIGEST="Quzn98x3PMbSHwbUzaj5f5KOpiH0u8bvmwbbbNkO9Es="
SIG_POLICY_DIGEST_METHOD=sha256', NULL);
INSERT INTO WS_FIRMA (CODIGO, NOMBRE, DESCRIPCION, TIPO, PARAMS, COD_CERT)
VALUES ('TBAI_ANULA_BI', 'TicketBAI Bizkaia, anulación', 'Anulaciones TicketBAI de Bizkaia',
        'XADES_TBAI',
        'SIG_LOCATION=T:AnulaTicketBai
SIG_POLICY_ID=https://www.batuz.eus/fitxategiak/batuz/ticketbai/sinadura_elektronikoaren_zehaztapenak_especificaciones_de_la_firma_electronica_v1_0.pdf
SIG_POLICY_DIGEST="Quzn98x3PMbSHwbUzaj5f5KOpiH0u8bvmwbbbNkO9Es="
SIG_POLICY_DIGEST_METHOD=sha256', NULL);

INSERT INTO WS_FIRMA (CODIGO, NOMBRE, DESCRIPCION, TIPO, PARAMS, COD_CERT)
VALUES ('TBAI_ALTA_GI', 'TicketBAI Gipuzkoa', 'Facturas TicketBAI de Gipuzkoa', 'XADES_TBAI',
        'SIG_LOCATION=T:TicketBai
SIG_POLICY_ID=https://www.gipuzkoa.eus/ticketbai/sinadura
SIG_POLICY_DIGEST="vSe1CH7eAFVkGN0X2Y7Nl9XGUoBnziDA5BGUSsyt8mg="
SIG_POLICY_DIGEST_METHOD=sha256', NULL);
INSERT INTO WS_FIRMA (CODIGO, NOMBRE, DESCRIPCION, TIPO, PARAMS, COD_CERT)
VALUES ('TBAI_ANULA_GI', 'TicketBAI Gipuzkoa, anulación', 'Anulaciones TicketBAI de Gipuzkoa',
        'XADES_TBAI',
        'SIG_LOCATION=T:AnulaTicketBai
SIG_POLICY_ID=https://www.gipuzkoa.eus/ticketbai/sinadura
SIG_POLICY_DIGEST="vSe1CH7eAFVkGN0X2Y7Nl9XGUoBnziDA5BGUSsyt8mg="
SIG_POLICY_DIGEST_METHOD=sha256', NULL);

UPDATE WS SET COD_FIRMA = 'TICKETBAI' WHERE CODIGO = 'TICKETBAI';

COMMIT;
