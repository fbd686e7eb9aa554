/* The OAuth2 providers' client secrets (OAUTH_TIPO.CLIENT_SECRET) and the token documents the
   program keeps (WS_AUT.OAUTH_TOKEN_JSON) are stored ciphered by the program like the passwords
   (084): "{QBF}" and the Base64 text of the cipher of the text's UTF-8 bytes. The client secret's
   column grows so that the ciphered form of the longest secret it took in the clear (250
   characters, 4 bytes each at most) still fits; the token document is a text blob already. A
   value stored in the clear still reads, and the program ciphers it as soon as it reads it with
   the right to write it. */

ALTER TABLE OAUTH_TIPO ALTER COLUMN CLIENT_SECRET TYPE VARCHAR(1400);

COMMIT;

/* An exchange of an ordinary user renews the OAuth2 token it uses, and the program keeps the
   renewed one (ciphered): the role writes that one column, nothing else of the table. */
GRANT UPDATE (OAUTH_TOKEN_JSON) ON WS_AUT TO ROLE PENDREL_USUARIO;

COMMIT;
