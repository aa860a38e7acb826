// Motion estimation: the pass over all blocks of a frame, the best-first block
// search on the two block-sum pyramids, the exact search of the whole window,
// the classic block searches for comparison, and block prediction into a
// compensated frame. The searches are listed once, in the table of search
// methods, and reached through one table of compiled copies, chosen once per
// run for the block size and the processor.
#ifndef BLOCKMOTION_MOTION_MOTION_H
#define BLOCKMOTION_MOTION_MOTION_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/image.h"
#include "pyramid/pyramid.h"

// The scratch of every search (the block search's heap, the exact search's
// packed operands and hints, the classic searches' marks), one for each
// search running at a time. Its layout is the searches' own.
struct SearchState;

// A block search: delivers in ref_row, ref_col the match it finds for the
// block at (row, col), working in state, and returns its points (the
// distinct positions whose SAD it computed) when it counts them, else a
// figure of its own (see each). The block must lie wholly inside the frame
// and both pyramids be built: their byte copies, and the levels that the
// method reads (levels_read).
using BlockSearch = int (*)(SearchState &state, int row, int col, int &ref_row, int &ref_col);

// The points of a method whose search does not count them: the distinct
// positions it examines for the block at (row, col), counted apart from the
// search, so that the search's time is its own.
using PointCount = std::int64_t (*)(SearchState &state, int row, int col);

// The program's own search of two neighbours in a row at once: delivers in
// matches[0], matches[1] the match of the block at (row, col) and in
// matches[2], matches[3] that of the block on its right, each the one the
// method pyramid's search finds for it alone. Both blocks must lie wholly
// inside the frame and the byte copies be built.
using PairSearch = void (*)(SearchState &state, int row, int col, std::int32_t *matches);

// The compiled copies of a procedure, one for each block size known at
// compile time and kernel path; init_motion_kernels picks one of them.
struct SearchCopies;
struct PointCopies;

// One search method of blockmotion-report's --method.
struct SearchMethod {
    // The name that --method takes.
    const char *name;
    // What the method is, in a few words, as --help shows it after the name.
    const char *description;
    // The search.
    const SearchCopies *search;
    // Null when the search counts its points itself; otherwise the count of
    // its points, made apart.
    const PointCopies *points;
    // Whether the search starts from the vectors of the blocks to the left,
    // above and above right in the same frame: the frame pass then searches
    // the blocks in wavefronts, so that those are always found first.
    bool needs_neighbours;
    // The pyramid levels that the search reads, beyond the byte copies of
    // level 0, for a block size; null when it reads none. The frame pass asks
    // for them (need_pyramid_levels), so that a run builds no other level.
    LevelSet (*levels_read)(int block_size);
};

// The vectors a search from predicted vectors reads, kept for a run: three
// entries per block (dy, dx and the cost of the match) for the frame in hand,
// written as each block is searched, and for the frame before, which
// search_frame makes of them at the end of each frame pass.
struct MotionHistory {
    std::vector<std::int32_t> current;
    std::vector<std::int32_t> previous;
    // The blocks per row that previous was made with; 0 before the first frame.
    int previous_blocks_per_row = 0;
};

// The table of search methods, the program's own search first (the default);
// search_method_count rows.
extern const SearchMethod search_methods[];
extern const int search_method_count;

// The row of the table of the methods named pyramid (the program's staged
// search) and exhaustive (the exact search).
inline constexpr int pyramid_method = 0;
inline constexpr int exhaustive_method = 1;

// Returns the row of search_methods whose name is name, -1 when none is.
int find_search_method(const char *name);

// Returns the pyramid levels that the search of row method of search_methods
// reads at the block size of settings (levels_read), none when it reads only
// the byte copies.
LevelSet method_levels(int method);

// The rate term of a search, with --lambda: a candidate costs
// 1000 x its SAD (or SATD) + lambda_milli x the bits of its vector's
// difference from predicted, both vectors in quarter pixels.
struct RateTerm {
    std::int64_t lambda_milli;
    std::int32_t predicted[2];
};

// The sub-pixel refinement's procedures in MotionKernels, as
// fill_half_region, refine_subpel and subpel_cost below take them; the
// refinement weighs the rate of its candidates when rate is not null.
struct SubpelReference;
enum class SubpelCost;
using HalfRegionFill = void (*)(const SubpelReference &reference, int row_begin, int row_end, int col_begin,
                                int col_end);
