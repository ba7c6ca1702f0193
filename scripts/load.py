#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Many doors on many nodes of one machine, each waiting at a menu with a
caller connected through the telnet listener.

  scripts/load.py [--build DIR] [--callers N] [--seconds S] [--pace R] [--nodes M]

Starts `vellisten` on a free loopback port with M nodes (default N),
connects N callers (loopback only) all at once, or R a second with
--pace, answers the terminal probes, waits until every door shows its menu
prompt (or the caller got the busy text, or was lost: the line closed or
silent with neither), then measures over S seconds the processor time and
the wake-ups (voluntary context switches) of every process below the
listener while they wait, and the proportional memory (PSS) per caller of
the door, velnode and the session process (a telnet caller's session
becomes velnode, so it has none); last, every caller at a menu
presses a key and must see the door answer. Raises its own descriptor
limit to the hard limit; 10 000 callers want `ulimit -n` above 20 000 and
room for 30 000 processes (`ulimit -u`).
"""
import argparse
import os
import re
import resource
import selectors
import signal
import socket
import subprocess
import sys
import tempfile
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


def proc_field(pid, name, path="status"):
    try:
        with open("/proc/%d/%s" % (pid, path)) as f:
            for line in f:
                if line.startswith(name):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def rss_kib(pid):
    return proc_field(pid, "VmRSS:")


def pss_kib(pid):
    return proc_field(pid, "Pss:", "smaps_rollup")


def wakeups(pid):
    return proc_field(pid, "voluntary_ctxt_switches:")


BUSY = b"busy"


class Caller:
    def __init__(self, port, sel):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setblocking(False)
        self.sock.connect_ex(("127.0.0.1", port))
        self.got = b""
        self.closed = False
        self.answered_rip = self.answered_ansi = False
        sel.register(self.sock, selectors.EVENT_READ, self)

    def state(self):
        if PROMPT in self.got:
            return "menu"
        if BUSY in self.got:
            return "busy"
        if self.closed:
            return "lost"
        return "waiting"

    def pump(self):
        try:
            chunk = self.sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            chunk = b""
        if not chunk:
            self.closed = True
            return
        self.got += chunk
        try:
            if not self.answered_rip and b"\x1b[!" in self.got:
                self.sock.sendall(b"x")  # no RIPscript here
                self.answered_rip = True
            if not self.answered_ansi and b"\x1b[6n" in self.got:
                # one report for each request of the probes' write (the ANSI probe,
                # the character test, the far corner)
                self.sock.sendall(b"\x1b[1;1R" * max(1, self.got.count(b"\x1b[6n")))
                self.answered_ansi = True
        except OSError:
            self.closed = True


def pump_until(sel, callers, predicate, timeout):
    end = time.time() + timeout
    while not all(predicate(c) for c in callers):
        left = end - time.time()
        if left <= 0:
            return False
        for key, _ in sel.select(min(left, 1.0)):
            c = key.data
            c.pump()
            if c.closed:
                sel.unregister(c.sock)
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--callers", type=int, default=50)
    ap.add_argument("--nodes", type=int, default=0)
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--pace", type=float, default=0, help="callers a second (0: all at once)")
    ap.add_argument("--timeout", type=int, default=120)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    # The listener's log goes to a file, which never fills as a pipe would.
    log = tempfile.TemporaryFile()
    lst = subprocess.Popen([os.path.join(build, "vellisten"), "--port", "0",
                            "--nodes", str(args.nodes or args.callers), "--per-address", "0",
                            "--template", os.path.join(ROOT, "demo")],
                           stdout=log, stderr=subprocess.STDOUT)
    try:
        m = None
        for _ in range(100):
            log.seek(0)
            text = log.read().decode(errors="replace")
            m = re.search(r"127\.0\.0\.1:(\d+)", text)
            if m or lst.poll() is not None:
                break
            time.sleep(0.05)
        if not m:
            print("could not read the listener's port from: %r" % text)
            return 1
        port = int(m.group(1))
        sel = selectors.DefaultSelector()
        callers = []
        t0 = time.time()
        for i in range(args.callers):
            if args.pace > 0:
                while time.time() < t0 + i / args.pace:
                    for key, _ in sel.select(max(0, t0 + i / args.pace - time.time())):
                        key.data.pump()
                        if key.data.closed:
                            sel.unregister(key.data.sock)
            callers.append(Caller(port, sel))
        t_connect = time.time() - t0
        done = pump_until(sel, callers, lambda c: c.state() != "waiting", args.timeout)
        t_ready = time.time() - t0
        states = {}
        for c in callers:
            states[c.state()] = states.get(c.state(), 0) + 1
        at_menu = [c for c in callers if c.state() == "menu"]
        time.sleep(1.0)
        below = descendants(lst.pid)
        kinds = {}
        for p in below:
            kinds.setdefault(comm(p), []).append(p)
        c0 = sum(cpu_seconds(p) for p in below + [lst.pid])
        w0 = sum(wakeups(p) for p in below + [lst.pid])
        time.sleep(args.seconds)
        c1 = sum(cpu_seconds(p) for p in below + [lst.pid])
        w1 = sum(wakeups(p) for p in below + [lst.pid])
        pss = {k: sum(pss_kib(p) for p in ps) for k, ps in kinds.items()}
        rss = sorted(rss_kib(p) for p in kinds.get("velmora", []))
        # Every door at a menu still answers: an unbound key redraws the
        # menu and its prompt.
        for c in at_menu:
            c.got = b""
            try:
                c.sock.sendall(b"~")
            except OSError:
                c.closed = True
        answered = pump_until(sel, at_menu, lambda c: PROMPT in c.got or c.closed, 60)
        answered_n = sum(1 for c in at_menu if PROMPT in c.got)
        print("callers                                 %d (%s), connects issued in %.2f s"
              % (args.callers, "all at once" if args.pace <= 0 else "%g a second" % args.pace,
                 t_connect))
        print("at a menu prompt / busy text / lost / still waiting  %d / %d / %d / %d (%.2f s%s)"
              % (states.get("menu", 0), states.get("busy", 0), states.get("lost", 0),
                 states.get("waiting", 0), t_ready, "" if done else ", timed out"))
        print("processes below the listener            %s"
              % ", ".join("%s %d" % (k, len(v)) for k, v in sorted(kinds.items())))
        print("while they wait %d s: %.3f s of processor time (%.4f%% of one core), "
              "%d wake-ups (%.1f a second)"
              % (args.seconds, c1 - c0, 100.0 * (c1 - c0) / args.seconds, w1 - w0,
                 (w1 - w0) / args.seconds))
        n = max(1, len(at_menu))
        print("PSS per caller at a menu                %.0f KiB (%s)"
              % (sum(pss.values()) / n,
                 " + ".join("%s %.0f" % (k, v / n) for k, v in sorted(pss.items()))))
        if rss:
            print("resident memory per door: min %d KiB, median %d KiB, max %d KiB"
                  % (rss[0], rss[len(rss) // 2], rss[-1]))
        print("doors that answered a key               %d of %d%s"
              % (answered_n, len(at_menu), "" if answered else " (timed out)"))
        for c in callers:
            c.sock.close()
        lost = states.get("lost", 0) + states.get("waiting", 0)
        return 0 if lost == 0 and answered_n == len(at_menu) else 1
    finally:
        lst.send_signal(signal.SIGTERM)
        try:
            lst.wait(timeout=60)
        except subprocess.TimeoutExpired:
            lst.kill()


if __name__ == "__main__":
    sys.exit(main())
