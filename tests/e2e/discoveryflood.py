#!/usr/bin/python3
"""A hostile network for the programs' device scan: several processes answer
every discovery probe with bursts of replies, each carrying a serial number
never sent before, as any host that sees a broadcast probe's nonce could.

It answers only probes from loopback, sends only to the probe's source, and
every sender stops after a fixed number of replies or a fixed time, whichever
comes first. Run it only inside a network namespace of its own
(tests/e2e/isolated), as the tests do.

As a program (one listener that forks the senders):
  discoveryflood.py PORT [--senders 4] [--batch 256] [--per-probe N] [--total N] [--seconds S]
prints "ready" once it listens on 127.0.0.1:PORT and "probe" per probe it
passes on; sender K prints "K sent N" per batch, "K burst" when it has answered
a probe and "K end" when it stops. From a test:
  with DiscoveryFlood(port) as flood: ...; flood.probes(); flood.replies(); flood.idle()
"""

import argparse
import ctypes
import ipaddress
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import time

MAGIC = 0x4F4C5644
VERSION = 1
PROBE, REPLY = 1, 2
DATAGRAM = 32
DEVICE_PORT = 47800
# A probe as passed from the listener to a sender: nonce, source port, source address.
PASSED = struct.Struct(">IH4s")


def probe_nonce(datagram):
    """The nonce of a well-formed probe, else None."""
    if len(datagram) != DATAGRAM:
        return None
    magic, version, kind, _, nonce = struct.unpack_from(">IBBHI", datagram)
    if magic != MAGIC or version != VERSION or kind != PROBE:
        return None
    return nonce


def reply(nonce, serial):
    return struct.pack(">IBBHIHH16s", MAGIC, VERSION, REPLY, 0, nonce, DEVICE_PORT, 0, serial)


class _IoVec(ctypes.Structure):
    _fields_ = [("base", ctypes.c_void_p), ("length", ctypes.c_size_t)]


class _MsgHdr(ctypes.Structure):
    _fields_ = [("name", ctypes.c_void_p), ("namelen", ctypes.c_uint32),
                ("iov", ctypes.POINTER(_IoVec)), ("iovlen", ctypes.c_size_t),
                ("control", ctypes.c_void_p), ("controllen", ctypes.c_size_t), ("flags", ctypes.c_int)]


class _MMsgHdr(ctypes.Structure):
    _fields_ = [("hdr", _MsgHdr), ("len", ctypes.c_uint)]


class _SockAddrIn(ctypes.Structure):
    # Port and address in network order, stored as the bytes they are.
    _fields_ = [("family", ctypes.c_ushort), ("port", ctypes.c_uint16), ("addr", ctypes.c_uint32),
                ("zero", ctypes.c_ubyte * 8)]


class BatchSender:
    """Sends up to `batch` datagrams of DATAGRAM bytes to one target in one
    sendmmsg call, as a fast flooding host does; one send per datagram would
    leave the receiver time to keep up."""

    def __init__(self, batch):
        self.batch = batch
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._libc = ctypes.CDLL(None, use_errno=True)
        self._libc.sendmmsg.argtypes = [ctypes.c_int, ctypes.POINTER(_MMsgHdr), ctypes.c_uint, ctypes.c_int]
        self._buffer = ctypes.create_string_buffer(batch * DATAGRAM)
        self._target = _SockAddrIn()
        self._vectors = (_IoVec * batch)()
        self._messages = (_MMsgHdr * batch)()
        base = ctypes.addressof(self._buffer)
        for i in range(batch):
            self._vectors[i].base = base + i * DATAGRAM
            self._vectors[i].length = DATAGRAM
            header = self._messages[i].hdr
            header.name = ctypes.addressof(self._target)
            header.namelen = ctypes.sizeof(_SockAddrIn)
            header.iov = ctypes.pointer(self._vectors[i])
            header.iovlen = 1

    def send(self, host, port, datagrams):
        """Sends the datagrams (at most batch) to host:port; a full send buffer drops
        the rest, as a flooded network would. Returns how many left."""
        self._target.family = socket.AF_INET
        self._target.port = socket.htons(port)
        self._target.addr = struct.unpack("=I", socket.inet_aton(host))[0]
        data = b"".join(datagrams)
        ctypes.memmove(self._buffer, data, len(data))
        return max(0, self._libc.sendmmsg(self.socket.fileno(), self._messages, len(datagrams),
                                          socket.MSG_DONTWAIT))

    def close(self):
        self.socket.close()


def report(line):
    # One write per line: lines of several processes on one pipe never interleave.
    os.write(1, (line + "\n").encode())


