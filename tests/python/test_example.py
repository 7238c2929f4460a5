"""The Python example prints what the C example prints, and then its plan."""

import os
import pathlib
import subprocess
import sys

SOURCE = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("DRAV_BUILD_DIR", SOURCE / "build"))


def test_the_python_example_reproduces_the_c_example():
    c_output = subprocess.run([BUILD / "examples" / "store_and_read"], check=True,
                              capture_output=True, text=True).stdout
    python_output = subprocess.run([sys.executable, SOURCE / "examples" / "store_and_read.py"],
                                   check=True, capture_output=True, text=True).stdout
    assert c_output.count("\n") == 5
    assert python_output.startswith(c_output)
    assert python_output[len(c_output):].splitlines()[::3] == [
        "snap-2024-03-01 weekly", "snap-2024-03-04 not retained", "snap-2024-03-07 daily",
        "snap-2024-03-10 newest hour"]
