#pragma once
// Parameter blocks for the Firebird client library, built from "name=value" lines.
//
// GenerateDPB (database parameter block, version 1): each line with a non-blank name (the text
// before the first "="; a line without "=" has none) is one item; the name is matched without
// regard to case, with or without the "isc_dpb_" prefix; the value is the text after the first
// "=". Texts go in as UTF-8. The "config" lines (settings of the engine's configuration file,
// which the engine takes from one item only) make one item at the block's end, a line of its
// text each. Names that the attachment does not accept raise EIBClientError
// ibxeDPBConstantNotSupported, names that are no DPB name ibxeDPBConstantUnknownEx.
//
// GenerateTPB (transaction parameter block, version 3): the name is the whole line, or the text
// before the first "="; blank lines are skipped; no lines give an empty block (the library's
// default). Besides the flag items, "lock_read"/"lock_write" take a table name and
// "lock_timeout" a number of seconds. Errors: ibxeTPBConstantNotSupported /
// ibxeTPBConstantUnknownEx.
//
// A value that does not fit its item (a text over 255 bytes, a number out of range) raises
// Exception naming the item instead of writing a corrupt block.

#include <QByteArray>
#include <QString>
#include <cstdint>

class TStringList;

// Seconds an attach to a server waits for its answer (the client's own default is three
// minutes, a long time to stare at nothing when a server takes the connection and never answers).
constexpr int kConnectTimeoutSeconds = 10;

// Appends items (a code byte, then for most a length byte and the value) to a parameter block.
class TParamBlock {
public:
    // `kind` ("DPB", "TPB") names the block in error texts.
    TParamBlock(const char* kind, char version);

    void AddFlag(int code);
    // Text item; raises when `value` is longer than 255 bytes.
    void AddString(int code, const QByteArray& value, const QString& name);
    void AddByte(int code, std::uint8_t value);
    // Four-byte little-endian number, as the library reads it.
    void AddInt32(int code, std::int32_t value);

    const QByteArray& Bytes() const noexcept { return bytes_; }

private:
    const char* kind_;
    QByteArray bytes_;
};

QByteArray GenerateDPB(const TStringList& params);
QByteArray GenerateTPB(const TStringList& params);
