#!/usr/bin/env python3
"""Prints each change of a device's digital lines with its time.

    python3 watch.py 127.0.0.1:47800 [--interval 0.05] [--count N] [--duration S]

The first row gives all levels; every row after it one line that changed:
"TIME line 3 high". Stops after --count changes or --duration seconds,
whichever comes first, or on Ctrl-C.
"""

import argparse
import sys
import time
from datetime import datetime, timezone

import olvane


def changed_lines(before: int, after: int) -> list[int]:
    """The lines whose level differs between two level words, lowest first."""
    return [line for line in range(olvane.LINES) if (before ^ after) >> line & 1]


def now() -> str:
    return datetime.now(timezone.utc).isoformat(timespec="milliseconds")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("host", help="host text, e.g. 127.0.0.1:47800")
    parser.add_argument("--interval", type=float, default=0.05, help="seconds between polls")
    parser.add_argument("--count", type=int, help="stop after this many changes")
    parser.add_argument("--duration", type=float, help="stop after this many seconds")
    args = parser.parse_args()
    if args.interval < 0 or (args.count is not None and args.count < 1):
        parser.error("--interval must be >= 0 and --count >= 1")

    end = None if args.duration is None else time.monotonic() + args.duration
    seen = 0
    try:
        with olvane.connect(args.host) as dev:
            levels = dev.levels
            print(f"{now()} levels {levels:016b}", flush=True)
            while (args.count is None or seen < args.count) and (
                end is None or time.monotonic() < end
            ):
                time.sleep(args.interval)
                current = dev.levels
                stamp = now()
                for line in changed_lines(levels, current):
                    state = "high" if current >> line & 1 else "low"
                    print(f"{stamp} line {line} {state}", flush=True)
                    seen += 1
                levels = current
    except olvane.Error as e:
        print(f"watch: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
