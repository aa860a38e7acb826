// What the searches of motion/ share and nothing else reads: the search
// state, which holds the scratch of every search, and the making of a
// procedure's compiled copies, one for each block size known at compile time
// and kernel path, from which init_motion_kernels fills the run's table.
//
// A procedure is a struct with a static member template run<block, path>,
// written once over the inline kernels of motion/kernels.h; Compiled<> makes
// of it a function for each block size and path, the AVX2 ones with the
// target attribute, so that run and the kernels inline into each with the
// instruction set of its path.
#ifndef BLOCKMOTION_MOTION_COPIES_H
#define BLOCKMOTION_MOTION_COPIES_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "motion/kernels.h"
#include "motion/motion.h"
#include "util/simd.h"

// One candidate of a stage of the block search; cost is a lower bound of its
// SAD, exact at level 0.
struct SearchNode {
    std::int32_t row;
    std::int32_t col;
    std::int32_t level;
    std::int32_t cost;
};

// The most entries the stages of one search offer: nine a stage, and at most
// 32 stages, the steps falling from 2^30 for the largest range.
inline constexpr int max_offered = 9 * 32;

// The most squares a level's bound of a group compares (16 x 16 for blocks of
// 64 at level 2), and the most levels of a block size known at compile time
// (64 = 2^6), plus one.
inline constexpr int max_bound_squares = 256;
inline constexpr int max_known_levels = 7;

// The columns of blocks whose motion the exact search keeps for the row below.
inline constexpr int max_hint_columns = 4096;

// The exact search's own table of the previous frame's sums of squares of
// 8 x 8 at every position, for the bounds of blocks of 16: 16 bits a sum
// (at most 255 x 64), rows stride entries apart, each row made at the first
// search that reads it and marked with the frame it holds (prev_bytes_frame);
// column_sums, the sums of 8 rows of each column from column_row on, which
// the next row's build updates rather than sums anew. All null until a
// search makes them for a frame of width x height. The searches of a row of
// blocks read the same rows: only the first looks at their marks, the others
// find them among the rows ready.
struct SquareSumTable {
    std::uint16_t *sums;
    std::int64_t *row_frames;
    std::uint16_t *column_sums;
    std::int64_t column_row;
    std::int64_t column_frame;
    std::int64_t stride;
    int width;
    int height;
    // The frame rows that the last search found or made, all of ready_frame.
    std::int64_t ready_frame;
    int ready_first;
    int ready_last;
};

// Frees what table holds and leaves it empty.
void free_square_sums(SquareSumTable &table);

struct SearchState {
    // The block search: the nine candidate slots, the min-heap of slot
    // numbers over them, and the cost of the slot at each heap position, kept
    // beside heap so that the comparisons of a sift read one table, not two
    // in a row. Heap operations move slot numbers only.
    SearchNode search_nodes[9];
    std::int32_t heap[9];
    std::int32_t heap_cost[9];
    // The positions the stages of a search that counts them offered, as
    // row * width + col; offered_count of them.
    std::int64_t offered[max_offered];
    int offered_count;

    // The current block packed into bytes for the byte-SAD kernels: the block
    // search's, the classic searches', and the exact search's for the sizes
    // it searches a candidate at a time.
    alignas(32) std::uint8_t packed_block[packed_block_bytes];
    // The block on the right of the current one, packed likewise, where the
    // block search takes two neighbours side by side.
    alignas(32) std::uint8_t second_packed_block[packed_block_bytes];

    // The exact search: the current block as operands of the group SADs, and
    // its square sums at each level whose bound a group passes, row by row.
    alignas(64) std::uint8_t group_operands[group_operand_bytes];
    std::int32_t cur_sums[max_known_levels][max_bound_squares];
    // The motion that the last exact search in this state found, and that
    // found for the block above each column of blocks, tried right after the
    // block's own position: neighbouring blocks tend to move alike. Left over
    // from another frame or size, or from rows of blocks searched in another
    // state, they cost time only, never a result.
    int hint_dy;
    int hint_dx;
    int above_dy[max_hint_columns];
    int above_dx[max_hint_columns];
    SquareSumTable square_sums;

    // The classic searches: one mark for each position of the largest window
    // of the run, marks_rows by marks_cols, the stamp of the last search that
    // examined it. A search takes the next stamp, so that nothing is cleared
    // between searches. Made by create_point_marks.
    std::uint32_t *point_marks;
    std::int64_t marks_rows;
    std::int64_t marks_cols;
    std::uint32_t mark_stamp;

    // The searches from predicted vectors: the vectors of the frame in hand
    // (three entries a block: dy, dx, cost), which the search of a block
    // writes at its own entry and reads at its neighbours', and those of the
    // frame before, or null; blocks_per_row of them a row. Set by the frame
    // pass for each part; null outside it, when a search has no predictors
    // but the zero vector.
    std::int32_t *field_current;
    const std::int32_t *field_previous;
    int field_blocks_per_row;

    // A rated frame pass: its rate term, null outside one, and the weight of
    // a bit and the predicted vector of the block in hand, which the searches
    // add to the cost of every candidate when rate is not null.
    const VectorRate *rate;
    RateTerm rate_term;

    // Whether a call of run_search_parts holds it.
    std::atomic<bool> held;
};

// The state of the entry points that search one block (search_block and its
// like), one search at a time.
SearchState &entry_state();

