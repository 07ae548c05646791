"""Installing over an installation: the installer runs the installed uninstaller silently with
"-INST", waits until its temporary copy has ended, and installs again; the result is the same
as after the first installation, with the INF staged again."""
import winebench
from lifecycle import (ASIO_CONFIG, INSTALLER, TEMP_COPY, UNINSTALLER, VERSION_UTILITY, Journey,
                       need, release, wine_processes)  # noqa: F401 (the fixture)


def test_reinstall_equals_a_first_installation(prefix32, release):
    need(release, INSTALLER, UNINSTALLER, VERSION_UTILITY, ASIO_CONFIG)
    j = Journey(prefix32, release, "reinstall")
    j.install(shots="first-install")
    store_inf = j.installed(j.check_installed())
    first = j.snapshot()

    def uninstaller_done(journey):
        # The final message comes only after the previous installation's removal has ended.
        assert not wine_processes(journey.prefix, TEMP_COPY), "the installer did not wait"
        assert journey.temp_copy_left(), "the previous installation's uninstaller never ran"

    # Wine's notes on SetupAPI calls show the INF handed back by the uninstaller and staged
    # again by the installer. (Wine keeps the file in its store on both calls: its
    # SetupUninstallOEMInfW removes only when forced, and SetupCopyOEMInfW finds the same INF.)
    j.install(shots="reinstall", at_end=uninstaller_done,
              env={"WINEDEBUG": "-all,fixme+setupapi,trace+setupapi"})
    assert j.installed(j.check_installed()) == store_inf
    again = j.snapshot()
    assert winebench.diff(first[0], again[0]) == ([], [], []), \
        "the same keys and values, AudioDriver and DisplayVersion written again"
    assert winebench.diff(first[1], again[1]) == ([], [], []), "the same files"
    removed = j.install_output.find("SetupUninstallOEMInfW not deleting L\"" + j.windows_path(store_inf))
    staged = j.install_output.find("SetupCopyOEMInfW", max(removed, 0))
    assert 0 <= removed < staged, "the old INF handed back, then the package's INF staged again"
