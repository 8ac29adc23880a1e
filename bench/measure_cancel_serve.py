#!/usr/bin/env python3
"""How long the preview server goes on working after a client leaves.

Starts `velorix-render serve`, sends a request over a raw socket, closes the
socket after a delay (the client leaves), then follows the server's CPU time
(the sum over its threads of /proc/PID/task/*/schedstat) until it stays flat:
the figure is the time from the close to the last 10 ms in which the server
used at least a twentieth of a core. Work still going on after the cap is shown
as "> cap". A measurement, not a test: note the machine's load.

    bench/measure_cancel_serve.py TOOL [RUNS] [PORT]

Linux only (schedstat). The band preparation cannot be interrupted, so it is
measured once per point, and the server is restarted after it, so that the
abandoned preparations (about 2 GiB and a core each) do not pile up.
"""
import glob
import http.client
import json
import socket
import statistics
import subprocess
import sys
import time

tool = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
port = int(sys.argv[3]) if len(sys.argv) > 3 else 18519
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

for delay in (0.5, 2.0):
    server = start_server()
    try:
        call("POST", "/api/set", {"name": "band_count", "value": 2147483647})
        cap = 3.0
        report(f"/api/bands, 2^31-1 bands, leaves at {delay:g} s",
               [leave_after(server.pid, "/api/bands", delay, cap)], cap)
    finally:
        stop_server(server)
