#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""The file operations of one hand-off cycle, counted.

  scripts/handoff_trace.py [--build DIR] [--all] [--keep FILE]

One cycle through `velnode` on a scratch copy of the demo node (the door's
batch runs `true`; the drop files' minutes lines read "060", so the first
hand-off of a call rewrites them), run under strace: the key that picks
the door to the next menu prompt. Counted for the door's part of it (the
door after the key, and the door started again up to its prompt), and for
the first door's start apart:
  opens      files opened (directories apart, a directory's sync included)
  stats      looks by name; fstat of an open descriptor apart
  scans      directory listings read to their end
  syncs, renames, unlinks
  forks      processes started by a copy of the starter (fork, clone)
  spawns     processes started without one (vfork, posix_spawn's clone3)
and for velnode between the first door's exit and the door's next start
(the batch's lines started, waited for and read), apart from the cycle's
sums, which are the door's as before.
--all counts every system call of each part by name instead (a door's start
holds what velnode's posix_spawn does in the child before the exec: the
signals' dispositions, about 120 calls). The counts are
the same for the same binary and node, so two builds can be compared
without timing anything. --keep keeps strace's log.
"""
import argparse
import collections
import os
import pty
import re
import select
import shutil
import signal
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FILE_CALLS = ("openat,rename,renameat,renameat2,fsync,fdatasync,unlink,unlinkat,getdents64,"
              "newfstatat,stat,statx,read,execve,exit_group,fork,vfork,clone,clone3")
KEYS = ["opens (file)", "opens (dir)", "stats by name", "fstat", "scans", "syncs", "renames",
        "unlinks", "forks", "spawns"]


def make_node(d):
    node = os.path.join(d, "node")
    shutil.copytree(os.path.join(ROOT, "demo"), node)
    with open(os.path.join(node, "HELLO.BAT"), "wb") as f:
        f.write(b"@ECHO OFF\r\ntrue\r\n")
    with open(os.path.join(node, "Velmora.cfg"), "rb") as f:
        cfg = f.read()
    with open(os.path.join(node, "Velmora.cfg"), "wb") as f:
        f.write(b"GAP" + cfg[cfg.index(b"\r\n"):])
    lines = (["COM0:", "0", "8", "1", "", "", "", "", "", "Perf Caller", "Testville", "555-0100",
              "", "", "10", "", "", "", "60", "GR"] + [""] * 15 + ["Perf"])
    with open(os.path.join(node, "DOOR.SYS"), "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode())
    for name, number in (("DOOR.SYS", 19), ("TRIBBS.SYS", 7)):
        path = os.path.join(node, name)
        with open(path, "rb") as f:
            text = f.read().split(b"\r\n")
        text[number - 1] = b"060"
        with open(path, "wb") as f:
            f.write(b"\r\n".join(text))
    return node


def run_cycle(build, node, log, every_call):
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(node)
        trace = [] if every_call else ["-e", "trace=" + FILE_CALLS]
        os.execv("/usr/bin/strace", ["strace", "-f", "-qq", "-o", log] + trace +
                 [os.path.join(build, "velnode"), "Velmora.cfg"])
    seen = b""

    def until(pattern, seconds=60):
        nonlocal seen
        end = time.time() + seconds
        while time.time() < end:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if not ready:
                continue
            try:
                seen += os.read(fd, 65536)
            except OSError:
                return False
            if pattern in seen:
                seen = seen[seen.index(pattern) + len(pattern):]
                return True
        return False

    ok = until(b"]: ")
    if ok:
        os.write(fd, b"D")
        ok = until(b"]: ")
    time.sleep(0.2)
    os.killpg(pid, signal.SIGTERM)
    time.sleep(0.3)
    try:
        os.killpg(pid, signal.SIGKILL)
    except OSError:
        pass
    os.waitpid(pid, 0)
    os.close(fd)
    return ok


def parts_of(text):
    doors = []
    for line in text:
        m = re.match(r"(\d+)\s+execve\(\"([^\"]+)\"", line)
        if m and os.path.basename(m.group(2)) == "velmora" and m.group(1) not in doors:
            doors.append(m.group(1))
    first = [line for line in text if line.startswith(doors[0] + " ")]
    key = max(i for i, line in enumerate(first) if re.search(r'read\(0, "D"', line))
    parts = [("door's start to its prompt", first[:key]), ("door after the key", first[key:])]
    for pid in doors[1:]:
        parts.append(("door again, to its prompt", [l for l in text if l.startswith(pid + " ")]))
    # velnode: from the first door's exit to the door's next start.
    runner = text[0].split()[0]
    start = next(i for i, l in enumerate(text) if l.startswith(doors[0] + " ") and "exit_group" in l)
    stop = next((i for i, l in enumerate(text) if len(doors) > 1 and l.startswith(doors[1] + " ")),
                len(text))
    parts.append(("velnode between the doors",
                  [l for l in text[start:stop] if l.startswith(runner + " ")]))
    return parts


def file_counts(lines):
    c = collections.Counter()
    for line in lines:
        if any(s in line for s in ("/lib", "/etc/", "/proc/", "/usr/")):
            continue
        m = re.match(r"\d+\s+(\w+)\(", line)
        if not m:
            continue
        call = m.group(1)
        if call == "openat":
            c["opens (dir)" if "O_DIRECTORY" in line else "opens (file)"] += 1
        elif call in ("newfstatat", "stat", "statx"):
            c["fstat" if re.search(r'\(\d+, "",', line) else "stats by name"] += 1
        elif call == "getdents64" and line.rstrip().endswith("= 0"):
            c["scans"] += 1
        elif call in ("fsync", "fdatasync"):
            c["syncs"] += 1
        elif call.startswith("rename"):
            c["renames"] += 1
        elif call.startswith("unlink"):
            c["unlinks"] += 1
        elif call == "vfork" or (call == "clone3" and "CLONE_VFORK" in line):
            c["spawns"] += 1
        elif call in ("fork", "clone", "clone3"):
            c["forks"] += 1
    return c


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--all", action="store_true")
    ap.add_argument("--keep")
    args = ap.parse_args()
    if not os.access("/usr/bin/strace", os.X_OK):
        sys.exit("handoff_trace: no /usr/bin/strace")
    d = tempfile.mkdtemp(prefix="velmora-trace-")
    try:
        node = make_node(d)
        log = os.path.join(d, "strace.log")
        if not run_cycle(os.path.abspath(args.build), node, log, args.all):
            sys.exit("handoff_trace: no prompt")
        with open(log) as f:
            text = f.read().splitlines()
        if args.keep:
            shutil.copy(log, args.keep)
        parts = parts_of(text)
        if args.all:
            for name, lines in parts:
                c = collections.Counter(m.group(1) for m in
                                        (re.match(r"\d+\s+(\w+)\(", l) for l in lines) if m)
                print("%s: %d calls, %s" % (name, sum(c.values()), dict(c.most_common())))
            return
        print("%-28s " % "" + " ".join("%13s" % k for k in KEYS))
        cycle = collections.Counter()
        for name, lines in parts:
            c = file_counts(lines)
            if name.startswith("door after") or name.startswith("door again"):
                cycle += c
            print("%-28s " % name + " ".join("%13d" % c[k] for k in KEYS))
        print("%-28s " % "the cycle (key to prompt)" + " ".join("%13d" % cycle[k] for k in KEYS))
    finally:
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