def send_bursts(probes, sender, args, until):
    """One sender: per probe, up to args.per_probe replies in batches of args.batch;
    at most args.total replies in all, and nothing after `until`."""
    out = BatchSender(args.batch)
    sent = 0
    while sent < args.total:
        ready, _, _ = select.select([probes], [], [], max(0.0, until - time.monotonic()))
        message = os.read(probes, PASSED.size) if ready else b""
        if len(message) < PASSED.size:
            break  # listener gone, or time is up
        nonce, port, host = PASSED.unpack(message)
        host = socket.inet_ntoa(host)
        burst = 0
        while burst < args.per_probe and sent < args.total and time.monotonic() < until:
            out.send(host, port, [reply(nonce, f"F{sender}-{n:013d}".encode())
                                  for n in range(sent, sent + args.batch)])
            sent += args.batch
            burst += args.batch
            report(f"{sender} sent {args.batch}")
        report(f"{sender} burst")
    out.close()
    report(f"{sender} end")


def serve(args):
    until = time.monotonic() + args.seconds
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.bind(("127.0.0.1", args.port))
    pipes, children = [], []
    for sender in range(args.senders):
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                listener.close()
                os.close(write_end)
                for pipe in pipes:
                    os.close(pipe)
                send_bursts(read_end, sender, args, until)
            finally:
                os._exit(0)
        os.close(read_end)
        pipes.append(write_end)
        children.append(pid)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    report("ready")
    try:
        while (remaining := until - time.monotonic()) > 0:
            ready, _, _ = select.select([listener], [], [], remaining)
            if not ready:
                continue
            datagram, (host, port) = listener.recvfrom(64)
            nonce = probe_nonce(datagram)
            if nonce is None or not ipaddress.ip_address(host).is_loopback:
                continue
            report("probe")
            message = PASSED.pack(nonce, port, socket.inet_aton(host))
            for pipe in pipes:
                try:
                    os.write(pipe, message)
                except BrokenPipeError:
                    pass  # that sender reached its bound
    finally:
        for pipe in pipes:
            os.close(pipe)
        for pid in children:
            os.kill(pid, signal.SIGTERM)
            os.waitpid(pid, 0)


class DiscoveryFlood:
    """The flood as a child process of a test, on 127.0.0.1:port."""

    def __init__(self, port, senders=4, batch=256, per_probe=64 * 256, total=256 * 256, seconds=20.0):
        self.command = [sys.executable, os.path.abspath(__file__), str(port), "--senders", str(senders),
                        "--batch", str(batch), "--per-probe", str(per_probe), "--total", str(total),
                        "--seconds", str(seconds)]
        self.senders = senders
        self.proc = None
        self._probes = 0
        self._sent = 0
        self._bursts = [0] * senders
        self._ended = set()
        self._pending = b""

    def __enter__(self):
        self.proc = subprocess.Popen(self.command, stdout=subprocess.PIPE)
        os.set_blocking(self.proc.stdout.fileno(), False)
        deadline = time.monotonic() + 10
        while not self._read_lines().count("ready"):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or self.proc.poll() is not None:
                raise AssertionError("the discovery flood did not start")
            select.select([self.proc.stdout], [], [], remaining)
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=30)
        self.proc.stdout.close()
        return False

    def _read_lines(self):
        try:
            while chunk := os.read(self.proc.stdout.fileno(), 65536):
                self._pending += chunk
        except BlockingIOError:
            pass
        *lines, self._pending = self._pending.split(b"\n")
        lines = [line.decode() for line in lines]
        for line in lines:
            words = line.split()
            if words == ["probe"]:
                self._probes += 1
            elif words[1:2] == ["sent"]:
                self._sent += int(words[2])
            elif words[1:] == ["burst"]:
                self._bursts[int(words[0])] += 1
            elif words[1:] == ["end"]:
                self._ended.add(int(words[0]))
        return lines

    def probes(self):
        """Probes passed on to the senders so far."""
        self._read_lines()
        return self._probes

    def replies(self):
        """Replies sent so far, all senders together."""
        self._read_lines()
        return self._sent

    def idle(self):
        """True when every sender has answered every probe passed on, or stopped at its bound."""
        self._read_lines()
        return all(k in self._ended or self._bursts[k] >= self._probes for k in range(self.senders))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("port", type=int)
    parser.add_argument("--senders", type=int, default=4)
    parser.add_argument("--batch", type=int, default=256)
    parser.add_argument("--per-probe", type=int, default=64 * 256)
    parser.add_argument("--total", type=int, default=256 * 256, help="replies per sender in all")
    parser.add_argument("--seconds", type=float, default=20.0, help="the flood's whole lifetime")
    serve(parser.parse_args())


if __name__ == "__main__":
    main()
