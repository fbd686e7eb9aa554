/*
 * Turns "name=value" lines into the byte blocks the Firebird client takes when it attaches to a
 * database or starts a transaction. Both generators treat a line alike: NormalName reduces the
 * name, FindCode looks up its code, and a switch on the code picks the shape of the item and has
 * TParamBlock append it. The switch also decides which of the known names are accepted, so a new
 * table row alone does not make a parameter usable. Items keep the order of the lines, except that
 * the "config" lines are gathered and appended last.
 */
#include "fbaccess/dpb.h"

#include "fbaccess/iberrors.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/stringlist.h"

#include <ibase.h>

#include <limits>
#include <optional>

namespace {

// The client library takes a block's length as a 16-bit signed number.
constexpr qsizetype kMaxBlockLength = std::numeric_limits<short>::max();

// A table row. The name stands in lower case and without prefix, the form NormalName returns,
// because FindCode compares exactly.
struct NamedCode {
    const char* name;
    int code;
};

// The database parameter names in the order of their codes (1 to 67), then the attachment's
// engine configuration lines ("config", code 87).
constexpr NamedCode kDpbNames[] = {
    {"cdd_pathname", isc_dpb_cdd_pathname},
    {"allocation", isc_dpb_allocation},
    {"journal", isc_dpb_journal},
    {"page_size", isc_dpb_page_size},
    {"num_buffers", isc_dpb_num_buffers},
    {"buffer_length", isc_dpb_buffer_length},
    {"debug", isc_dpb_debug},
    {"garbage_collect", isc_dpb_garbage_collect},
    {"verify", isc_dpb_verify},
    {"sweep", isc_dpb_sweep},
    {"enable_journal", isc_dpb_enable_journal},
    {"disable_journal", isc_dpb_disable_journal},
    {"dbkey_scope", isc_dpb_dbkey_scope},
    {"number_of_users", isc_dpb_number_of_users},
    {"trace", isc_dpb_trace},
    {"no_garbage_collect", isc_dpb_no_garbage_collect},
    {"damaged", isc_dpb_damaged},
    {"license", isc_dpb_license},
    {"sys_user_name", isc_dpb_sys_user_name},
    {"encrypt_key", isc_dpb_encrypt_key},
    {"activate_shadow", isc_dpb_activate_shadow},
    {"sweep_interval", isc_dpb_sweep_interval},
    {"delete_shadow", isc_dpb_delete_shadow},
    {"force_write", isc_dpb_force_write},
    {"begin_log", isc_dpb_begin_log},
    {"quit_log", isc_dpb_quit_log},
    {"no_reserve", isc_dpb_no_reserve},
    {"user_name", isc_dpb_user_name},
    {"password", isc_dpb_password},
    {"password_enc", isc_dpb_password_enc},
    {"sys_user_name_enc", isc_dpb_sys_user_name_enc},
    {"interp", isc_dpb_interp},
    {"online_dump", isc_dpb_online_dump},
    {"old_file_size", isc_dpb_old_file_size},
    {"old_num_files", isc_dpb_old_num_files},
    {"old_file", isc_dpb_old_file},
    {"old_start_page", isc_dpb_old_start_page},
    {"old_start_seqno", isc_dpb_old_start_seqno},
    {"old_start_file", isc_dpb_old_start_file},
    {"drop_walfile", isc_dpb_drop_walfile},
    {"old_dump_id", isc_dpb_old_dump_id},
    {"wal_backup_dir", isc_dpb_wal_backup_dir},
    {"wal_chkptlen", isc_dpb_wal_chkptlen},
    {"wal_numbufs", isc_dpb_wal_numbufs},
    {"wal_bufsize", isc_dpb_wal_bufsize},
    {"wal_grp_cmt_wait", isc_dpb_wal_grp_cmt_wait},
    {"lc_messages", isc_dpb_lc_messages},
    {"lc_ctype", isc_dpb_lc_ctype},
    {"cache_manager", isc_dpb_cache_manager},
    {"shutdown", isc_dpb_shutdown},
    {"online", isc_dpb_online},
    {"shutdown_delay", isc_dpb_shutdown_delay},
    {"reserved", isc_dpb_reserved},
    {"overwrite", isc_dpb_overwrite},
    {"sec_attach", isc_dpb_sec_attach},
    {"disable_wal", isc_dpb_disable_wal},
    {"connect_timeout", isc_dpb_connect_timeout},
    {"dummy_packet_interval", isc_dpb_dummy_packet_interval},
    {"gbak_attach", isc_dpb_gbak_attach},
    {"sql_role_name", isc_dpb_sql_role_name},
    {"set_page_buffers", isc_dpb_set_page_buffers},
    {"working_directory", isc_dpb_working_directory},
    {"sql_dialect", isc_dpb_sql_dialect},
    {"set_db_readonly", isc_dpb_set_db_readonly},
    {"set_db_sql_dialect", isc_dpb_set_db_sql_dialect},
    {"gfix_attach", isc_dpb_gfix_attach},
    {"gstat_attach", isc_dpb_gstat_attach},
    {"config", isc_dpb_config},
};
// The 67 names for the codes 1 to 67 and "config" make 68, so a row lost or added by mistake stops
// the build.
static_assert(std::size(kDpbNames) == 68);

// The transaction parameter names in the order of their codes (1 to 21).
constexpr NamedCode kTpbNames[] = {
    {"consistency", isc_tpb_consistency},
    {"concurrency", isc_tpb_concurrency},
    {"shared", isc_tpb_shared},
    {"protected", isc_tpb_protected},
    {"exclusive", isc_tpb_exclusive},
    {"wait", isc_tpb_wait},
    {"nowait", isc_tpb_nowait},
    {"read", isc_tpb_read},
    {"write", isc_tpb_write},
    {"lock_read", isc_tpb_lock_read},
    {"lock_write", isc_tpb_lock_write},
    {"verb_time", isc_tpb_verb_time},
    {"commit_time", isc_tpb_commit_time},
    {"ignore_limbo", isc_tpb_ignore_limbo},
    {"read_committed", isc_tpb_read_committed},
    {"autocommit", isc_tpb_autocommit},
    {"rec_version", isc_tpb_rec_version},
    {"no_rec_version", isc_tpb_no_rec_version},
    {"restart_requests", isc_tpb_restart_requests},
    {"no_auto_undo", isc_tpb_no_auto_undo},
    {"lock_timeout", isc_tpb_lock_timeout},
};

// Answers 0 for a name that is not in the table. That is free to mean "unknown" because no row of
// either table has the code 0; both generators have a case for it.
template <std::size_t N> int FindCode(const NamedCode (&table)[N], const QString& name) {
    for (const NamedCode& entry : table)
        if (name == QLatin1String(entry.name))
            return entry.code;
    return 0;
}

// Lower-cased name without the given prefix.
QString NormalName(const QString& name, QLatin1String prefix) {
    // Lower-casing comes before the prefix test, so "ISC_DPB_User_Name" ends as "user_name"; the
    // prefix passed in must be lower case itself.
    QString result = name.trimmed().toLower();
    if (result.startsWith(prefix))
        result.remove(0, prefix.size());
    return result;
}

// The value is filled in last, so that a "%1" typed by the user inside it is not taken for a
// placeholder of the message.
[[noreturn]] void BadNumber(const char* kind, const QString& name, const QString& value,
                            long long low, long long high) {
    throw Exception(QStringLiteral("%1 value of %2 must be a number from %3 to %4: \"%5\"")
                        .arg(QLatin1String(kind), name)
                        .arg(low)
                        .arg(high)
                        .arg(value));
}

// Empty text, stray characters and numbers beyond 64 bits leave `ok` false. The range is tested on
// the 64-bit number, before the callers narrow it, so 256 for a one-byte item raises instead of
// wrapping round to 0.
long long ParseNumber(const char* kind, const QString& name, const QString& value, long long low,
                      long long high) {
    bool ok = false;
    const long long n = value.trimmed().toLongLong(&ok);
    if (!ok || n < low || n > high)
        BadNumber(kind, name, value, low, high);
    return n;
}

// Needed besides the limit of 255 bytes for a text item: the number of items is not limited, so
// many lines can still add up to more than 32767 bytes.
void CheckBlockLength(const char* kind, const QByteArray& block) {
    if (block.size() > kMaxBlockLength)
        throw Exception(QStringLiteral("%1 is longer than %2 bytes")
                            .arg(QLatin1String(kind))
                            .arg(kMaxBlockLength));
}

} // namespace

