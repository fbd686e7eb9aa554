/* Demo reports (templates in the report engine's XML band format):
   - FACTURA_EMITIDA: the print of an issued invoice, the report of the issued-invoice form
     (COD_FORM 'FORMFACTURAEMITIDA'): parameters TIPO_REG and NRO_FACTURA, one row per line, the
     QR code of its chained record (SII_TBAI_NROS.TBAI_QR) beside the header and "PAGEDOC#" as
     its page number. The menu's "Facturas emitidas" prints it over MAV_IMPRES_FACTURA_VENTA for
     a range of invoices: each invoice is a group (its column titles, its lines, its totals) that
     ends its page, so every invoice has its own pages, totals and page numbers. db/938 puts it
     over MAV_IMPRES_FACTURA_VENTA with the layout of a whole invoice.
   - REG_ENCADENADOS: the chained records of an environment (parameter COD_ENTORNO) in
     chain order, with their fingerprint or identifier and the previous record they point to.
   - SII_FAC_VTA_INF_DET, SII_FAC_COM_INF_DET, SII_COMPARAR: the lists of the reports menu over
     the procedures of the same names (065), whose inputs are the reports' parameters; the issued
     invoices' detail ends with the totals of its bases and taxes. */

INSERT INTO TPV_INFORME (CODIGO, TIPO, DESCRIPCION, ES_FIJO, COD_FORM, NOMBRE_CLASE, "SQL", PLANTILLA)
VALUES ('FACTURA_EMITIDA', 'INFORME_FR', 'Factura emitida', 'S', 'FORMFACTURAEMITIDA', 'TFormConsulta',
'select 1 as COPIA, F.TIPO_REG, F.NRO_FACTURA, F.FECHA_EXPEDICION, F.DESC_OPERACION as DESCRIPCION,
  F.CP_NIF as NIF_DEST, F.CP_RAZON_SOCIAL as NOMBRE_DEST, F.CUOTA_TOTAL, F.IMPORTE_TOTAL,
  L.NRO_LINEA as LINEA, L.DESCRIPCION as LIN_DESCRIPCION, L.CANTIDAD,
  L.PRECIO_VENTA as IMPORTE_UNITARIO, L.IMPORTE as LIN_IMPORTE, N.TBAI_ID, N.TBAI_QR
from SII_FAC_VTA F
left join SII_FAC_VTA_LIN L on L.TIPO_REG = F.TIPO_REG and L.NRO_FACTURA = F.NRO_FACTURA
left join SII_TBAI_NROS N on N.COD_ENTORNO = F.COD_ENTORNO and N.TBAI_NRO = F.TBAI_NRO
where F.TIPO_REG = :TIPO_REG and F.NRO_FACTURA = :NRO_FACTURA
order by L.NRO_LINEA',
'<?xml version="1.0" encoding="UTF-8"?>
<report title="Factura emitida" pageWidth="210" pageHeight="297" marginLeft="15" marginTop="15" marginRight="15" marginBottom="15">
  <band type="PageHeader" name="Cabecera" height="56">
    <memo left="0" top="0" width="125" height="8" size="14" bold="1">[NOMBRE_EMPRESA]</memo>
    <memo left="0" top="11" width="125" height="7" size="12" bold="1">Factura [frDSLinDatos."NRO_FACTURA"]</memo>
    <memo left="0" top="19" width="125" height="5">Fecha de expedición: [FECHA_EXPEDICION]</memo>
    <memo left="0" top="25" width="125" height="5">Cliente: [NOMBRE_DEST]</memo>
    <memo left="0" top="31" width="125" height="5">NIF: [NIF_DEST]</memo>
    <memo left="0" top="37" width="125" height="10">[DESCRIPCION]</memo>
    <picture name="CodigoQR" left="140" top="0" width="40" height="40"><text>CODIGOBARRA:[frDSLinDatos."TBAI_QR"],QR-M</text></picture>
    <memo left="125" top="41" width="55" height="8" size="6" align="center">[TBAI_ID]</memo>
    <memo left="140" top="50" width="40" height="5" size="8" align="right">Página [PAGEDOC#]</memo>
  </band>
  <band type="GroupHeader" name="Titulos" height="8" groupCondition="[frDSLinDatos.&quot;NRO_FACTURA&quot;]">
    <memo left="0" top="1" width="15" height="5" bold="1">Línea</memo>
    <memo left="15" top="1" width="85" height="5" bold="1">Descripción</memo>
    <memo left="100" top="1" width="20" height="5" bold="1" align="right">Cantidad</memo>
    <memo left="120" top="1" width="30" height="5" bold="1" align="right">Precio</memo>
    <memo left="150" top="1" width="30" height="5" bold="1" align="right">Importe</memo>
    <line left="0" top="7" width="180" height="0" lineWidth="0.3"/>
  </band>
  <band type="MasterData" name="Lineas" height="6" dataset="frDSLinDatos">
    <memo left="0" top="0" width="15" height="5">[LINEA]</memo>
    <memo left="15" top="0" width="85" height="5">[LIN_DESCRIPCION]</memo>
    <memo left="100" top="0" width="20" height="5" align="right" format="#,##0.##">[CANTIDAD]</memo>
    <memo left="120" top="0" width="30" height="5" align="right" format="#,##0.00##">[IMPORTE_UNITARIO]</memo>
    <memo left="150" top="0" width="30" height="5" align="right" format="#,##0.00">[LIN_IMPORTE]</memo>
  </band>
  <band type="GroupFooter" name="Totales" height="18" forceNewPage="1" groupCondition="[frDSLinDatos.&quot;NRO_FACTURA&quot;] COPIA">
    <line left="0" top="1" width="180" height="0" lineWidth="0.3"/>
    <memo left="100" top="3" width="50" height="5" align="right">Cuota total</memo>
    <memo left="150" top="3" width="30" height="5" align="right" format="#,##0.00">[CUOTA_TOTAL]</memo>
    <memo left="100" top="10" width="50" height="6" align="right" bold="1">Importe total</memo>
    <memo left="150" top="10" width="30" height="6" align="right" bold="1" format="#,##0.00 €">[IMPORTE_TOTAL]</memo>
  </band>
</report>');

INSERT INTO TPV_INFORME (CODIGO, TIPO, DESCRIPCION, ES_FIJO, NOMBRE_CLASE, "SQL", PLANTILLA)
VALUES ('REG_ENCADENADOS', 'INFORME_FR', 'Registros encadenados', 'S', 'TFormConsulta',
'select R.COD_ENTORNO, R.TBAI_NRO, R.TIPO, R.NRO_FACTURA, R.FECHA_TXT, R.IMPORTE_TOTAL_TXT,
  R.FECHA_HORA_HUSO, R.ANT_NRO, coalesce(R.TBAI_ID, '''') as IDENTIFICADOR
from SII_TBAI_NROS R
where R.COD_ENTORNO = :COD_ENTORNO
order by R.TBAI_NRO',
'<?xml version="1.0" encoding="UTF-8"?>
<report title="Registros encadenados" pageWidth="297" pageHeight="210" marginLeft="10" marginTop="10" marginRight="10" marginBottom="10">
  <band type="PageHeader" name="Cabecera" height="16">
    <memo left="0" top="0" width="200" height="7" size="12" bold="1">Registros encadenados del entorno [frDBDataSet41."COD_ENTORNO"]</memo>
    <memo left="227" top="0" width="50" height="5" align="right">Página [PAGE#]</memo>
    <memo left="0" top="9" width="15" height="5" bold="1" align="right">Nº</memo>
    <memo left="17" top="9" width="10" height="5" bold="1">Tipo</memo>
    <memo left="28" top="9" width="40" height="5" bold="1">Factura</memo>
    <memo left="68" top="9" width="22" height="5" bold="1">Fecha</memo>
    <memo left="90" top="9" width="25" height="5" bold="1" align="right">Importe</memo>
    <memo left="117" top="9" width="45" height="5" bold="1">Generado</memo>
    <memo left="162" top="9" width="15" height="5" bold="1" align="right">Anterior</memo>
    <memo left="180" top="9" width="97" height="5" bold="1">Identificador</memo>
    <line left="0" top="15" width="277" height="0"/>
  </band>
  <band type="MasterData" name="Registros" height="5" dataset="frDSLinDatos">
    <memo left="0" top="0" width="15" height="5" align="right">[TBAI_NRO]</memo>
    <memo left="17" top="0" width="10" height="5">[TIPO]</memo>
    <memo left="28" top="0" width="40" height="5">[NRO_FACTURA]</memo>
    <memo left="68" top="0" width="22" height="5">[FECHA_TXT]</memo>
    <memo left="90" top="0" width="25" height="5" align="right">[IMPORTE_TOTAL_TXT]</memo>
    <memo left="117" top="0" width="45" height="5">[FECHA_HORA_HUSO]</memo>
    <memo left="162" top="0" width="15" height="5" align="right">[ANT_NRO]</memo>
    <memo left="180" top="0" width="97" height="5" size="7" wordWrap="0">[IDENTIFICADOR]</memo>
  </band>
  <band type="ReportSummary" name="Resumen" height="8">
    <memo left="0" top="2" width="120" height="5" bold="1">Registros: [LINE#]</memo>
  </band>
</report>');

INSERT INTO TPV_INFORME (CODIGO, TIPO, DESCRIPCION, ES_FIJO, NOMBRE_CLASE, NOMBRE_PROC, PLANTILLA)
VALUES ('SII_FAC_VTA_INF_DET', 'INFORME_FR', 'Detalle de facturas emitidas', 'S', 'TFormConsulta', 'SII_FAC_VTA_INF_DET',
'<?xml version="1.0" encoding="UTF-8"?>
<report title="Detalle de facturas emitidas" pageWidth="297" pageHeight="210" marginLeft="10" marginTop="10" marginRight="10" marginBottom="10">
  <band type="PageHeader" name="Cabecera" height="16">
    <memo left="0" top="0" width="200" height="7" size="12" bold="1">Detalle de facturas emitidas</memo>
    <memo left="227" top="0" width="50" height="5" align="right">Página [PAGE#]</memo>
    <memo left="0" top="9" width="30" height="5" bold="1">Factura</memo>
    <memo left="30" top="9" width="22" height="5" bold="1">Fecha</memo>
    <memo left="52" top="9" width="10" height="5" bold="1">Tipo</memo>
    <memo left="62" top="9" width="22" height="5" bold="1">NIF</memo>
    <memo left="84" top="9" width="55" height="5" bold="1">Cliente</memo>
    <memo left="139" top="9" width="14" height="5" bold="1" align="right">% IVA</memo>
    <memo left="153" top="9" width="26" height="5" bold="1" align="right">Base</memo>
    <memo left="179" top="9" width="24" height="5" bold="1" align="right">Cuota</memo>
    <memo left="203" top="9" width="28" height="5" bold="1" align="right">Total</memo>
    <memo left="231" top="9" width="12" height="5" bold="1" align="center">Conf.</memo>
    <memo left="243" top="9" width="12" height="5" bold="1" align="center">Env.</memo>
    <memo left="255" top="9" width="12" height="5" bold="1" align="center">Anul.</memo>
    <line left="0" top="15" width="277" height="0"/>
  </band>
  <band type="MasterData" name="Filas" height="5" dataset="frDSLinDatos">
    <memo left="0" top="0" width="30" height="5" wordWrap="0">[S_NRO_FACTURA]</memo>
    <memo left="30" top="0" width="22" height="5" wordWrap="0">[S_FECHA_EXPEDICION]</memo>
    <memo left="52" top="0" width="10" height="5" wordWrap="0">[S_TIPO_FACTURA]</memo>
    <memo left="62" top="0" width="22" height="5" wordWrap="0">[S_NIF_DEST]</memo>
    <memo left="84" top="0" width="55" height="5" wordWrap="0">[S_NOMBRE_DEST]</memo>
    <memo left="139" top="0" width="14" height="5" align="right" format="#,##0.##" wordWrap="0">[S_TIPO_IMPOSITIVO]</memo>
    <memo left="153" top="0" width="26" height="5" align="right" format="#,##0.00" wordWrap="0">[S_BASE]</memo>
    <memo left="179" top="0" width="24" height="5" align="right" format="#,##0.00" wordWrap="0">[S_CUOTA]</memo>
    <memo left="203" top="0" width="28" height="5" align="right" format="#,##0.00" wordWrap="0">[S_IMPORTE_TOTAL]</memo>
    <memo left="231" top="0" width="12" height="5" align="center" wordWrap="0">[S_CONFIRMADO]</memo>
    <memo left="243" top="0" width="12" height="5" align="center" wordWrap="0">[S_ENVIADO]</memo>
    <memo left="255" top="0" width="12" height="5" align="center" wordWrap="0">[S_ANULADO]</memo>
  </band>
  <band type="ReportSummary" name="Resumen" height="9">
    <line left="0" top="1" width="277" height="0"/>
    <memo left="0" top="2" width="120" height="5" bold="1">Líneas: [LINE#]</memo>
    <memo left="120" top="2" width="33" height="5" bold="1" align="right">Totales</memo>
    <memo left="153" top="2" width="26" height="5" bold="1" align="right" format="#,##0.00" wordWrap="0">[SUM(S_BASE)]</memo>
    <memo left="179" top="2" width="24" height="5" bold="1" align="right" format="#,##0.00" wordWrap="0">[SUM(S_CUOTA)]</memo>
  </band>
</report>');

INSERT INTO TPV_INFORME (CODIGO, TIPO, DESCRIPCION, ES_FIJO, NOMBRE_CLASE, NOMBRE_PROC, PLANTILLA)
VALUES ('SII_FAC_COM_INF_DET', 'INFORME_FR', 'Detalle de facturas recibidas', 'S', 'TFormConsulta', 'SII_FAC_COM_INF_DET',
'<?xml version="1.0" encoding="UTF-8"?>
<report title="Detalle de facturas recibidas" pageWidth="297" pageHeight="210" marginLeft="10" marginTop="10" marginRight="10" marginBottom="10">
  <band type="PageHeader" name="Cabecera" height="16">
    <memo left="0" top="0" width="200" height="7" size="12" bold="1">Detalle de facturas recibidas</memo>
    <memo left="227" top="0" width="50" height="5" align="right">Página [PAGE#]</memo>
    <memo left="0" top="9" width="28" height="5" bold="1">Factura</memo>
    <memo left="28" top="9" width="28" height="5" bold="1">Del emisor</memo>
    <memo left="56" top="9" width="20" height="5" bold="1">Fecha</memo>
    <memo left="76" top="9" width="10" height="5" bold="1">Tipo</memo>
    <memo left="86" top="9" width="20" height="5" bold="1">NIF</memo>
    <memo left="106" top="9" width="50" height="5" bold="1">Proveedor</memo>
    <memo left="156" top="9" width="13" height="5" bold="1" align="right">% IVA</memo>
    <memo left="169" top="9" width="24" height="5" bold="1" align="right">Base</memo>
    <memo left="193" top="9" width="22" height="5" bold="1" align="right">Cuota</memo>
    <memo left="215" top="9" width="24" height="5" bold="1" align="right">Total</memo>
    <memo left="239" top="9" width="12" height="5" bold="1" align="center">Conf.</memo>
    <memo left="251" top="9" width="12" height="5" bold="1" align="center">Env.</memo>
    <memo left="263" top="9" width="12" height="5" bold="1" align="center">Anul.</memo>
    <line left="0" top="15" width="277" height="0"/>
  </band>
  <band type="MasterData" name="Filas" height="5" dataset="frDSLinDatos">
    <memo left="0" top="0" width="28" height="5" wordWrap="0">[S_NRO_FACTURA]</memo>
    <memo left="28" top="0" width="28" height="5" wordWrap="0">[S_NRO_FACTURA_EMISOR]</memo>
    <memo left="56" top="0" width="20" height="5" wordWrap="0">[S_FECHA_EXPEDICION]</memo>
    <memo left="76" top="0" width="10" height="5" wordWrap="0">[S_TIPO_FACTURA]</memo>
    <memo left="86" top="0" width="20" height="5" wordWrap="0">[S_CP_NIF]</memo>
    <memo left="106" top="0" width="50" height="5" wordWrap="0">[S_CP_RAZON_SOCIAL]</memo>
    <memo left="156" top="0" width="13" height="5" align="right" format="#,##0.##" wordWrap="0">[S_TIPO_IMPOSITIVO]</memo>
    <memo left="169" top="0" width="24" height="5" align="right" format="#,##0.00" wordWrap="0">[S_BASE_IMPONIBLE]</memo>
    <memo left="193" top="0" width="22" height="5" align="right" format="#,##0.00" wordWrap="0">[S_CUOTA_SOPORTADA]</memo>
    <memo left="215" top="0" width="24" height="5" align="right" format="#,##0.00" wordWrap="0">[S_IMPORTE_TOTAL]</memo>
    <memo left="239" top="0" width="12" height="5" align="center" wordWrap="0">[S_CONFIRMADO]</memo>
    <memo left="251" top="0" width="12" height="5" align="center" wordWrap="0">[S_ENVIADO]</memo>
    <memo left="263" top="0" width="12" height="5" align="center" wordWrap="0">[S_ANULADO]</memo>
  </band>
  <band type="ReportSummary" name="Resumen" height="8">
    <memo left="0" top="2" width="120" height="5" bold="1">Facturas: [LINE#]</memo>
  </band>
</report>');

INSERT INTO TPV_INFORME (CODIGO, TIPO, DESCRIPCION, ES_FIJO, NOMBRE_CLASE, NOMBRE_PROC, PLANTILLA)
VALUES ('SII_COMPARAR', 'INFORME_FR', 'Comprobación de los libros', 'S', 'TFormConsulta', 'SII_COMPARAR',
'<?xml version="1.0" encoding="UTF-8"?>
<report title="Comprobación de los libros con los registros encadenados" pageWidth="297" pageHeight="210" marginLeft="10" marginTop="10" marginRight="10" marginBottom="10">
  <band type="PageHeader" name="Cabecera" height="16">
    <memo left="0" top="0" width="200" height="7" size="12" bold="1">Comprobación de los libros con los registros encadenados</memo>
    <memo left="227" top="0" width="50" height="5" align="right">Página [PAGE#]</memo>
    <memo left="0" top="9" width="40" height="5" bold="1">Libro</memo>
    <memo left="40" top="9" width="12" height="5" bold="1">Tipo</memo>
    <memo left="52" top="9" width="35" height="5" bold="1">Factura</memo>
    <memo left="87" top="9" width="22" height="5" bold="1">Fecha</memo>
    <memo left="109" top="9" width="168" height="5" bold="1">Comprobación</memo>
    <line left="0" top="15" width="277" height="0"/>
  </band>
  <band type="MasterData" name="Filas" height="5" dataset="frDSLinDatos">
    <memo left="0" top="0" width="40" height="5" wordWrap="0">[S_LIBRO]</memo>
    <memo left="40" top="0" width="12" height="5" wordWrap="0">[S_TIPO_REG]</memo>
    <memo left="52" top="0" width="35" height="5" wordWrap="0">[S_NRO_FACTURA]</memo>
    <memo left="87" top="0" width="22" height="5" wordWrap="0">[S_FECHA]</memo>
    <memo left="109" top="0" width="168" height="5" wordWrap="0">[S_MENSAJE]</memo>
  </band>
  <band type="ReportSummary" name="Resumen" height="8">
    <memo left="0" top="2" width="120" height="5" bold="1">Hallazgos: [LINE#]</memo>
  </band>
</report>');

COMMIT;
