"""cmake --install puts the module where docs/python.md says, and Python imports
it from there."""

import os
import pathlib
import subprocess
import sys

import pytest


def test_the_installed_module_imports(tmp_path):
    build = os.environ.get("BLOCKMOTION_BUILD_DIR")
    if not build:
        pytest.skip("BLOCKMOTION_BUILD_DIR names no build: run these tests through ctest")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True, capture_output=True)
    site = prefix / "lib" / "python3" / "dist-packages"
    installed = list(site.glob("blockmotion.*.so"))
    assert len(installed) == 1, list(site.iterdir())
    environment = dict(os.environ, PYTHONPATH=str(site))
    done = subprocess.run([sys.executable, "-c", "import blockmotion; print(blockmotion.__file__)"],
                          env=environment, cwd=tmp_path, capture_output=True, text=True, check=True)
    assert pathlib.Path(done.stdout.strip()) == installed[0]
