#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""How long a caller waits: connect to the first menu, and back from a door.

  scripts/connect_times.py [--build DIR] [--runs N]

The caller is a socket whose far end answers like a terminal of today: the
cursor position request (ESC[6n) at once, the RIPscript query (ESC[!) never.
On scratch copies of the demo node, with RIPscript allowed (the demo's
configuration) and not allowed (line 7 "NO"):
  connect   start of `velmora` to its first menu prompt
  return    through `velnode`: the key that picks the demo door (a batch
            that runs `true`) to the next menu prompt
  auto      connect with the line's character set `auto` (the character
            test goes out with the probes)
  floor     a bare process start: `true` started and waited for
  round trip  one byte there and back over a loopback TCP connection, the
            least any probe answered by the terminal can cost
Prints medians (min, max) of N runs and the ratios to the floor.
"""
import argparse
import os
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROMPT = b"]: "


def scratch_node(rip_allowed):
    d = tempfile.mkdtemp(prefix="velmora-connect-")
    shutil.copytree(os.path.join(ROOT, "demo"), d, dirs_exist_ok=True)
    with open(os.path.join(d, "HELLO.BAT"), "wb") as f:
        f.write(b"@ECHO OFF\r\ntrue\r\n")
    lines = [b"COM1:", b"38400", b"8", b"1", b"38400", b"", b"", b"", b"", b"Timed Caller",
             b"Testville", b"555-0100", b"", b"", b"10", b"", b"", b"", b"60", b"GR"]
    lines += [b""] * 15 + [b"Timed"]
    with open(os.path.join(d, "DOOR.SYS"), "wb") as f:
        f.write(b"\r\n".join(lines) + b"\r\n")
    cfg = open(os.path.join(d, "Velmora.cfg"), "rb").read().split(b"\r\n")
    cfg[0] = b"GAP"
    cfg[6] = b"YES" if rip_allowed else b"NO"
    with open(os.path.join(d, "Velmora.cfg"), "wb") as f:
        f.write(b"\r\n".join(cfg))
    return d


class Terminal:
    """The caller's end of the line: answers ESC[6n, ignores ESC[!."""

    def __init__(self, sock):
        self.sock = sock
        self.out = b""
        self.answered = 0

    def wait_for(self, needle, start, timeout=30.0):
        end = time.perf_counter() + timeout
        while needle not in self.out[start:]:
            left = end - time.perf_counter()
            if left <= 0:
                raise TimeoutError(needle)
            r, _, _ = select.select([self.sock], [], [], left)
            if not r:
                continue
            chunk = self.sock.recv(65536)
            if not chunk:
                raise TimeoutError("closed")
            self.out += chunk
            while self.out.count(b"\x1b[6n") > self.answered:
                self.answered += 1
                self.sock.sendall(b"\x1b[1;1R")
        return time.perf_counter()


def start(build, program, d, words=""):
    door_side, caller = socket.socketpair()
    env = dict(os.environ, VELMORA_LINE="fd:%d%s" % (door_side.fileno(), words))
    t0 = time.perf_counter()
    p = subprocess.Popen([os.path.join(build, program), "Velmora.cfg"], cwd=d, env=env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, pass_fds=(door_side.fileno(),))
    door_side.close()
    return p, Terminal(caller), t0


def stop(p, term):
    p.terminate()
    try:
        p.wait(timeout=5)
    except subprocess.TimeoutExpired:
        p.kill()
    term.sock.close()


def measure_connect(build, rip_allowed, words=""):
    d = scratch_node(rip_allowed)
    try:
        p, term, t0 = start(build, "velmora", d, words)
        t = term.wait_for(PROMPT, 0)
        stop(p, term)
        return (t - t0) * 1000
    finally:
        shutil.rmtree(d, ignore_errors=True)


def measure_return(build, rip_allowed):
    d = scratch_node(rip_allowed)
    try:
        p, term, _ = start(build, "velnode", d)
        term.wait_for(PROMPT, 0)
        mark = len(term.out)
        t0 = time.perf_counter()
        term.sock.sendall(b"D")
        t = term.wait_for(PROMPT, mark)
        stop(p, term)
        return (t - t0) * 1000
    finally:
        shutil.rmtree(d, ignore_errors=True)


def measure_round_trip():
    """One byte to a loopback TCP peer and back."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    a = socket.create_connection(listener.getsockname())
    b, _ = listener.accept()
    for s in (a, b):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    t0 = time.perf_counter()
    a.sendall(b"x")
    b.sendall(b.recv(1))
    a.recv(1)
    t = (time.perf_counter() - t0) * 1000
    for s in (a, b, listener):
        s.close()
    return t


def measure_floor():
    t0 = time.perf_counter()
    subprocess.run(["true"], check=True)
    return (time.perf_counter() - t0) * 1000


def summary(values):
    return statistics.median(values), min(values), max(values)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=10)
    args = ap.parse_args()
    floor = summary([measure_floor() for _ in range(args.runs)])
    print("floor (bare process start)          %7.1f ms  (%.1f to %.1f)" % floor)
    rtt = summary([measure_round_trip() for _ in range(args.runs)])
    print("round trip (loopback TCP, 1 byte)   %7.3f ms  (%.3f to %.3f)" % rtt)
    for rip in (False, True):
        label = "RIP allowed" if rip else "RIP not allowed"
        for name, fn in (("connect to first menu", measure_connect),
                         ("back from a door", measure_return)):
            med, lo, hi = summary([fn(args.build, rip) for _ in range(args.runs)])
            print("%-22s %-16s %7.1f ms  (%.1f to %.1f)  %5.0f x floor"
                  % (name, label, med, lo, hi, med / floor[0]))
        med, lo, hi = summary([measure_connect(args.build, rip, ",auto") for _ in range(args.runs)])
        print("%-22s %-16s %7.1f ms  (%.1f to %.1f)  %5.0f x floor"
              % ("connect, auto", label, med, lo, hi, med / floor[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
