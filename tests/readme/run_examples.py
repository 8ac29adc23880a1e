#!/usr/bin/env python3
"""Runs the shell examples of a Markdown file, as a reader would type them.

Every ```sh block is an example; each of its commands (a line, with its
backslash continuations) runs with bash in one scratch directory, in the
file's order, with the built tools first on PATH. A command must exit 0.

HTML comments on the lines right above a block steer it:

  <!-- example: skip REASON -->    the block is not run; REASON is required
  <!-- example: in the clone -->   the block runs in the repository, beside
                                   the file, instead of the scratch directory
  <!-- example: server -->         the first command starts the live page
                                   (with --port 0 unless it names a port); the
                                   others run against it, then Ctrl-C must end
                                   it with status 0. --open must reach xdg-open
  <!-- check: FILE is a WxH [8-bit |16-bit |32-bit ]RGB|RGBA PNG|EXR|PFM -->
  <!-- check: stdout has a line matching REGEX -->

`./velorix COMMAND` runs as `velorix-render COMMAND`: that is what the script
does once the build is there, and the script itself has its own test.

  run_examples.py README.md BIN_DIR
"""

import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

COMMAND_TIMEOUT = 120
MARKER = re.compile(r"^<!--\s*(example|check):\s*(.*?)\s*-->$")
FILE_CHECK = re.compile(r"^(\S+) is an? (\d+)x(\d+) (?:(8|16|32)-bit )?(RGB|RGBA) (PNG|EXR|PFM)$")
STDOUT_CHECK = re.compile(r"^stdout has a line matching (.+)$")
SERVING = re.compile(r"serving (http://([^/\s]+)/)")


class Failure(Exception):
    pass


class Block:
    def __init__(self, line, commands, markers):
        self.line = line
        self.commands = commands
        self.skip = None
        self.server = False
        self.in_clone = False
        self.file_checks = []
        self.stdout_checks = []
        for kind, text, where in markers:
            if kind == "example" and text.startswith("skip"):
                reason = text[len("skip"):].strip()
                if not reason:
                    raise Failure(f"line {where}: a skipped example needs its reason")
                self.skip = reason
            elif kind == "example" and text == "in the clone":
                self.in_clone = True
            elif kind == "example" and text == "server":
                self.server = True
            elif kind == "check" and FILE_CHECK.match(text):
                self.file_checks.append(FILE_CHECK.match(text).groups())
            elif kind == "check" and STDOUT_CHECK.match(text):
                self.stdout_checks.append(re.compile(STDOUT_CHECK.match(text).group(1)))
            else:
                raise Failure(f"line {where}: unknown marker '{kind}: {text}'")


def parse(path):
    lines = open(path, encoding="utf-8").read().split("\n")
    blocks = []
    markers = []
    i = 0
    while i < len(lines):
        line = lines[i].strip()
        m = MARKER.match(line)
        if m:
            markers.append((m.group(1), m.group(2), i + 1))
            i += 1
            continue
        if line.startswith("```sh"):
            start = i + 1
            body = []
            i += 1
            while i < len(lines) and not lines[i].strip().startswith("```"):
                body.append(lines[i])
                i += 1
            commands = []
            pending = ""
            for text in body:
                if pending:
                    pending += "\n" + text
                elif text.strip() and not text.strip().startswith("#"):
                    pending = text.strip()
                if pending and not pending.endswith("\\"):
                    commands.append(pending)
                    pending = ""
            if pending:
                raise Failure(f"line {start}: the block ends inside a continued line")
            blocks.append(Block(start, commands, markers))
        elif markers and line:
            raise Failure(f"line {markers[0][2]}: a marker must stand right above a ```sh block")
        markers = []
        i += 1
    return blocks


def as_typed(command):
    return re.sub(r"^\./velorix(?=\s)", "velorix-render", command)


def run(command, cwd, env):
    shown = command.replace("\n", " ")
    try:
        done = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=cwd, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=COMMAND_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure(f"'{shown}' ran longer than {COMMAND_TIMEOUT} s")
    if done.returncode != 0:
        raise Failure(f"'{shown}' exited {done.returncode}:\n"
                      + done.stderr.decode(errors="replace"))
    return done.stdout.decode(errors="replace")


