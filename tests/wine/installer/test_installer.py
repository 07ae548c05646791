"""Install_VQX-7100.exe as a user meets it: the real program run from a package folder laid out
as the release has it, in fresh 32-bit and 64-bit prefixes, driven only through its windows;
the prefix read afterwards."""
import os
import time

import pytest

import winebench
from conftest import version_text
import installer_run as ir
from installer_run import installer

SILENT = "-VQS"  # the language from the user's UI language, without the language dialog


from installer_run import accept, assert_unchanged, pkg, program_files, shot, snapshot  # noqa: F401


# ---- the first installation ---------------------------------------------------------------------

def test_first_installation(prefix, pkg):
    with installer(prefix, pkg, SILENT) as run:
        accept(run, screenshot="confirmation" if prefix.arch == "win32" else None)
        final = run.expect(115, timeout=60)
        assert final[1]["text"] == "OK"
        shot(prefix, f"final-success-{prefix.arch}")
        # DisplayVersion comes only once the final dialog is closed.
        assert ir.query32(prefix, ir.UNINSTALL_KEY, "DisplayVersion") is None
        assert ir.query32(prefix, ir.UNINSTALL_KEY, "UninstallString")
        run.click(1)
    assert run.process.returncode == 0

    registry, files = snapshot(prefix)

    def value(key, name=None, view=32):
        return winebench.lookup(registry, winebench.view_key(prefix.arch, key, view), name)

    folder = rf"C:\{program_files(prefix)}\Tamarok\VQX-7100"
    uninstaller = folder + r"\Uninstall_VQX-7100.exe"
    assert value(ir.UNINSTALL_KEY, "UninstallString") == ("sz", uninstaller)
    assert value(ir.UNINSTALL_KEY, "DisplayIcon") == ("sz", uninstaller)
    assert value(ir.UNINSTALL_KEY, "DisplayName") == ("sz", "Tamarok VQX-7100 Driver")
    assert value(ir.UNINSTALL_KEY, "Publisher") == ("sz", "Tamarok Corporation.")
    assert value(ir.UNINSTALL_KEY, "DisplayVersion") == ("sz", version_text())
    assert value(ir.PRODUCT_KEY, "AsioConfig") == ("sz", folder + r"\VQX-7100_ASIO_Config.exe")
    assert value(ir.PRODUCT_KEY, "InstallLanguage") == ("dword", 0x0409)
    inf = "VQX-7100Audio64.inf" if prefix.arch == "win64" else "VQX-7100Audio.inf"
    # One path and its double NUL (Wine's registry file keeps the data up to its last NUL, so
    # the list ends in one empty string; the stored size is checked by the registry routines'
    # own tests).
    assert value(ir.PRODUCT_KEY, "AudioDriver") == ("multi_sz", [rf"C:\windows\inf\{inf}", ""])
    clsid = r"HKLM\Software\Classes\CLSID\{5B8E2F47-A93C-4E10-B6D2-1C7F04E9A835}"
    assert value(clsid) == ("sz", "TAMAROK VQX-7100 ASIO")
    assert value(clsid + r"\InprocServer32") == ("sz", r"c:\windows\system32\vqx-7100_asio.dll")
    assert value(clsid + r"\InprocServer32", "ThreadingModel") == ("sz", "Apartment")
    asio = r"HKLM\Software\ASIO\TAMAROK VQX-7100 ASIO Driver"
    assert value(asio, "CLSID") == ("sz", "{5B8E2F47-A93C-4E10-B6D2-1C7F04E9A835}")
    assert value(asio, "Description") == ("sz", "TAMAROK VQX-7100 ASIO")

    # Paths under drive_c; the kernel driver lands in the native drivers folder whatever the
    # installer's own view, the ASIO library in the 32-bit system folder.
    system32 = os.path.relpath(prefix.system32_32bit, prefix.drive_c)
    driver = "VQX-7100Audio64.sys" if prefix.arch == "win64" else "VQX-7100Audio.sys"
    menu = "ProgramData/Microsoft/Windows/Start Menu/Programs/Tamarok/VQX-7100"
    installed = [f"{program_files(prefix)}/Tamarok/VQX-7100/{name}" for name in ir.TOOLS] + [
        f"{menu}/VQX-7100 ASIO Settings.lnk", f"{menu}/VQX-7100 Version Information.lnk",
        f"{system32}/VQX-7100_ASIO.dll", f"windows/system32/drivers/{driver}",
        f"windows/inf/{inf}"]
    for path in installed:
        assert path in files, path
    assert files[f"{system32}/VQX-7100_ASIO.dll"] == os.path.getsize(
        os.path.join(pkg, "VQX-7100_ASIO.dll"))
    assert files[f"windows/system32/drivers/{driver}"] == os.path.getsize(os.path.join(pkg, driver))


# ---- refused: nothing changes -------------------------------------------------------------------

