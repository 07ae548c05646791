#!/usr/bin/env python3
"""Runs a command on a virtual X display of its own, and passes its exit status through.

usage: xdisplay.py [--screen WxHxD] [--] COMMAND [ARG ...]

The Wine suites run side by side, each on its own display. Xvfb chooses a free display number
itself (-displayfd) while it holds the display's lock, so servers started at the same moment
never end up sharing a number, and it reports the number only once it accepts connections. The
command gets DISPLAY and an XAUTHORITY whose cookie only its own server accepts, so a client can
reach no other suite's server. The server stops when the command ends, whatever way it ends, and
also when this launcher dies.

Exit status: the command's own (128 + N when a signal N ended it), 127 when it cannot be
started, 1 when the X server does not start (its messages are shown).
"""
import argparse
import ctypes
import os
import re
import secrets
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

DEFAULT_SCREEN = "1024x768x24"
# Xvfb starts in well under a second on a quiet machine; many seconds have been seen while every
# Wine suite starts its prefixes at once.
START_TIMEOUT = 60
STOP_TIMEOUT = 10
# An authority entry of the "any address, any display" family: the file then needs no display
# number, which is only known once the server runs, and the server loads the cookie at start.
FAMILY_WILD = 0xFFFF
COOKIE_PROTOCOL = b"MIT-MAGIC-COOKIE-1"
PR_SET_PDEATHSIG = 1
# Signals that end the launcher: they go on to the command, and the server is stopped after it.
FORWARDED_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


class DisplayError(RuntimeError):
    pass


def authority_entry(cookie):
    """One entry of an X authority file: family, address, display number, protocol, data, each
    field but the family led by its big-endian 16-bit length."""
    fields = (b"", b"", COOKIE_PROTOCOL, cookie)
    return struct.pack(">H", FAMILY_WILD) + b"".join(
        struct.pack(">H", len(field)) + field for field in fields)


def _end_with_parent():
    """Runs in the server's process before exec: the kernel stops it if the launcher dies."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def _read_display_number(server, fd, log_path):
    """Waits for the number Xvfb writes to FD once it is ready; fails with its messages."""
    deadline = time.monotonic() + START_TIMEOUT
    text = b""
    while not text.endswith(b"\n"):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise DisplayError(f"Xvfb reported no display within {START_TIMEOUT} s")
        ready, _, _ = select.select([fd], [], [], remaining)
        if not ready:
            continue
        chunk = os.read(fd, 32)
        if not chunk:
            server.wait()
            with open(log_path, "rb") as log:
                messages = log.read().decode("utf-8", "replace").strip()
            raise DisplayError(f"Xvfb ended with status {server.returncode} before it was ready"
                               + (":\n" + messages if messages else ""))
        text += chunk
    if not text.strip().isdigit():
        raise DisplayError(f"Xvfb reported {text!r} instead of a display number")
    return int(text)


class VirtualDisplay:
    """An Xvfb server on a display of its own, with the authority file that reaches it."""

    def __init__(self, screen=DEFAULT_SCREEN):
        self.screen = screen
        self.server = None
        self.number = None
        self._dir = None

    def start(self):
        self._dir = tempfile.mkdtemp(prefix="vqx-xdisplay.")
        self.authority = os.path.join(self._dir, "Xauthority")
        with open(os.open(self.authority, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as f:
            f.write(authority_entry(secrets.token_bytes(16)))
        log_path = os.path.join(self._dir, "Xvfb.log")
        read_fd, write_fd = os.pipe()
        try:
            with open(log_path, "wb") as log:
                self.server = subprocess.Popen(
                    ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.screen,
                     "-nolisten", "tcp", "-auth", self.authority],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(write_fd,),
                    preexec_fn=_end_with_parent)
            os.close(write_fd)
            write_fd = None
            self.number = _read_display_number(self.server, read_fd, log_path)
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_fd)
            if write_fd is not None:
                os.close(write_fd)
        return self

    def environment(self, base=None):
        env = dict(os.environ if base is None else base)
        env["DISPLAY"] = f":{self.number}"
        env["XAUTHORITY"] = self.authority
        return env

    def stop(self):
        """Stops the server (it removes its lock and socket) and removes the authority file.
        Returns the server's exit status when it had ended on its own before, else None."""
        ended_before = None
        if self.server is not None:
            ended_before = self.server.poll()
            if ended_before is None:
                self.server.terminate()
                try:
                    self.server.wait(timeout=STOP_TIMEOUT)
                except subprocess.TimeoutExpired:
                    self.server.kill()
                    self.server.wait()
            self.server = None
        if self._dir is not None:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None
        return ended_before

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def exit_status(returncode):
    """A child's status as a shell reports it: a signal N gives 128 + N."""
    return 128 - returncode if returncode < 0 else returncode


def run(command, screen=DEFAULT_SCREEN):
    """Runs COMMAND on a display of its own; returns its exit status."""
    display = VirtualDisplay(screen)
    child = None
    received = []

    def forward(signum, _frame):
        received.append(signum)
        if child is not None and child.poll() is None:
            child.send_signal(signum)
    previous = {signum: signal.signal(signum, forward) for signum in FORWARDED_SIGNALS}
    try:
        display.start()
        if received:  # ended while the server started: the command is not run
            return 128 + received[0]
        try:
            child = subprocess.Popen(command, env=display.environment())
        except OSError as e:
            print(f"xdisplay: cannot run {command[0]}: {e.strerror}", file=sys.stderr)
            return 127
        return exit_status(child.wait())
    except DisplayError as e:
        print(f"xdisplay: {e}", file=sys.stderr)
        return 1
    finally:
        ended = display.stop()
        if ended is not None:
            print(f"xdisplay: the X server on :{display.number} ended with status {ended} "
                  "while the command ran", file=sys.stderr)
        for signum, handler in previous.items():
            signal.signal(signum, handler)


def screen_size(text):
    if not re.fullmatch(r"[1-9][0-9]*x[1-9][0-9]*x[1-9][0-9]*", text):
        raise argparse.ArgumentTypeError(f"{text!r} is not WIDTHxHEIGHTxDEPTH, such as "
                                         f"{DEFAULT_SCREEN}")
    return text


def main(argv=None):
    summary, _, details = __doc__.partition("\n\n")
    parser = argparse.ArgumentParser(
        prog="xdisplay.py", description=summary + "\n\n" + details.partition("\n\n")[2],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--screen", default=DEFAULT_SCREEN, metavar="WxHxD", type=screen_size,
                        help=f"size and depth of the display's screen (default {DEFAULT_SCREEN})")
    parser.add_argument("command", nargs=argparse.REMAINDER, metavar="COMMAND [ARG ...]",
                        help="the command to run and its arguments")
    args = parser.parse_args(argv)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("a command to run is needed")
    return run(command, args.screen)


if __name__ == "__main__":
    sys.exit(main())
