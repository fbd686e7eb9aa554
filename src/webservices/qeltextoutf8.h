#pragma once
// Module qeltextoutf8: texts that go to the engine as the UTF-8 bytes a UTF-8 column holds.
//
// A text sent in the connection's code page is converted by the engine into the column's UTF-8,
// and each conversion costs more than the rest of storing a record of a few kilobytes (the
// engine guards it with a round of signal-handler calls). A writer may send instead the bytes
// that conversion gives, in a binary blob the engine stores unchanged; these functions give them.

#include <QByteArray>
#include <QString>

class TIBDatabase;

// Whether the engine converts the texts of the connection at all: a code page other than none
// and UTF-8.
bool ConexionConvierteTextos(const TIBDatabase& db);

// The bytes a text column in UTF-8 would hold after `text` went to the engine in the connection's
// code page and the engine converted it: a character the code page lacks becomes what that round
// trip makes of it (a surrogate pair as one character).
QByteArray Utf8ComoLaConexion(const TIBDatabase& db, const QString& text);

// Utf8ComoLaConexion of a text given as its UTF-8 bytes, when the round trip changes none of its
// characters (the usual case): the bytes themselves, without decoding the text. Null when a
// character changes or a sequence is not UTF-8: the text is then converted by Utf8ComoLaConexion.
QByteArray Utf8SinCambios(const TIBDatabase& db, const QByteArray& utf8);
