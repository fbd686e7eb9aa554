#pragma once
// Password cipher for the control service: Blowfish (16 rounds, the published key schedule),
// a stream that enciphers what is written to it in independent 8-byte blocks (no chaining,
// the last block padded with zero bytes), a 56-byte key derived from a text through MD4, and
// CryptPw; and the ciphered form in which the database keeps the services' passwords.
//
// Byte order: the stream takes each block as two 32-bit words in LITTLE-endian order (bytes
// 0-3 the left word, byte 0 least significant) and writes them back the same way; the control
// service expects this form, which differs from the published test vectors (big-endian words).
// Neither keys nor cipher text are ever traced.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>

class QIODevice;

using TBlowFishKey = std::array<quint8, 56>;

class TQelBlowFish {
public:
    // keyLength 1..56 bytes, used cyclically; raises EArgumentException otherwise.
    TQelBlowFish(const quint8* key, int keyLength);
    // Enciphers the block (left, right) in place.
    void Encipher(quint32& left, quint32& right) const noexcept;
    // The inverse of Encipher.
    void Decipher(quint32& left, quint32& right) const noexcept;

private:
    // The P-array and S-boxes (18 + 1024 words) kept inline.
    alignas(8) unsigned char state_[4168];
};

class TQelBlowFishStream {
public:
    // The destination stays open and is not owned.
    TQelBlowFishStream(const TBlowFishKey& key, int keyLength, QIODevice* destination);
    virtual ~TQelBlowFishStream();
    TQelBlowFishStream(const TQelBlowFishStream&) = delete;
    TQelBlowFishStream& operator=(const TQelBlowFishStream&) = delete;

    qint64 Total() const noexcept { return total_; }

protected:
    TQelBlowFish cipher_;
    QIODevice* destination_;
    quint8 block_[8] = {};
    int filled_ = 0;
    qint64 total_ = 0;
};

class TQelBlowFishEncryptStream : public TQelBlowFishStream {
public:
    using TQelBlowFishStream::TQelBlowFishStream;
    // Flushes the last block; a failure then is traced, not thrown.
    ~TQelBlowFishEncryptStream() override;

    // Buffers the bytes and writes every full block enciphered; returns count. Raises
    // EStreamError when the destination refuses a block.
    qint64 Write(const char* data, qint64 count);
    qint64 Write(const QByteArray& bytes) { return Write(bytes.constData(), bytes.size()); }
    // A partial block is padded with zero bytes, enciphered and written.
    void Flush();
};

// MD4(T) | MD4(T rotated left once) | MD4(T rotated twice) | first 8 bytes of MD4(T rotated
// three times); keyLength is 56. `text` is taken as bytes (one byte one character).
void BlowFishKeyFromStr(const QByteArray& text, int& keyLength, TBlowFishKey& key);

// The password's WIN1252 bytes enciphered under the key of the fixed key text; the result has
// the password's length rounded up to a multiple of 8 (empty for an empty password).
QByteArray CryptPw(const QString& pw);
QByteArray CryptPw(const QByteArray& pwBytes);

// The services' secrets kept in the company database (the passwords of WS_CERT and WS_AUT, the
// OAuth2 client secrets and stored tokens) are stored ciphered, so that a user who may read those
// tables (every exchange loads them) does not read them in the clear: the prefix "{QBF}" and the
// Base64 text of CryptPw over the secret's UTF-8 bytes. The key is the program's own, so this
// keeps the secrets from being read, not from the program. An empty secret stays empty.
QString CifrarSecreto(const QString& secreto);
// The password that CifrarSecreto ciphered; any other text (a row written before passwords were
// ciphered, or typed by hand) is the password itself and comes back unchanged.
QString DescifrarSecreto(const QString& guardado);
// Whether the text has the form CifrarSecreto gives.
bool EsSecretoCifrado(const QString& guardado);
