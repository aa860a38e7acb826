// The table of search methods and the one dispatch: the run's table of
// compiled copies (motion_kernels), filled once from the block size and the
// processor with the baseline copies, then the AVX2 copies in their place
// where the processor has AVX2. Every search, and every test and benchmark of
// a kernel, goes through it; the searches call the kernels inlined into their
// own copies.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "motion/copies.h"
#include "motion/kernels.h"
#include "motion/motion.h"
#include "settings/settings.h"
#include "util/simd.h"
#include "util/util.h"

// The descriptions are those --help shows in brackets after each name.
// Every search but the exact one reads only the byte copies of level 0.
constexpr SearchMethod search_methods[] = {
    {"pyramid", "the program's own, the default", &pyramid_search_copies, &pyramid_point_copies, false, nullptr},
    {"exhaustive", "every position of the window", &exact_search_copies, &window_point_copies, false,
     exact_search_levels},
    {"tss", "three-step", &three_step_copies, nullptr, false, nullptr},
    {"ntss", "new three-step", &new_three_step_copies, nullptr, false, nullptr},
    {"4ss", "four-step", &four_step_copies, nullptr, false, nullptr},
    {"ds", "diamond", &diamond_copies, nullptr, false, nullptr},
    {"hexbs", "hexagon-based", &hexagon_copies, nullptr, false, nullptr},
    {"epzs", "enhanced predictive zonal", &epzs_copies, nullptr, true, nullptr},
    {"umh", "uneven multi-hexagon", &umh_copies, nullptr, true, nullptr},
    {"tdls", "two-dimensional logarithmic", &tdls_copies, nullptr, false, nullptr},
    {"arps", "adaptive rood pattern", &arps_copies, nullptr, true, nullptr},
};
// A method's number is its position in search_methods. find_search_method returns it, and
// init_motion_kernels writes the method's copies at the same index of method_search and
// method_points.
constexpr int search_method_count = static_cast<int>(std::size(search_methods));

// The filling loop of init_motion_kernels writes per-method entries up to this count, so a table
// that outgrows the limit has to stop the build here.
static_assert(search_method_count <= max_search_methods);
// The two named indices must follow the order of the table. init_motion_kernels puts the AVX-512
// search at exhaustive_method, so rows moved without the constants would give that search to
// another method.
static_assert(std::string_view(search_methods[pyramid_method].name) == "pyramid");
static_assert(std::string_view(search_methods[exhaustive_method].name) == "exhaustive");

// Compares exactly, case included, and returns the index of the row. name must not be null, as
// strcmp reads it. A caller has to test for -1 before it indexes a table with the result.
int find_search_method(const char *name)
{
    for (int m = 0; m < search_method_count; m++)
        if (std::strcmp(name, search_methods[m].name) == 0)
            return m;
    return -1;
}

// The kernels as the tests and benchmarks call them, each a procedure for
// the copies like a search.
struct ExactSadKernel {
    // block is fixed when the table is filled, and is 0 in the copy that serves every size without
    // one of its own. There only block_size tells exact_sad the size, so it must be the size the
    // table was filled for.
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static int run(int block_size, const std::uint8_t *cur, const std::uint8_t *prev,
                                      std::ptrdiff_t width)
    {
        // Packed anew at each call, so a timing of this entry includes the packing. The block
        // search and the classic searches keep their packed block in SearchState instead.
        alignas(32) std::uint8_t packed[packed_block_bytes];
        pack_block<block, path>(cur, width, packed);
        return exact_sad<block, path>(packed, cur, prev, width, block_size);
    }
};

struct NeighbourSadsKernel {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static void run(int block_size, const std::uint8_t *cur, const std::uint8_t *prev,
                                       const std::ptrdiff_t *offsets, std::ptrdiff_t width, std::int32_t *sads)
    {
        alignas(32) std::uint8_t packed[packed_block_bytes];
        pack_block<block, path>(cur, width, packed);
        // The kernel leaves its results in a vector, which store_lanes then writes out whole. sads
        // therefore needs room for every lane, whatever the caller goes on to read.
        lanes8 all;
        neighbour_sads<block, path>(packed, cur, prev, offsets, width, block_size, all);
        store_lanes(sads, all);
    }
};

struct BlockTotalKernel {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static int run(int block_size, const std::uint8_t *p, std::ptrdiff_t width)
    {
        return bytes_total<block, path>(p, width, block_size);
    }
};

struct BetweenLevelCostsKernel {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static void run(const std::uint8_t *cur, const std::uint8_t *prev, std::ptrdiff_t width,
                                       int last, std::int32_t *costs)
    {
        // For blocks of 0, 1 and 2 the body is empty and costs keeps what it held. A size of 12,
        // say, takes the copy of block 0 and gets nothing written.
        if constexpr (block >= 4)
            between_level_costs<block, path>(cur, prev, width, last, costs);
    }
};

struct StridedCostKernel {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static int run(int block_size, int step, const std::int32_t *cur, const std::int32_t *prev,
                                      std::ptrdiff_t width)
    {
        // Neither block nor path reaches strided_cost: the copies differ only in the function it
        // is inlined into, which for AVX2 carries the target attribute. The size and step come
        // from the arguments alone.
        return strided_cost(cur, prev, width, block_size, step);
    }
};

