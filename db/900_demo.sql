/* Demo company: the rows a fresh database needs so that the program starts on it. Tests rely on
   these values; change them together with the tests. */

INSERT INTO EMPRESA (CODIGO, NOMBRE, NOMBRE_CORTO, CIF_NIF, DIRECCION, CODIGO_POSTAL, POBLACION,
                     PROVINCIA, PAIS, TELEFONO, CORREO_E, CLAVE_INSTALACION,
                     CLAVE_INSTALACION_GRUPO, DIVISA)
VALUES (1, 'Compañía de Demostración, S.L.', 'Demostración', 'B00000000', 'Calle Mayor, 1',
        '28001', 'Madrid', 'Madrid', 'ES', '910000000', 'demo@example.invalid', 'DEMO', 'DEMO',
        'EUR');

INSERT INTO EMPRESA_COMUNICACION (CODIGO, SERVIDOR_SMTP, SERVIDOR_SINC_TPV) VALUES (1, '', '');

INSERT INTO USUARIO (CODIGO, NOMBRE) VALUES ('SYSDBA', 'Administrador');

COMMIT;
