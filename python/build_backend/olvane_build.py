"""Builds the olvane wheel with the standard library alone.

pip builds a project in an isolated environment that holds only what
[build-system] requires; requiring nothing means `pip install ./python` needs
no index, in a fresh virtual environment as anywhere. The package is plain
Python, so a wheel is the package's files, its metadata and a RECORD of both.
"""

import base64
import hashlib
import os
import zipfile

try:
    import tomllib
except ImportError:  # before Python 3.11
    tomllib = None

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_TAG = "py3-none-any"


def _project():
    if tomllib is None:
        raise RuntimeError("building the olvane wheel needs Python 3.11 or later (tomllib)")
    with open(os.path.join(_ROOT, "pyproject.toml"), "rb") as f:
        return tomllib.load(f)["project"]


def _dist_name(project):
    return f"{project['name']}-{project['version']}"


def _metadata(project):
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {project['version']}",
        f"Summary: {project['description']}",
        f"Requires-Python: {project['requires-python']}",
        f"License: {project['license']['text']}",
    ]
    lines += [f"Classifier: {c}" for c in project.get("classifiers", [])]
    return "\n".join(lines) + "\n"


def _package_files():
    """(path in the wheel, contents) of every file of the package."""
    package = os.path.join(_ROOT, "olvane")
    for name in sorted(os.listdir(package)):
        if name.endswith(".py") or name == "py.typed":
            with open(os.path.join(package, name), "rb") as f:
                yield f"olvane/{name}", f.read()


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}"


def _write_wheel(wheel_directory, files):
    project = _project()
    dist_info = f"{_dist_name(project)}.dist-info"
    contents = list(files)
    contents += [
        (f"{dist_info}/METADATA", _metadata(project).encode()),
        (
            f"{dist_info}/WHEEL",
            f"Wheel-Version: 1.0\nGenerator: olvane_build\nRoot-Is-Purelib: true\nTag: {_TAG}\n".encode(),
        ),
        (f"{dist_info}/top_level.txt", b"olvane\n"),
    ]
    record = [_record_line(path, data) for path, data in contents] + [f"{dist_info}/RECORD,,"]
    contents.append((f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode()))
    name = f"{_dist_name(project)}-{_TAG}.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in contents:
            wheel.writestr(path, data)
    return name


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, _package_files())


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    """A wheel whose .pth file puts this folder on sys.path."""
    return _write_wheel(wheel_directory, [("olvane_editable.pth", (_ROOT + "\n").encode())])