// The version byte comes first, so a block without items is one byte long. `kind_` keeps the
// pointer and not a copy: the text must outlive the block, as a string literal does.
TParamBlock::TParamBlock(const char* kind, char version) : kind_(kind), bytes_(1, version) {}

// The code byte alone, without length or value; its presence is the whole message.
void TParamBlock::AddFlag(int code) {
    bytes_.append(char(code));
}

// Writes code, length and text. The length has one byte, hence the limit, and it counts encoded
// bytes: 200 letters "ñ" take 400 bytes in UTF-8 and are refused. The check precedes the first
// append, so a refused value leaves the block as it was. The message gives the size and not the
// text, which keeps an overlong password out of it.
void TParamBlock::AddString(int code, const QByteArray& value, const QString& name) {
    if (value.size() > 255)
        throw Exception(QStringLiteral("%1 value of %2 is longer than 255 bytes (%3)")
                            .arg(QLatin1String(kind_), name)
                            .arg(value.size()));
    bytes_.append(char(code));
    bytes_.append(char(value.size()));
    bytes_.append(value);
}

void TParamBlock::AddByte(int code, std::uint8_t value) {
    bytes_.append(char(code));
    bytes_.append(char(1));
    bytes_.append(char(value));
}

// The unsigned copy gives negative numbers a plain bit pattern to shift. After the length 4 the
// lowest byte goes first: 10 is written as 0A 00 00 00, and -2 as FE FF FF FF.
void TParamBlock::AddInt32(int code, std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    bytes_.append(char(code));
    bytes_.append(char(4));
    for (int shift = 0; shift < 32; shift += 8)
        bytes_.append(char((u >> shift) & 0xFF));
}

