/* Demo application and tax environments: the rows with which the program starts on the demo
   company (900). Two test environments: "VIV240", the TicketBAI environment a configuration
   without an environment of its own starts in, and "VERIFACTU_PRUEBA", a Verifactu one. Tests
   rely on these values; change them together with the tests. */

INSERT INTO Z_APLICACION (CODIGO, NOMBRE, EJECUTABLE, LICENCIA, COD_DOC_GUIA_USUARIO)
VALUES ('PENDREL', 'QelvoPendrel', 'QelvoPendrel', 'TBAIDEMO0000000000', NULL);

UPDATE Z_DATABASE
SET ENTIDAD_DESARROLLADORA_NIF = 'B00000018',
    ENTIDAD_DESARROLLADORA_NOMBRE = 'Desarrollos de Demostración, S.L.';

INSERT INTO SII_ENTORNO (CODIGO, NOMBRE, ES_PRUEBA, COD_MODELO, TITULAR_RAZON_SOCIAL,
                         TITULAR_NIF, URL_BASE_QRTBAI)
VALUES ('VIV240', 'TicketBAI Bizkaia (pruebas)', 'S', '240', 'Compañía de Demostración, S.L.',
        'B00000000', 'https://batuz.eus/QRTBAI/');

INSERT INTO SII_ENTORNO (CODIGO, NOMBRE, ES_PRUEBA, COD_MODELO, TITULAR_RAZON_SOCIAL,
                         TITULAR_NIF)
VALUES ('VERIFACTU_PRUEBA', 'Verifactu (pruebas)', 'S', '240', 'Compañía de Demostración, S.L.',
        'B00000000');

COMMIT;
