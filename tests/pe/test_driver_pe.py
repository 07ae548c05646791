"""The two driver files are real kernel-mode PE images: the right machine, the native subsystem,
DriverEntry as the entry point, the package version, and imports from kernel-mode modules only,
each function one that the oldest Windows the driver supports exports."""
import os
import re
import subprocess

import pytest

WIN32_DIR = os.environ.get("VQX_WIN32_DIR", "build/win32")
WIN64_DIR = os.environ.get("VQX_WIN64_DIR", "build/win64")
KERNEL_MODULES = {"ntoskrnl.exe", "hal.dll", "portcls.sys", "usbd.sys", "ks.sys"}

DRIVERS = [
    # path, objdump, file format, entry symbol
    (os.path.join(WIN32_DIR, "dist", "VQX-7100Audio.sys"), "i686-w64-mingw32-objdump", "pei-i386",
     "_DriverEntry@8"),
    (os.path.join(WIN64_DIR, "dist", "VQX-7100Audio64.sys"), "x86_64-w64-mingw32-objdump",
     "pei-x86-64", "DriverEntry"),
]


# Windows versions by their NT version number.
WINDOWS_2000, WINDOWS_XP, WINDOWS_XP_X64 = (5, 0), (5, 1), (5, 2)
WINDOWS_NAMES = {WINDOWS_2000: "Windows 2000", WINDOWS_XP: "Windows XP",
                 WINDOWS_XP_X64: "Windows XP x64 / Server 2003 SP1"}
# The oldest Windows each driver loads on: the x86 driver on Windows 2000, the x64 driver on the
# first x64 Windows.
OLDEST = {"x86": WINDOWS_2000, "x64": WINDOWS_XP_X64}

# Every function each driver imports, by module, with the oldest supported Windows that exports
# it. A new import is a decision: add it here with the Windows it needs. Routines of later systems
# (KeFlushQueuedDpcs, IoGetDeviceAttachmentBaseRef: Windows XP) are looked up at run time with
# MmGetSystemRoutineAddress instead.
_W2K = WINDOWS_2000
IMPORTS_X86 = {
    "hal.dll": {"KfAcquireSpinLock": _W2K, "KfReleaseSpinLock": _W2K},
    "ntoskrnl.exe": {
        "ExAllocatePoolWithTag": _W2K, "ExFreePool": _W2K, "ExFreePoolWithTag": _W2K,
        "ExSetTimerResolution": _W2K, "IoAllocateIrp": _W2K, "IoBuildDeviceIoControlRequest": _W2K,
        "IoCancelIrp": _W2K, "IoFreeIrp": _W2K, "IoIsWdmVersionAvailable": _W2K,
        "IoOpenDeviceRegistryKey": _W2K, "IofCallDriver": _W2K, "KeCancelTimer": _W2K,
        "KeInitializeDpc": _W2K, "KeInitializeEvent": _W2K, "KeInitializeMutex": _W2K,
        "KeInitializeTimerEx": _W2K, "KeQueryInterruptTime": _W2K, "KeReleaseMutex": _W2K,
        "KeRemoveQueueDpc": _W2K, "KeSetEvent": _W2K, "KeSetTimerEx": _W2K,
        "KeWaitForSingleObject": _W2K, "MmAllocateContiguousMemory": _W2K,
        "MmFreeContiguousMemory": _W2K, "MmGetSystemRoutineAddress": _W2K,
        "ObfDereferenceObject": _W2K, "RtlInitUnicodeString": _W2K, "ZwClose": _W2K,
        "ZwQueryValueKey": _W2K, "memcpy": _W2K, "memset": _W2K,
    },
    "portcls.sys": {
        "PcAddAdapterDevice": _W2K, "PcDispatchIrp": _W2K, "PcInitializeAdapterDriver": _W2K,
        "PcNewPort": _W2K, "PcNewServiceGroup": _W2K, "PcRegisterAdapterPowerManagement": _W2K,
        "PcRegisterPhysicalConnection": _W2K, "PcRegisterSubdevice": _W2K,
    },
    "usbd.sys": {"USBD_CreateConfigurationRequestEx": _W2K,
                 "USBD_ParseConfigurationDescriptorEx": _W2K},
}
# The x64 driver: every x64 export dates from the first x64 Windows. Against the x86 list, the
# spin locks are the kernel's rather than the HAL's, interrupt time is read inline, and memcmp is
# called.
_X64_NAMES = {
    "ntoskrnl.exe": (set(IMPORTS_X86["ntoskrnl.exe"]) - {"KeQueryInterruptTime"}) |
                    {"KeAcquireSpinLockRaiseToDpc", "KeReleaseSpinLock", "memcmp"},
    "portcls.sys": set(IMPORTS_X86["portcls.sys"]),
    "usbd.sys": set(IMPORTS_X86["usbd.sys"]),
}
IMPORTS_X64 = {module: {function: WINDOWS_XP_X64 for function in functions}
               for module, functions in _X64_NAMES.items()}