using SubpelRefinement = int (*)(Image cur, const SubpelReference &reference, int row, int col, int ref_row,
                                 int ref_col, int subpel, SubpelCost cost, const RateTerm *rate, int &vector_row,
                                 int &vector_col);
using SubpelCostAt = int (*)(Image cur, const SubpelReference &reference, int row, int col, int vector_row,
                             int vector_col, SubpelCost cost);

// The prediction of a block from the byte copies, as MotionKernels holds it.
using BlockPrediction = std::int64_t (*)(int block_size, const std::uint8_t *cur, const std::uint8_t *prev,
                                         std::uint8_t *comp, std::ptrdiff_t width, std::int32_t &sad);

// The room for the searches of search_methods in MotionKernels.
inline constexpr int max_search_methods = 16;

// The run's compiled copies, one for each procedure: each searches and
// computes with the block size known at compile time where it is one of 1 to
// 64 (so that the kernels unroll completely; a copy for any other size reads
// it from settings) and with the AVX2 or the baseline kernels.
struct MotionKernels {
    // The search of each method, and the count of points of those that do not
    // count them as they search (null for the others), by row of
    // search_methods.
    BlockSearch method_search[max_search_methods];
    PointCount method_points[max_search_methods];
    // The method pyramid's search of two neighbours at once, which the frame
    // pass takes in place of two searches where it pays: at block 16 on AVX2,
    // where a stage's SADs are one vector pass and its decision waits for
    // them; null elsewhere.
    PairSearch pyramid_pair;

    // The sub-pixel refinement: the fill of the half-sample planes, the
    // refinement of a block and the cost at a vector.
    HalfRegionFill fill_half_region;
    SubpelRefinement refine_subpel;
    SubpelCostAt subpel_cost;

    // The kernels one at a time, for the tests and the benchmarks, which call
    // them as the searches compute them (the searches inline them instead).
    // Samples are bytes of level 0 or integer level-k samples, rows width
    // apart. The SAD of the block of block_size bytes at cur against the
    // candidate at prev, the current block packed first where its size
    // packs bytes.
    int (*exact_sad)(int block_size, const std::uint8_t *cur, const std::uint8_t *prev, std::ptrdiff_t width);
    // Fills costs[1] to costs[last] with the level costs that the search sums
    // from level-0 differences of bytes, for a block size of 4 to 64 (last
    // below log2 of it); does nothing for the other sizes.
    void (*between_level_costs)(const std::uint8_t *cur, const std::uint8_t *prev, std::ptrdiff_t width, int last,
                                std::int32_t *costs);
    // The level cost at samples step apart over a block of block_size of
    // level samples, the kernel of the block sizes not known at compile time.
    int (*strided_cost)(int block_size, int step, const std::int32_t *cur, const std::int32_t *prev,
                        std::ptrdiff_t width);
    // Fills sads[l], for l from 0 to 7, with the SAD of the block of bytes at
    // cur against the candidate at prev + l, as the exact search takes a group
    // of eight candidates, for a block size of 4 to 64; does nothing for the
    // other sizes. Where every candidate's SAD exceeds limit it may stop
    // early: each sads[l] is then above limit and at most its SAD.
    void (*group_sads)(const std::uint8_t *cur, const std::uint8_t *prev, std::ptrdiff_t width, std::int32_t limit,
                       std::int32_t *sads);
    // Fills bounds[l], for l from 0 to 7, with the level cost at squares of
    // step (4 to the block size) of the block of level samples at cur against
    // the candidate at prev + l, as the exact search bounds a group, for a
    // block size of 4 to 64; does nothing for the other sizes.
    void (*group_bound)(int step, const std::int32_t *cur, const std::int32_t *prev, std::ptrdiff_t width,
                        std::int32_t *bounds);
    // Returns, two bits a candidate, the candidates among the 16 at
    // consecutive columns whose bound from squares of 8 x 8 is at most limit,
    // as the exact search bounds blocks of 16 from 16-bit tables of square
    // sums: upper the candidates' row of such a table, lower the row 8 below,
    // cur the current block's four square sums, row by row; 0 for the other
    // block sizes.
    std::uint32_t (*square_survivors)(const std::uint16_t *upper, const std::uint16_t *lower,
                                      const std::uint16_t *cur, std::uint16_t limit);
    // The exact search's wide kernels, set at blocks of 16 with the AVX-512
    // kernels alone (null otherwise). Fills sads[l], for l from 0 to 15,
    // with the SAD of the block of bytes at cur against the candidate at
    // prev + l; where every candidate of live (candidate l as bit l) exceeds
    // limit it may stop early: each of their sads[l] is then above limit and
    // at most its SAD.
    void (*wide_group_sads)(const std::uint8_t *cur, const std::uint8_t *prev, std::ptrdiff_t width,
                            std::uint16_t limit, std::uint16_t live, std::uint16_t *sads);
    // Returns, a bit a candidate, those among the 32 at consecutive columns
    // whose bound from squares of 8 x 8 is at most limit, read as
    // square_survivors reads them.
    std::uint32_t (*wide_square_survivors)(const std::uint16_t *upper, const std::uint16_t *lower,
                                           const std::uint16_t *cur, std::uint16_t limit);
    // Fills sads[k], for k from 0 to 7, with the SAD of the block of bytes at
    // cur against the candidate at prev + offsets[k], as the block search
    // takes the neighbours of a stage.
    void (*neighbour_sads)(int block_size, const std::uint8_t *cur, const std::uint8_t *prev,
                           const std::ptrdiff_t *offsets, std::ptrdiff_t width, std::int32_t *sads);
    // Returns the sum of the bytes of the block of block_size at p, as the
    // block search takes a block's sample of the top level.
    int (*block_total)(int block_size, const std::uint8_t *p, std::ptrdiff_t width);
    // Copies the block of block_size bytes at prev (rows width apart) to comp
    // unless comp is null, and returns the sum of squared differences of the
    // block at cur against it, its SAD in sad: predict_block and block_sad
    // from bytes.
    BlockPrediction block_prediction;
};