// Stops at the first line it cannot use, so the caller gets either a block with every named line
// in it or an exception. Repeated names are not merged, except for "config".
QByteArray GenerateDPB(const TStringList& params) {
    TParamBlock block("DPB", isc_dpb_version1);
    // The engine keeps only the last configuration item of a block: every "config" line goes
    // into one item, a line of the engine's configuration text each.
    std::optional<QByteArray> config;
    for (int i = 0; i < params.Count(); ++i) {
        const QString rawName = params.Names(i);
        if (rawName.trimmed().isEmpty())
            continue;
        const QString name = NormalName(rawName, QLatin1String("isc_dpb_"));
        const QString value = params.ValueFromIndex(i);
        const int code = FindCode(kDpbNames, name);
        switch (code) {
        case isc_dpb_user_name:
        case isc_dpb_password:
        case isc_dpb_password_enc:
        case isc_dpb_sys_user_name:
        case isc_dpb_license:
        case isc_dpb_encrypt_key:
        case isc_dpb_lc_messages:
        case isc_dpb_lc_ctype:
        case isc_dpb_sql_role_name:
            block.AddString(code, value.toUtf8(), name);
            break;
        case isc_dpb_config:
            // The optional tells "no config line" from one with an empty value, which still
            // produces an item. Later lines are joined with a line break between them.
            config = config ? *config + '\n' + value.toUtf8() : value.toUtf8();
            break;
        case isc_dpb_sql_dialect:
            // The dialect goes as the digit's value ("3" gives byte 3).
            if (value.isEmpty() || !value.at(0).isDigit() || value.at(0).unicode() > '9')
                BadNumber("DPB", name, value, 0, 9);
            // isDigit also accepts the digits of other scripts; the comparison with '9' leaves
            // only the ASCII ones, so the subtraction gives 0 to 9.
            block.AddString(code, QByteArray(1, char(value.at(0).unicode() - '0')), name);
            break;
        case isc_dpb_num_buffers:
        case isc_dpb_dbkey_scope:
        case isc_dpb_force_write:
        case isc_dpb_no_reserve:
        case isc_dpb_damaged:
        case isc_dpb_verify:
            block.AddByte(code, std::uint8_t(ParseNumber("DPB", name, value, 0, 255)));
            break;
        case isc_dpb_sweep:
            // The value of the line is not read; the item carries the library's constant
            // isc_dpb_records.
            block.AddByte(code, isc_dpb_records);
            break;
        case isc_dpb_sweep_interval:
        case isc_dpb_connect_timeout:
            // The whole signed 32-bit range is accepted here, negative numbers included.
            block.AddInt32(code, std::int32_t(ParseNumber(
                                     "DPB", name, value, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max())));
            break;
        case isc_dpb_activate_shadow:
        case isc_dpb_delete_shadow:
        case isc_dpb_begin_log:
        case isc_dpb_quit_log:
            // The value of the line is not read for these either; a zero byte fills the item.
            block.AddByte(code, 0);
            break;
        case 0:
            // The message shows the name as it was typed, prefix and case included, so that the
            // line can be found again; the error below uses the reduced name.
            throw EIBClientError(ibxeDPBConstantUnknownEx, rawName);
        default:
            // Reached by names that are in the table but have no case above, such as "page_size".
            throw EIBClientError(ibxeDPBConstantNotSupported, name);
        }
    }
    // The joined lines share the 255 bytes of one item, line breaks included: two lines of 127
    // bytes just fit (127 + 1 + 127).
    if (config)
        block.AddString(isc_dpb_config, *config, QStringLiteral("config"));
    CheckBlockLength("DPB", block.Bytes());
    return block.Bytes();
}

