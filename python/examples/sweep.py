#!/usr/bin/env python3
"""Steps an analog output from one voltage to another and reports each step as CSV.

    python3 sweep.py 127.0.0.1:47800 0 0 5 0.5 [--control PORT] [--settle 0.05]

Enables the outputs, then sets CHANNEL (0-3, or -1 for all four) to FROM,
FROM+STEP, ... up to TO. With --control, the port of an olvane-device
emulator's control connection, each row also gives the output the emulator
drives after clamping to the channel's range; the library itself has no call
that reads an output back.
"""

import argparse
import json
import math
import socket
import sys
import time

import olvane


def emulator_outputs(control_port: int, device_port: int) -> list[float]:
    """The outputs in volts the emulator drives on the device at device_port."""
    with socket.create_connection(("127.0.0.1", control_port), timeout=5) as s:
        s.sendall(b"state\n")
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
    for device in json.loads(answer)["devices"]:
        if device["port"] == device_port:
            return [channel["output"] for channel in device["dac"]]
    raise LookupError(f"the emulator has no device on port {device_port}")


def steps(start: float, stop: float, step: float) -> list[float]:
    """start, start+step, ... up to stop, without adding up rounding errors."""
    count = math.floor((stop - start) / step + 1e-9)
    return [round(start + i * step, 12) for i in range(max(count, 0) + 1)]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("host", help="host text, e.g. 127.0.0.1:47800")
    parser.add_argument("channel", type=int, help="channel 0-3, or -1 for all four")
    parser.add_argument("start", metavar="FROM", type=float, help="first value in volts")
    parser.add_argument("stop", metavar="TO", type=float, help="last value in volts")
    parser.add_argument("step", metavar="STEP", type=float, help="volts per step (may be negative)")
    parser.add_argument("--control", type=int, help="the emulator's control port, to read back")
    parser.add_argument("--settle", type=float, default=0.0, help="seconds to wait at each step")
    args = parser.parse_args()
    if args.step == 0 or not math.isfinite(args.step) or (args.stop - args.start) * args.step < 0:
        parser.error("STEP must be non-zero and lead from FROM to TO")
    if args.settle < 0:
        parser.error("--settle must be >= 0")

    channels = range(olvane.CHANNELS) if args.channel == olvane.ALL_CHANNELS else [args.channel]
    port_text = args.host.rsplit(":", 1)[1] if ":" in args.host else ""
    device_port = int(port_text) if port_text.isdigit() else 47800
    header = ["volts"]
    if args.control is not None:
        header += [f"output{ch}" for ch in channels]
    print(",".join(header))
    try:
        with olvane.connect(args.host) as dev:
            dev.enable()
            for volts in steps(args.start, args.stop, args.step):
                dev.output(args.channel, volts)
                row = [f"{volts:g}"]
                if args.control is not None:
                    outputs = emulator_outputs(args.control, device_port)
                    row += [f"{outputs[ch]:g}" for ch in channels]
                print(",".join(row), flush=True)
                time.sleep(args.settle)
    except olvane.Error as e:
        print(f"sweep: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
