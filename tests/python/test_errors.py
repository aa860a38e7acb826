"""What the module refuses: each call of the table raises the exception named,
with a message that names the problem, and leaves the process running; the
module still works after every one."""

import re

import numpy as np
import pytest

import blockmotion

frame = np.zeros((32, 48), dtype=np.uint8)
video = np.zeros((3, 32, 48), dtype=np.uint8)
vectors = np.zeros((2, 3, 2), dtype=np.int32)


def write(path, data):
    path.write_bytes(data)
    return str(path)


def y4m(header, frames=b""):
    return b"YUV4MPEG2 " + header + b"\n" + frames


CALLS = [
    # The frames and the parameters of a search.
    ("list", TypeError, r"prev: expected a numpy array, got list", lambda t: blockmotion.estimate([[0]], frame)),
    ("dtype", ValueError, r"cur: dtype float64, expected uint8",
     lambda t: blockmotion.estimate(frame, frame.astype(np.float64))),
    ("signed", ValueError, r"prev: dtype int8, expected uint8",
     lambda t: blockmotion.estimate(frame.astype(np.int8), frame)),
    ("dims", ValueError, r"prev: shape \(3, 32, 48\), expected 2-D", lambda t: blockmotion.estimate(video, frame)),
    ("sizes", ValueError, r"prev and cur differ in shape", lambda t: blockmotion.estimate(frame, frame[:16])),
    ("block", ValueError, r"block 15: expected a power of two from 1 to 2048",
     lambda t: blockmotion.estimate(frame, frame, block=15)),
    ("block 0", ValueError, r"block 0: expected a power of two", lambda t: blockmotion.estimate(frame, frame, 0)),
    ("block big", ValueError, r"block 4096: expected", lambda t: blockmotion.estimate(frame, frame, 4096)),
    ("range", ValueError, r"range -1: expected a whole number of pixels from 0",
     lambda t: blockmotion.estimate(frame, frame, range=-1)),
    ("range big", ValueError, r"range 2147483648: expected", lambda t: blockmotion.estimate(frame, frame, 16, 2**31)),
    ("method", ValueError, r"method 'tsss': expected pyramid, exhaustive, tss, ntss, 4ss, ds, hexbs, epzs, umh, tdls or arps",
     lambda t: blockmotion.estimate(frame, frame, method="tsss")),
    ("threads", ValueError, r"threads -1: expected 0 \(one for each processor\) to 1024",
     lambda t: blockmotion.estimate(frame, frame, threads=-1)),
    ("threads big", ValueError, r"threads 1025", lambda t: blockmotion.estimate(frame, frame, threads=1025)),
    ("frame too large", ValueError, r"prev: frames of 536870912 x 1 pixels, more than the 536870911",
     lambda t: blockmotion.estimate(*[np.broadcast_to(np.uint8(0), (1, 2**29))] * 2)),
    # Videos.
    ("no frame", ValueError, r"frames: no frame", lambda t: blockmotion.estimate_video(video[:0])),
    ("video dims", ValueError, r"frames: shape \(32, 48\), expected 3-D", lambda t: blockmotion.estimate_video(frame)),
    ("size for an array", ValueError, r"size, chroma, first and last are for a path",
     lambda t: blockmotion.estimate_video(video, size=(48, 32))),
    ("progress", TypeError, r"progress: expected a callable", lambda t: blockmotion.estimate_video(video, progress=3)),
    ("missing", FileNotFoundError, r"no file .*nothing, nor frame files .*nothing\.000 or .*nothing\.0",
     lambda t: blockmotion.estimate_video(str(t / "nothing"))),
    ("folder", IsADirectoryError, r"Is a directory", lambda t: blockmotion.estimate_video(str(t))),
    ("video type", TypeError, r"frames_or_path: expected a numpy array \(frames, height, width\) or a path, got int",
     lambda t: blockmotion.estimate_video(3)),
    ("frame files without size", ValueError, r"frame files .*walk\.000: give their size",
     lambda t: (write(t / "walk.000", bytes(16)), blockmotion.estimate_video(str(t / "walk")))),
    ("raw without size", ValueError,
     r"open_input\(\): .*walk\.yuv has no YUV4MPEG2 header, and raw frames need a width and a height above 0",
     lambda t: blockmotion.estimate_video(write(t / "walk.yuv", bytes(100)))),
    ("chroma", ValueError, r"chroma '411': expected gray, 420, 422 or 444",
     lambda t: blockmotion.estimate_video(write(t / "walk.yuv", bytes(100)), size=(8, 8), chroma="411")),
    ("size", ValueError, r"size \(8, 0\): expected \(width, height\)",
     lambda t: blockmotion.estimate_video(write(t / "walk.yuv", bytes(100)), size=(8, 0))),
    ("last before first", ValueError, r"last 2: expected a frame number from first \(5\)",
     lambda t: blockmotion.estimate_video(write(t / "walk.yuv", bytes(100)), size=(8, 8), first=5, last=2)),
    ("first negative", ValueError, r"first -1: expected a frame number from 0",
     lambda t: blockmotion.estimate_video(write(t / "walk.yuv", bytes(100)), size=(8, 8), first=-1)),
    ("y4m header", ValueError, r"bad YUV4MPEG2 header in .*bad\.y4m at byte 11: expected the frame width after W, .* found 'x'",
     lambda t: blockmotion.estimate_video(write(t / "bad.y4m", y4m(b"Wx H8")))),
    ("y4m 10-bit", ValueError, r"has 10-bit samples \(C420p10\): this program reads 8-bit samples",
     lambda t: blockmotion.estimate_video(write(t / "deep.y4m", y4m(b"W8 H8 C420p10")))),
    ("y4m size", ValueError, r"holds frames of 8 x 8 pixels, the run-control file says 16 x 8",
     lambda t: blockmotion.estimate_video(write(t / "small.y4m", y4m(b"W8 H8 Cmono", b"FRAME\n" + bytes(64))),
                                          size=(16, 8))),
    ("y4m marker", ValueError, r"bad frame marker in .*marker\.y4m at byte",
     lambda t: blockmotion.estimate_video(write(t / "marker.y4m",
                                                y4m(b"W8 H8 Cmono", (b"FRAME\n" + bytes(64)) + b"FRAMX\n" + bytes(64))))),
    ("before first frame", ValueError, r"ends before the first frame \(from 5\): it holds 1 whole frame$",
     lambda t: blockmotion.estimate_video(write(t / "one.y4m", y4m(b"W8 H8 Cmono", b"FRAME\n" + bytes(64))),
                                          first=5)),
    ("frame file missing", OSError, r"read_frame\(\): cannot open file: .*walk\.002",
     lambda t: (write(t / "walk.000", bytes(64)), write(t / "walk.001", bytes(64)),
                blockmotion.estimate_video(str(t / "walk"), size=(8, 8), last=3))),
    # Vectors and measures.
    ("vectors dtype", ValueError, r"vectors: dtype float64, expected whole numbers",
     lambda t: blockmotion.compensate(frame, vectors.astype(float))),
    ("vectors shape", ValueError, r"vectors: shape \(3, 2, 2\), expected \(2, 3, 2\)",
     lambda t: blockmotion.compensate(frame, np.zeros((3, 2, 2), np.int32))),
    ("vector outside", ValueError,
     r"vectors\[1, 2\] = \(1, 0\) puts the match of the block at row 16, col 32 outside the frame of 48 x 32 pixels",
     lambda t: blockmotion.compensate(frame, np.where(np.arange(12).reshape(2, 3, 2) == 10, 1, 0))),
    ("stack vectors", ValueError, r"vectors: shape \(2, 3, 2\), expected \(2, 2, 3, 2\)",
     lambda t: blockmotion.sad(video[:-1], video[1:], vectors)),
    ("stack frames", ValueError, r"cur: shape \(32, 48\), expected 3-D", lambda t: blockmotion.psnr(video, frame, vectors)),
    ("optimum shape", ValueError, r"sads and optimal_sads differ in shape: \(2, 3\) and \(3, 2\)",
     lambda t: blockmotion.optimal_fraction(np.zeros((2, 3), int), np.zeros((3, 2), int))),
    ("below optimum", ValueError, r"sads: entry 1 \(flat\) is 3, below its optimum 4",
     lambda t: blockmotion.sad_ratio(np.array([5, 3]), np.array([5, 4]))),
    ("truth shape", ValueError, r"vectors and truth differ in shape",
     lambda t: blockmotion.endpoint_error(vectors, np.zeros((3, 2, 2)))),
    # Flow files.
    ("flo missing", FileNotFoundError, r"No such file", lambda t: blockmotion.read_flo(str(t / "none.flo"))),
    ("flo magic", ValueError, r"not a flow file: it does not begin with PIEH",
     lambda t: blockmotion.read_flo(write(t / "x.flo", b"P5\n8 8\n255\n"))),
    ("flo size", ValueError, r"flow file of 0 x 4 pixels \(bytes 4 to 11\)",
     lambda t: blockmotion.read_flo(write(t / "x.flo", b"PIEH" + bytes(4) + b"\x04\0\0\0"))),
    ("flo short", ValueError, r"flow file of 2 x 1 pixels holds 20 bytes, 28 expected",
     lambda t: blockmotion.read_flo(write(t / "x.flo", b"PIEH\x02\0\0\0\x01\0\0\0" + bytes(8)))),
    ("flo shape", ValueError, r"flow: shape \(4, 4\), expected \(height, width, 2\)",
     lambda t: blockmotion.write_flo(str(t / "x.flo"), np.zeros((4, 4)))),
    ("flo folder", FileNotFoundError, r"No such file",
     lambda t: blockmotion.write_flo(str(t / "none" / "x.flo"), np.zeros((4, 4, 2)))),
    ("flow vectors", ValueError, r"vectors: shape \(2, 3, 2\), expected \(1, 1, 2\) for a frame of 16 x 16",
     lambda t: blockmotion.flow_from_vectors(vectors, 16, (16, 16))),
]


