#pragma once
// Module textosregistro: the texts that the tax formats prescribe for a chained record and
// that the client derives and stores with it: the CRC-8 check digits, the encoding of query
// values, the amount text, the TicketBAI identifier, the TicketBAI and Verifactu QR addresses,
// the Verifactu fingerprint and the 150 by 150 QR image. Texts are taken as their UTF-8 bytes.
// Plain functions without state, safe on any thread.

#include <QByteArray>
#include <QDate>
#include <QString>

// CRC-8 of the bytes of `texto` (polynomial 263 = x^8 + x^2 + x + 1, not reflected, no final
// xor); an empty text gives `inicial`.
int CalcularCRC8(const QString& texto, int polinomio = 263, int inicial = 0);
// The same over `longitud` bytes of `buffer`.
int CRC8Buffer(const void* buffer, int longitud, int polinomio = 263, int inicial = 0);

// A query value of a QR address: ASCII letters, digits and ! $ ' ( ) * , - . _ ~ stay (RFC
// 3986's unreserved characters among them); every other byte becomes "%" and two upper-case
// hexadecimal digits.
QString CodificarValorQr(const QString& valor);

// An amount with two decimals and "." as separator, without thousands separator ("1234.50",
// "-12.00", "0.00"), rounded half away from zero to the cent from its decimal value (1.005 gives
// "1.01", -2.675 "-2.68").
QString TextoImporte(double importe);

// TBAI-<NIF>-<ddmmyy>-<first 13 characters of the signature value>-<CRC-8, three digits>.
QString TbaiIdentificador(const QString& nif, const QDate& fecha, const QString& valorFirma);

// <base>?id=..&s=..&nf=..&i=..&cr=nnn. On confirmation (`reestampar` false) the series is
// trimmed and left out when empty; the re-stamping tool writes it as stored, also when empty.
QString TbaiUrlQr(const QString& urlBase, const QString& identificador, const QString& serie,
                  const QString& nroFactura, double importe, bool reestampar);

// <base>?nif=..&numserie=..&fecha=dd-mm-yyyy&importe=..; only the invoice number is encoded.
QString VerifactuUrlQr(const QString& urlBase, const QString& nif, const QString& nroFactura,
                       const QDate& fecha, double importe);

// The Verifactu fingerprint of a chain text: SHA-256 of its UTF-8 bytes in 64 upper-case
// hexadecimal digits.
QString HuellaVerifactu(const QString& cadena);

// A 150 by 150 white bitmap with the QR symbol of `url` painted over it in black (error
// correction level M, a quiet zone of four modules), as the bytes of a Windows BMP file of two
// colours (one bit per pixel). Raises with the generator's message
// when the text does not fit a symbol. libzint makes the symbol with a fixed mask and the mask
// libzint would choose on its own is applied here (mascaraqr), much faster: the bitmap is the
// same as ImagenQrLibzint's.
QByteArray ImagenQr(const QString& url);
// The same bitmap with the mask chosen by libzint itself.
QByteArray ImagenQrLibzint(const QString& url);
