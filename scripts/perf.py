#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Whole-program figures for the door, with public tools only.

  scripts/perf.py [--build DIR] [--runs N]

Measures, on scratch copies of the demo node:
  startup   start of `velmora CONFIG /L` to its first menu prompt
  handoff   one hand-off cycle through `velnode`: the key that picks a door
            to the door's next menu prompt (door ends, batch runs, door resumes)
  screen    a 1 MiB screen sent to a caller on a socket, against `cat` of the
            same file into a socket
  waiting   processor time of a door left 10 s at a menu prompt, and its
            resident memory
Prints medians (and min/max) of N runs.
"""
import argparse
import os
import pty
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROMPT = b"]: "


def scratch_node(local_dropfile=False):
    d = tempfile.mkdtemp(prefix="velmora-perf-")
    shutil.copytree(os.path.join(ROOT, "demo"), d, dirs_exist_ok=True)
    # A door that ends at once, so a cycle measures the door's own work.
    with open(os.path.join(d, "HELLO.BAT"), "wb") as f:
        f.write(b"@ECHO OFF\r\ntrue\r\n")
    if local_dropfile:
        lines = [b"COM0:", b"0", b"8", b"1", b"", b"", b"", b"", b"", b"Perf Caller",
                 b"Testville", b"555-0100", b"", b"", b"10", b"", b"", b"", b"60", b"GR"]
        lines += [b""] * 15 + [b"Perf"]
        with open(os.path.join(d, "DOOR.SYS"), "wb") as f:
            f.write(b"\r\n".join(lines) + b"\r\n")
        cfg = open(os.path.join(d, "Velmora.cfg"), "rb").read().split(b"\r\n")
        cfg[0] = b"GAP"
        with open(os.path.join(d, "Velmora.cfg"), "wb") as f:
            f.write(b"\r\n".join(cfg))
    return d


class Pty:
    def __init__(self, argv, cwd, env=None, pass_fds=()):
        self.master, slave = pty.openpty()
        self.t0 = time.perf_counter()
        self.proc = subprocess.Popen(argv, cwd=cwd, stdin=slave, stdout=slave, stderr=slave,
                                     env=env, pass_fds=pass_fds, start_new_session=True)
        os.close(slave)
        self.out = b""

    def wait_for(self, needle, start=0, timeout=10.0):
        end = time.perf_counter() + timeout
        while needle not in self.out[start:]:
            left = end - time.perf_counter()
            if left <= 0:
                raise TimeoutError(needle)
            r, _, _ = select.select([self.master], [], [], left)
            if r:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:
                    raise TimeoutError(needle)
                self.out += chunk
        return time.perf_counter()

    def send(self, data):
        os.write(self.master, data)

    def close(self):
        try:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=5)
        except Exception:
            self.proc.kill()
        os.close(self.master)


def measure_startup(build):
    d = scratch_node(local_dropfile=True)
    try:
        p = Pty([os.path.join(build, "velmora"), "Velmora.cfg"], d)
        t = p.wait_for(PROMPT)
        p.close()
        return (t - p.t0) * 1000
    finally:
        shutil.rmtree(d, ignore_errors=True)


def measure_handoff(build):
    d = scratch_node(local_dropfile=True)
    try:
        p = Pty([os.path.join(build, "velnode"), "Velmora.cfg"], d)
        p.wait_for(PROMPT)
        mark = len(p.out)
        t0 = time.perf_counter()
        p.send(b"D")
        t1 = p.wait_for(PROMPT, start=mark)
        p.close()
        return (t1 - t0) * 1000
    finally:
        shutil.rmtree(d, ignore_errors=True)


def big_screen(path):
    line = (b"\x1b[1;33;44m" + bytes(range(0xb0, 0xe0)) + b"\x1b[0m Velmora " * 4)[:250]
    with open(path, "wb") as f:
        n = 0
        while n < (1 << 20):
            f.write(line + b"\r\n")
            n += len(line) + 2
    return os.path.getsize(path)


def recv_until(sock, needle, timeout=30.0):
    end = time.perf_counter() + timeout
    got = bytearray()
    start = 0
    while got.find(needle, start) < 0:
        # Only the newest bytes (and a needle's length before them) are new.
        start = max(0, len(got) - len(needle))
        left = end - time.perf_counter()
        if left <= 0:
            raise TimeoutError(needle)
        r, _, _ = select.select([sock], [], [], left)
        if r:
            chunk = sock.recv(1 << 20)
            if not chunk:
                raise TimeoutError("closed")
            got += chunk
    return bytes(got)


def measure_screen(build):
    d = scratch_node(local_dropfile=True)
    try:
        size = big_screen(os.path.join(d, "Big.BBS"))
        with open(os.path.join(d, "Main.mnu"), "ab") as f:
            f.write(b"0,DISPLAYA,Q,Big\r\n")
        # A remote session on COM1 at 38400, the line a socket.
        ds = open(os.path.join(d, "DOOR.SYS"), "rb").read().split(b"\r\n")
        ds[0], ds[1] = b"COM1:", b"38400"
        open(os.path.join(d, "DOOR.SYS"), "wb").write(b"\r\n".join(ds))
        door_side, caller = socket.socketpair()
        env = dict(os.environ, VELMORA_LINE="fd:%d" % door_side.fileno())
        p = subprocess.Popen([os.path.join(build, "velmora"), "Velmora.cfg"], cwd=d, env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, pass_fds=(door_side.fileno(),))
        door_side.close()
        recv_until(caller, b"[!")          # RIP probe: answer "not RIP" at once
        caller.sendall(b"x")
        recv_until(caller, b"[6n")         # ANSI probe, far corner in the same write
        caller.sendall(b"\x1b[1;1R\x1b[25;1R")
        recv_until(caller, PROMPT)
        t0 = time.perf_counter()
        caller.sendall(b"Q")
        # The whole file, then the pause after the screen.
        recv_until(caller, b"Press any key", timeout=60)
        t_door = time.perf_counter() - t0
        p.terminate()
        p.wait(timeout=5)
        caller.close()
        # cat of the same file into a socket.
        a, b = socket.socketpair()
        t0 = time.perf_counter()
        c = subprocess.Popen(["cat", os.path.join(d, "Big.BBS")], stdout=a.fileno())
        a.close()
        n = 0
        while n < size:
            chunk = b.recv(1 << 20)
            if not chunk:
                break
            n += len(chunk)
        t_cat = time.perf_counter() - t0
        c.wait()
        b.close()
        return t_door * 1000, t_cat * 1000
    finally:
        shutil.rmtree(d, ignore_errors=True)


def proc_cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    tck = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / tck


def proc_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def measure_waiting(build, seconds=10):
    d = scratch_node(local_dropfile=True)
    try:
        p = Pty([os.path.join(build, "velmora"), "Velmora.cfg"], d)
        p.wait_for(PROMPT)
        time.sleep(0.2)
        c0 = proc_cpu_seconds(p.proc.pid)
        time.sleep(seconds)
        c1 = proc_cpu_seconds(p.proc.pid)
        rss = proc_rss_kib(p.proc.pid)
        p.close()
        return (c1 - c0) * 1000, rss
    finally:
        shutil.rmtree(d, ignore_errors=True)


def summary(name, values, unit):
    med = statistics.median(values)
    print("%-34s median %9.2f %s   (min %.2f, max %.2f, %d runs)"
          % (name, med, unit, min(values), max(values), len(values)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--wait-seconds", type=int, default=10)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    summary("start-up to first prompt", [measure_startup(build) for _ in range(args.runs)], "ms")
    summary("hand-off cycle through velnode", [measure_handoff(build) for _ in range(args.runs)], "ms")
    door, cat = zip(*[measure_screen(build) for _ in range(max(3, args.runs // 3))])
    summary("1 MiB screen to a socket caller", list(door), "ms")
    summary("cat of the same file to a socket", list(cat), "ms")
    summary("ratio door / cat", [a / b for a, b in zip(door, cat)], "x")
    cpu, rss = measure_waiting(build, args.wait_seconds)
    print("%-34s %9.2f ms of processor time in %d s" % ("waiting at a menu prompt", cpu, args.wait_seconds))
    print("%-34s %9d KiB" % ("resident memory while waiting", rss))
    return 0


if __name__ == "__main__":
    sys.exit(main())
