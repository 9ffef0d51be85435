"""The package's code names are the project's one table, read from its C++ source."""

import re

import olvane
from support import SOURCE

# The table's home, and where it lived before; the first that exists is read.
ERROR_TABLE_FILES = [
    "olvane/protocol/include/protocol/ErrorCodes.h",
    "olvane/protocol/ErrorCodes.h",
    "olvane/tool/ErrorNames.cpp",
]
ROW = re.compile(r'\{\s*(\d+)\s*,\s*"(\w+)"\s*\}')


def cxx_table():
    path = next(SOURCE / f for f in ERROR_TABLE_FILES if (SOURCE / f).exists())
    return {int(code): name for code, name in ROW.findall(path.read_text())}


def test_the_names_equal_the_cxx_table():
    table = cxx_table()
    assert len(table) > 10
    assert olvane.ERROR_NAMES == table


def test_a_code_without_a_name_is_unknown():
    assert olvane.error_name(1225) == "ERROR_CONNECTION_REFUSED"
    assert olvane.error_name(424242) == "unknown"
    assert str(olvane.Error(424242, "DAC_Enable")) == "error 424242 (unknown) from DAC_Enable"
