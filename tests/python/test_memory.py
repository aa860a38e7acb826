"""How the module holds memory and the interpreter's lock: a C-contiguous
frame is read in place, the frames of a path one at a time, memory that runs
out is a MemoryError, and the search lets other Python threads run."""

import os
import subprocess
import sys
import textwrap
import tracemalloc

import numpy as np
import pytest

import blockmotion

HEIGHT, WIDTH = 720, 1280


def peak_of(call):
    """The peak of the memory that Python and NumPy allocate during call,
    above what was held before it (NumPy's arrays are traced; the core's own
    tables, made with malloc, are not)."""
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        call()
        return tracemalloc.get_traced_memory()[1] - before
    finally:
        tracemalloc.stop()


def test_a_c_contiguous_frame_is_read_without_a_copy():
    rng = np.random.default_rng(7)
    prev = rng.integers(0, 256, (HEIGHT, WIDTH), dtype=np.uint8)
    cur = np.roll(prev, (2, -3), axis=(0, 1))
    blockmotion.estimate(prev, cur)  # the core's tables made once
    frame_bytes = HEIGHT * WIDTH
    # In place: no array of a frame's size is made, only the vectors.
    assert peak_of(lambda: blockmotion.estimate(prev, cur)) < frame_bytes // 4
    # The test sees a copy where one is made: a view of every other column
    # is not C-contiguous, and NumPy's copy of it would be counted. The
    # module copies such a frame on its own (not traced), so the peak
    # stays small there too; the vectors are those of the copy.
    strided = np.ascontiguousarray(np.repeat(prev, 2, axis=1))[:, ::2]
    assert not strided.flags.c_contiguous
    assert peak_of(lambda: np.ascontiguousarray(strided)) >= frame_bytes
    np.testing.assert_array_equal(blockmotion.estimate(strided, cur), blockmotion.estimate(prev, cur))
    # The frames of a read-only array are read as they are.
    prev.flags.writeable = False
    np.testing.assert_array_equal(blockmotion.estimate(prev, cur), blockmotion.estimate(strided, cur))