// The block sizes with compiled copies of their own, by index; index 0, block
// 0, stands for every other size, which its copies read from settings.
inline constexpr int compiled_block_sizes[] = {0, 1, 2, 4, 8, 16, 32, 64};
inline constexpr int compiled_sizes = static_cast<int>(std::size(compiled_block_sizes));

// Returns the index of the copies of block_size in compiled_block_sizes.
constexpr int compiled_size_index(int block_size)
{
    for (int i = 1; i < compiled_sizes; i++)
        if (compiled_block_sizes[i] == block_size)
            return i;
    return 0;
}

// The copies of one procedure, of type Function, by kernel path and index of
// compiled_block_sizes.
template <typename Function>
struct CopiesOf {
    Function baseline[compiled_sizes];
    Function avx2[compiled_sizes];
};

struct SearchCopies : CopiesOf<BlockSearch> {};
struct PointCopies : CopiesOf<PointCount> {};

// Compiled<Procedure, Result(Args...)>::make<Copies>(): the copies of
// Procedure::run<block, path>, a function of Args returning Result.
template <typename Procedure, typename Signature>
class Compiled;

template <typename Procedure, typename Result, typename... Args>
class Compiled<Procedure, Result(Args...)> {
    template <int block>
    BLOCKMOTION_AVX2 __attribute__((noinline)) static Result avx2(Args... args)
    {
        return Procedure::template run<block, KernelPath::avx2>(args...);
    }

    template <int block>
    __attribute__((noinline)) static Result baseline(Args... args)
    {
        return Procedure::template run<block, KernelPath::baseline>(args...);
    }

    template <typename Copies, std::size_t... index>
    static constexpr Copies fill(std::index_sequence<index...>)
    {
        Copies copies{};
        ((copies.baseline[index] = &baseline<compiled_block_sizes[index]>), ...);
        ((copies.avx2[index] = &avx2<compiled_block_sizes[index]>), ...);
        return copies;
    }

public:
    template <typename Copies = CopiesOf<Result (*)(Args...)>>
    static constexpr Copies make()
    {
        return fill<Copies>(std::make_index_sequence<compiled_sizes>());
    }

    // The copies of a procedure that does not depend on the block size: the
    // copy of block 0 of each path for every size.
    template <typename Copies = CopiesOf<Result (*)(Args...)>>
    static constexpr Copies make_by_path()
    {
        Copies copies{};
        for (int index = 0; index < compiled_sizes; index++) {
            copies.baseline[index] = &baseline<0>;
            copies.avx2[index] = &avx2<0>;
        }
        return copies;
    }
};

// The signatures of a method's search, of its points counted apart, and of
// the search of two neighbours at once.
using SearchSignature = int(SearchState &, int, int, int &, int &);
using PointSignature = std::int64_t(SearchState &, int, int);
using PairSignature = void(SearchState &, int, int, std::int32_t *);

// The searches of the table of methods, each defined beside its procedure.
extern const SearchCopies pyramid_search_copies;
extern const PointCopies pyramid_point_copies;
// The method pyramid's search of two neighbours at once, for every size and
// path (the frame pass takes only motion_kernels.pyramid_pair).
extern const CopiesOf<PairSearch> pyramid_pair_copies;
extern const SearchCopies exact_search_copies;
// Returns the exact search on AVX-512 for block_size, null for the sizes it
// has no such copy of (all but 16). Only for a processor that avx512_kernels
// allows.
BlockSearch exact_search_avx512(int block_size);
extern const PointCopies window_point_copies;
// The pyramid levels that the exact search reads for a block size.
LevelSet exact_search_levels(int block_size);
extern const SearchCopies three_step_copies;
extern const SearchCopies new_three_step_copies;
extern const SearchCopies four_step_copies;
extern const SearchCopies diamond_copies;
extern const SearchCopies hexagon_copies;
extern const SearchCopies epzs_copies;
extern const SearchCopies umh_copies;
extern const SearchCopies tdls_copies;
extern const SearchCopies arps_copies;

// The rated searches of the methods pyramid and exhaustive, in
// motion/rate.cpp: the block search with every stored cost raised by the
// candidate's rate, and the least rated cost of the window, the first in
// raster order among equals. Each weighs by state.rate_term and returns its
// points.
int rated_pyramid_search(SearchState &state, int row, int col, int &ref_row, int &ref_col);
int rated_exact_search(SearchState &state, int row, int col, int &ref_row, int &ref_col);

// The rate of the block at (row, col) in a rated frame pass: before its
// search, its predicted vector into state.rate_term from the final vectors of
// its neighbours; after it, its final vector (refined with subpel) into
// rate.vectors.
void start_rated_block(SearchState &state, const VectorRate &rate, int row, int col);
void end_rated_block(SearchState &state, const VectorRate &rate, int row, int col, int ref_row, int ref_col);

// The sub-pixel refinement's procedures, in motion/subpel.cpp.
extern const CopiesOf<HalfRegionFill> half_region_fill_copies;
extern const CopiesOf<SubpelRefinement> subpel_refinement_copies;
extern const CopiesOf<SubpelCostAt> subpel_cost_copies;

// The prediction of a block from bytes, in motion/predict.cpp.
extern const CopiesOf<BlockPrediction> block_prediction_copies;

#endif
