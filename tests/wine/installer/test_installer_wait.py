"""The installer's wait for a previous installation's uninstaller copy, at its real length: a
copy the installer never sees costs the whole 180 s (under Wine a process lives in the process
list far longer than 0.05 s, so the copy that is never seen is one named 12345.EXE, which is
another program's name), a copy that lives longer than that is waited for to its end. Each takes
minutes, so CTest runs them apart, side by side."""
import time

import installer_run as ir
from installer_run import accept, installer, pkg  # noqa: F401

LIMIT_S = 180


def run_with_copy(prefix, pkg, copy_ms, copy_name="12345.exe"):
    previous = ir.PreviousInstallation(prefix, r"C:\Old\Uninstall_VQX-7100.exe",
                                       copy_name=copy_name, copy_args=f"sleep {copy_ms}")
    limit = LIMIT_S + copy_ms / 1000
    with installer(prefix, pkg, "-VQS", env=previous.env, timeout=limit + 120) as run:
        accept(run)
        start = time.monotonic()
        previous.wait_for("copy started")
        run.expect(115, timeout=limit + 60)
        waited = time.monotonic() - start
        events = previous.events()
        run.click(1)
    return waited, events


def test_copy_never_seen_costs_the_whole_limit(prefix32, pkg):
    waited, events = run_with_copy(prefix32, pkg, 5000, copy_name="12345.EXE")
    assert events[-1] == "copy ended"
    assert LIMIT_S <= waited < LIMIT_S + 30


def test_copy_living_beyond_the_limit_is_waited_for(prefix32, pkg):
    waited, events = run_with_copy(prefix32, pkg, 200000)
    assert events[-1] == "copy ended"
    assert 200 <= waited < 230
