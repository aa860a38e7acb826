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
