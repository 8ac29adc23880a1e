#!/usr/bin/env python3
"""Loads velorix-serve over loopback and prints what its goals are about.

A measurement, not a test: run it by hand on a quiet machine. Every load is
bounded (a fixed count of connections and requests, each with a timeout)
and stops by itself; the server is started on 127.0.0.1 on a free port and
stopped at the end.

  downloads  six concurrent 4096x4096 PFM downloads: the server's peak RSS
             (VmHWM) and whether every body arrived whole
  during     /api/params, /api/profile and /api/set answer times while a
             4096x4096 render at 16 samples runs
  slow       50 connections that dribble their request a byte at a time:
             a normal request's answer time, and when the dribblers lose
             their connections
  cancel     how soon a 4096x4096 render at 16 samples stops after an edit,
             and after its client leaves

  bench/serve_load.py [--server build/bin/velorix-serve] [downloads|during|slow ...]
"""
import argparse
import http.client
import os
import re
import socket
import subprocess
import sys
import threading
import time


def start(server):
    proc = subprocess.Popen([server, "serve", "--port", "0", "--bind", "127.0.0.1"],
                            stderr=subprocess.PIPE, text=True)
    deadline = time.time() + 20
    while time.time() < deadline:
        line = proc.stderr.readline()
        m = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if m:
            threading.Thread(target=proc.stderr.read, daemon=True).start()
            return proc, int(m.group(1))
    proc.kill()
    sys.exit("serve_load: the server did not start")


def hwm_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1)) / 1024


def get(port, path, timeout=120, method="GET", body=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    t = time.perf_counter()
    headers = {"Content-Type": "application/json"} if body else {}
    c.request(method, path, body=body, headers=headers)
    r = c.getresponse()
    data = r.read()
    c.close()
    return r.status, len(data), int(r.getheader("Content-Length") or -1), time.perf_counter() - t


def downloads(port, proc):
    results = [None] * 6

    def one(i):
        try:
            results[i] = get(port, "/api/render?size=4096&format=pfm&download=1", timeout=300)
        except Exception as e:  # a broken connection is a result too
            results[i] = ("broken", repr(e))

    t = time.perf_counter()
    threads = [threading.Thread(target=one, args=(i,)) for i in range(6)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    whole = sum(1 for r in results if r[0] == 200 and r[1] == r[2] == 4096 * 4096 * 12 + 18)
    print(f"downloads: 6 x 4096^2 PFM in {time.perf_counter() - t:.1f} s, {whole} whole, "
          f"statuses {[r[0] for r in results]}, server peak RSS {hwm_mib(proc.pid):.0f} MiB")


def during(port, proc):
    done = threading.Event()

    def render():
        try:
            get(port, "/api/render?size=4096&samples=16", timeout=300)
        finally:
            done.set()

    threading.Thread(target=render, daemon=True).start()
    time.sleep(1.0)
    times = {}
    for name, path, method, body in [
            ("params", "/api/params", "GET", None),
            ("profile", "/api/profile?n=512", "GET", None),
            ("status", "/api/status", "GET", None),
            ("set", "/api/set", "POST", '{"name":"gamma","value":1.25}')]:
        status, _, _, seconds = get(port, path, timeout=60, method=method, body=body)
        times[name] = f"{seconds * 1000:.1f} ms ({status})"
    done.wait(60)
    print("during a 4096^2 render at 16 samples:", ", ".join(f"{k} {v}" for k, v in times.items()))


def slow(port, proc):
    request = b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Slow: " % port
    stop = threading.Event()
    lost = []

    def dribble():
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        t = time.perf_counter()
        try:
            for i in range(60):  # at most 30 s of dribbling
                s.sendall(request[i:i + 1] if i < len(request) else b"a")
                if stop.wait(0.5):
                    break
                s.settimeout(0.001)
                try:
                    if s.recv(1) == b"":
                        lost.append(time.perf_counter() - t)
                        return
                except socket.timeout:
                    pass
                s.settimeout(30)
        except OSError:
            lost.append(time.perf_counter() - t)
        finally:
            s.close()

    threads = [threading.Thread(target=dribble, daemon=True) for _ in range(50)]
    for th in threads:
        th.start()
    time.sleep(1.0)
    answers = []
    for _ in range(5):
        try:
            answers.append(f"{get(port, '/api/status', timeout=10)[3] * 1000:.1f} ms")
        except Exception as e:
            answers.append(f"none ({type(e).__name__})")
        time.sleep(0.2)
    for th in threads:
        th.join(40)
    stop.set()
    print(f"slow: with 50 dribbling connections, /api/status answered in {', '.join(answers)}; "
          f"{len(lost)} of 50 dribblers lost their connection"
          + (f", after {min(lost):.1f} to {max(lost):.1f} s" if lost else ""))


def cancel(port, proc):
    """How long a running 4096^2 render at 16 samples takes to stop after an
    edit, and after its client leaves."""
    result = {}

    def render():
        t = get(port, "/api/render?size=4096&samples=16", timeout=300)
        result["render"] = (t[0], time.perf_counter())

    th = threading.Thread(target=render)
    th.start()
    time.sleep(1.5)
    status, _, _, _ = get(port, "/api/set", method="POST", body='{"name":"gamma","value":1.5}')
    edited = time.perf_counter()
    th.join(120)
    after_edit = result["render"][1] - edited

    def cancelled():
        return int(re.search(rb'"cancelled":(\d+)', http_body(port, "/api/status")).group(1))

    before = cancelled()
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(b"GET /api/render?size=4096&samples=16 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
    time.sleep(1.5)
    s.close()
    left = time.perf_counter()
    while cancelled() == before and time.perf_counter() - left < 120:
        time.sleep(0.005)
    after_leave = time.perf_counter() - left
    print(f"cancel: a 4096^2 render at 16 samples answered {result['render'][0]} "
          f"{after_edit * 1000:.0f} ms after an edit; stopped {after_leave * 1000:.0f} ms "
          "after its client left")


def http_body(port, path):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    c.request("GET", path)
    body = c.getresponse().read()
    c.close()
    return body


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--server", default="build/bin/velorix-serve")
    p.add_argument("loads", nargs="*", default=["downloads", "during", "slow", "cancel"])
    a = p.parse_args()
    print(f"load average before: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    for load in a.loads:
        proc, port = start(a.server)
        try:
            {"downloads": downloads, "during": during, "slow": slow,
             "cancel": cancel}[load](port, proc)
        finally:
            proc.terminate()
            proc.wait(20)


if __name__ == "__main__":
    main()
