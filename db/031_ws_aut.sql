/* Authentications of the web services and the OAuth2 providers they use.

   OAUTH_TIPO: one row per OAuth2 provider; CODIGO is a provider code ("GOOGLE", "MS", "TARGA",
   "DOCUWARE"), which also chooses the built-in defaults a row overrides column by column (a NULL
   column keeps the default). SCOPE, AUTH_PARAMS and TOKEN_PARAMS are comma texts;
   CODE_CHALLENGE_METHOD is "", "S256" or "PLAIN"; AUTH_TIPO is how the client authenticates at
   the token endpoint ("BASIC" or empty); the *_PATH columns name the members of the token
   endpoint's JSON answers (dotted paths).

   WS_AUT: one row per authentication. TIPO is "BASIC", "CERT" or "OAUTH2" (an empty TIPO is no
   authentication); SUB_TIPO the OAuth2 grant variant ("", "CLIENTCRED", "USERCRED"); PARAMS a
   comma text of name=value items; COD_CERT the certificate record (certificate kind);
   OAUTH_TIPO the provider and OAUTH_TOKEN_JSON the stored token document (OAuth2 kind). */

CREATE TABLE OAUTH_TIPO (
  CODIGO                VARCHAR(20) NOT NULL,
  NOMBRE                VARCHAR(100),
  DESCRIPCION           VARCHAR(250),
  TENANT_ID             VARCHAR(250),
  CLIENT_ID             VARCHAR(250),
  CLIENT_SECRET         VARCHAR(250),
  URL_AUTH              VARCHAR(1000),
  URL_TOKEN             VARCHAR(1000),
  SCOPE                 VARCHAR(2000),
  CODE_CHALLENGE_METHOD VARCHAR(10),
  PUERTO_CALLBACK       INTEGER,
  AUTH_PARAMS           VARCHAR(2000),
  TOKEN_PARAMS          VARCHAR(2000),
  AUTH_TIPO             VARCHAR(20),
  ACCESS_TOKEN_PATH     VARCHAR(100),
  REFRESH_TOKEN_PATH    VARCHAR(100),
  TOKEN_TYPE_PATH       VARCHAR(100),
  AUTH_CODE_PATH        VARCHAR(100),
  SCOPE_PATH            VARCHAR(100),
  ERROR_PATH            VARCHAR(100),
  ERROR_DESC_PATH       VARCHAR(100),
  ERROR_URI_PATH        VARCHAR(100),
  ERROR_CODE_PATH       VARCHAR(100),
  ERROR_MESSAGE_PATH    VARCHAR(100),
  CONSTRAINT PK_OAUTH_TIPO PRIMARY KEY (CODIGO),
  CONSTRAINT CHK_OAUTH_TIPO_PUERTO CHECK (PUERTO_CALLBACK IS NULL
    OR PUERTO_CALLBACK BETWEEN 1 AND 65535)
);

CREATE TABLE WS_AUT (
  CODIGO           VARCHAR(30) NOT NULL,
  NOMBRE           VARCHAR(100),
  DESCRIPCION      VARCHAR(250),
  TIPO             VARCHAR(20),
  SUB_TIPO         VARCHAR(20),
  USUARIO          VARCHAR(250),
  CONTRASENA       VARCHAR(250),
  PARAMS           VARCHAR(2000),
  COD_CERT         VARCHAR(30),
  OAUTH_TIPO       VARCHAR(20),
  OAUTH_TOKEN_JSON BLOB SUB_TYPE TEXT,
  CONSTRAINT PK_WS_AUT PRIMARY KEY (CODIGO),
  CONSTRAINT FK_WS_AUT_OAUTH_TIPO FOREIGN KEY (OAUTH_TIPO) REFERENCES OAUTH_TIPO (CODIGO)
);
COMMIT;
