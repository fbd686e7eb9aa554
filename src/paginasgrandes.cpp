// The program's own mmap, in front of the C library's: a large private anonymous mapping that a
// library asks for (the embedded engine's page cache, 16 MB at the default cache size) is marked
// for transparent huge pages. The engine reads the database's pages into that cache as the first
// statements are compiled; in 4 KB pages each of those reads faulted page by page, and on a
// virtual machine a fault costs tens of microseconds, a noticeable part of the start. Where the
// system leaves huge pages to the program's advice ("madvise", the usual default) the cache's
// first megabytes now take two faults instead of several hundred; where it has them always or
// never, the advice changes nothing.
//
// Smaller mappings, shared ones and file mappings are left as they are, and so is every failure:
// the advice is only a hint. The C library's own allocations do not pass through here (it calls
// the kernel directly), only those of the libraries that call mmap. Only for x86-64 Linux; the
// sanitizer builds, whose runtimes intercept mmap themselves, leave it out.
#if defined(__x86_64__) && defined(__linux__) && !defined(__SANITIZE_ADDRESS__) &&                 \
    !defined(__SANITIZE_THREAD__)

#include <cerrno>
#include <cstddef>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// From this size on, a mapping holds at least two whole huge pages wherever the kernel puts it.
constexpr std::size_t kDesdeBytes = std::size_t(4) << 20;

} // namespace

extern "C" {

void* mmap(void* direccion, std::size_t longitud, int proteccion, int opciones, int fd,
           off_t desplazamiento) noexcept {
    // The system call itself, as the C library's mmap makes it (its errno on failure, and -1,
    // which is MAP_FAILED).
    void* const r = reinterpret_cast<void*>(
        syscall(SYS_mmap, direccion, longitud, proteccion, opciones, fd, desplazamiento));
    if (r != MAP_FAILED && longitud >= kDesdeBytes && (opciones & MAP_ANONYMOUS) &&
        (opciones & MAP_PRIVATE) && (proteccion & PROT_WRITE)) {
        const int error = errno;
        madvise(r, longitud, MADV_HUGEPAGE);
        errno = error;
    }
    return r;
}

// The same entry under its large-file name (off_t is 64 bits here).
void* mmap64(void* direccion, std::size_t longitud, int proteccion, int opciones, int fd,
             off64_t desplazamiento) noexcept __attribute__((alias("mmap")));
}

#endif
