"""Installing over an installation: the installer runs the installed uninstaller silently with
"-INST", waits until its temporary copy has ended, and installs again; the result is the same
as after the first installation, with the INF staged again."""
import os

import winebench

from lifecycle import (ASIO_CONFIG, INSTALLER, TEMP_COPY, UNINSTALLER, VERSION_UTILITY, Journey,
                       need, release, wine_processes)  # noqa: F401 (the fixture)


def test_reinstall_equals_a_first_installation(prefix32, release):
    need(release, INSTALLER, UNINSTALLER, VERSION_UTILITY, ASIO_CONFIG)
    j = Journey(prefix32, release, "reinstall")
    j.install(shots="first-install")
    store_inf = j.installed(j.check_installed())
    first = j.snapshot()
    first_inf = os.stat(store_inf)

    def uninstaller_done(journey):
        # The final message comes only after the previous installation's removal has ended.
        assert not wine_processes(journey.prefix, TEMP_COPY), "the installer did not wait"
        assert journey.temp_copy_left(), "the previous installation's uninstaller never ran"

    j.install(shots="reinstall", at_end=uninstaller_done)
    assert j.installed(j.check_installed()) == store_inf
    again = j.snapshot()
    registry_changes = list(winebench.diff(first[0], again[0]))
    assert registry_changes == [[], [], []], "the same keys and values, AudioDriver written again"
    assert winebench.diff(first[1], again[1]) == ([], [], []), "the same files"
    staged = os.stat(store_inf)
    assert (staged.st_ino, staged.st_ctime_ns) != (first_inf.st_ino, first_inf.st_ctime_ns), \
        "the INF in the store is a new copy: removed by the uninstaller, staged again"
