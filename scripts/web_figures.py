#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""The web front against the telnet front, side by side in one run.

  scripts/web_figures.py [--build DIR] [--runs N] [--wait SECONDS]

Starts the built vellisten with both fronts on loopback and measures:
  connect   the connection to the demo node's first menu prompt, through
            the telnet port and through the WebSocket (a client that
            answers the cursor report at once and the RIPscript query
            never, as a browser's terminal does)
  screen    1 MiB of ANSI from a stand-in node runner that writes it to
            the caller's line and ends: the connection to the last byte
  wait      the relay's wake-ups and processor time while a web caller
            sits at the menu prompt for SECONDS (default 65: two pings)
Prints medians (min, max) of N runs (default 7) and the ratios.
"""
import argparse
import base64
import os
import re
import select
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROMPT = b"]: "
CPR = b"\x1b[6n"


def start_listener(build, extra, scratch):
    p = subprocess.Popen([os.path.join(build, "vellisten"), "--port", "0", "--ws", "0",
                          "--scratch", scratch, "--nodes", "4", "--web",
                          os.path.join(build, "web")] + extra,
                         stdout=subprocess.PIPE, text=True)
    ports = {}
    deadline = time.time() + 5
    while len(ports) < 2 and time.time() < deadline:
        m = re.search(r":(\d+) \((\w+)\)", p.stdout.readline())
        if m:
            ports[m.group(2)] = int(m.group(1))
    return p, ports


class Telnet:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port))

    def recv(self):
        return self.s.recv(65536) or None

    def send(self, data):
        self.s.sendall(data)


class WebSocket:
    def __init__(self, port, rows=25):
        self.s = socket.create_connection(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall((f"GET /ws?rows={rows}&cols=80&name=Timed+Caller HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                        f"Origin: http://127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                        f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            self.buf += self.s.recv(4096)
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        assert head.startswith(b"HTTP/1.1 101"), head

    def recv(self):
        """The payload of the whole frames that arrived; None at the end."""
        chunk = self.s.recv(65536)
        if not chunk:
            return None
        self.buf += chunk
        out = b""
        while len(self.buf) >= 2:
            n, at = self.buf[1] & 0x7F, 2
            if n == 126:
                n, at = int.from_bytes(self.buf[2:4], "big"), 4
            elif n == 127:
                n, at = int.from_bytes(self.buf[2:10], "big"), 10
            if len(self.buf) < at + n:
                break
            if self.buf[0] & 0x0F in (1, 2, 0):
                out += self.buf[at:at + n]
            self.buf = self.buf[at + n:]
        return out

    def send(self, data):
        mask = os.urandom(4)
        body = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.s.sendall(bytes([0x82, 0x80 | len(data)]) + mask + body)


def to_prompt(conn):
    seen = b""
    deadline = time.time() + 20
    while PROMPT not in seen and time.time() < deadline:
        r, _, _ = select.select([conn.s], [], [], 1)
        if not r:
            continue
        data = conn.recv()
        if data is None:
            break
        # One answer per request, however the requests fell into reads.
        before = (seen[-3:] + data).count(CPR) - seen[-3:].count(CPR)
        seen += data
        if before:
            conn.send(b"\x1b[25;80R" * before)
    return PROMPT in seen


def median(xs):
    return f"{statistics.median(xs):.1f} ms ({min(xs):.1f} to {max(xs):.1f})"


def connect_figures(ports, runs):
    times = {"telnet": [], "websocket": []}
    for _ in range(runs):
        for kind, make in (("telnet", Telnet), ("websocket", WebSocket)):
            t0 = time.perf_counter()
            c = make(ports[kind])
            ok = to_prompt(c)
            times[kind].append((time.perf_counter() - t0) * 1000)
            c.s.close()
            if not ok:
                sys.exit(f"{kind}: no prompt")
            time.sleep(0.3)
    t, w = statistics.median(times["telnet"]), statistics.median(times["websocket"])
    print(f"connect to the first prompt: telnet {median(times['telnet'])}, "
          f"WebSocket {median(times['websocket'])}, {w / t:.3f}x")


def screen_figures(build, runs, scratch):
    screen = os.path.join(scratch, "big.ans")
    line = b"\x1b[1;33m" + b"\xdb" * 60 + b"\x1b[0;36m" + b"\xb0" * 170 + b"\r\n"
    with open(screen, "wb") as f:
        f.write((line * (1048576 // len(line) + 1))[:1048576])
    runner = os.path.join(scratch, "runner.sh")
    with open(runner, "w") as f:
        f.write("#!/bin/sh\nfd=${VELMORA_LINE#fd:}; fd=${fd%%,*}\n"
                f"cat '{screen}' >&$fd\n")
    os.chmod(runner, 0o755)
    p, ports = start_listener(build, ["--velnode", runner], scratch)
    try:
        times = {"telnet": [], "websocket": []}
        for _ in range(runs):
            for kind, make in (("telnet", Telnet), ("websocket", WebSocket)):
                t0 = time.perf_counter()
                c = make(ports[kind])
                got = 0
                while True:
                    data = c.recv()
                    if data is None:
                        break
                    got += len(data)
                times[kind].append((time.perf_counter() - t0) * 1000)
                c.s.close()
                # Telnet: the character-mode request comes first.
                if got < 1048576:
                    sys.exit(f"{kind}: {got} bytes")
        t, w = statistics.median(times["telnet"]), statistics.median(times["websocket"])
        print(f"1 MiB screen: telnet {median(times['telnet'])}, "
              f"WebSocket {median(times['websocket'])}, {w / t:.2f}x")
    finally:
        p.terminate()
        p.wait()


def relay_of(listener_pid):
    """The relay: a vellisten process two levels below the listener."""
    exe = os.path.realpath(f"/proc/{listener_pid}/exe")
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            ppid = int(open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[1])
            gp = int(open(f"/proc/{ppid}/stat").read().rsplit(")", 1)[1].split()[1])
            if gp == listener_pid and os.path.realpath(f"/proc/{pid}/exe") == exe:
                return int(pid)
        except (OSError, ValueError, IndexError):
            continue
    return None


def counters(pid):
    status = open(f"/proc/{pid}/status").read()
    switches = sum(int(v) for v in re.findall(r"_ctxt_switches:\s+(\d+)", status))
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return switches, (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def wait_figures(ports, listener, seconds):
    c = WebSocket(ports["websocket"])
    if not to_prompt(c):
        sys.exit("no prompt")
    time.sleep(0.5)
    relay = relay_of(listener.pid)
    s0, cpu0 = counters(relay)
    pings = 0
    deadline = time.time() + seconds
    while time.time() < deadline:
        r, _, _ = select.select([c.s], [], [], deadline - time.time())
        if r:
            chunk = c.s.recv(4096)
            pings += chunk.count(b"\x89\x00")
            # Answer the pings, as a browser does.
            for _ in range(chunk.count(b"\x89\x00")):
                c.s.sendall(b"\x8a\x80" + os.urandom(4))
    s1, cpu1 = counters(relay)
    print(f"a web caller waiting {seconds} s: {pings} pings, the relay woke {s1 - s0} times, "
          f"{cpu1 - cpu0:.0f} ms CPU")
    c.s.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--wait", type=int, default=65)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="velmora-web-") as scratch:
        p, ports = start_listener(a.build, [], scratch)
        try:
            connect_figures(ports, a.runs)
            wait_figures(ports, p, a.wait)
        finally:
            p.terminate()
            p.wait()
        screen_figures(a.build, a.runs, scratch)


if __name__ == "__main__":
    main()
