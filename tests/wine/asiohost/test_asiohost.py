"""The tests' ASIO host against the package's ASIO library: it finds the library through the
ASIO driver list, initialises it, reports the buffer size of the stored setting, and holds the
driver in use while it runs."""
import pytest

import asiohost


def test_help_and_usage(prefix32):
    status, _, output = asiohost.run(prefix32, "--help")
    assert status == 0 and "usage: vqx_asiohost" in output and "--hold MS" in output
    status, _, output = asiohost.run(prefix32, "--bogus")
    assert status == 2 and "usage: vqx_asiohost" in output


def test_no_driver_registered(prefix32):
    status, report, output = asiohost.run(prefix32)
    assert status == 1 and report["driver"] == "none", output


# Stored blockNum (None: the key missing) -> the buffer size the library reports.
BUFFER_SIZES = [(None, 256), (1, 64), (30, 1920), (64, 4096), (65, 256), (0, 256)]


def test_loads_the_library_and_reports_the_stored_buffer_size(prefix, package):
    asiohost.install_library(prefix, package)
    status, entries, output = asiohost.run(prefix, "--list")
    assert status == 0 and entries["entry"] == (
        f"{asiohost.DRIVER_NAME} | {asiohost.CLASS_ID} | {asiohost.DESCRIPTION}"), output
    for stored, samples in BUFFER_SIZES:
        if stored is not None:
            asiohost.write_settings(prefix, {"blockNum": stored})
        status, report, output = asiohost.run(prefix, "--driver", asiohost.DRIVER_NAME)
        assert status == 0, output
        assert report["create"] == "0x00000000" and report["init"] == "1", output
        assert report["name"] == asiohost.DESCRIPTION, output
        assert report["bufferSize"] == (
            f"min={samples} max={samples} preferred={samples} granularity=0"), (stored, output)
        assert report["release"] == "0", output


@pytest.mark.parametrize("init", [True, False], ids=["init", "no-init"])
def test_holds_the_driver_in_use_until_it_ends(prefix32, package, init):
    asiohost.install_library(prefix32, package)
    args = () if init else ("--no-init",)
    with asiohost.holding(prefix32, *args) as report:
        assert report["create"] == "0x00000000", report
        assert ("init" in report) == init, report
        assert asiohost.in_use(prefix32) == init
    assert not asiohost.in_use(prefix32), "the mark outlived the host"


def test_a_registered_library_file_that_is_missing_fails_creation(prefix32):
    asiohost.register(prefix32)
    status, report, output = asiohost.run(prefix32)
    assert status == 3 and report["create"] != "0x00000000", output
