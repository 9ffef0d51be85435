"""python3 -m olvane: the olvane terminal tool's commands, through this package:
scan, dio (dir, read, write, config, get, set, pulse), dac (range, out, get,
enable), watchdog and ping, each printing what the tool prints.

Exit status: 0 on success, 1 when a library call fails (the message names the
code and the call) or the command refuses (an input line to set), 2 for a
usage error.
"""

from __future__ import annotations

import argparse
import math
import re
import statistics
import sys
import time
import warnings
from collections.abc import Callable, Sequence

from . import connect, scan
from ._arguments import LINES, PULSE_MS_MAX, PULSE_MS_MIN, WORD_MAX
from .device import ALL_CHANNELS, CHANNELS, Device
from .errors import ClampWarning, Error, KeyFileWarning, explain

PROGRAM = "olvane"


# Decimal, or hex after 0x, as the olvane tool takes them: no sign but a minus,
# no underscores, no spaces.
_NUMBER = re.compile(r"-?(?:0[xX][0-9a-fA-F]+|[0-9]+)")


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
# A channel as the olvane tool takes it: one of the four, or -1 for all where
# the command takes all.
def _or_name(parse: Callable[[str], int]) -> Callable[[str], int | str]:
    """parse for a number; a text that starts otherwise is a name the device may give,
    looked up once connected (_resolve)."""

    def parse_or_name(text: str) -> int | str:
        return parse(text) if text[:1].isdigit() or text[:1] in ("-", "+", "") else text

    return parse_or_name


parse_channel = _or_name(_bounded(0, CHANNELS - 1))
parse_channel_or_all = _or_name(_bounded(ALL_CHANNELS, CHANNELS - 1))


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


parse_line = _or_name(_bounded(0, LINES - 1))


def parse_setting(text: str) -> tuple[int | str, bool]:
    """LINE=0 or LINE=1, as the olvane tool takes it."""
    line, equals, level = text.partition("=")
    if not equals or level not in ("0", "1"):
        raise argparse.ArgumentTypeError(f"'{text}' is not LINE=0 or LINE=1")
    return parse_line(line), level == "1"


class Failed(Exception):
    """A failure the command finds itself, not a library call's: printed as it is,
    exit status 1, as the olvane tool's."""


def _settings(parser: argparse.ArgumentParser, settings: list[tuple[int, bool]]) -> tuple[int, int]:
    """The mask and levels of LINE=LEVEL settings, each line once."""
    mask = levels = 0
    for line, high in settings:
        if mask >> line & 1:
            parser.error(f"line {line} is named twice; name each line once")
        mask |= 1 << line
        levels |= high << line
    return mask, levels


def _check_outputs(dev: Device, settings: list[tuple[int, bool]], done: str) -> None:
    directions = dev.directions
    for line, _ in settings:
        if directions >> line & 1:
            raise Failed(f"line {line} is an input; nothing was {done}. Make it an output at its "
                         "level with olvane dio HOST set --output LINE=LEVEL")


def _set(dev: Device, args: argparse.Namespace) -> None:
    mask, levels = args.mask_levels
    if args.output:
        dev.configure_masked(mask, levels, 0)
        return
    _check_outputs(dev, args.settings, "set")
    dev.write_outputs(mask, levels)


# How long past its length a pulse's end is looked for, as the tool does.
_END_MARGIN = 1.0


def _levels_text(settings: list[tuple[int, bool]], levels: int) -> str:
    return " ".join(f"{line}={levels >> line & 1}" for line, _ in settings)


def _pulse(dev: Device, args: argparse.Namespace) -> None:
    _check_outputs(dev, args.settings, "pulsed")
    mask, levels = args.mask_levels
    before = dev.levels
    sent = time.monotonic()
    dev.pulse(mask, levels, args.ms)
    if not args.wait:
        return
    started = time.monotonic()
    length = args.ms / 1000
    due, give_up = started + length, started + length + _END_MARGIN
    now_levels = (before & ~mask) | (levels & mask)
    moved = now_levels & mask != before & mask
    while True:
        back = now_levels & mask == before & mask
        now = time.monotonic()
        if back and moved and now < sent + length:
            raise Failed(f"the lines went back after {int((now - started) * 1000)} ms, before the "
                         f"pulse's {args.ms} ms: a write or a watchdog trip took them")
        if back and now >= due:
            print(f"ended after {round((now - started) * 1000)} ms: "
                  f"{_levels_text(args.settings, now_levels)}")
            return
        if now >= give_up:
            raise Failed(f"the pulse had not ended {args.ms + int(_END_MARGIN * 1000)} ms after it "
                         f"started: the lines show {_levels_text(args.settings, now_levels)}, "
                         f"before it {_levels_text(args.settings, before)}")
        left = (due if back else give_up) - now
        now_levels = dev.wait_change(max(0.001, min(left, 1.0)), now_levels)


def _watchdog(dev: Device, args: argparse.Namespace) -> None:
    status = dev.watchdog()
    if args.action == "clear":
        dev.clear_watchdog()
        count = f"(trips so far: {status.trips})"
        print(f"cleared: outputs accept changes again {count}" if status.tripped
              else f"not tripped: nothing to clear {count}")
        return
    print(f"timeout_ms    {status.timeout_ms}{' (off)' if status.timeout_ms == 0 else ''}")
    print(f"armed         {'yes' if status.armed else 'no'}")
    print(f"tripped       {'yes' if status.tripped else 'no'}")
    print(f"trips         {status.trips}")
    print(f"since_feed_ms {status.since_feed_ms}")


def _get_lines(dev: Device, args: argparse.Namespace) -> None:
    levels = dev.levels
    for line in args.lines:
        print(f"{line} {levels >> line & 1}")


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
            _resolve(dev, args)
            body(dev, args)

    return run