struct GroupSadsKernel {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static void run(const std::uint8_t *cur, const std::uint8_t *prev, std::ptrdiff_t width,
                                       std::int32_t limit, std::int32_t *sads)
    {
#if BLOCKMOTION_HAS_AVX2_TARGET
        // Sizes outside sads_by_group leave sads untouched. Within it, the packing and the SADs
        // are chosen together by path, since each kernel reads the operands that the packing of
        // its own path laid out.
        if constexpr (sads_by_group<block>) {
            alignas(32) std::uint8_t operands[group_operand_bytes];
            lanes8 group;
            if constexpr (path == KernelPath::avx2) {
                pack_group_operands_avx2<block>(cur, width, operands);
                group_sads_avx2<block>(operands, prev, width, limit, group);
            } else {
                pack_group_operands_baseline<block>(cur, width, operands);
                group = group_sads_baseline<block>(operands, prev, width, limit);
            }
            store_lanes(sads, group);
        }
#endif
        (void)cur;
        (void)prev;
        (void)width;
        (void)limit;
        (void)sads;
    }
};

// Fills bounds with the group's bound at squares of step, found among the
// steps from top down to 4; the current block's square sums are gathered
// from its level first, as the exact search gathers them.
template <int block, int top>
BLOCKMOTION_INLINE void group_bound_at(int step, const std::int32_t *cur, const std::int32_t *prev,
                                       std::ptrdiff_t width, std::int32_t *bounds)
{
    // group_bound needs its square size at compile time, while step is known only at run time, so
    // each level of the recursion tests one size. With block 16 and step 4, top goes 16, 8, 4 and
    // matches at the third. A step never met, such as 2, leaves bounds as it was.
    if (step == top) {
        constexpr int squares = block / top;
        std::int32_t cur_sums[squares * squares];
        // Takes entries top apart in both directions, so the squares tile the block without
        // overlap. For block 16 and top 8 these are four sums, at offsets 0, 8, 8 * width and 8 *
        // width + 8 from cur.
        for (int i = 0; i < squares; i++)
            for (int j = 0; j < squares; j++)
                cur_sums[i * squares + j] = cur[i * top * width + j * top];
        store_lanes(bounds, group_bound<block, top>(cur_sums, prev, width));
    } else if constexpr (top / 2 >= 4) {
        // Decided at compile time, which is what ends the instantiation: without it top would
        // halve down to 0 and block / top would not compile.
        group_bound_at<block, top / 2>(step, cur, prev, width, bounds);
    }
}

struct GroupBoundKernel {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static void run(int step, const std::int32_t *cur, const std::int32_t *prev,
                                       std::ptrdiff_t width, std::int32_t *bounds)
    {
        // The recursion starts with one square as large as the block itself, so step may be block
        // or any halving of it down to 4.
        if constexpr (sads_by_group<block>)
            group_bound_at<block, block>(step, cur, prev, width, bounds);
        (void)step;
        (void)cur;
        (void)prev;
        (void)width;
        (void)bounds;
    }
};

struct SquareSurvivorsKernel {
    template <int block, KernelPath path>
    BLOCKMOTION_INLINE static std::uint32_t run(const std::uint16_t *upper, const std::uint16_t *lower,
                                                const std::uint16_t *cur, std::uint16_t limit)
    {
#if BLOCKMOTION_HAS_AVX2_TARGET
        // Only the copies of block 16 do any work. For other sizes the function returns 0 without
        // reading its arguments, so that 0 says nothing about the positions.
        if constexpr (block == 16)
            return square_survivors<path>(upper, lower, cur, limit);
#endif
        (void)upper;
        (void)lower;
        (void)cur;
        (void)limit;
        return 0;
    }
};

#if BLOCKMOTION_HAS_AVX2_TARGET
// Compiled makes copies for the baseline and AVX2 paths only, so the AVX-512 kernels get entry
// functions of their own with the target attribute. init_motion_kernels enters them only together
// with the AVX-512 exact search.
BLOCKMOTION_AVX512 static void wide_group_sads_entry(const std::uint8_t *cur, const std::uint8_t *prev,
                                                     std::ptrdiff_t width, std::uint16_t limit, std::uint16_t live,
                                                     std::uint16_t *sads)
{
    alignas(64) std::uint8_t operands[wide_operand_bytes];
    pack_wide_operands_avx512(cur, width, operands);
    __m256i all;
    wide_group_sads_avx512(operands, prev, width, limit, live, all);
    // Writes sixteen sums of 16 bits. The store is the unaligned one, so sads needs no particular
    // alignment.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(sads), all);
}

BLOCKMOTION_AVX512 static std::uint32_t wide_square_survivors_entry(const std::uint16_t *upper,
                                                                    const std::uint16_t *lower,
                                                                    const std::uint16_t *cur, std::uint16_t limit)
{
    return wide_square_survivors_avx512(upper, lower, cur, limit);
}
#endif