def test_the_frames_of_a_path_are_read_one_at_a_time(tmp_path):
    # 400 frames of 176 x 144 (10 MB) in a file; the run holds one frame
    # and the pyramids (about 1 MB), whatever the file's length.
    stream = tmp_path / "long.y4m"
    rng = np.random.default_rng(3)
    frame = rng.integers(0, 256, (144, 176), dtype=np.uint8)
    with open(stream, "wb") as out:
        out.write(b"YUV4MPEG2 W176 H144 F25:1 Cmono\n")
        for n in range(400):
            out.write(b"FRAME\n" + np.roll(frame, n, axis=1).tobytes())
    script = textwrap.dedent(f"""
        import resource, sys
        import numpy as np
        import blockmotion
        small = {str(stream)!r}
        blockmotion.estimate_video(small, last=3, method="exhaustive")
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        vectors = blockmotion.estimate_video(small, method="exhaustive")
        grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
        assert vectors.shape == (399, 9, 11, 2), vectors.shape
        assert (vectors[:, :, 1:, 1] == -1).all(), vectors[..., 1]
        print(grown)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    grown_kib = int(done.stdout)
    assert grown_kib < 3 * 1024, f"the run's memory grew by {grown_kib} KiB over a 10 MB file"


def test_memory_that_runs_out_is_a_memory_error():
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the address sanitizer's shadow memory takes no limit on the address space")
    # Under a limit of the address space, what a search of a 4000 x 4000
    # frame needs cannot be made: the byte copies of the frames (32 MB) for
    # every method, and the levels of the exact search's bounds (256 MB
    # more). The call fails, the process goes on.
    for method, headroom_mb in (("pyramid", 16), ("exhaustive", 100)):
        script = textwrap.dedent(f"""
            import resource
            import numpy as np
            import blockmotion
            frame = np.zeros((4000, 4000), dtype=np.uint8)
            small = np.zeros((64, 64), dtype=np.uint8)
            blockmotion.estimate(small, small, threads=1)
            used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
            resource.setrlimit(resource.RLIMIT_AS, (used + {headroom_mb} * 2**20, resource.RLIM_INFINITY))
            try:
                blockmotion.estimate(frame, frame, method={method!r}, threads=1)
            except MemoryError:
                print("MemoryError")
            print(blockmotion.estimate(small, small, method={method!r}, threads=1).shape)
        """)
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
        assert done.returncode == 0, (method, done.stderr)
        assert done.stdout.split("\n")[:2] == ["MemoryError", "(4, 4, 2)"], (method, done.stdout)


def test_other_python_threads_run_while_the_core_works(tmp_path):
    # The core reads a named pipe that another Python thread fills: with the
    # interpreter's lock held while it waits, that thread could never write,
    # and the run would hang until the timeout ends it.
    fifo = tmp_path / "frames.y4m"
    os.mkfifo(fifo)
    script = textwrap.dedent(f"""
        import threading
        import numpy as np
        import blockmotion
        results = []
        reader = threading.Thread(target=lambda: results.append(blockmotion.estimate_video({str(fifo)!r}, block=8, method="exhaustive")))
        reader.start()
        frame = np.random.default_rng(1).integers(0, 256, (64, 64), dtype=np.uint8)
        with open({str(fifo)!r}, "wb") as out:
            out.write(b"YUV4MPEG2 W64 H64 Cmono\\n")
            for n in range(20):
                out.write(b"FRAME\\n" + np.roll(frame, n, axis=0).tobytes())
                out.flush()
        reader.join()
        print(results[0].shape, int((results[0][..., 0] == -1).sum()))
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["(19,", "8,", "8,", "2)", str(19 * 8 * 7)], done.stdout


def test_a_forked_child_searches_on_threads_of_its_own():
    # multiprocessing's workers are forks: the pool's threads stay behind in
    # the parent, and the child starts its own.
    rng = np.random.default_rng(9)
    prev = rng.integers(0, 256, (144, 176), dtype=np.uint8)
    cur = np.roll(prev, 2, axis=1)
    expected = blockmotion.estimate(prev, cur, method="exhaustive", threads=4)
    child = os.fork()
    if child == 0:
        same = all(np.array_equal(blockmotion.estimate(prev, cur, method="exhaustive", threads=threads), expected)
                   for threads in (4, 2, 0, 1))
        os._exit(0 if same else 1)
    _, status = os.waitpid(child, 0)
    assert os.waitstatus_to_exitcode(status) == 0


def levels_filled_by(call):
    """The pyramid level images that the core fills during call."""
    before = blockmotion._levels_filled()
    call()
    return blockmotion._levels_filled() - before


def test_a_call_builds_only_the_pyramid_levels_its_method_reads(tmp_path):
    rng = np.random.default_rng(11)
    video = rng.integers(0, 256, (5, 96, 128), dtype=np.uint8)
    stream = tmp_path / "five.y4m"
    stream.write_bytes(b"YUV4MPEG2 W128 H96 F25:1 Cmono\n" + b"".join(b"FRAME\n" + f.tobytes() for f in video))
    calls = {
        "a pair": lambda method: blockmotion.estimate(video[0], video[1], method=method),
        "an array": lambda method: blockmotion.estimate_video(video, method=method),
        "a path": lambda method: blockmotion.estimate_video(stream, method=method),
    }
    # The exact search reads levels for its bounds: both pyramids are built
    # for the first pair, then one a frame.
    exact_pair = levels_filled_by(lambda: calls["a pair"]("exhaustive"))
    assert exact_pair > 0 and exact_pair % 2 == 0
    for name, call in calls.items():
        expected = exact_pair if name == "a pair" else exact_pair // 2 * len(video)
        assert levels_filled_by(lambda: call("exhaustive")) == expected, name
        # Every other method reads the frames' bytes alone, after a call
        # that built levels as after none.
        for method in blockmotion.methods:
            if method != "exhaustive":
                assert levels_filled_by(lambda: call(method)) == 0, (name, method)