// The copies of the run, filled by choose_motion_kernels; every search
// reaches its compiled copy through it.
extern MotionKernels motion_kernels;

// Fills kernels with the copies for block_size, the baseline ones, then the
// AVX2 ones in their place when avx2 is nonzero (the processor must have it),
// and where avx512 is nonzero too (as avx512_kernels allows) the exact
// search's AVX-512 copy and wide kernels where block_size has them.
void init_motion_kernels(MotionKernels &kernels, int block_size, int avx2, int avx512);

// Fills motion_kernels for the run's block size and the kernels that
// avx2_kernels() gives; the searches then use them until it is called again.
void choose_motion_kernels();

// Chooses the run's copies (choose_motion_kernels) and makes a search state
// for each thread of the pool. Called once the settings are read and the pool
// started, and again after either changes. Throws std::bad_alloc when memory
// runs out.
void prepare_search();

// Makes in every search state the table in which the classic searches mark
// the positions examined, for the window that settings give (frame size,
// block size, range). Returns false when memory runs out. Called again after
// the settings change; frees the tables made before.
bool create_point_marks();

// Calls task(context, state, part) once for every part from 0 to parts - 1,
// on the pool as run_parts does, each call with a search state that no other
// call holds meanwhile. Needs prepare_search; makes more states, or throws
// std::bad_alloc, should the pool have grown since.
void run_search_parts(void (*task)(void *context, SearchState &state, int part), void *context, int parts);

// run_search_parts with a context of its own type.
template <typename Context>
void run_search_parts(void (*task)(Context *context, SearchState &state, int part), Context *context, int parts)
{
    struct Call {
        void (*task)(Context *, SearchState &, int);
        Context *context;
    } call{task, context};
    run_search_parts(
        [](void *bound, SearchState &state, int part) {
            const Call &held = *static_cast<const Call *>(bound);
            held.task(held.context, state, part);
        },
        static_cast<void *>(&call), parts);
}

// Searches every block that lies wholly inside the frame against the previous
// frame by the method of row method of search_methods, the rows of blocks
// shared out to the threads of the pool (one thread: in raster order),
// after asking for the pyramid levels the method reads (method_levels). Stores
// the match of every block, ref_row then ref_col, in raster order in
// positions when it is not null (two entries per block of the frame). Returns
// the sum of the points of the blocks for a method whose search counts them,
// 0 for the others. The positions, and the sum, are the same for every number
// of threads. Needs both byte copies built and prepare_search (the classic
// searches also create_point_marks).
// A method that needs its neighbours reads and keeps the vectors of the run
// in history when it is not null (the co-located vector of the frame before
// then joins its predictors), in a history of the call's own otherwise.
std::int64_t search_frame(int method, std::int32_t *positions, MotionHistory *history = nullptr);

