#!/usr/bin/env python3
"""Prints each change of a device's digital lines with its time.

    python3 watch.py 127.0.0.1:47800 [--count N] [--duration S] [LINE ...]

The first row gives all levels; every row after it one line that changed:
"TIME line 3 high". The device reports each change as it happens
(Device.watch); nothing polls. Stops after --count changes or --duration
seconds, whichever comes first, or on Ctrl-C.
"""

import argparse
import sys
from datetime import datetime, timezone

import olvane


def stamp(when: datetime) -> str:
    return when.isoformat(timespec="microseconds")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("host", help="host text, e.g. 127.0.0.1:47800")
    parser.add_argument("lines", nargs="*", type=int, help="lines to watch (default: all)")
    parser.add_argument("--count", type=int, help="stop after this many changes")
    parser.add_argument("--duration", type=float, help="stop after this many seconds")
    args = parser.parse_args()
    if args.count is not None and args.count < 1:
        parser.error("--count must be >= 1")
    if any(not 0 <= line < olvane.LINES for line in args.lines):
        parser.error(f"lines are 0..{olvane.LINES - 1}")

    seen = 0
    try:
        with olvane.connect(args.host) as dev:
            levels = dev.levels
            print(f"{stamp(datetime.now(timezone.utc))} levels {levels:016b}", flush=True)
            for change in dev.watch(args.lines or None, timeout=args.duration, levels=levels):
                state = "high" if change.level else "low"
                print(f"{stamp(change.time)} line {change.line} {state}", flush=True)
                seen += 1
                if args.count is not None and seen >= args.count:
                    break
    except olvane.Error as e:
        print(f"watch: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