def image_shape(path, kind):
    data = open(path, "rb").read()
    if kind == "PNG":
        if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
            raise Failure(f"{path} is not a PNG")
        width, height, bits, colour = struct.unpack(">IIBB", data[16:26])
        channels = {2: "RGB", 6: "RGBA"}.get(colour, f"colour type {colour}")
        return width, height, bits, channels
    if kind == "EXR":
        if data[:4] != b"\x76\x2f\x31\x01":
            raise Failure(f"{path} is not an OpenEXR file")
        at = 8
        names = []
        types = set()
        width = height = None
        while data[at] != 0:
            name_end = data.index(b"\0", at)
            type_end = data.index(b"\0", name_end + 1)
            name = data[at:name_end].decode()
            kind_name = data[name_end + 1:type_end].decode()
            (size,) = struct.unpack("<i", data[type_end + 1:type_end + 5])
            value = data[type_end + 5:type_end + 5 + size]
            if kind_name == "chlist":
                for name_bytes, pixel_type in re.findall(rb"([^\0]+)\0(.{4}).{12}", value, re.S):
                    names.append(name_bytes.decode())
                    types.add(struct.unpack("<i", pixel_type)[0])
            if name == "dataWindow":
                x0, y0, x1, y1 = struct.unpack("<iiii", value)
                width, height = x1 - x0 + 1, y1 - y0 + 1
            at = type_end + 5 + size
        bits = {1: 16, 2: 32}.get(types.pop(), 0) if len(types) == 1 else 0  # HALF, FLOAT
        return width, height, bits, "".join(sorted(names, key="RGBA".find))
    if kind == "PFM":
        header = data.split(b"\n", 3)
        if header[0] != b"PF":
            raise Failure(f"{path} is not an RGB PFM file")
        width, height = (int(v) for v in header[1].split())
        return width, height, 32, "RGB"
    raise Failure(f"unknown kind {kind}")


def check_block(block, scratch, stdout):
    for name, width, height, bits, channels, kind in block.file_checks:
        path = os.path.join(scratch, name)
        if not os.path.isfile(path):
            raise Failure(f"line {block.line}: {name} was not written")
        got_width, got_height, got_bits, got_channels = image_shape(path, kind)
        want_bits = int(bits) if bits else got_bits
        if (got_width, got_height, got_bits, got_channels) != (int(width), int(height), want_bits, channels):
            raise Failure(f"line {block.line}: {name} is {got_width}x{got_height} {got_bits}-bit "
                          f"{got_channels}, not {width}x{height} {want_bits}-bit {channels}")
    for pattern in block.stdout_checks:
        if not any(pattern.search(line) for line in stdout.splitlines()):
            raise Failure(f"line {block.line}: no line of the output matches {pattern.pattern}\n"
                          + stdout)


def run_server_block(block, scratch, env):
    command = as_typed(block.commands[0]).rstrip()
    command = re.sub(r"\s*&$", "", command)
    if "--port" not in command:
        command += " --port 0"
    opened = os.path.join(scratch, ".xdg-open-called")
    server = subprocess.Popen(["bash", "-c", "exec " + command], cwd=scratch, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        url = host = None
        deadline = time.time() + 30
        seen = b""
        while time.time() < deadline:
            line = server.stderr.readline()
            if not line:
                break
            seen += line
            m = SERVING.search(line.decode(errors="replace"))
            if m:
                url, host = m.group(1), m.group(2)
                break
        if url is None:
            raise Failure(f"'{command}' did not start serving:\n" + seen.decode(errors="replace"))
        stdout = ""
        for other in block.commands[1:]:
            other = as_typed(other).replace("127.0.0.1:8080", host).replace("localhost:8080", host)
            stdout += run(other, scratch, env)
        if "--open" in command:
            for _ in range(100):
                if os.path.exists(opened) and open(opened).read().strip():
                    break
                time.sleep(0.05)
            called = open(opened).read().split() if os.path.exists(opened) else []
            if called != [url]:
                raise Failure(f"'{command}' opened {called}, not {url}")
        server.send_signal(signal.SIGINT)
        status = server.wait(timeout=30)
        if status != 0:
            raise Failure(f"'{command}' exited {status} on Ctrl-C")
        return stdout
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()


def main():
    readme, bin_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    blocks = parse(readme)
    commands = sum(len(b.commands) for b in blocks)
    skipped = [b for b in blocks if b.skip]
    skipped_commands = sum(len(b.commands) for b in skipped)
    if commands == 0:
        raise Failure(f"{readme} has no shell examples")
    if skipped_commands * 5 >= commands:
        raise Failure(f"{skipped_commands} of {commands} commands are skipped: fewer than one in five may be")
    if any(re.search(r"(^|\s)curl\s", c) for b in blocks if not b.skip for c in b.commands) \
            and shutil.which("curl") is None:
        raise Failure("the examples call curl, which is not installed (apt-get install curl)")
    scratch = tempfile.mkdtemp(prefix="velorix-readme-")
    try:
        stubs = os.path.join(scratch, ".stubs")
        os.mkdir(stubs)
        with open(os.path.join(stubs, "xdg-open"), "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >"{scratch}/.xdg-open-called"\n')
        os.chmod(os.path.join(stubs, "xdg-open"), 0o755)
        env = dict(os.environ)
        env["PATH"] = bin_dir + os.pathsep + stubs + os.pathsep + env.get("PATH", "")
        for block in blocks:
            if block.skip:
                print(f"line {block.line}: skipped ({block.skip}): {len(block.commands)} commands")
                continue
            if block.server:
                stdout = run_server_block(block, scratch, env)
            else:
                cwd = os.path.dirname(os.path.abspath(readme)) if block.in_clone else scratch
                stdout = "".join(run(as_typed(c), cwd, env) for c in block.commands)
            check_block(block, scratch, stdout)
            print(f"line {block.line}: {len(block.commands)} commands passed")
        print(f"{commands - skipped_commands} of {commands} commands ran; {skipped_commands} skipped")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print(f"run_examples: {failure}", file=sys.stderr)
        sys.exit(1)