// Returns the sum of the points of every block that search_frame searches, for
// a method whose search does not count them, on the pool likewise, after
// asking for the levels the method reads.
std::int64_t count_frame_points(int method);

// Searches every block as search_frame does for the program's own search,
// the positions dropped, or stored in match_positions.
void estimate_frame();

// Delivers in ref_row, ref_col the top-left corner of the best match in the
// previous frame for the block of the current frame at (row, col), found by
// the staged best-first pyramid search within search_range along each axis.
// The caller guarantees that the block lies wholly inside the frame. Works in
// a search state of its own, one search at a time; needs
// choose_motion_kernels.
void search_block(int row, int col, int &ref_row, int &ref_col);

// Delivers in matches the matches of the block at (row, col) and of the one
// on its right, as PairSearch does, by the paired search of the run's block
// size and kernel path, which every size and path has, whether or not the
// frame pass takes it. Both blocks must lie wholly inside the frame; as
// search_block otherwise.
void search_block_pair(int row, int col, std::int32_t *matches);

// Returns the search of two neighbours at once that a plain frame pass of
// method takes in place of two of its searches (motion_kernels' pair search
// of the method pyramid, where the run's copies have one), or null.
PairSearch method_pair_search(int method);

// When not null, estimate_frame stores here the match of every block it
// searches, ref_row then ref_col, in raster order: two entries per block of
// the frame. Null by default, when the positions are dropped.
extern std::int32_t *match_positions;

// Delivers the search window of the block at (row, col): the least and
// greatest row and column of a candidate's top-left corner, at most
// search_range (a negative range counting as 0) from the block's own position
// and with the candidate inside the frame. The block must lie inside the frame.
void search_window(int row, int col, int &row_min, int &row_max, int &col_min, int &col_max);

// The compensated frame, written only by predict_block. Nothing makes it but
// the programs that use block prediction; it must then be an Image of the
// frame's size.
extern Image comp_frame;

// The pyramid levels that predict_block and block_sad read: level 0 of both
// pyramids. A caller in a run asks for them (need_pyramid_levels).
inline constexpr LevelSet prediction_levels = level_bit(0);

// Copies the previous frame's block at (ref_row, ref_col) into comp_frame at
// (row, col) and returns the sum of squared differences between the current
// block at (row, col) and that copy. Both blocks must lie inside the frame and
// comp_frame must exist.
double predict_block(int row, int col, int ref_row, int ref_col);

// Returns the sum of absolute differences between the current frame's block at
// (row, col) and the previous frame's block at (ref_row, ref_col), both inside
// the frame.
int block_sad(int row, int col, int ref_row, int ref_col);

// predict_block and block_sad at once from the byte copies of level 0
// (cur_bytes, prev_bytes) through the run's kernels: copies the match into
// comp_frame when copy is true (comp_frame then must exist), returns the SSD
// (the same whole number predict_block returns) and delivers the SAD in sad.
// Same conditions on the blocks, and choose_motion_kernels.
std::int64_t predict_block_bytes(int row, int col, int ref_row, int ref_col, int &sad, bool copy = true);

// Delivers in ref_row, ref_col an optimal match for the block at (row, col):
// the position of least SAD among all positions of the search window of
// search_block, the first in raster order among equals, and returns that SAD.
// Successive elimination through the pyramid levels: the result of computing
// every SAD of the window, without computing most of them. The search of the
// exhaustive method; as search_block, one search at a time.
int search_block_exhaustive(int row, int col, int &ref_row, int &ref_col);

// Delivers the match of the block at (row, col) by the method of row method
// of search_methods and returns what its search returns; as search_block,
// one search at a time (the classic searches also need create_point_marks).
int search_block_by_method(int method, int row, int col, int &ref_row, int &ref_col);

// Returns the number of distinct positions that the stages of search_block
// offer for the block at (row, col): the block's own position and every
// neighbour a stage takes in, each counted once however often it comes back.
// Needs what search_block needs; the points of the pyramid method.
int count_pyramid_points(int row, int col);

