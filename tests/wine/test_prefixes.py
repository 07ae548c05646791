"""Makes the prefix templates of this test run (the other Wine suites copy them)."""
import concurrent.futures
import os

import winebench


def test_templates_are_made_fresh_with_the_bench_settings():
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        paths = list(pool.map(lambda arch: winebench.template(arch, fresh=True), winebench.ARCHES))
    for arch, path in zip(winebench.ARCHES, paths):
        user = winebench.parse_reg(open(os.path.join(path, "user.reg"), encoding="utf-8").read(), "HKCU")
        assert winebench.lookup(user, r"HKCU\Software\Wine\WineDbg", "ShowCrashDialog") == ("dword", 0)
        assert winebench.lookup(user, r"HKCU\Software\Wine\X11 Driver", "Decorated") == ("sz", "N")
        machine = winebench.parse_reg(open(os.path.join(path, "system.reg"), encoding="utf-8").read(), "HKLM")
        for face in ("Tahoma", "Tahoma Bold"):
            kind, links = winebench.lookup(machine, winebench.FONT_LINK_KEY, face) or (None, [None])
            assert (kind, links[0]) == ("multi_sz", winebench.CJK_FONT_LINK), (arch, face)
        system = os.listdir(os.path.join(path, "drive_c", "windows"))
        assert ("syswow64" in system) == (arch == "win64"), arch
