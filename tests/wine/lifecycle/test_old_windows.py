"""The life cycle on the older systems, each through its own paths: on the XP family the
installer warns first, shows its notice beside the progress window and stages the INF with its
CopyFiles emptied; on Windows 2000 the uninstaller deletes the INF and its PNF from the store
itself and ends the tools by their 15-character process names."""
import os
import shutil

import pytest

from lifecycle import (ASIO_CONFIG, INSTALLER, UNINSTALLER, VERSION_UTILITY, Journey, need,
                       release)  # noqa: F401 (the fixture)


def copy_files_entries(inf_path):
    """{section: its CopyFiles entry} of an INF file, as the private-profile functions read it."""
    entries = {}
    section = None
    with open(inf_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.split(";", 1)[0].strip()
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1].strip()
            elif section and "=" in line:
                key, value = (part.strip() for part in line.split("=", 1))
                if key.lower() == "copyfiles":
                    entries[section] = value
    return entries


@pytest.mark.parametrize("version", ["winxp", "win2k"])
def test_life_cycle_on_older_windows(prefix32, release, version):
    need(release, INSTALLER, UNINSTALLER, VERSION_UTILITY, ASIO_CONFIG)
    j = Journey(prefix32, release, f"win32-{version}", versions=version)
    j.install()
    stored = j.check_installed()
    store_inf = j.installed(stored)
    source_entries = copy_files_entries(os.path.join(j.source, "VQX-7100Audio.inf"))
    assert any(source_entries.values()), "the package's INF names its files"
    stored_entries = copy_files_entries(store_inf)
    if version == "winxp":
        assert stored_entries == {section: "" for section in source_entries}, \
            "XP: the installer copied the files itself and staged the INF with CopyFiles emptied"
    else:
        assert stored_entries == source_entries, "the INF reaches the store unchanged"
    j.version_utility()

    pnf = os.path.splitext(store_inf)[0] + ".pnf"
    running = None
    if version == "win2k":
        # Windows 2000 names a process by the first 15 characters of its file name, Wine by the
        # whole name: a copy of the version utility named by those 15 characters stands in for
        # it, and the uninstaller must end it before it removes anything.
        stand_in = os.path.join(j.source, "VQX-7100_VERSIO")
        shutil.copyfile(j.installed(j.program(VERSION_UTILITY)), stand_in)
        running = j.windows_path(stand_in)
    j.uninstall(while_running=running)
    if version == "win2k":
        assert not os.path.exists(store_inf) and not os.path.exists(pnf), "the INF and PNF are gone"
    j.assert_only_leftovers(stored)
