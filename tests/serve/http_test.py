#!/usr/bin/env python3
"""velorix-serve over loopback HTTP: what only a real socket shows.

  - requests from another site's page get 403, the page's own get answers;
  - a client that dribbles its request loses the connection;
  - 50 such clients open at once leave a normal request answered while they
    are all still connected;
  - a client that reads a large download slowly still gets all of it;
  - a client that leaves a preparation of the largest band count (which runs
    in a worker process) ends that worker, and so does the server's stop.

Every load is bounded (fixed counts, a timeout on every socket) and stops by
itself; the server listens on 127.0.0.1 on a free port and is stopped at the
end. Assertions are about the order of events, not about speed.

  http_test.py SERVER PLUGIN_DIR
"""
import http.client
import os
import re
import socket
import subprocess
import sys
import threading
import time

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def start(server, plugin, bind="127.0.0.1", url=False):
    proc = subprocess.Popen([server, "serve", "--port", "0", "--bind", bind,
                             "--plugin", plugin], stderr=subprocess.PIPE, text=True)
    deadline = time.time() + 30
    while time.time() < deadline:
        line = proc.stderr.readline()
        m = re.search(r"serving http://(\S+):(\d+)/", line)
        if m:
            threading.Thread(target=proc.stderr.read, daemon=True).start()
            return (proc, int(m.group(2)), m.group(1)) if url else (proc, int(m.group(2)))
        if not line and proc.poll() is not None:
            break
    proc.kill()
    sys.exit("http_test: the server did not start")


def other_binds(server, plugin):
    """--bind to another loopback address: the page answers under the
    address it serves, and not under one it does not."""
    for bind, printed, foreign in [("127.0.0.2", "127.0.0.2", "127.0.0.1"),
                                   ("::1", "[::1]", "127.0.0.2")]:
        try:
            socket.getaddrinfo(bind, 1, 0, socket.SOCK_STREAM, 0, socket.AI_NUMERICHOST)
            probe = socket.socket(socket.AF_INET6 if ":" in bind else socket.AF_INET)
            probe.bind((bind, 0))
            probe.close()
        except OSError:
            print(f"skip --bind {bind}: not an address of this machine")
            continue
        proc, port, host = start(server, plugin, bind, url=True)
        try:
            check(host == printed, f"--bind {bind}: the start-up line names {host}")
            c = http.client.HTTPConnection(bind, port, timeout=30)
            for h, status in [(f"{printed}:{port}", 200), (f"{foreign}:{port}", 403)]:
                c.request("GET", "/api/params", headers={"Host": h})
                r = c.getresponse()
                r.read()
                check(r.status == status, f"--bind {bind}: Host {h} answers {r.status}")
            c.close()
        finally:
            proc.terminate()
            proc.wait(20)


def request(port, path, headers=None, timeout=30):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    c.request("GET", path, headers=headers or {})
    r = c.getresponse()
    body = r.read()
    c.close()
    return r.status, body


def cross_site(port):
    page = f"http://127.0.0.1:{port}/"
    cases = [
        ("an img on another site", {"Sec-Fetch-Site": "cross-site"}, 403),
        ("a sibling site", {"Sec-Fetch-Site": "same-site"}, 403),
        ("a foreign Referer", {"Referer": "http://example.com/"}, 403),
        ("a foreign Host", {"Host": f"rebound.example:{port}"}, 403),
        ("the page", {"Sec-Fetch-Site": "same-origin", "Referer": page}, 200),
        ("no browser headers", {}, 200),
    ]
    for name, headers, status in cases:
        for path in ["/api/render?size=8", "/api/params", "/api/profile?n=8"]:
            got, _ = request(port, path, headers)
            check(got == status, f"{name}: {path} answers {got}, expected {status}")
    got, _ = request(port, "/", {"Sec-Fetch-Site": "cross-site"})
    check(got == 200, f"the page itself opens from a link on another site ({got})")


def dribbler(port, seconds, closed_at, index, start_at):
    """Sends a request a byte every 0.25 s for up to `seconds`; records when
    the server closed the connection (None: it never did)."""
    head = b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Pad: " % port
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    try:
        end = time.monotonic() + seconds
        i = 0
        while time.monotonic() < end:
            try:
                s.sendall(head[i:i + 1] if i < len(head) else b"x")
            except OSError:
                closed_at[index] = time.monotonic() - start_at
                return
            i += 1
            s.settimeout(0.25)
            try:
                if s.recv(1) == b"":
                    closed_at[index] = time.monotonic() - start_at
                    return
            except socket.timeout:
                pass
            except OSError:
                closed_at[index] = time.monotonic() - start_at
                return
    finally:
        s.close()


