#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""What the door server costs a caller, side by side with its floors.

  scripts/door_server_times.py [--build DIR] [--runs N] [--calls N]

  connect   an RLogin caller (header, window size, cursor reports answered,
            RIPscript query never) to the demo door's first menu prompt,
            through vellisten, velnode and velmora on a lasting node; on
            the demo as it is (RIPscript allowed: its query's wait counts)
            and with RIPscript not allowed (line 7 "NO")
  telnet    the same caller over the telnet front on a scratch node
  floor     a bare TCP round trip on loopback (connect, one byte each way)
  calls     N identities' calls one after another (each new, so each is an
            insert), against the same calls without --home (scratch nodes):
            the node runner is a stand-in that greets and ends, so the
            difference is the database's and the lasting node's cost
Prints medians (min, max) and the ratios.
"""
import argparse
import os
import re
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
SIZE = b"\xff\xff\x73\x73\x00\x19\x00\x50\x00\x00\x00\x00"


def start(build, args):
    # The log goes to a file: a pipe nobody reads would fill and hold the
    # listener up after some hundred calls.
    log = tempfile.NamedTemporaryFile(prefix="vellisten-log-", delete=False)
    p = subprocess.Popen([os.path.join(build, "vellisten")] + args, stdout=log,
                         stderr=subprocess.DEVNULL)
    for _ in range(100):
        with open(log.name) as f:
            m = re.search(r":(\d+) \(", f.read())
        if m:
            os.unlink(log.name)
            return p, int(m.group(1))
        time.sleep(0.05)
    p.kill()
    sys.exit("vellisten did not listen")


def stop(p):
    p.terminate()
    p.wait(20)


def call(port, first, until=PROMPT, answer=True, timeout=20):
    t0 = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(first)
    got = b""
    deadline = t0 + timeout
    while until not in got:
        r, _, _ = select.select([s], [], [], max(0, deadline - time.perf_counter()))
        if not r:
            s.close()
            raise RuntimeError("no %r in %r" % (until, got[-200:]))
        d = s.recv(65536)
        if not d:
            break
        if answer and b"\x1b[6n" in d:
            s.sendall(b"\x1b[25;80R" * d.count(b"\x1b[6n"))
        got += d
    t = time.perf_counter() - t0
    s.close()
    return t


def floor_round_trip():
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    port = srv.getsockname()[1]
    times = []
    for _ in range(50):
        t0 = time.perf_counter()
        c = socket.create_connection(("127.0.0.1", port))
        a, _ = srv.accept()
        c.sendall(b"x")
        a.sendall(a.recv(1))
        c.recv(1)
        times.append(time.perf_counter() - t0)
        a.close()
        c.close()
    srv.close()
    return times


def summary(name, times, floor=None):
    med = statistics.median(times)
    text = "%-14s %8.2f ms  (min %.2f, max %.2f, n=%d)" % (
        name, med * 1000, min(times) * 1000, max(times) * 1000, len(times))
    if floor:
        text += "  %.0fx the floor" % (med / floor)
    print(text)
    return med


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--calls", type=int, default=1000)
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="vellisten-times-")
    try:
        floor = summary("floor", floor_round_trip())

        norip = os.path.join(work, "norip")
        shutil.copytree(os.path.join(ROOT, "demo"), norip)
        with open(norip + "/Velmora.cfg", "rb") as f:
            cfg = f.read().split(b"\r\n")
        cfg[6] = b"NO"
        with open(norip + "/Velmora.cfg", "wb") as f:
            f.write(b"\r\n".join(cfg))
        os.makedirs(work + "/scratch")
        for label, templ in (("", os.path.join(ROOT, "demo")), ("/norip", norip)):
            p, port = start(a.build, ["--port", "off", "--rlogin", "0", "--home",
                                      work + "/home" + label.replace("/", "-"), "--drop", "DOORSYS",
                                      "--template", templ])
            times = []
            for i in range(a.runs):
                header = b"\0\0[BENCH]caller" + str(i % 4).encode() + b"\0ansi/38400\0" + SIZE
                times.append(call(port, header))
                time.sleep(0.2)  # the node is free again
            stop(p)
            summary("connect" + label, times, floor)

            p, port = start(a.build, ["--port", "0", "--scratch", work + "/scratch",
                                      "--template", templ])
            times = []
            for _ in range(a.runs):
                times.append(call(port, b"\xff\xfd\x01\xff\xfd\x03\xff\xfb\x03\xff\xfc\x1f"))
                time.sleep(0.2)
            stop(p)
            summary("telnet" + label, times, floor)

        stand_in = os.path.join(work, "velnode.sh")
        with open(stand_in, "w") as f:
            f.write("#!/bin/sh\nfd=${VELMORA_LINE#fd:}; fd=${fd%%,*}\nprintf ']: ' >&$fd\n")
        os.chmod(stand_in, 0o755)
        tiny = os.path.join(work, "tiny")
        os.makedirs(tiny + "/node")
        with open(tiny + "/Velmora.cfg", "wb") as f:
            f.write(b"GAP\r\nnode\r\n")
        meds = {}
        for kind, extra in (("scratch", ["--scratch", work + "/scratch"]),
                            ("home", ["--home", work + "/calls-home"])):
            p, port = start(a.build, ["--port", "off", "--rlogin", "0", "--template", tiny,
                                      "--velnode", stand_in, "--drop", "DOORSYS"] + extra)
            times = []
            for i in range(a.calls):
                header = b"\0\0[BENCH]id" + str(i).encode() + b"\0ansi\0" + SIZE
                times.append(call(port, header, answer=False))
            stop(p)
            meds[kind] = summary("calls/" + kind, times, floor)
        print("the database's cost per call: %.2f ms (%.2fx the scratch call)" %
              ((meds["home"] - meds["scratch"]) * 1000, meds["home"] / meds["scratch"]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