// Sub-pixel refinement. A vector (vector_row, vector_col) in quarter pixels
// puts the block of the current frame at (row, col) on the previous frame at
// (4 row + vector_row, 4 col + vector_col) quarter pixels. Fractional
// positions are interpolated as H.264 interpolates luma: half samples by the
// six-tap filter (1, -5, 20, 20, -5, 1), rounded ((x + 16) >> 5) and clipped
// to 0..255, the centre half sample filtered from the other direction's
// unrounded sums and rounded once ((x + 512) >> 10); quarter samples the
// rounded average (a + b + 1) >> 1 of the two whole or half samples beside
// them along an axis, or for the four diagonal ones the two nearest half
// samples on rows and columns of whole samples; samples beyond the frame's
// edge repeat the edge. A candidate of the refinement lies in the rectangle of
// the search window's positions (search_window): it never leaves the frame,
// and its vector is at most search_range pixels along either axis. Frames
// must be narrower and lower than 2^29 pixels, for their quarter positions to
// fit. The fills, the costs and the refinement go through motion_kernels, so
// they need choose_motion_kernels for the run's block size.

// The previous frame and its half-sample planes, each an Image of the frame's
// size: horizontal[y][x] is the sample at (y, x + 1/2), for x up to width - 2;
// vertical[y][x] the one at (y + 1/2, x), for y up to height - 2; centre[y][x]
// the one at (y + 1/2, x + 1/2), for both. whole is the frame itself (the
// previous frame's bytes), set by the caller.
struct SubpelReference {
    Image whole;
    Image horizontal;
    Image vertical;
    Image centre;
};

// Makes the three half-sample planes of reference at the frame size of the
// settings, leaving whole as it is. Returns false after a message on standard
// error when memory runs out, with nothing made.
bool create_half_planes(SubpelReference &reference);

// Fills rows row_begin to row_end - 1 of the half-sample planes from
// reference.whole; parts of a frame's rows may be filled on different threads.
void fill_half_planes(const SubpelReference &reference, int row_begin, int row_end);

// Returns the end of the rows of the half-sample planes that the refinement
// of the blocks at row reads: the planes need filling from 0 up to it (at most
// the frame's height), and the rows beyond may still be filled later, which
// keeps them in the cache for a one-thread frame pass that fills its planes
// just ahead of each row of blocks. The blocks must lie inside the frame.
int half_rows_needed(int row);

// Fills the entries of the half-sample planes in rows row_begin to
// row_end - 1 and columns col_begin to col_end - 1, a rectangle inside the
// frame, from reference.whole.
void fill_half_region(const SubpelReference &reference, int row_begin, int row_end, int col_begin, int col_end);

// The cost of a block at a vector: the SAD, or the SATD, the sum over the
// block's 4 x 4 sub-blocks of half the sum of the absolute values of the
// 4 x 4 Hadamard transform of the differences (halved as coders commonly do,
// and exactly: the sum is always even). Blocks of 1 and 2 pixels, which hold
// no 4 x 4 sub-block, take the SAD.
enum class SubpelCost { sad, satd };

// Returns the cost between the block of cur at (row, col) and the reference's
// block at the vector, which must lie inside the frame (4 row + vector_row
// from 0 to 4 (height - block_size), and the same for the columns); reads the
// half-sample planes filled over the rows that the block reaches.
int subpel_cost(Image cur, const SubpelReference &reference, int row, int col, int vector_row, int vector_col,
                SubpelCost cost);

// Refines the whole-pixel match (ref_row, ref_col) of the block of cur at
// (row, col), a position of its search window: with subpel 2 or 4, the eight
// half-pixel neighbours in raster order, then with 4 the eight quarter-pixel
// neighbours of the best so far, each passed over when outside the window's
// rectangle; the least cost wins, the whole-pixel position first among equals,
// then the first examined. Delivers the winner's vector and returns its cost;
// with subpel 1 (or any other value) the whole-pixel match's. Needs the
// half-sample planes filled; reads no other shared state but the settings and
// motion_kernels, so blocks may be refined on several threads at once.
int refine_subpel(Image cur, const SubpelReference &reference, int row, int col, int ref_row, int ref_col,
                  int subpel, SubpelCost cost, int &vector_row, int &vector_col);

// The rate of a vector. A vector's bits are the lengths of the signed
// Exp-Golomb codes (H.264's se(v)) of the two components of its difference
// from the predicted vector, in quarter pixels (a whole-pixel vector (dy, dx)
// is (4 dy, 4 dx)). The predicted vector of a block is the component-wise
// median of the final vectors of its left, top and top-right neighbours in
// the frame, by the rule of H.264 for one reference frame: a top-right
// neighbour outside the frame is replaced by the top-left one; when exactly
// one of the three lies in the frame its vector is the prediction; otherwise
// a neighbour outside the frame counts as the zero vector. With --lambda L
// every method minimises SAD + L x bits, the sub-pixel refinement SAD or
// SATD + L x bits, compared exactly as 1000 SAD + 1000 L x bits.