def test_standard_user_is_refused(prefix32, pkg):
    before = snapshot(prefix32)
    with installer(prefix32, pkg, SILENT, limited=True) as run:
        controls = run.expect(119)
        assert controls[1]["text"] == "OK" and not controls[2]["visible"]
        shot(prefix32, "not-administrator")
        run.click(1)
    assert_unchanged(prefix32, before)


@pytest.mark.parametrize("how", ["cancel", "escape", "close"])
def test_confirmation_not_accepted(prefix32, pkg, how):
    before = snapshot(prefix32)
    with installer(prefix32, pkg, SILENT) as run:
        run.expect(122)
        {"cancel": lambda: run.click(2), "escape": lambda: run.key("escape"),
         "close": run.close}[how]()
        run.expect(123)
        if how == "cancel":
            shot(prefix32, "cancelled")
        run.click(1)
    assert_unchanged(prefix32, before)


# ---- the mixer plugged in -----------------------------------------------------------------------

def test_mixer_plugged_in_is_asked_to_be_unplugged_until_it_is(prefix32, pkg):
    ir.bench(prefix32, "device", "add", ir.MIXER_ID, ir.DEVICE_DESCRIPTION, ir.USB_CLASS)
    with installer(prefix32, pkg, SILENT) as run:
        accept(run)
        controls = run.expect(129)
        assert not controls[2]["visible"]
        shot(prefix32, "mixer-connected")
        for _ in range(2):
            run.click(1)
            time.sleep(3)  # the old window has gone (Wine takes its time), a new one is up
            run.expect(129)
        ir.bench(prefix32, "device", "remove", ir.MIXER_ID)
        run.click(1)
        run.expect(115, timeout=60)
        run.click(1)
    registry, _ = snapshot(prefix32)
    assert winebench.lookup(registry, ir.UNINSTALL_KEY, "DisplayVersion")


# ---- Windows versions ---------------------------------------------------------------------------

def inf_copy_files(path):
    """The CopyFiles entries of an INF file, in file order."""
    with open(path, encoding="utf-8", errors="replace") as f:
        return [line.split("=", 1)[1].strip() for line in f
                if line.split("=", 1)[0].strip().lower() == "copyfiles"]


def store_inf(prefix):
    """The package's INF name, and the copy in the INF store that AudioDriver names."""
    name = "VQX-7100Audio64.inf" if prefix.arch == "win64" else "VQX-7100Audio.inf"
    registry, _ = snapshot(prefix)
    key = winebench.view_key(prefix.arch, ir.PRODUCT_KEY, 32)
    kind, strings = winebench.lookup(registry, key, "AudioDriver")
    assert kind == "multi_sz" and strings[0].lower().startswith("c:\\windows\\inf\\"), strings
    return name, prefix.unix_path(strings[0])


def test_xp_family_warns_shows_the_notice_and_stages_the_package_itself(prefix, pkg):
    previous = ir.PreviousInstallation(prefix, r"C:\Old\Uninstall_VQX-7100.exe")
    with installer(prefix, pkg, SILENT, version="winxp", env=previous.env) as run:
        accept(run)
        controls = run.expect(124)
        assert not controls[2]["visible"]
        if prefix.arch == "win32":
            shot(prefix, "xp-warning")
        run.click(1)
        previous.wait_for("copy started")
        deadline = time.monotonic() + 20
        while run.windows().count(ir.CAPTION) < 2 and time.monotonic() < deadline:
            time.sleep(0.2)
        assert run.windows().count(ir.CAPTION) == 2, "the progress and the notice window"
        if prefix.arch == "win32":
            time.sleep(1)
            shot(prefix, "xp-progress-and-notice")
        previous.release()
        run.expect(115, timeout=60)
        run.click(1)
    name, path = store_inf(prefix)
    assert any(inf_copy_files(os.path.join(pkg, name))), "the package's INF names its files"
    assert inf_copy_files(path) and not any(inf_copy_files(path)), "emptied in the store's copy"
    temp = os.path.join(prefix.drive_c, "users")
    left = [f for _, _, names in os.walk(temp) for f in names if f.lower().endswith(".inf")]
    assert left == [], "the temporary INF is gone"


@pytest.mark.parametrize("version", ["win2k", "win10"])
def test_other_windows_show_neither_warning_nor_notice(prefix32, pkg, version):
    previous = ir.PreviousInstallation(prefix32, r"C:\Old\Uninstall_VQX-7100.exe")
    with installer(prefix32, pkg, SILENT, version=version, env=previous.env) as run:
        accept(run)
        previous.wait_for("copy started")
        controls = run.dialog()
        assert controls[1001]["text"] == ir.texts()[116]
        assert controls[0]["width"] == 325 and controls[0]["height"] == 100
        time.sleep(1)
        assert run.windows().count(ir.CAPTION) == 1, "the progress window alone"
        if version == "win10":
            shot(prefix32, "progress")
        previous.release()
        run.expect(115, timeout=60)
        run.click(1)
    name, path = store_inf(prefix32)
    assert inf_copy_files(path) == inf_copy_files(os.path.join(pkg, name)), "the INF unchanged"


