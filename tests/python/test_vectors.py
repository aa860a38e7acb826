"""The module's vectors and measures against the CSV file, the summary lines,
the compensated frames and the flow files of blockmotion-report, on the
sample and on the shared footage, for every search method."""

import os
import pathlib
import re
import subprocess

import numpy as np
import pytest

import blockmotion
from conftest import HEIGHT, WIDTH, figure, run_report, summary_lines

SETTINGS = [(16, 7), (8, 4)]


@pytest.mark.parametrize("method", blockmotion.methods)
@pytest.mark.parametrize("block,range", SETTINGS)
@pytest.mark.parametrize("source", ["sample", "foreman"])
def test_vectors_and_block_measures_are_the_reports(request, report, tmp_path, source, block, range, method):
    sequence = request.getfixturevalue(source)
    rows, _ = run_report(report, sequence.report_input(), tmp_path, "--method", method, block=block, range=range)
    frames = sequence.frames()

    from_path = blockmotion.estimate_video(str(sequence.stem), block, range, method, size=(WIDTH, HEIGHT))
    np.testing.assert_array_equal(from_path, rows[..., 5:7])
    assert from_path.dtype == np.int32
    from_array = blockmotion.estimate_video(frames, block, range, method)
    np.testing.assert_array_equal(from_array, rows[..., 5:7])
    # One frame pair at a time, and on one thread: the same vectors.
    pair = blockmotion.estimate(frames[2], frames[3], block=block, range=range, method=method, threads=1)
    if method == "epzs":
        # Its predictors include the previous frame's vectors, which a lone
        # pair does not have: it is the first pair of a video of its own.
        np.testing.assert_array_equal(pair, blockmotion.estimate_video(frames[2:4], block, range, method)[0])
    else:
        np.testing.assert_array_equal(pair, rows[2, ..., 5:7])

    np.testing.assert_array_equal(blockmotion.sad(frames[:-1], frames[1:], from_path, block), rows[..., 7])
    np.testing.assert_array_equal(blockmotion.ssd(frames[:-1], frames[1:], from_path, block), rows[..., 8])
    np.testing.assert_array_equal(blockmotion.sad(frames[0], frames[1], from_path[0], block), rows[0, ..., 7])


