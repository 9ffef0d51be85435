#!/usr/bin/env python3
"""Logs a device's line levels as CSV, one row per poll: the way a lab logs a run.

    python3 log_levels.py 127.0.0.1:47800 --interval 0.1 --count 50 > run.csv

Columns: time (UTC, ISO 8601 with milliseconds) and levels (16 bits, line 15
first). Without --count it logs until Ctrl-C.
"""

import argparse
import csv
import sys
import time
from datetime import datetime, timezone

import olvane


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("host", help="host text, e.g. 127.0.0.1:47800")
    parser.add_argument("--interval", type=float, default=1.0, help="seconds between polls")
    parser.add_argument("--count", type=int, help="number of rows (default: until Ctrl-C)")
    args = parser.parse_args()
    if args.interval < 0 or (args.count is not None and args.count < 1):
        parser.error("--interval must be >= 0 and --count >= 1")

    out = csv.writer(sys.stdout, lineterminator="\n")
    try:
        with olvane.connect(args.host) as dev:
            out.writerow(["time", "levels"])
            # Polls keep to a fixed schedule, so a slow call does not shift the rest.
            start = time.monotonic()
            row = 0
            while args.count is None or row < args.count:
                levels = dev.levels
                stamp = datetime.now(timezone.utc).isoformat(timespec="milliseconds")
                out.writerow([stamp, f"{levels:016b}"])
                sys.stdout.flush()
                row += 1
                time.sleep(max(0.0, start + row * args.interval - time.monotonic()))
    except olvane.Error as e:
        print(f"log_levels: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
