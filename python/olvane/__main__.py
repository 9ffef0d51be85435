"""python3 -m olvane: the olvane terminal tool's commands, through this package.

Exit status: 0 on success, 1 when a library call fails (the message names the
code and the call), 2 for a usage error.
"""

from __future__ import annotations

import argparse
import math
import re
import statistics
import sys
import time
from collections.abc import Callable, Sequence

from . import connect, scan
from ._arguments import WORD_MAX
from .device import ALL_CHANNELS, CHANNELS, LINES, Device
from .errors import Error, explain

PROGRAM = "olvane"


# Decimal, or hex after 0x, as the olvane tool takes them: no sign but a minus,
# no underscores, no spaces.
_NUMBER = re.compile(r"-?(?:0[xX][0-9a-fA-F]+|[0-9]+)")
_INT32_MIN, _INT32_MAX = -(2**31), 2**31 - 1


def _bounded(low: int, high: int) -> Callable[[str], int]:
    """A parser of integers in low..high. A leading zero is refused: some tools
    read 010 as octal 8, others as decimal 10."""

    def parse(text: str) -> int:
        if not _NUMBER.fullmatch(text):
            raise argparse.ArgumentTypeError(f"'{text}' is not a number (decimal, or hex with 0x)")
        digits = text.lstrip("-")
        if len(digits) > 1 and digits[0] == "0" and digits[1] not in "xX":
            raise argparse.ArgumentTypeError(
                f"'{text}' has a leading zero; type decimal without it, or hex with 0x"
            )
        value = int(text, 0 if digits[:2].lower() == "0x" else 10)
        if not low <= value <= high:
            raise argparse.ArgumentTypeError(f"'{text}' is outside {low}..{high}")
        return value

    return parse


parse_word = _bounded(0, WORD_MAX)
# Channels beyond the device's own are the device's to refuse; the tool only
# keeps them within what the call can carry.
parse_channel = _bounded(_INT32_MIN, _INT32_MAX)


# Volts in plain decimal, as the olvane tool takes them: ASCII digits (the
# pattern names them: \d would also take other scripts' digits), no
# underscores, no hex, no sign but a minus, an optional exponent.
_VOLTS = re.compile(r"-?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][-+]?[0-9]+)?")


def parse_volts(text: str) -> float:
    """Volts as typed: a finite decimal number. A leading zero before more digits
    is refused as it is for integers."""
    digits = text.lstrip("-")
    if not _VOLTS.fullmatch(text) or not math.isfinite(value := float(text)):
        raise argparse.ArgumentTypeError(
            f"'{text}' must be a finite number of volts in decimal, e.g. -2.5 or 1e-3"
        )
    if len(digits) > 1 and digits[0] == "0" and digits[1].isdigit():
        raise argparse.ArgumentTypeError(f"'{text}' has a leading zero; type it without")
    return value


def print_word(word: int) -> None:
    print(f"0x{word:04X}")


def _scan(_: argparse.Namespace) -> None:
    for host in scan():
        print(host)


def _with_device(
    body: Callable[[Device, argparse.Namespace], None],
) -> Callable[[argparse.Namespace], None]:
    def run(args: argparse.Namespace) -> None:
        with connect(args.host) as dev:
            body(dev, args)

    return run


def _ping(dev: Device, args: argparse.Namespace) -> None:
    times: list[float] = []
    for seq in range(1, args.count + 1):
        if seq > 1:
            time.sleep(args.interval / 1000)
        start = time.perf_counter()
        _ = dev.levels
        ms = (time.perf_counter() - start) * 1000
        times.append(ms)
        print(f"{args.host}: seq={seq} time={ms:.3f} ms", flush=True)
    print(
        f"{len(times)} round trips: min {min(times):.3f} ms, "
        f"avg {statistics.fmean(times):.3f} ms, max {max(times):.3f} ms"
    )


def _print_outputs(dev: Device, args: argparse.Namespace) -> None:
    volts, enabled = dev.dac_readback(args.channel)
    channels = range(CHANNELS) if args.channel == ALL_CHANNELS else [args.channel]
    for channel, value in zip(channels, volts):
        print("%d %g" % (channel, value))
    print("enabled" if enabled else "disabled")


def _line_level(text: str) -> tuple[int, int]:
    line, equals, level = text.partition("=")
    if not equals or level not in ("0", "1") or not line.isdigit() or int(line) >= LINES:
        raise argparse.ArgumentTypeError(f"'{text}' is not LINE=0 or LINE=1 (lines 0-15)")
    return int(line), int(level)


class _TimedOut(Exception):
    """dio wait: the levels were not reached in time (exit 1)."""


