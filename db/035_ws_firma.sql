/* Certificates and signature definitions of the web services.

   WS_CERT names the material of one certificate: PKCS#12 content kept here (CERT), a PKCS#12
   file (NOMBRE_FICHERO) or a certificate of the user's store (ALMACEN, CERT_ALIAS), with the
   password of the PKCS#12 material and the name=value lines that describe it (PARAMS).

   A signature definition (WS_FIRMA) has a type (WS_FIRMA_TIPO) that names the back end that
   signs (COD_DEPENDENCIA: 'AUTOFIRMA', the external signing program, or 'CHILKAT', the
   in-process signer) and the parameters common to its definitions; the definition's own
   parameters follow the type's. Parameters are name=value items separated by line feeds,
   commas or semicolons. */

CREATE TABLE WS_CERT (
  CODIGO         VARCHAR(20) NOT NULL,
  NOMBRE         VARCHAR(100),
  DESCRIPCION    VARCHAR(255),
  CERT           BLOB SUB_TYPE BINARY,
  NOMBRE_FICHERO VARCHAR(1024),
  CONTRASENA     VARCHAR(255),
  ALMACEN        VARCHAR(20),
  CERT_ALIAS     VARCHAR(255),
  PARAMS         BLOB SUB_TYPE TEXT,
  SELLADO        CHAR(1) DEFAULT 'N' NOT NULL,
  CONSTRAINT PK_WS_CERT PRIMARY KEY (CODIGO),
  CONSTRAINT CK_WS_CERT_SELLADO CHECK (SELLADO IN ('S', 'N'))
);

CREATE TABLE WS_FIRMA_TIPO (
  CODIGO          VARCHAR(20) NOT NULL,
  DESCRIPCION     VARCHAR(255),
  COD_DEPENDENCIA VARCHAR(20),
  PARAMS          BLOB SUB_TYPE TEXT,
  CONSTRAINT PK_WS_FIRMA_TIPO PRIMARY KEY (CODIGO)
);

CREATE TABLE WS_FIRMA (
  CODIGO      VARCHAR(20) NOT NULL,
  NOMBRE      VARCHAR(100),
  DESCRIPCION VARCHAR(255),
  TIPO        VARCHAR(20),
  PARAMS      BLOB SUB_TYPE TEXT,
  COD_CERT    VARCHAR(20),
  CONSTRAINT PK_WS_FIRMA PRIMARY KEY (CODIGO),
  CONSTRAINT FK_WS_FIRMA_TIPO FOREIGN KEY (TIPO) REFERENCES WS_FIRMA_TIPO (CODIGO),
  CONSTRAINT FK_WS_FIRMA_CERT FOREIGN KEY (COD_CERT) REFERENCES WS_CERT (CODIGO)
);