def test_figures_are_those_of_the_summary_lines(report, sample, tmp_path):
    truth_file = sample.stem.parent.parent / "truth.txt"
    _, stdout = run_report(report, sample.report_input(), tmp_path, "--method", "tss", "--exhaustive",
                           "--truth", str(truth_file))
    lines = summary_lines(stdout)
    frames = sample.frames()
    vectors = blockmotion.estimate_video(frames, method="tss")
    truth = np.full(vectors.shape, np.nan)
    for frame, row, col, dy, dx in np.loadtxt(truth_file, usecols=range(5), dtype=np.int64, ndmin=2):
        truth[frame - 1, row // 16, col // 16] = (dy, dx)

    sads = blockmotion.sad(frames[:-1], frames[1:], vectors)
    optimal = np.stack([blockmotion.optimal_sad(frames[t], frames[t + 1]) for t in range(len(frames) - 1)])
    # Each frame's line, then the totals over the whole run.
    parts = [(t, t + 1) for t in range(len(vectors))] + [(0, len(vectors))]
    for line, (begin, end) in zip(lines, parts, strict=True):
        prev, cur, v = frames[begin:end], frames[begin + 1:end + 1], vectors[begin:end]
        assert figure(line, "PSNR") == f"{blockmotion.psnr(prev, cur, v):.2f}", line
        assert figure(line, "optimal fraction") == f"{blockmotion.optimal_fraction(sads[begin:end], optimal[begin:end]):.3f}"
        assert figure(line, "SAD ratio") == f"{blockmotion.sad_ratio(sads[begin:end], optimal[begin:end]):.4f}"
        assert figure(line, "endpoint error") == f"{blockmotion.endpoint_error(v, truth[begin:end]):.3f}"
        assert figure(line, "exact fraction") == f"{blockmotion.exact_fraction(v, truth[begin:end]):.3f}"


def read_pgm(path):
    data = path.read_bytes()
    header = re.match(rb"P5\s+(\d+)\s+(\d+)\s+255\s", data)
    width, height = int(header[1]), int(header[2])
    return np.frombuffer(data[header.end():], dtype=np.uint8).reshape(height, width)


@pytest.mark.parametrize("block", [16, 64])
def test_compensated_frames_and_flow_files_are_the_reports(report, foreman, tmp_path, block):
    # Blocks of 64 leave margins: 352 = 5 * 64 + 32, 288 = 4 * 64 + 32.
    out = tmp_path / "out"
    out.mkdir()
    done = subprocess.run(
        [report, *foreman.report_input(), "-o", f"{out}/", "--output", "run", "--block", str(block), "--to", "3",
         "--flo"], check=True, capture_output=True)
    frames = foreman.frames()
    for n in (1, 2, 3):
        vectors = blockmotion.estimate(frames[n - 1], frames[n], block=block)
        np.testing.assert_array_equal(blockmotion.compensate(frames[n - 1], vectors, block),
                                      read_pgm(out / f"run.{n:03d}.comp.pgm"))
        flow = blockmotion.flow_from_vectors(vectors, block, frames[n].shape)
        written = tmp_path / f"{n}.flo"
        blockmotion.write_flo(str(written), flow)
        assert written.read_bytes() == (out / f"run.{n:03d}.flo").read_bytes()
        read = blockmotion.read_flo(str(out / f"run.{n:03d}.flo"))
        assert read.dtype == np.float32 and read.shape == (HEIGHT, WIDTH, 2)
        np.testing.assert_array_equal(read, flow)
        # Back to the blocks: their own vectors, whole.
        np.testing.assert_array_equal(blockmotion.vectors_from_flow(read, block), vectors)
    assert done.returncode == 0


def test_stream_inputs_give_the_vectors_of_their_frames(report, sample, tmp_path):
    frames = sample.frames()
    expected = blockmotion.estimate_video(frames)
    # YUV4MPEG2, grey alone and with 4:2:0 planes.
    mono = tmp_path / "mono.y4m"
    with open(mono, "wb") as out:
        out.write(f"YUV4MPEG2 W{WIDTH} H{HEIGHT} F25:1 Cmono\n".encode())
        for frame in frames:
            out.write(b"FRAME\n" + frame.tobytes())
    np.testing.assert_array_equal(blockmotion.estimate_video(str(mono)), expected)
    rows, _ = run_report(report, ["-i", str(mono)], tmp_path / "y4m")
    np.testing.assert_array_equal(rows[..., 5:7], expected)
    chroma = np.full(2 * (HEIGHT // 2) * (WIDTH // 2), 128, dtype=np.uint8).tobytes()
    raw = tmp_path / "walk.yuv"
    raw.write_bytes(b"".join(frame.tobytes() + chroma for frame in frames))
    np.testing.assert_array_equal(blockmotion.estimate_video(raw, size=(WIDTH, HEIGHT)), expected)
    # From frame 3 to frame 6 of the file, as --from 3 --to 6.
    np.testing.assert_array_equal(blockmotion.estimate_video(raw, size=(WIDTH, HEIGHT), first=3, last=6),
                                  expected[3:6])
    grey = tmp_path / "walk.gray"
    grey.write_bytes(frames.tobytes())
    np.testing.assert_array_equal(blockmotion.estimate_video(grey, size=(WIDTH, HEIGHT), chroma="gray"), expected)


@pytest.mark.parametrize("method", ["pyramid", "exhaustive"])
def test_compressed_footage_where_the_build_decodes_it(report, tmp_path, method):
    data = pathlib.Path(os.environ.get("BLOCKMOTION_DATA_DIR", "../shared/data"))
    stream = data / "streams" / "mobile_352x288_30.264"
    if not stream.exists():
        pytest.skip(f"the shared footage is absent: no {stream}")
    try:
        rows, _ = run_report(report, ["-i", str(stream), "--to", "6"], tmp_path, "--method", method)
    except subprocess.CalledProcessError as refused:
        pytest.skip(f"this build does not read {stream.name}: {refused.stderr.strip()}")
    np.testing.assert_array_equal(blockmotion.estimate_video(str(stream), method=method, last=6), rows[..., 5:7])


def test_progress_is_told_after_each_frame(sample):
    frames = sample.frames()
    told = []
    blockmotion.estimate_video(frames, progress=lambda done, total: told.append((done, total)))
    assert told == [(n, 9) for n in range(1, 10)]
    told.clear()
    blockmotion.estimate_video(str(sample.stem), size=(WIDTH, HEIGHT), last=4,
                               progress=lambda done, total: told.append((done, total)))
    assert told == [(n, 4) for n in range(1, 5)]


def test_a_frame_smaller_than_a_block_has_no_vector():
    frames = np.zeros((3, 8, 12), dtype=np.uint8)
    assert blockmotion.estimate_video(frames, block=16).shape == (2, 0, 0, 2)
    assert blockmotion.estimate(frames[0], frames[1], block=8).shape == (1, 1, 2)
    assert np.isnan(blockmotion.psnr(frames[0], frames[1], np.zeros((0, 0, 2), np.int32)))


def every_position(prev, cur, block, search):
    """The exhaustive search read plainly: the SAD of every position of each
    block's window, the least winning, the first in raster order among
    equals."""
    height, width = cur.shape
    vectors = np.zeros((height // block, width // block, 2), dtype=np.int32)
    for i in range(height // block):
        for j in range(width // block):
            row, col = i * block, j * block
            here = cur[row:row + block, col:col + block].astype(np.int64)
            best = None
            for r in range(max(row - search, 0), min(row + search, height - block) + 1):
                for c in range(max(col - search, 0), min(col + search, width - block) + 1):
                    sad = np.abs(prev[r:r + block, c:c + block] - here).sum()
                    if best is None or sad < best:
                        best, vectors[i, j] = sad, (r - row, c - col)
    return vectors


@pytest.mark.parametrize("block,range", [(8, 3), (4, 5), (16, 2)])
def test_the_exhaustive_method_is_the_least_sad_of_every_position(block, range):
    rng = np.random.default_rng(block * 10 + range)
    # Noise, and flat patches where many positions tie.
    prev = rng.integers(0, 256, (40, 60), dtype=np.uint8)
    prev[8:24, 10:40] = 90
    cur = np.roll(prev, (1, -2), axis=(0, 1))
    cur[30:, :] = rng.integers(0, 4, (10, 60), dtype=np.uint8)
    expected = every_position(prev.astype(np.int64), cur, block, range)
    np.testing.assert_array_equal(blockmotion.estimate(prev, cur, block, range, "exhaustive"), expected)
    np.testing.assert_array_equal(blockmotion.optimal_sad(prev, cur, block, range),
                                  blockmotion.sad(prev, cur, expected, block))
