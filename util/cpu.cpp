#include "util/util.h"

// The processor's support is probed once; -1 until then.
static int kernels_in_force = -1;

static int processor_has_avx2()
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2") ? 1 : 0;
#else
    return 0;
#endif
}

// Whether the AVX-512 kernels may run where the processor has them; tests
// turn them off to compare the AVX2 ones.
static int wide_kernels_allowed = 1;

static int processor_has_avx512()
{
#if defined(__x86_64__) || defined(__i386__)
    // The probe also asks whether the system saves the wide registers.
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl")
               ? 1
               : 0;
#else
    return 0;
#endif
}

int avx2_kernels()
{
    if (kernels_in_force < 0)
        kernels_in_force = processor_has_avx2();
    return kernels_in_force;
}

int set_avx2_kernels(int allow)
{
    kernels_in_force = allow != 0 ? processor_has_avx2() : 0;
    return kernels_in_force;
}

int avx512_kernels()
{
    return wide_kernels_allowed != 0 && avx2_kernels() != 0 && processor_has_avx512() != 0 ? 1 : 0;
}

int set_avx512_kernels(int allow)
{
    wide_kernels_allowed = allow != 0 ? 1 : 0;
    return avx512_kernels();
}
