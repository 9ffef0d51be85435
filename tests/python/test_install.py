"""The documented install: `python3 -m venv v && v/bin/pip install ./python`,
in a fresh virtual environment with no package index (and, as every test
here, no network), then the installed package in use."""

import os
import shutil
import subprocess
import sys
import tomllib

import pytest

from support import SOURCE, project_version


def test_the_package_carries_the_projects_version():
    with open(SOURCE / "python" / "pyproject.toml", "rb") as f:
        version = tomllib.load(f)["project"]["version"]
    assert version == "%d.%d.%d" % project_version(), "pyproject.toml and CMakeLists.txt disagree"


def test_the_documented_command_installs_without_an_index(tmp_path):
    venv = tmp_path / "v"
    made = subprocess.run([sys.executable, "-m", "venv", str(venv)], capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip(f"this interpreter cannot make a virtual environment: {made.stderr.strip()}")
    # A copy of the package folder, so the build writes nothing into the source tree.
    shutil.copytree(SOURCE / "python", tmp_path / "python", ignore=shutil.ignore_patterns("__pycache__"))
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PIP_", "PYTHON"))}
    env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    installed = subprocess.run(
        [str(venv / "bin" / "pip"), "install", "./python"],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=120,
    )
    assert installed.returncode == 0, installed.stdout + installed.stderr

    used = subprocess.run(
        [str(venv / "bin" / "python"), "-c",
         "import olvane, sys; print(olvane.__file__); print(olvane.error_name(1225))"],
        cwd=tmp_path, env=dict(env, OLVANE_LIBRARY=os.environ["OLVANE_LIBRARY"]),
        capture_output=True, text=True, timeout=60,
    )
    assert used.returncode == 0, used.stderr
    location, name = used.stdout.split()
    assert location.startswith(str(venv)), "the package came from the virtual environment"
    assert name == "ERROR_CONNECTION_REFUSED"
