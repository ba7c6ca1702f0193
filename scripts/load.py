#!/usr/bin/env python3
"""Fifty doors on fifty nodes of one machine, each waiting at a menu with a
caller connected through the telnet listener.

  scripts/load.py [--build DIR] [--callers N] [--seconds S]

Starts `vellisten` on a free loopback port, connects N callers (loopback
only), answers the terminal probes, waits until every door shows its menu
prompt, then measures over S seconds the processor time all door processes
use while they wait and the resident memory of each; last, every caller
presses a key and must see the door answer. Prints the figures.
"""
import argparse
import os
import re
import select
import signal
import socket
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROMPT = b"]: "


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in children.get(p, []):
            out.append(c)
            todo.append(c)
    return out


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Caller:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.setblocking(False)
        self.got = b""
        self.answered_rip = self.answered_ansi = False

    def pump(self):
        try:
            chunk = self.sock.recv(65536)
        except BlockingIOError:
            return
        if not chunk:
            raise ConnectionError("door closed the line")
        self.got += chunk
        if not self.answered_rip and b"\x1b[!" in self.got:
            self.sock.sendall(b"x")  # no RIPscript here
            self.answered_rip = True
        if not self.answered_ansi and b"\x1b[6n" in self.got:
            self.sock.sendall(b"\x1b[1;1R")
            self.answered_ansi = True


def wait_all(callers, predicate, timeout):
    end = time.time() + timeout
    while not all(predicate(c) for c in callers):
        left = end - time.time()
        if left <= 0:
            missing = sum(1 for c in callers if not predicate(c))
            raise TimeoutError("%d callers not ready" % missing)
        r, _, _ = select.select([c.sock for c in callers], [], [], min(left, 1.0))
        for c in callers:
            if c.sock in r:
                c.pump()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--callers", type=int, default=50)
    ap.add_argument("--seconds", type=int, default=10)
    args = ap.parse_args()
    build = os.path.abspath(args.build)

    lst = subprocess.Popen([os.path.join(build, "vellisten"), "--port", "0",
                            "--nodes", str(args.callers), "--per-address", "0",
                            "--template", os.path.join(ROOT, "demo")],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        line = lst.stdout.readline().decode(errors="replace")
        m = re.search(r"(\d+)\s*$", line.strip()) or re.search(r":(\d+)", line)
        if not m:
            print("could not read the listener's port from: %r" % line)
            return 1
        port = int(m.group(1))
        callers = []
        t0 = time.time()
        for _ in range(args.callers):
            callers.append(Caller(port))
        wait_all(callers, lambda c: PROMPT in c.got, timeout=60)
        t_ready = time.time() - t0
        time.sleep(1.0)
        doors = [p for p in descendants(lst.pid) if comm(p) == "velmora"]
        c0 = sum(cpu_seconds(p) for p in doors)
        time.sleep(args.seconds)
        c1 = sum(cpu_seconds(p) for p in doors)
        rss = sorted(rss_kib(p) for p in doors)
        # Every door still answers: an unbound key redraws the menu and prompt.
        for c in callers:
            c.got = b""
            c.sock.sendall(b"~")
        wait_all(callers, lambda c: PROMPT in c.got, timeout=30)
        print("callers connected and at a menu prompt  %d (in %.2f s)" % (len(callers), t_ready))
        print("door processes found                    %d" % len(doors))
        print("processor time of all doors while they wait %d s: %.3f s (%.4f%% of one core)"
              % (args.seconds, c1 - c0, 100.0 * (c1 - c0) / args.seconds))
        if rss:
            print("resident memory per door: min %d KiB, median %d KiB, max %d KiB"
                  % (rss[0], rss[len(rss) // 2], rss[-1]))
        print("every door answered a key               yes")
        for c in callers:
            c.sock.close()
        return 0
    finally:
        lst.send_signal(signal.SIGTERM)
        try:
            lst.wait(timeout=15)
        except subprocess.TimeoutExpired:
            lst.kill()


if __name__ == "__main__":
    sys.exit(main())
