"""The Wine test bench: throw-away Wine prefixes for the package's programs.

Prefix templates (32-bit and 64-bit) are made once per test run and copied for each test; a
test runs the real programs in its copy, drives their windows with the UI helper vqxui.exe,
takes screenshots and reads the prefix's registry and files, before and after, to see exactly
what a program changed. Every Wine run has a time limit, and crash dialogs are off, so that a
fault fails the test instead of hanging it.
"""
import contextlib
import fcntl
import os
import re
import shutil
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WIN32_DIR = os.environ.get("VQX_WIN32_DIR", os.path.join(ROOT, "build", "win32"))
WIN64_DIR = os.environ.get("VQX_WIN64_DIR", os.path.join(ROOT, "build", "win64"))
HOST_DIR = os.environ.get("VQX_HOST_DIR", os.path.join(ROOT, "build", "host"))
WINE_DIR = os.environ.get("VQX_WINE_DIR", os.path.join(HOST_DIR, "wine"))
VQXUI = os.path.join(WIN32_DIR, "tools", "wine", "vqxui.exe")
WINE_FONTS = "/usr/share/wine/fonts"
# The system's CJK font (Debian's fonts-wqy-microhei), as a font link entry: file, face.
CJK_FONT_LINK = "wqy-microhei.ttc,WenQuanYi Micro Hei"
FONT_LINK_KEY = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink"

ARCHES = ("win32", "win64")
# Wine's per-program Windows versions (HKCU\Software\Wine\AppDefaults\<program>\Version).
# Windows 7 is Wine's default; its "win7" setting reports a server product, so it stays unset.
VERSIONS = {"win2k": "win2k", "winxp": "winxp", "win7": None, "win10": "win10",
            "win98": "win98", "win95": "win95", "winme": "winme"}

DEFAULT_TIMEOUT = 60
# How long a program's first window may take to appear. It takes a second or two on a quiet
# machine, but more than 20 s has been seen when every Wine suite starts its prefixes at once;
# a wait ends as soon as the window is there, so a generous limit costs nothing when all is well.
WINDOW_TIMEOUT = 90


class WineError(RuntimeError):
    pass


def base_env(prefix, arch):
    env = dict(os.environ)
    home = os.path.join(WINE_DIR, "home")
    os.makedirs(home, exist_ok=True)
    env.update({
        "WINEPREFIX": prefix,
        "WINEARCH": arch,
        "WINEDEBUG": "-all",
        # No menu entries or desktop files in HOME, no Mono or Gecko installers.
        "WINEDLLOVERRIDES": "winemenubuilder.exe=d;mscoree=d;mshtml=d",
        "HOME": home,
        # The user's UI language comes from here; tests that want another one pass their own.
        "LANG": "en_US.UTF-8",
    })
    env.pop("LC_ALL", None)
    env.pop("LC_MESSAGES", None)
    return env


class Completed:
    """What a finished command left: its exit status and output (bytes until decoded)."""

    def __init__(self, args, returncode, stdout, stderr):
        self.args = args
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr


def _spawn(cmd, env):
    """Starts a command with its output in files, not pipes: the first program in a prefix
    starts Wine's system processes, which inherit its handles and live on, so a pipe would
    never reach its end."""
    out = tempfile.TemporaryFile()
    err = tempfile.TemporaryFile()
    process = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
    return process, out, err


def _collect(process, out, err):
    out.seek(0)
    err.seek(0)
    result = Completed(process.args, process.returncode, out.read(), err.read())
    out.close()
    err.close()
    return result


def prefix_processes(prefix):
    """The live processes that run in a prefix (their WINEPREFIX is it), one line each: pid,
    state, kernel wait channel, elapsed time and command line. For a report of a hang."""
    lines = []
    for pid in sorted((int(name) for name in os.listdir("/proc") if name.isdigit())):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if b"\0WINEPREFIX=" + os.fsencode(prefix) + b"\0" not in b"\0" + f.read() + b"\0":
                    continue
            ps = subprocess.run(["ps", "-o", "pid=,stat=,wchan:24=,etime=,args=", "-p", str(pid)],
                                capture_output=True, text=True, timeout=10).stdout.strip()
        except (OSError, subprocess.SubprocessError):
            continue  # gone meanwhile, or not ours to read
        if ps:
            lines.append(ps)
    return lines