# ---- a previous installation --------------------------------------------------------------------

def test_previous_installation_is_removed_first_however_long_its_path(prefix32, pkg):
    # An uninstaller path of more than 129 characters (260 bytes of UTF-16).
    folder = "C:\\Program Files\\Tamarok\\VQX-7100\\" + "Older release of the driver package " * 3
    previous = ir.PreviousInstallation(prefix32, folder.rstrip() + r"\Uninstall_VQX-7100.exe")
    status, out = ir.reg32(prefix32, "add", ir.PRODUCT_KEY, "/v", "InstallLanguage", "/t",
                           "REG_DWORD", "/d", "1031", "/f")
    assert status == 0, out
    with installer(prefix32, pkg, SILENT, env=previous.env) as run:
        accept(run)
        previous.wait_for("copy started")
        assert previous.events()[0].endswith(" -INST"), previous.events()
        time.sleep(3)
        assert run.dialog()[1001]["text"] == ir.texts()[116], "still waiting for the copy"
        previous.release()
        run.expect(115, timeout=60)
        assert previous.events()[-1] == "copy ended"
        run.click(1)
    registry, _ = snapshot(prefix32)
    # Recorded after the previous uninstaller took the product key away.
    assert winebench.lookup(registry, ir.PRODUCT_KEY, "InstallLanguage") == ("dword", 0x0409)


def test_missing_uninstaller_goes_on_at_once(prefix32, pkg):
    status, out = ir.reg32(prefix32, "add", ir.UNINSTALL_KEY, "/v", "UninstallString", "/t",
                           "REG_SZ", "/d", r"C:\Nowhere\Uninstall_VQX-7100.exe", "/f")
    assert status == 0, out
    with installer(prefix32, pkg, SILENT) as run:
        accept(run)
        start = time.monotonic()
        run.expect(115, timeout=60)
        assert time.monotonic() - start < 30
        run.click(1)


# ---- failures -----------------------------------------------------------------------------------

def test_refused_driver_package_removes_the_interface_devices(prefix, pkg):
    broken = "VQX-7100Audio64.inf" if prefix.arch == "win64" else "VQX-7100Audio.inf"
    with open(os.path.join(pkg, broken), "wb") as f:
        f.write(b"this is not an INF file\r\n")
    previous = ir.PreviousInstallation(prefix, r"C:\Old\Uninstall_VQX-7100.exe")
    with installer(prefix, pkg, SILENT, env=previous.env) as run:
        accept(run)
        previous.wait_for("copy started")
        # Stale interface devices, planted once the mixer test has passed (Wine counts every
        # device entry present).
        ir.bench(prefix, "device", "add", ir.INTERFACE_IDS[0], ir.DEVICE_DESCRIPTION,
                 ir.MEDIA_CLASS)
        ir.bench(prefix, "device", "add", ir.INTERFACE_IDS[1], "Tamarok vqx-7100", ir.MEDIA_CLASS)
        previous.release()
        controls = run.expect(147, timeout=60)
        assert controls[1]["text"] == "OK"
        if prefix.arch == "win32":
            shot(prefix, "final-failure")
        run.click(1)
    assert [ir.device_count(prefix, i) for i in ir.INTERFACE_IDS] == [0, 0]
    registry, _ = snapshot(prefix)
    for key, name in ((ir.UNINSTALL_KEY, "DisplayVersion"), (ir.PRODUCT_KEY, "AudioDriver")):
        assert winebench.lookup(registry, winebench.view_key(prefix.arch, key, 32), name) is None


def test_asio_library_copy_failure(prefix, pkg):
    """On 32-bit Windows the kernel driver's copy sets the outcome again; on 64-bit Windows it
    does not."""
    os.unlink(os.path.join(pkg, "VQX-7100_ASIO.dll"))
    with installer(prefix, pkg, SILENT) as run:
        accept(run)
        run.expect(115 if prefix.arch == "win32" else 147, timeout=60)
        run.click(1)


# ---- the language switch ------------------------------------------------------------------------

@pytest.mark.parametrize("args", [(), ("-VQS", "x"), ("-vqs",), ("/VQS",)],
                         ids=["none", "switch-and-more", "lower-case", "other"])
def test_language_dialog_unless_exactly_the_switch(prefix32, pkg, args):
    before = snapshot(prefix32)
    with installer(prefix32, pkg, *args) as run:
        prefix32.wait_window("VQX-7100 Setup", run.process)
        prefix32.ui("click", "VQX-7100 Setup", "2")
        run.wait_end()
    assert ir.CAPTION not in run.windows()
    assert_unchanged(prefix32, before)


def test_switch_alone_chooses_the_language_without_asking(prefix32, pkg):
    with installer(prefix32, pkg, SILENT, env={"LANG": "de_DE.UTF-8"}) as run:
        run.expect(122, 1031)
        assert "VQX-7100 Setup" not in run.windows()
        run.click(2)
        run.expect(123, 1031)
        run.click(1)
