// An LD_PRELOAD shim that makes one chosen heap allocation of a program fail.
//
//   FAIL_MALLOC_AT=N     the N-th allocation after main starts returns null
//                        (counting from 1); every other one succeeds
//   FAIL_MALLOC_COUNT=1  at exit, prints "fail_malloc: N allocations" on
//                        standard error: the number counted after main started
//   FAIL_MALLOC_TRACE=1  prints "fail_malloc: #N FUNCTION(SIZE)" on standard
//                        error for every allocation counted, "failed" after
//                        the one made to fail
//   FAIL_MALLOC_ABOVE=B  every allocation after main starts of more than B
//                        bytes fails, as on a machine short of memory
//
// Allocations are malloc, calloc, realloc (growing a block or making one),
// aligned_alloc, memalign and posix_memalign; operator new and the stdio
// buffers come through malloc. Nothing is counted before main starts, so the
// loader's and the libraries' start-up allocations, which differ from system
// to system, are left alone. With none of the variables set the shim only
// passes every call on. It uses glibc's own entry points for the real
// allocator and so works with glibc only; it is not for builds with
// AddressSanitizer, which has an allocator of its own.
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
}

namespace {

bool counting;           // main has started and a variable asks for counting
unsigned long counted;   // allocations seen since main started
unsigned long fail_at;   // 0: none fails
unsigned long fail_above;  // 0: no size fails
bool trace;

// Stdio could itself allocate: messages are put together by hand.
void put(const char *text)
{
    size_t length = 0;
    while (text[length] != '\0')
        length++;
    ssize_t ignored = write(2, text, length);
    (void)ignored;
}

void put_number(unsigned long n)
{
    char digits[24];
    char *p = digits + sizeof digits;
    *--p = '\0';
    do
        *--p = static_cast<char>('0' + n % 10);
    while ((n /= 10) != 0);
    put(p);
}

unsigned long parse(const char *text)
{
    unsigned long n = 0;
    for (; text != nullptr && *text >= '0' && *text <= '9'; text++)
        n = n * 10 + static_cast<unsigned long>(*text - '0');
    return n;
}

// Counts one allocation; true when it is the one to fail.
bool fails(const char *function, size_t size)
{
    if (!counting)
        return false;
    // Atomic: the threads of a run allocate too, and two allocations must
    // never both be counted as the one to fail.
    const unsigned long n = __atomic_add_fetch(&counted, 1, __ATOMIC_RELAXED);
    const bool failing = n == fail_at || (fail_above != 0 && size > fail_above);
    if (trace) {
        put("fail_malloc: #");
        put_number(n);
        put(" ");
        put(function);
        put("(");
        put_number(size);
        put(failing ? ") failed\n" : ")\n");
    }
    return failing;
}

void print_count()
{
    put("fail_malloc: ");
    put_number(counted);
    put(" allocations\n");
}

using StartMain = int (*)(int (*)(int, char **, char **), int, char **, void (*)(), void (*)(),
                          void (*)(), void *);
int (*real_main)(int, char **, char **);

int counted_main(int argc, char **argv, char **envp)
{
    fail_at = parse(getenv("FAIL_MALLOC_AT"));
    fail_above = parse(getenv("FAIL_MALLOC_ABOVE"));
    const char *count = getenv("FAIL_MALLOC_COUNT");
    const char *traced = getenv("FAIL_MALLOC_TRACE");
    trace = traced != nullptr && traced[0] == '1';
    if (count != nullptr && count[0] == '1')
        atexit(print_count);
    counting = fail_at != 0 || fail_above != 0 || trace || (count != nullptr && count[0] == '1');
    return real_main(argc, argv, envp);
}

} // namespace

extern "C" {

// The program's entry calls this with its main; main is wrapped so that the
// count starts with it.
int __libc_start_main(int (*main)(int, char **, char **), int argc, char **argv, void (*init)(),
                      void (*fini)(), void (*rtld_fini)(), void *stack_end)
{
    const auto real = reinterpret_cast<StartMain>(dlsym(RTLD_NEXT, "__libc_start_main"));
    real_main = main;
    return real(counted_main, argc, argv, init, fini, rtld_fini, stack_end);
}

void *malloc(size_t size) noexcept
{
    if (fails("malloc", size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) noexcept
{
    if (fails("calloc", count * size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, size);
}

void *realloc(void *block, size_t size) noexcept
{
    // Shrinking to nothing frees; it is not an allocation.
    if (!(block != nullptr && size == 0) && fails("realloc", size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(block, size);
}

void *memalign(size_t alignment, size_t size) noexcept
{
    if (fails("memalign", size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size) noexcept
{
    if (fails("aligned_alloc", size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **result, size_t alignment, size_t size) noexcept
{
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    if (fails("posix_memalign", size))
        return ENOMEM;
    void *block = __libc_memalign(alignment, size);
    if (block == nullptr)
        return ENOMEM;
    *result = block;
    return 0;
}

} // extern "C"