// Function is a plain function type, and the table holds pointers to it. Its parameters must
// follow the order of Procedure::run, because Compiled passes them on by position.
template <typename Procedure, typename Function>
static constexpr CopiesOf<Function *> copies_of()
{
    return Compiled<Procedure, Function>::make();
}

static constexpr auto exact_sad_copies = copies_of<ExactSadKernel, int(int, const std::uint8_t *, const std::uint8_t *,
                                                                        std::ptrdiff_t)>();
static constexpr auto neighbour_sads_copies =
    copies_of<NeighbourSadsKernel, void(int, const std::uint8_t *, const std::uint8_t *, const std::ptrdiff_t *,
                                        std::ptrdiff_t, std::int32_t *)>();
static constexpr auto block_total_copies =
    copies_of<BlockTotalKernel, int(int, const std::uint8_t *, std::ptrdiff_t)>();
// No block size among the parameters: this kernel knows the size only from its copy.
static constexpr auto between_level_costs_copies =
    copies_of<BetweenLevelCostsKernel, void(const std::uint8_t *, const std::uint8_t *, std::ptrdiff_t, int,
                                            std::int32_t *)>();
static constexpr auto strided_cost_copies =
    copies_of<StridedCostKernel, int(int, int, const std::int32_t *, const std::int32_t *, std::ptrdiff_t)>();
static constexpr auto group_sads_copies =
    copies_of<GroupSadsKernel,
              void(const std::uint8_t *, const std::uint8_t *, std::ptrdiff_t, std::int32_t, std::int32_t *)>();
// The leading int is the step of the squares, not the block size as in the kernels above.
static constexpr auto group_bound_copies =
    copies_of<GroupBoundKernel,
              void(int, const std::int32_t *, const std::int32_t *, std::ptrdiff_t, std::int32_t *)>();
static constexpr auto square_survivors_copies =
    copies_of<SquareSurvivorsKernel, std::uint32_t(const std::uint16_t *, const std::uint16_t *,
                                                   const std::uint16_t *, std::uint16_t)>();

// Holds no copies until choose_motion_kernels has run, so no search or kernel may be called
// through it earlier.
MotionKernels motion_kernels;

// Trusts the two flags: a nonzero avx2 on a processor without it would enter functions that cannot
// run there. avx512 counts only together with avx2.
void init_motion_kernels(MotionKernels &kernels, int block_size, int avx2, int avx512)
{
    // 16 gives index 5. A size such as 12 gives 0, the copies that take their size at run time.
    const int size = compiled_size_index(block_size);
    // Each entry takes the baseline copy, then the AVX2 one where it runs.
    const auto fill = [&](auto &entry, const auto &copies) {
        entry = copies.baseline[size];
        if (avx2 != 0)
            entry = copies.avx2[size];
    };
    // Some entries below are set only under a condition. Clearing them all first keeps a refill
    // from 16 to 8, for instance, from retaining the pair search of 16.
    kernels = MotionKernels{};
    for (int m = 0; m < search_method_count; m++) {
        fill(kernels.method_search[m], *search_methods[m].search);
        if (search_methods[m].points != nullptr)
            fill(kernels.method_points[m], *search_methods[m].points);
    }
    // Copies exist for every size and path, but only this one is entered. Elsewhere the entry
    // stays as the reset left it, so a caller must check it before use.
    if (avx2 != 0 && block_size == 16)
        kernels.pyramid_pair = pyramid_pair_copies.avx2[size];
    fill(kernels.fill_half_region, half_region_fill_copies);
    fill(kernels.refine_subpel, subpel_refinement_copies);
    fill(kernels.subpel_cost, subpel_cost_copies);
    // These entries are filled for every size, even where the kernel's body is empty for it. A
    // filled entry is thus no sign that the kernel supports the size.
    fill(kernels.exact_sad, exact_sad_copies);
    fill(kernels.neighbour_sads, neighbour_sads_copies);
    fill(kernels.block_total, block_total_copies);
    fill(kernels.between_level_costs, between_level_costs_copies);
    fill(kernels.strided_cost, strided_cost_copies);
    fill(kernels.group_sads, group_sads_copies);
    fill(kernels.group_bound, group_bound_copies);
    fill(kernels.square_survivors, square_survivors_copies);
    fill(kernels.block_prediction, block_prediction_copies);
    const BlockSearch wide = avx2 != 0 && avx512 != 0 ? exact_search_avx512(block_size) : nullptr;
#if BLOCKMOTION_HAS_AVX2_TARGET
    // Must come after the loop over the methods, whose exact search it replaces. For sizes other
    // than 16 wide is null, and the AVX2 or baseline copy stays.
    if (wide != nullptr) {
        kernels.method_search[exhaustive_method] = wide;
        kernels.wide_group_sads = wide_group_sads_entry;
        kernels.wide_square_survivors = wide_square_survivors_entry;
    }
#endif
    (void)wide;
}

// Reads settings.block_size once, so it has to run after the settings are final, and again if the
// size changes. The table is rewritten without a lock, so no search may be running meanwhile.
void choose_motion_kernels()
{
    init_motion_kernels(motion_kernels, settings.block_size, avx2_kernels(), avx512_kernels());
}