// The largest lambda, and the most digits after its point.
inline constexpr std::int64_t max_lambda = 1000000;
inline constexpr int lambda_decimals = 3;

// Returns the length in bits of the signed Exp-Golomb code of value.
inline int signed_golomb_bits(std::int64_t value)
{
    const std::uint64_t code = value > 0 ? 2 * static_cast<std::uint64_t>(value) - 1
                                         : 2 * (0 - static_cast<std::uint64_t>(value));
    int width = 0;
    for (std::uint64_t v = code + 1; v != 0; v >>= 1)
        width++;
    return 2 * width - 1;
}

// Returns the bits of the vector (dy, dx) against the predicted vector, all
// in quarter pixels.
inline int vector_bits(std::int64_t dy, std::int64_t dx, const std::int32_t (&predicted)[2])
{
    return signed_golomb_bits(dy - predicted[0]) + signed_golomb_bits(dx - predicted[1]);
}

// Returns the rated cost of a candidate of cost sad whose vector, in quarter
// pixels, is (dy, dx).
inline std::int64_t rated_cost(const RateTerm &rate, std::int64_t sad, std::int64_t dy, std::int64_t dx)
{
    return 1000 * sad + rate.lambda_milli * vector_bits(dy, dx, rate.predicted);
}

// Reads text as a lambda: a non-negative decimal of at most lambda_decimals
// digits after the point and at most max_lambda, such as "4", "0.85" or
// ".5". Returns false, with nothing delivered, for any other text; else
// delivers it in thousandths.
bool parse_lambda(const char *text, std::int64_t &lambda_milli);

// Delivers the predicted vector of the block in row i, column j of blocks,
// by the rule above, from vectors: the final vectors of the frame's blocks in
// quarter pixels, dy then dx, per_row blocks a row in raster order, of which
// the left, top and top-right neighbours are read.
void predicted_vector(const std::int32_t *vectors, int per_row, int i, int j, std::int32_t (&predicted)[2]);

// Returns the sum of the bits of the vectors of a frame of rows x per_row
// blocks, laid out as predicted_vector reads them, each against its
// predicted vector.
std::int64_t frame_vector_bits(const std::int32_t *vectors, int rows, int per_row);

// A rated frame pass: the weight of a bit, the refinement in the pass (subpel
// 2 or 4 refines each block right after its whole-pixel search, before the
// blocks that predict from it; 1 none), with cur the current frame and the
// reference's planes filled whole, and where the final vector of every block
// goes, in quarter pixels (two entries a block, raster order).
struct VectorRate {
    std::int64_t lambda_milli;
    int subpel;
    SubpelCost cost;
    Image cur;
    const SubpelReference *reference;
    std::int32_t *vectors;
};

// Searches every block as search_frame does, by every method (the rows of
// blocks in wavefronts, so that a block's left, top and top-right neighbours
// are final before it), each candidate weighed by rate; stores the final
// vectors in rate.vectors and returns the sum of the points of the blocks,
// which every method counts as it searches. The same for every number of
// threads. Needs what search_frame needs, the classic searches their marks.
std::int64_t search_frame_rated(int method, std::int32_t *positions, MotionHistory *history, const VectorRate &rate);

// Refines as refine_subpel does, each candidate weighed by rate; returns the
// winner's SAD or SATD.
int refine_subpel_rated(Image cur, const SubpelReference &reference, int row, int col, int ref_row, int ref_col,
                        int subpel, SubpelCost cost, const RateTerm &rate, int &vector_row, int &vector_col);

// Writes the reference's block at the vector of the block at (row, col),
// inside the frame as for subpel_cost, to out, rows out_stride apart.
void interpolate_block(const SubpelReference &reference, int row, int col, int vector_row, int vector_col,
                       std::uint8_t *out, std::ptrdiff_t out_stride);

// Writes the reference's block at the vector into comp_frame at (row, col)
// and returns its sum of squared differences from the block of cur there;
// the block inside the frame as for subpel_cost, and comp_frame must exist.
double predict_block_subpel(Image cur, const SubpelReference &reference, int row, int col, int vector_row,
                            int vector_col);

#endif