def _named(args: argparse.Namespace) -> bool:
    """True when a line or channel argument is a name, not a number."""
    lines = list(getattr(args, "lines", None) or [])
    lines += [line for line, _ in getattr(args, "settings", None) or []]
    return any(isinstance(v, str) for v in [*lines, getattr(args, "channel", None)])


def _resolve(dev: Device, args: argparse.Namespace) -> None:
    """Names among the arguments as the device's numbers (ValueError for one it does not
    give), then the settings' mask and levels, checked as before connecting."""
    if not _named(args):
        return
    if getattr(args, "lines", None):
        args.lines = [dev._numbered(line, 0) for line in args.lines]
    if getattr(args, "channel", None) is not None:
        args.channel = dev._numbered(args.channel, 1)
    if getattr(args, "settings", None):
        args.settings = [(dev._numbered(line, 0), high) for line, high in args.settings]
        args.mask_levels = args.checked(args.parser, args.settings)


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
    get_lines = dio_commands.add_parser(
        "get", help=f"Print the level of each LINE (0-{LINES - 1}): LINE LEVEL"
    )
    get_lines.add_argument("lines", metavar="LINE", type=parse_line, nargs="+", help=f"Line numbers 0-{LINES - 1}")
    get_lines.set_defaults(run=_with_device(_get_lines))
    set_ = dio_commands.add_parser(
        "set", help="Set output lines, LINE=0 or LINE=1, in one write that leaves the other lines "
        "alone; with --output, make the lines outputs at those levels first, in the same request"
    )
    set_.add_argument("settings", metavar="SETTING", type=parse_setting, nargs="+",
                      help="LINE=0 or LINE=1, each line once")
    set_.add_argument("--output", action="store_true",
                      help="Make each line an output at its level, inputs included")
    set_.set_defaults(run=_with_device(_set), checked=_settings)
    pulse = dio_commands.add_parser(
        "pulse", help="Set output lines, LINE=0 or LINE=1, for --ms milliseconds; the device puts "
        "each back to its level from before. Returns once the pulse has started"
    )
    pulse.add_argument("settings", metavar="SETTING", type=parse_setting, nargs="+",
                       help="LINE=0 or LINE=1, each line once")
    pulse.add_argument("--ms", type=_bounded(PULSE_MS_MIN, PULSE_MS_MAX), required=True,
                       help=f"The pulse's length in ms, {PULSE_MS_MIN}-{PULSE_MS_MAX}")
    pulse.add_argument("--wait", action="store_true",
                       help="Return once the lines are back, and print when that was seen")
    pulse.set_defaults(run=_with_device(_pulse), checked=_settings)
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
    range_.add_argument("channel", metavar="CH", type=parse_channel, help="Channel 0-3, or its name")
    range_.set_defaults(run=_with_device(lambda d, a: print("%g %g" % d.range(a.channel))))
    out = dac_commands.add_parser("out", help="Set a channel's output (channel -1: all)")
    out.add_argument("channel", metavar="CH", type=parse_channel_or_all, help="Channel -1..3, or its name")
    out.add_argument("volts", metavar="VOLTS", type=parse_volts, help="Volts")
    out.set_defaults(run=_with_device(lambda d, a: d.output(a.channel, a.volts)))
    get = dac_commands.add_parser(
        "get", help="Print each channel's set volts, CH VOLTS, then enabled or disabled"
    )
    get.add_argument(
        "channel", metavar="CH", type=parse_channel_or_all, nargs="?", default=ALL_CHANNELS,
        help="Channel 0-3, or -1 for all (default: all)",
    )
    get.set_defaults(run=_with_device(_print_outputs))
    dac_commands.add_parser("enable", help="Enable the outputs").set_defaults(
        run=_with_device(lambda d, a: d.enable())
    )
    dac_commands.add_parser(
        "disable", help="Disable the outputs: 0 V until the next enable, set volts kept"
    ).set_defaults(run=_with_device(lambda d, a: d.disable()))

    watchdog = commands.add_parser(
        "watchdog", help="Print the device's host watchdog: timeout_ms, armed, tripped, trips, "
        "since_feed_ms; with clear, clear a trip"
    )
    watchdog.add_argument("host", metavar="HOST", help="Host text")
    watchdog.add_argument("action", metavar="ACTION", nargs="?", choices=["clear"],
                          help="clear: outputs accept changes again; nothing moves, the count stays")
    watchdog.set_defaults(run=_with_device(_watchdog))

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


def _show_warning(message, category, filename, lineno, file=None, line=None) -> None:
    # A warning reads as the tool's note: "olvane: channel 1 takes 0..5 V: ...".
    print(f"{PROGRAM}: {message}", file=sys.stderr)


def main(argv: Sequence[str] | None = None) -> int:
    """Runs one command; returns the exit status."""
    parser = _parser()
    args = parser.parse_args(argv)
    args.parser = parser
    if hasattr(args, "checked") and not _named(args):
        args.mask_levels = args.checked(parser, args.settings)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("always", ClampWarning)
            warnings.simplefilter("always", KeyFileWarning)
            warnings.showwarning = _show_warning
            args.run(args)
    except _TimedOut:
        return 1
    except Error as e:
        meaning = "" if e.advice else explain(e.code, e.call)
        print(f"{PROGRAM}: {e}{': ' + meaning if meaning else ''}", file=sys.stderr)
        return 1
    except Failed as e:
        print(f"{PROGRAM}: {e}", file=sys.stderr)
        return 1
    except (OverflowError, ValueError) as e:
        # A number argparse took that the device calls cannot (a channel past 32 bits).
        print(f"{PROGRAM}: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
