// The zip library (libzip, with its compression libraries), loaded on the first workbook package
// the program reads or writes (xlsx, ods).
#include "platform/rtl/cargadiferida.h"

#include <zip.h>

namespace {
// The object is a local static, so it is built on the first call and not at program start. Later
// calls return the same object, and the language makes that first construction happen once even if
// several threads arrive together.
TCargaDiferida& Zip() {
    static TCargaDiferida carga(QEL_SONAME_LIBZIP);
    return carga;
}
} // namespace

// Each entry gives the library object, the function's name, its parameters with their types and
// the same parameters as call arguments. The two lists are in parentheses so that their commas do
// not split them into further macro arguments. They must agree in number and order: four
// parameters a to d go with (a, b, c, d). The types follow the declarations in zip.h, which is
// included above, so an entry has to change together with the function it names.
QEL_FUNCION_DIFERIDA(Zip(), zip_close, (zip_t * a), (a))
QEL_FUNCION_DIFERIDA(Zip(), zip_discard, (zip_t * a), (a))
QEL_FUNCION_DIFERIDA(Zip(), zip_error_fini, (zip_error_t * a), (a))
QEL_FUNCION_DIFERIDA(Zip(), zip_error_init, (zip_error_t * a), (a))
QEL_FUNCION_DIFERIDA(Zip(), zip_error_strerror, (zip_error_t * a), (a))
QEL_FUNCION_DIFERIDA(Zip(), zip_fclose, (zip_file_t * a), (a))
QEL_FUNCION_DIFERIDA(Zip(), zip_file_add,
                     (zip_t * a, const char* b, zip_source_t* c, zip_flags_t d), (a, b, c, d))
QEL_FUNCION_DIFERIDA(Zip(), zip_file_strerror, (zip_file_t * a), (a))
QEL_FUNCION_DIFERIDA(Zip(), zip_fopen_index, (zip_t * a, zip_uint64_t b, zip_flags_t c), (a, b, c))
QEL_FUNCION_DIFERIDA(Zip(), zip_fread, (zip_file_t * a, void* b, zip_uint64_t c), (a, b, c))
QEL_FUNCION_DIFERIDA(Zip(), zip_get_name, (zip_t * a, zip_uint64_t b, zip_flags_t c), (a, b, c))
QEL_FUNCION_DIFERIDA(Zip(), zip_get_num_entries, (zip_t * a, zip_flags_t b), (a, b))
QEL_FUNCION_DIFERIDA(Zip(), zip_name_locate, (zip_t * a, const char* b, zip_flags_t c), (a, b, c))
QEL_FUNCION_DIFERIDA(Zip(), zip_open_from_source, (zip_source_t * a, int b, zip_error_t* c),
                     (a, b, c))
QEL_FUNCION_DIFERIDA(Zip(), zip_set_file_compression,
                     (zip_t * a, zip_uint64_t b, zip_int32_t c, zip_uint32_t d), (a, b, c, d))
QEL_FUNCION_DIFERIDA(Zip(), zip_source_buffer, (zip_t * a, const void* b, zip_uint64_t c, int d),
                     (a, b, c, d))
QEL_FUNCION_DIFERIDA(Zip(), zip_source_buffer_create,
                     (const void* a, zip_uint64_t b, int c, zip_error_t* d), (a, b, c, d))
QEL_FUNCION_DIFERIDA(Zip(), zip_source_close, (zip_source_t * a), (a))
QEL_FUNCION_DIFERIDA(Zip(), zip_source_free, (zip_source_t * a), (a))
QEL_FUNCION_DIFERIDA(Zip(), zip_source_function, (zip_t * a, zip_source_callback b, void* c),
                     (a, b, c))
QEL_FUNCION_DIFERIDA(Zip(), zip_source_keep, (zip_source_t * a), (a))
QEL_FUNCION_DIFERIDA(Zip(), zip_source_open, (zip_source_t * a), (a))
QEL_FUNCION_DIFERIDA(Zip(), zip_source_read, (zip_source_t * a, void* b, zip_uint64_t c), (a, b, c))
QEL_FUNCION_DIFERIDA(Zip(), zip_stat_init, (zip_stat_t * a), (a))
QEL_FUNCION_DIFERIDA(Zip(), zip_stat_index,
                     (zip_t * a, zip_uint64_t b, zip_flags_t c, zip_stat_t* d), (a, b, c, d))
QEL_FUNCION_DIFERIDA(Zip(), zip_strerror, (zip_t * a), (a))