// An empty list gives no bytes at all, whereas a list of nothing but blank lines still gives the
// version byte.
QByteArray GenerateTPB(const TStringList& params) {
    if (params.Count() == 0)
        return {};
    TParamBlock block("TPB", isc_tpb_version3);
    for (int i = 0; i < params.Count(); ++i) {
        // Split by hand because the Names of the list gives nothing for a line without "=", and
        // flags such as "nowait" are written that way.
        const QString& line = params.Strings(i);
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString rawName = eq < 0 ? line : line.left(eq);
        if (rawName.trimmed().isEmpty())
            continue;
        const QString value = eq < 0 ? QString() : line.mid(eq + 1);
        const QString name = NormalName(rawName, QLatin1String("isc_tpb_"));
        const int code = FindCode(kTpbNames, name);
        switch (code) {
        case isc_tpb_consistency:
        case isc_tpb_concurrency:
        case isc_tpb_shared:
        case isc_tpb_protected:
        case isc_tpb_exclusive:
        case isc_tpb_wait:
        case isc_tpb_nowait:
        case isc_tpb_read:
        case isc_tpb_write:
        case isc_tpb_ignore_limbo:
        case isc_tpb_read_committed:
        case isc_tpb_rec_version:
        case isc_tpb_no_rec_version:
            // Any value after "=" is ignored for a flag: "nowait" and "nowait=1" add the same
            // byte.
            block.AddFlag(code);
            break;
        case isc_tpb_lock_read:
        case isc_tpb_lock_write:
            // Only the item's name is normalised; the table name goes in with its case and blanks
            // as given. "lock_write=CLIENTES" adds the code, the length 8 and the eight letters.
            block.AddString(code, value.toUtf8(), name);
            break;
        case isc_tpb_lock_timeout:
            // Unlike the 32-bit items of the DPB, a negative number is refused here.
            block.AddInt32(code,
                           std::int32_t(ParseNumber("TPB", name, value, 0,
                                                    std::numeric_limits<std::int32_t>::max())));
            break;
        case 0:
            throw EIBClientError(ibxeTPBConstantUnknownEx, rawName);
        // Reached by known names without a case above, such as "autocommit" or "no_auto_undo".
        default:
            throw EIBClientError(ibxeTPBConstantNotSupported, name);
        }
    }
    CheckBlockLength("TPB", block.Bytes());
    return block.Bytes();
}
