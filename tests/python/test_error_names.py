"""The package's code names are the project's one table, read from its C++ source."""

import re

import olvane
from support import SOURCE

# The table's one home: the codec's header, which the library and the tool read too.
ERROR_TABLE = "olvane/protocol/include/protocol/ErrorCodes.h"
ROW = re.compile(r'\{\s*(\d+)\s*,\s*"(\w+)"\s*\}')


def cxx_table():
    return {int(code): name for code, name in ROW.findall((SOURCE / ERROR_TABLE).read_text())}


def test_the_names_equal_the_cxx_table():
    table = cxx_table()
    assert len(table) > 10
    assert olvane.ERROR_NAMES == table


def test_a_code_without_a_name_is_unknown():
    assert olvane.error_name(1225) == "ERROR_CONNECTION_REFUSED"
    assert olvane.error_name(424242) == "unknown"
    assert str(olvane.Error(424242, "DAC_Enable")) == "error 424242 (unknown) from DAC_Enable"