def _run(cmd, env, timeout, check=True):
    process, out, err = _spawn(cmd, env)
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired as e:
        # What was running, and what the program said, before everything is ended.
        running = prefix_processes(env["WINEPREFIX"])
        process.kill()
        process.wait()
        subprocess.run(["wineserver", "-k"], env=env, timeout=30, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        result = _collect(process, out, err)
        said = (result.stdout + result.stderr).decode("utf-8", "replace").strip()
        raise WineError(f"timed out after {timeout} s: {cmd}\n"
                        f"its output: {said or '(none)'}\n"
                        "the prefix's processes then:\n  " + "\n  ".join(running)) from e
    result = _collect(process, out, err)
    if check and result.returncode != 0:
        raise WineError(f"{cmd} failed ({result.returncode}):\n"
                        f"{result.stdout.decode('utf-8', 'replace')}\n"
                        f"{result.stderr.decode('utf-8', 'replace')}")
    return result


def _make_template(path, arch):
    """A fresh prefix with the bench's settings, its wineserver ended and its registry saved."""
    shutil.rmtree(path, ignore_errors=True)
    env = base_env(path, arch)
    _run(["wine", "wineboot", "-i"], env, timeout=240)
    # Windows keeps Tahoma, Marlett (the caption buttons' glyphs) and the other system fonts in
    # its Fonts folder; Wine's own copies (Debian's fonts-wine) are not found there by default.
    fonts = os.path.join(path, "drive_c", "windows", "Fonts")
    for name in sorted(os.listdir(WINE_FONTS)) if os.path.isdir(WINE_FONTS) else []:
        if name.lower().endswith(".ttf"):
            shutil.copy2(os.path.join(WINE_FONTS, name), fonts)
    settings = [
        # A crash must end the program, not wait for a debugger dialog nobody answers.
        (r"HKCU\Software\Wine\WineDbg", "ShowCrashDialog", "REG_DWORD", "0"),
        # No window manager runs on the virtual display: Wine draws the window frames itself.
        (r"HKCU\Software\Wine\X11 Driver", "Decorated", "REG_SZ", "N"),
    ] + [
        # Windows links Tahoma (the dialog font, and in bold the caption font) to its own CJK
        # fonts, which a prefix lacks: link it to the system's CJK font instead, or Chinese,
        # Japanese and Korean captions show boxes. (Both views of a 64-bit prefix share the key.)
        (FONT_LINK_KEY, face, "REG_MULTI_SZ", CJK_FONT_LINK) for face in ("Tahoma", "Tahoma Bold")
    ]
    for key, name, kind, data in settings:
        _run(["wine", "reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f"], env, timeout=60)
    _run(["wineserver", "-k"], env, timeout=60, check=False)
    _run(["wineserver", "-w"], env, timeout=60, check=False)


def template(arch, fresh=False):
    """The template prefix of an architecture ("win32" or "win64"); made when missing (or when
    fresh is set), under a lock so that parallel suites make it once."""
    root = os.path.join(WINE_DIR, "templates")
    os.makedirs(root, exist_ok=True)
    path = os.path.join(root, arch)
    done = path + ".done"
    with open(os.path.join(root, arch + ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if fresh and os.path.exists(done):
            os.unlink(done)
        if not os.path.exists(done):
            _make_template(path, arch)
            with open(done, "w") as f:
                f.write(time.strftime("%Y-%m-%d %H:%M:%S\n"))
    return path


def unix_to_windows(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Prefix:
    """One test's own copy of a template prefix."""

    def __init__(self, path, arch):
        self.path = path
        self.arch = arch
        self.env = base_env(path, arch)

    @classmethod
    def copy_of(cls, arch, path):
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["cp", "-a", template(arch), path], check=True)
        prefix = cls(path, arch)
        prefix.start_server()
        return prefix

    def start_server(self):
        """Starts the prefix's wineserver (kept while the test runs) and its desktop, so that
        programs started side by side afterwards do not race to bring the prefix up."""
        _run(["wineserver", "-p"], self.env, timeout=60)
        _run(["wine", VQXUI, "windows"], self.env, timeout=120)

    # ---- paths ------------------------------------------------------------------------------
    @property
    def drive_c(self):
        return os.path.join(self.path, "drive_c")

    def windows_path(self, unix_path):
        """The Windows name of a file of the Unix file system (through drive Z:)."""
        drive_c = os.path.realpath(self.drive_c)
        real = os.path.realpath(unix_path)
        if real == drive_c or real.startswith(drive_c + os.sep):
            return "C:" + real[len(drive_c):].replace("/", "\\") or "C:\\"
        return unix_to_windows(real)

    def unix_path(self, windows_path):
        """The Unix name of a C: path (case as on disk is not resolved)."""
        assert windows_path[:2].upper() == "C:", windows_path
        return os.path.join(self.drive_c, *windows_path[3:].split("\\"))

    @property
    def system32_32bit(self):
        """Where a 32-bit program's System32 lands on disk."""
        return os.path.join(self.drive_c, "windows", "syswow64" if self.arch == "win64" else "system32")

    # ---- running programs ------------------------------------------------------------------
    def set_version(self, program, version):
        """Wine's per-program Windows version for the program's file name (see VERSIONS)."""
        key = r"HKCU\Software\Wine\AppDefaults" + "\\" + os.path.basename(program)
        value = VERSIONS[version]
        if value is None:
            _run(["wine", "reg", "delete", key, "/v", "Version", "/f"], self.env, 60, check=False)
        else:
            _run(["wine", "reg", "add", key, "/v", "Version", "/t", "REG_SZ", "/d", value, "/f"],
                 self.env, 60)

    def _command(self, program, args):
        return ["wine", program, *args]

    def run(self, program, *args, env=None, timeout=DEFAULT_TIMEOUT, check=False, version=None):
        """Runs a Windows program to its end; returns the CompletedProcess (output as text)."""
        if version:
            self.set_version(program, version)
        merged = dict(self.env, **(env or {}))
        result = _run(self._command(program, args), merged, timeout, check=check)
        result.stdout = result.stdout.decode("utf-8", "replace")
        result.stderr = result.stderr.decode("utf-8", "replace")
        return result

    @contextlib.contextmanager
    def started(self, program, *args, env=None, timeout=DEFAULT_TIMEOUT, version=None):
        """Starts a program, yields its Popen, and on leaving waits for it (at most timeout
        seconds in all, then it and the prefix's other processes are killed). Afterwards the
        Popen carries .output, the program's output as text."""
        if version:
            self.set_version(program, version)
        merged = dict(self.env, **(env or {}))
        deadline = time.monotonic() + timeout
        process, out, err = _spawn(self._command(program, args), merged)
        try:
            yield process
        finally:
            try:
                process.wait(timeout=max(1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                self.kill()
            result = _collect(process, out, err)
            process.output = (result.stdout + result.stderr).decode("utf-8", "replace")

    def ui(self, *args, timeout=30):
        """Runs the UI helper; returns (exit status, output)."""
        result = self.run(VQXUI, *args, timeout=timeout)
        return result.returncode, result.stdout + result.stderr

    def wait_window(self, title, process=None, timeout=WINDOW_TIMEOUT):
        """Waits until a visible top-level window with this title exists. Fails the test when
        none comes, saying which windows there are and, given the program's Popen, whether the
        program is still running or how it ended (a program that ends fails it at once)."""
        deadline = time.monotonic() + timeout
        while True:
            # With the program at hand the wait goes in steps, so that a program that has ended
            # without its window fails the test at once rather than at the limit.
            left = max(1.0, deadline - time.monotonic())
            step = min(left, 5.0) if process is not None else left
            status, out = self.ui("wait", title, str(int(step * 1000)), timeout=step + 30)
            if status == 0:
                return
            if time.monotonic() >= deadline or (process is not None and process.poll() is not None):
                break
        what = [f"no window {title!r} within {timeout} s", "windows: " + self.ui("windows")[1]]
        if process is not None:
            code = process.poll()
            what.append("the program is still running" if code is None
                        else f"the program ended with status {code}")
        raise AssertionError("\n".join(what + [out]))

    def controls(self, title):
        import json
        status, out = self.ui("list", title)
        if status != 0:
            raise WineError(f"window {title!r} not found: {out}")
        return [json.loads(line) for line in out.splitlines() if line.startswith("{")]

    def screenshot(self, png_path):
        """A PNG of the whole virtual display."""
        os.makedirs(os.path.dirname(png_path), exist_ok=True)
        xwd = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, timeout=30,
                             check=True).stdout
        subprocess.run(["/usr/bin/convert", "xwd:-", "png:" + png_path], input=xwd, timeout=60,
                       check=True, capture_output=True)
        return png_path

    def kill(self):
        """Ends every process of the prefix; the registry is saved to its files."""
        _run(["wineserver", "-k"], self.env, timeout=60, check=False)
        _run(["wineserver", "-w"], self.env, timeout=60, check=False)

    def remove(self):
        self.kill()
        shutil.rmtree(self.path, ignore_errors=True)

    # ---- registry and files ----------------------------------------------------------------
    def registry(self):
        """Snapshot of the prefix's registry: {key path: {value name: (type, data)}} with key
        paths such as HKLM\\Software\\Wow6432Node\\..., both views as stored. Saves first."""
        self.kill()
        hives = {"HKLM": "system.reg", "HKCU": "user.reg"}
        snapshot = {}
        for root, name in hives.items():
            with open(os.path.join(self.path, name), encoding="utf-8", errors="replace") as f:
                snapshot.update(parse_reg(f.read(), root))
        return snapshot

    def files(self, top="windows", skip=("windows/logs", "windows/temp")):
        """Snapshot of the files under drive_c/<top>: {relative path: size}."""
        snapshot = {}
        base = self.drive_c
        for dirpath, dirnames, filenames in os.walk(os.path.join(base, top)):
            rel_dir = os.path.relpath(dirpath, base)
            if any(rel_dir == s or rel_dir.startswith(s + "/") for s in skip):
                dirnames[:] = []
                continue
            for name in filenames:
                full = os.path.join(dirpath, name)
                if os.path.islink(full):
                    continue
                snapshot[os.path.join(rel_dir, name)] = os.path.getsize(full)
        return snapshot


def view_key(arch, key, view):
    """Where a key of a 32-bit (view=32) or 64-bit (view=64) program is stored: on a 64-bit
    prefix a 32-bit program's HKLM\\Software and its classes live under Wow6432Node."""
    if arch != "win64" or view == 64:
        return key
    for prefix, moved in ((r"HKLM\Software\Classes" + "\\", r"HKLM\Software\Classes\Wow6432Node" + "\\"),
                          (r"HKLM\Software" + "\\", r"HKLM\Software\Wow6432Node" + "\\")):
        if key.lower().startswith(prefix.lower()):
            return moved + key[len(prefix):]
    return key


def lookup(snapshot, key, name=None):
    """A value of a snapshot ((type, data) or None); keys compare without letter case."""
    values = snapshot.get(key.lower())
    if values is None:
        return None
    return values.get((name or "").lower())


_VALUE = re.compile(r'^(@|"(?:[^"\\]|\\.)*")=(.*)$', re.S)


def _unescape(text):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x":
                m = re.match(r"[0-9a-fA-F]{1,4}", text[i + 2:])
                out.append(chr(int(m.group(0), 16)))
                i += 2 + len(m.group(0))
                continue
            out.append({"n": "\n", "r": "\r", "t": "\t", "0": "\0"}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def _hex_bytes(text):
    return bytes(int(b, 16) for b in text.replace("\\", "").replace("\n", "").replace(" ", "").split(",") if b)


def parse_reg(text, root):
    """Parses a Wine registry file into {lower-case key: {lower-case value name: (type, data)}},
    the keys prefixed with root (HKLM or HKCU). Types: "sz", "expand_sz", "multi_sz" (the list
    of strings between the NULs, so a value ending in two NULs ends in two empty strings),
    "dword" (int), "binary" (bytes) or "hex(N)" (bytes)."""
    result = {}
    current = None
    # Join continuation lines (ending in a backslash) first.
    lines = re.sub(r"\\\n\s*", "", text).split("\n")
    for line in lines:
        if line.startswith("["):
            end = line.rfind("]")
            key = line[1:end].replace("\\\\", "\\")
            current = result.setdefault((root + "\\" + key).lower(), {})
            continue
        if current is None or not line or line[0] not in '@"':
            continue
        m = _VALUE.match(line)
        if not m:
            continue
        raw_name, data = m.groups()
        name = "" if raw_name == "@" else _unescape(raw_name[1:-1])
        if data.startswith('"'):
            value = ("sz", _unescape(data[1:-1]))
        elif data.startswith("str(2):"):
            value = ("expand_sz", _unescape(data[8:-1]))
        elif data.startswith("str(7):"):
            value = ("multi_sz", _unescape(data[8:-1]).split("\0"))
        elif data.startswith("dword:"):
            value = ("dword", int(data[6:], 16))
        elif data.startswith("hex:"):
            value = ("binary", _hex_bytes(data[4:]))
        elif data.startswith("hex(7):"):
            value = ("multi_sz", _hex_bytes(data[7:]).decode("utf-16-le").split("\0"))
        elif data.startswith("hex("):
            kind, _, rest = data.partition("):")
            value = (kind + ")", _hex_bytes(rest))
        else:
            value = ("unknown", data)
        current[name.lower()] = value
    return result


def diff(before, after):
    """(added, removed, changed) between two snapshots of the same kind. For registry
    snapshots the entries are keys and (key, value name) pairs; for file snapshots paths."""
    added, removed, changed = [], [], []
    for key in sorted(set(after) - set(before)):
        added.append(key)
    for key in sorted(set(before) - set(after)):
        removed.append(key)
    for key in sorted(set(before) & set(after)):
        old, new = before[key], after[key]
        if isinstance(old, dict):
            for name in sorted(set(new) - set(old)):
                added.append((key, name))
            for name in sorted(set(old) - set(new)):
                removed.append((key, name))
            for name in sorted(set(old) & set(new)):
                if old[name] != new[name]:
                    changed.append((key, name))
        elif old != new:
            changed.append(key)
    return added, removed, changed