@pytest.mark.parametrize("name,error,message,call", CALLS, ids=[c[0] for c in CALLS])
def test_refusals_name_the_problem(tmp_path, name, error, message, call):
    with pytest.raises(error) as raised:
        call(tmp_path)
    assert re.search(message, str(raised.value)), str(raised.value)
    # Nothing of the refusal stays behind.
    assert blockmotion.estimate(frame, frame).shape == (2, 3, 2)


def test_an_exception_of_the_progress_callback_ends_the_run():
    def stop(done, total):
        raise KeyError("enough")

    with pytest.raises(KeyError, match="enough"):
        blockmotion.estimate_video(video, progress=stop)


def test_a_callback_cannot_call_into_the_module():
    with pytest.raises(RuntimeError, match="blockmotion is busy"):
        blockmotion.estimate_video(video, progress=lambda done, total: blockmotion.estimate(frame, frame))


def test_warnings_of_the_programs_come_as_warnings(tmp_path):
    stream = tmp_path / "two.y4m"
    stream.write_bytes(y4m(b"W8 H8 Cmono", (b"FRAME\n" + bytes(64)) * 2))
    with pytest.warns(RuntimeWarning, match=r"ends after frame 1, before the last frame \(to 5\)"):
        assert blockmotion.estimate_video(str(stream), block=4, last=5).shape == (1, 2, 2, 2)
    short = tmp_path / "walk"
    (tmp_path / "walk.000").write_bytes(bytes(64))
    (tmp_path / "walk.001").write_bytes(bytes(60))
    with pytest.warns(RuntimeWarning, match=r"short frame file: .*walk\.001 holds 60 bytes, 64 needed"):
        blockmotion.estimate_video(str(short), block=4, size=(8, 8))