def slow_clients(port):
    # One dribbler, for 20 s at most: the server must end it before then.
    closed = [None]
    t0 = time.monotonic()
    dribbler(port, 20, closed, 0, t0)
    check(closed[0] is not None, "a dribbling client loses its connection" +
          (f" (after {closed[0]:.1f} s)" if closed[0] is not None else " (never)"))

    # Fifty at once; a normal request while every one of them is connected.
    closed = [None] * 50
    t0 = time.monotonic()
    threads = [threading.Thread(target=dribbler, args=(port, 20, closed, i, t0), daemon=True)
               for i in range(50)]
    for t in threads:
        t.start()
    time.sleep(0.5)
    try:
        status, _ = request(port, "/api/status", timeout=15)
    except OSError as e:
        status = repr(e)
    answered = time.monotonic() - t0
    for t in threads:
        t.join(30)
    first_cut = min((c for c in closed if c is not None), default=None)
    check(status == 200, f"with 50 dribblers connected, /api/status answers ({status})")
    check(first_cut is not None and answered < first_cut,
          "the answer came while all 50 dribblers were still connected "
          f"(answer at {answered:.2f} s, first dribbler cut at {first_cut})")
    check(all(c is not None for c in closed), "every dribbler lost its connection")


def slow_reader(port):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    c.request("GET", "/api/render?size=1024x1536&format=pfm")
    r = c.getresponse()
    length = int(r.getheader("Content-Length"))
    got = 0
    try:
        while True:
            piece = r.read(256 * 1024)
            if not piece:
                break
            got += len(piece)
            time.sleep(0.01)
    except (OSError, http.client.IncompleteRead):
        pass
    c.close()
    check(r.status == 200 and got == length == 1024 * 1536 * 12 + 18,
          f"a slow reader gets the whole body ({got} of {length} bytes)")


def post(port, path, body):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    c.request("POST", path, body=body, headers={"Content-Type": "application/json"})
    r = c.getresponse()
    r.read()
    c.close()
    return r.status


def workers_of(pid):
    """The worker processes that server pid started, running or not yet reaped."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if len(args) >= 3 and args[1] == b"--serve-worker" and args[2] == str(pid).encode():
            found.append(int(entry))
    return found


def wait_until(predicate, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.01)
    return predicate()


def huge_preparation(proc, port):
    check(post(port, "/api/set", '{"name":"band_count","value":2147483647}') == 200,
          "the largest band count is set")
    for path in ("/api/bands", "/api/profile?n=8", "/api/render?size=64"):
        c = socket.create_connection(("127.0.0.1", port), timeout=10)
        c.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        started = wait_until(lambda: workers_of(proc.pid), 10)
        check(started, f"{path}: the preparation runs in a worker")
        status, _ = request(port, "/api/status", timeout=5)
        check(status == 200, f"{path}: /api/status answers while the worker prepares")
        time.sleep(0.3)
        c.close()
        check(wait_until(lambda: not workers_of(proc.pid), 5),
              f"{path}: the client left, the worker is gone")
    # One left preparing for the server's stop.
    c = socket.create_connection(("127.0.0.1", port), timeout=10)
    c.sendall(f"GET /api/bands HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    check(wait_until(lambda: workers_of(proc.pid), 10), "a worker prepares as the server stops")
    return c


def _quietly(fn):
    try:
        fn()
    except (OSError, http.client.HTTPException):
        pass


def main():
    server, plugin = sys.argv[1], sys.argv[2]
    proc, port = start(server, plugin)
    try:
        cross_site(port)
        slow_clients(port)
        slow_reader(port)
        status, _ = request(port, "/api/status")
        check(status == 200 and proc.poll() is None, "the server is still up")
        preparing = huge_preparation(proc, port)
        # Stopped while a render runs and its client waits: it ends cleanly
        # (under the sanitizers, without touching a connection it freed).
        waiting = threading.Thread(target=lambda: _quietly(
            lambda: request(port, "/api/render?size=2048&samples=8", timeout=60)), daemon=True)
        waiting.start()
        time.sleep(1.0)
    finally:
        proc.terminate()
        try:
            code = proc.wait(60)
            check(code == 0, f"SIGTERM during a render ends the server with status {code}")
            check(wait_until(lambda: not workers_of(proc.pid), 5),
                  "the server's stop ends its worker")
            preparing.close()
        except subprocess.TimeoutExpired:
            proc.kill()
            failures.append("the server did not stop on SIGTERM")
    other_binds(server, plugin)
    if failures:
        sys.exit(f"{len(failures)} failed")


if __name__ == "__main__":
    main()