IMPORTS = {"x86": IMPORTS_X86, "x64": IMPORTS_X64}


def objdump(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def version_text():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    with open(os.path.join(root, "VERSION"), encoding="ascii") as f:
        return f.readline().strip()


@pytest.mark.parametrize("path,tool,fmt,entry", DRIVERS, ids=["x86", "x64"])
def test_driver_is_native_kernel_image(path, tool, fmt, entry):
    assert os.path.isfile(path), f"expected the driver at {path}"
    headers = objdump(tool, "-p", path)
    assert f"file format {fmt}" in headers
    assert re.search(r"^Subsystem\s+00000001\s+\(NT native\)", headers, re.M), headers

    dlls = {m.lower() for m in re.findall(r"DLL Name: (\S+)", headers)}
    assert dlls, "a driver that imports nothing cannot reach PortCls"
    assert dlls <= KERNEL_MODULES, f"user-mode or run-time imports: {sorted(dlls - KERNEL_MODULES)}"
    assert "portcls.sys" in dlls

    entry_rva = int(re.search(r"^AddressOfEntryPoint\s+([0-9a-f]+)", headers, re.M).group(1), 16)
    image_base = int(re.search(r"^ImageBase\s+([0-9a-f]+)", headers, re.M).group(1), 16)
    symbols = objdump(tool.replace("objdump", "nm"), path)
    match = re.search(r"^([0-9a-f]+) T " + re.escape(entry) + r"$", symbols, re.M)
    assert match, f"symbol {entry} not found"
    assert int(match.group(1), 16) == image_base + entry_rva, "entry point is not DriverEntry"


def imported_functions(tool, path):
    """{(module, function)} the image imports by name, module names in lower case."""
    imports, module = set(), None
    for line in objdump(tool, "-p", path).splitlines():
        match = re.match(r"\s*DLL Name: (\S+)", line)
        if match:
            module = match.group(1).lower()
            continue
        match = re.match(r"\t[0-9a-f]+\t\s*\d+\s+(\S+)$", line)
        if match and module:
            imports.add((module, match.group(1)))
    return imports


@pytest.mark.parametrize("path,tool,fmt,entry", DRIVERS, ids=["x86", "x64"])
def test_driver_imports_exactly_its_pinned_list(path, tool, fmt, entry):
    arch = "x86" if fmt == "pei-i386" else "x64"
    actual = imported_functions(tool, path)
    pinned = {(module, function): version for module, functions in IMPORTS[arch].items()
              for function, version in functions.items()}
    assert actual == set(pinned), (
        f"imports not pinned: {sorted(actual - set(pinned))}; "
        f"pinned but no longer imported: {sorted(set(pinned) - actual)}")
    too_new = sorted(f"{module}!{function} ({WINDOWS_NAMES[version]})"
                     for (module, function), version in pinned.items() if version > OLDEST[arch])
    assert not too_new, f"not exported by {WINDOWS_NAMES[OLDEST[arch]]}: {too_new}"


@pytest.mark.parametrize("path,tool,fmt,entry", DRIVERS, ids=["x86", "x64"])
def test_driver_carries_package_version(path, tool, fmt, entry):
    with open(path, "rb") as f:
        image = f.read()
    wanted = version_text().encode("utf-16-le")
    assert wanted in image, f"product version {version_text()} not in {path}"
