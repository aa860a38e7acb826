"""What the tests of the Python module share: the module of the build, the
programs it is compared with, the sample and the shared footage, and runs of
blockmotion-report read back as arrays.

The CTest test python.module runs these with the build's module first on
PYTHONPATH and the programs named by BLOCKMOTION_REPORT and
BLOCKMOTION_MAKE_SAMPLE; tests that need the footage of
BLOCKMOTION_DATA_DIR skip, saying so, where it is absent."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

import blockmotion

WIDTH, HEIGHT = 352, 288


def program(variable):
    path = os.environ.get(variable)
    if not path or not os.path.exists(path):
        pytest.skip(f"{variable} names no program: run these tests through ctest")
    return path


@pytest.fixture(scope="session")
def report():
    return program("BLOCKMOTION_REPORT")


@pytest.fixture(scope="session")
def sample(tmp_path_factory):
    """The generated sample: 10 frames of 352 x 288 as frame files
    frames/sample.000 ..., with the true vector of every block."""
    folder = tmp_path_factory.mktemp("sample")
    subprocess.run([program("BLOCKMOTION_MAKE_SAMPLE"), str(folder), "--truth", str(folder / "truth.txt")],
                   check=True, stdout=subprocess.DEVNULL)
    return Sequence(folder / "frames" / "sample", 10)


@pytest.fixture(scope="session")
def foreman():
    """The 8 frames of foreman_cif8 of the shared footage."""
    data = pathlib.Path(os.environ.get("BLOCKMOTION_DATA_DIR", "../shared/data"))
    stem = data / "foreman_cif8" / "foreman"
    if not pathlib.Path(f"{stem}.000").exists():
        pytest.skip(f"the shared footage is absent: no {stem}.000")
    return Sequence(stem, 8)


class Sequence:
    """Frame files STEM.000, STEM.001, ... of 352 x 288."""

    def __init__(self, stem, count):
        self.stem = pathlib.Path(stem)
        self.count = count

    def frames(self):
        return np.stack([np.fromfile(f"{self.stem}.{n:03d}", dtype=np.uint8).reshape(HEIGHT, WIDTH)
                         for n in range(self.count)])

    def report_input(self):
        return ["--source", f"{self.stem.parent}/", "--sequence", self.stem.name, "--type", "1",
                "--size", f"{WIDTH}x{HEIGHT}"]


def run_report(report, input_arguments, out, *options, block=16, range=7):
    """Runs blockmotion-report into folder out and returns its CSV rows as an
    int64 array (frames, rows, cols, 9) of frame, row, col, ref_row, ref_col,
    dy, dx, sad, ssd, and its standard output."""
    out.mkdir(parents=True, exist_ok=True)
    done = subprocess.run([report, *input_arguments, "-o", f"{out}/", "--output", "run", "--pictures", "none",
                           "--block", str(block), "--range", str(range), *options],
                          check=True, capture_output=True, text=True)
    rows = np.loadtxt(out / "run.vectors.csv", delimiter=",", skiprows=1, dtype=np.int64, ndmin=2)
    frames = len(np.unique(rows[:, 0]))
    return rows.reshape(frames, HEIGHT // block, WIDTH // block, 9), done.stdout


def summary_lines(stdout):
    """The summary lines of a report's standard output, the totals last."""
    return [line for line in stdout.splitlines() if line.startswith(("frame ", "total: "))]


def figure(line, name):
    """The value of figure name in a summary line, as printed."""
    return line.split(f", {name} ")[1].split(",")[0].split(" ")[0]