def _wait_for(dev: Device, args: argparse.Namespace) -> None:
    levels = dict(args.settings)
    if len(levels) != len(args.settings):
        raise ValueError("name each line once")
    if args.timeout is not None and not args.timeout >= 0:
        raise ValueError("--timeout must be 0 or more seconds")
    # Without --timeout it waits on, a day at a time.
    while not dev.wait_for(levels, 86400 if args.timeout is None else args.timeout):
        if args.timeout is not None:
            print("timed out")
            raise _TimedOut()


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=f"python3 -m {PROGRAM}",
        description="Talks to Olvane devices through libOlvane.so.1. Words are shown as hex "
        "with 0x and may be given in hex (0x...) or decimal. On failure it prints the error "
        "code and its name and exits with status 1.",
    )
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    commands.add_parser("scan", help="List the devices that answer a network scan").set_defaults(
        run=_scan
    )

    dio = commands.add_parser("dio", help="Digital lines: bit i is line i")
    dio.add_argument("host", metavar="HOST", help="Host text, e.g. 127.0.0.1:47800")
    dio_commands = dio.add_subparsers(dest="action", required=True, metavar="ACTION")
    dio_commands.add_parser(
        "dir", help="Print the direction word (1 = input, 0 = output)"
    ).set_defaults(run=_with_device(lambda d, a: print_word(d.directions)))
    dio_commands.add_parser("read", help="Print the line levels").set_defaults(
        run=_with_device(lambda d, a: print_word(d.levels))
    )
    write = dio_commands.add_parser("write", help="Set the output latch")
    write.add_argument("word", metavar="WORD", type=parse_word, help="Data word")
    write.set_defaults(run=_with_device(lambda d, a: d.write(a.word)))
    config = dio_commands.add_parser("config", help="Set the data and direction words")
    config.add_argument("data", metavar="DATA", type=parse_word, help="Data word")
    config.add_argument(
        "direction", metavar="DIR", type=parse_word, help="Direction word (1 = input, 0 = output)"
    )
    config.set_defaults(run=_with_device(lambda d, a: d.configure(a.data, a.direction)))
    wait = dio_commands.add_parser(
        "wait",
        help="Wait until every LINE has its level (LINE=0 or LINE=1): exit 0 once they all "
        "have, 1 when --timeout passes first",
    )
    wait.add_argument("settings", metavar="LINE=LEVEL", nargs="+", type=_line_level)
    wait.add_argument(
        "--timeout", type=float, default=None, help="Give up after S seconds (default: wait on)"
    )
    wait.set_defaults(run=_with_device(_wait_for))

    dac = commands.add_parser("dac", help="Analog outputs, channels 0-3")
    dac.add_argument("host", metavar="HOST", help="Host text")
    dac_commands = dac.add_subparsers(dest="action", required=True, metavar="ACTION")
    range_ = dac_commands.add_parser("range", help="Print a channel's range in volts: LOW HIGH")
    range_.add_argument("channel", metavar="CH", type=parse_channel, help="Channel 0-3")
    range_.set_defaults(run=_with_device(lambda d, a: print("%g %g" % d.range(a.channel))))
    out = dac_commands.add_parser("out", help="Set a channel's output (channel -1: all)")
    out.add_argument("channel", metavar="CH", type=parse_channel, help="Channel -1..3")
    out.add_argument("volts", metavar="VOLTS", type=parse_volts, help="Volts")
    out.set_defaults(run=_with_device(lambda d, a: d.output(a.channel, a.volts)))
    get = dac_commands.add_parser(
        "get", help="Print each channel's set volts, CH VOLTS, then enabled or disabled"
    )
    get.add_argument(
        "channel", metavar="CH", type=parse_channel, nargs="?", default=ALL_CHANNELS,
        help="Channel 0-3, or -1 for all (default: all)",
    )
    get.set_defaults(run=_with_device(_print_outputs))
    dac_commands.add_parser("enable", help="Enable the outputs").set_defaults(
        run=_with_device(lambda d, a: d.enable())
    )

    ping = commands.add_parser(
        "ping", help="Round-trip times, measured as timed DIO_ReadAll calls"
    )
    ping.add_argument("host", metavar="HOST", help="Host text")
    ping.add_argument(
        "count", metavar="COUNT", type=_bounded(1, 100000), nargs="?", default=4,
        help="Number of round trips (1-100000, default 4)",
    )
    ping.add_argument(
        "--interval", type=_bounded(0, 3600000), default=200,
        help="Pause between round trips in ms (default 200)",
    )
    ping.set_defaults(run=_with_device(_ping))
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    """Runs one command; returns the exit status."""
    parser = _parser()
    args = parser.parse_args(argv)
    try:
        args.run(args)
    except _TimedOut:
        return 1
    except Error as e:
        meaning = explain(e.code, e.call)
        print(f"{PROGRAM}: {e}{': ' + meaning if meaning else ''}", file=sys.stderr)
        return 1
    except (OverflowError, ValueError) as e:
        # A number argparse took that the device calls cannot (a channel past 32 bits).
        print(f"{PROGRAM}: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
