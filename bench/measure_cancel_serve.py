#!/usr/bin/env python3
"""How long the preview server goes on working after a client leaves.

Starts `velorix-render serve`, sends a request over a raw socket, closes the
socket after a delay (the client leaves), then follows the server's CPU time
(the sum over its threads of /proc/PID/task/*/schedstat) until it stays flat:
the figure is the time from the close to the last 10 ms in which the server
used at least a twentieth of a core. Work still going on after the cap is shown
as "> cap". A measurement, not a test: note the machine's load.

    bench/measure_cancel_serve.py TOOL [RUNS] [PORT] [DELAYS]

DELAYS: the points of the band preparation, in seconds, comma-separated
(default 0.05,0.5,2,10; at about 60 s the worker holds 2 GiB).

Linux only (schedstat, /proc). A preparation of the largest band count runs
in a worker process, which the server kills once its client leaves or an
edit makes it stale: for those the figure is the time from the close (or the
edit's request) to the worker's end (killed and reaped), polled every
millisecond, at several points of the preparation.
"""
import glob
import http.client
import json
import os
import socket
import statistics
import subprocess
import sys
import time

tool = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
port = int(sys.argv[3]) if len(sys.argv) > 3 else 18519
delays = [float(d) for d in sys.argv[4].split(",")] if len(sys.argv) > 4 else [0.05, 0.5, 2.0, 10.0]
host = f"127.0.0.1:{port}"
origin = f"http://{host}"

WINDOW = 0.010  # seconds per CPU sample
BUSY = 0.05  # of a core: the server is still working (a loaded machine gives it little)
FLAT = 0.3  # seconds without work: the work has stopped


def cpu_seconds(pid):
    total = 0
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(path) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended meanwhile
    return total / 1e9


def start_server():
    server = subprocess.Popen([tool, "serve", "--port", str(port)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    for _ in range(200):
        try:
            call("GET", "/api/status")
            return server
        except OSError:
            time.sleep(0.05)
    server.kill()
    sys.exit("measure_cancel_serve: the server did not start")


def stop_server(server):
    server.terminate()
    try:
        server.wait(timeout=5)
    except subprocess.TimeoutExpired:
        server.kill()
        server.wait()


def call(method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    headers = {"Host": host, "Origin": origin}
    if body is not None:
        headers["Content-Type"] = "application/json"
    conn.request(method, path, body=json.dumps(body) if body is not None else None, headers=headers)
    reply = conn.getresponse()
    reply.read()
    conn.close()
    if reply.status != 200:
        sys.exit(f"measure_cancel_serve: {method} {path}: status {reply.status}")


def leave_after(pid, path, delay, cap):
    """Seconds from the client's leaving to the end of the server's work."""
    s = socket.create_connection(("127.0.0.1", port))
    start = cpu_seconds(pid)
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode())
    time.sleep(delay)
    before = cpu_seconds(pid)
    s.close()
    left = time.monotonic()
    last_busy = left
    if before - start < BUSY * delay:
        print(f"  {path}: the server was not working before the client left"
              f" ({before - start:.3f} s of CPU in {delay:g} s)")
    while True:
        time.sleep(WINDOW)
        now = time.monotonic()
        used = cpu_seconds(pid)
        if used - before >= BUSY * WINDOW:
            last_busy = now
        before = used
        if now - last_busy >= FLAT:
            return last_busy - left
        if now - left >= cap:
            return None


def report(name, values, cap):
    done = [v for v in values if v is not None]
    if len(done) < len(values):
        print(f"{name:44s} still working after {cap:.0f} s in {len(values) - len(done)} of {len(values)}")
    elif done:
        print(f"{name:44s} min {min(done):.3f} s  median {statistics.median(done):.3f} s"
              f"  max {max(done):.3f} s")


server = start_server()
try:
    call("POST", "/api/press", {"id": 10025})
    renders = [
        ("4096^2 RGBA EXR, 16 samples", "/api/render?size=4096&samples=16&format=exr&alpha=1"),
        ("4096^2 PNG, 16 samples", "/api/render?size=4096&samples=16&alpha=0"),
    ]
    for name, path in renders:
        for delay in (1.0, 3.0):
            report(f"{name}, leaves at {delay:g} s",
                   [leave_after(server.pid, path, delay, 10.0) for _ in range(runs)], 10.0)
finally:
    stop_server(server)

def workers_of(pid):
    """The server's child processes: its workers (it starts no others)."""
    kids = []
    for path in glob.glob(f"/proc/{pid}/task/*/children"):
        try:
            with open(path) as f:
                kids += [int(k) for k in f.read().split()]
        except OSError:
            pass  # a thread that ended meanwhile
    return kids


def wait_for(predicate, cap):
    start = time.monotonic()
    while not predicate():
        if time.monotonic() - start > cap:
            return None
        time.sleep(0.001)
    return time.monotonic() - start


def worker_rss(workers):
    total = 0
    for w in workers:
        try:
            with open(f"/proc/{w}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1]) * 1024
        except OSError:
            pass
    return total


def stop_worker(pid, path, delay, by_edit):
    """Seconds from the client's leaving (or the edit) to the worker's end."""
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode())
    if wait_for(lambda: workers_of(pid), 5.0) is None:
        sys.exit(f"measure_cancel_serve: {path}: no worker started")
    time.sleep(delay)
    workers = workers_of(pid)
    rss.append(worker_rss(workers))
    if by_edit:
        start = time.monotonic()
        call("POST", "/api/set", {"name": "band_seed", "value": len(rss)})
    else:
        start = time.monotonic()
        s.close()
    gone = wait_for(lambda: not any(os.path.exists(f"/proc/{w}") for w in workers), 10.0)
    s.close()
    return None if gone is None else time.monotonic() - start


server = start_server()
try:
    call("POST", "/api/set", {"name": "band_count", "value": 2147483647})
    cases = [("/api/bands", "/api/bands", False), ("/api/profile", "/api/profile?n=64", False),
             ("/api/render (512^2 preview)", "/api/render?size=512", False),
             ("/api/bands, stopped by an edit", "/api/bands", True)]
    for name, path, by_edit in cases:
        for delay in delays:
            rss = []
            values = [stop_worker(server.pid, path, delay, by_edit) for _ in range(runs)]
            report(f"{name}, 2^31-1 bands, at {delay:g} s", values, 10.0)
            print(f"{'':44s} worker RSS at that point: {statistics.median(rss) / 2**20:.0f} MiB")
finally:
    stop_server(server)
