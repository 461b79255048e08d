#!/usr/bin/env python3
"""Reads back what a Windows file of ours says about itself, and what it
needs from Windows, and fails on anything a support desk or Windows 7 SP1
would not accept.

  check_pe.py [--release] [--forbid TEXT]... [--company NAME] [--commit ID] [--maybe-modified]
              VERSION FILE...

For every FILE (veltodb-upgrade.exe, veltodb.dll, veltodb-doctor.exe):
- the version resource: fixed file and product version VERSION.0 (VERSION
  without a mark such as "-modified"), the file type (program or DLL), and
  the strings FileVersion and ProductVersion (VERSION), ProductName
  (veltodb-upgrade), FileDescription, OriginalFilename (the file's name) and
  InternalName (without extension), CompanyName (NAME, when given) and
  LegalCopyright naming it, and Comments naming the commit ("commit ID", or
  any commit when not given); with --maybe-modified the version strings may
  also be VERSION-modified (a build that asks git as it runs);
- for a program, the application manifest: asInvoker, supported OS from
  Windows 7 to Windows 11, longPathAware, no code page of its own;
- the PE header asks for no Windows newer than 7 (6.1);
- the imports, listed: only KERNEL32.dll and msvcrt.dll (veltodb-doctor.exe
  also bcrypt.dll, Windows' own cryptography since Vista, for SHA-256),
  none of Windows' api-set DLLs, and no function that Windows 7 SP1 lacks;
- with --release: no time stamp, no symbols, no debug information, and
  none of the --forbid texts (the build's folders) anywhere in the file.
"""
import os
import sys
import xml.etree.ElementTree as ET

import pefile

ALLOWED_DLLS = {"kernel32.dll", "msvcrt.dll"}
# What one file needs besides: the doctor hashes with Windows' CNG.
ALLOWED_FOR = {"veltodb-doctor.exe": {"bcrypt.dll"}}

# Functions of Windows 8 and later (or of a Windows 7 update that a Windows
# 7 SP1 machine may lack) that MinGW's runtime, libstdc++ or SQLite could
# import when built for a newer Windows.  A file importing one does not
# start on Windows 7.
NEWER_THAN_WINDOWS_7 = {
    "AddDllDirectory", "RemoveDllDirectory", "SetDefaultDllDirectories",  # KB2533623
    "CopyFile2", "CreateFile2", "CreateFileMappingFromApp", "CreateFileMapping2",
    "DeleteSynchronizationBarrier", "DiscardVirtualMemory", "EnterSynchronizationBarrier",
    "GetAppContainerNamedObjectPath", "GetCurrentPackageFullName", "GetCurrentPackageId",
    "GetCurrentThreadStackLimits", "GetFirmwareType", "GetMachineTypeAttributes",
    "GetOverlappedResultEx", "GetPackageFamilyName", "GetProcessInformation",
    "GetProcessMitigationPolicy", "GetSystemCpuSetInformation", "GetSystemTimeAdjustmentPrecise",
    "GetSystemTimePreciseAsFileTime", "GetTempPath2A", "GetTempPath2W", "GetThreadDescription",
    "GetThreadInformation", "InitializeSynchronizationBarrier", "IsWow64Process2",
    "MapViewOfFile3", "MapViewOfFileFromApp", "OfferVirtualMemory", "PrefetchVirtualMemory",
    "QueryInterruptTime", "QueryInterruptTimePrecise", "QueryUnbiasedInterruptTimePrecise",
    "ReclaimVirtualMemory", "SetProcessInformation", "SetProcessMitigationPolicy",
    "SetThreadDescription", "SetThreadInformation", "SetThreadSelectedCpuSets", "VirtualAlloc2",
    "WaitOnAddress", "WakeByAddressAll", "WakeByAddressSingle",
}

SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}

RT_MANIFEST = 24
VFT_APP, VFT_DLL = 1, 2

failures = []


def fail(path, text):
    failures.append(f"{os.path.basename(path)}: {text}")


def version_strings(pe):
    strings = {}
    for info in getattr(pe, "FileInfo", []) or []:
        for entry in info:
            if getattr(entry, "Key", b"") == b"StringFileInfo":
                for table in entry.StringTable:
                    for k, v in table.entries.items():
                        strings[k.decode()] = v.decode()
    return strings


def manifests(pe):
    found = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if rtype.id != RT_MANIFEST:
            continue
        for name in rtype.directory.entries:
            for lang in name.directory.entries:
                data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                found.append((name.id, data))
    return found


def local(tag):
    return tag.rsplit("}", 1)[-1]


def check_manifest(path, data):
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        fail(path, f"manifest is not well-formed XML: {e}")
        return
    elements = list(root.iter())
    levels = [e.get("level") for e in elements if local(e.tag) == "requestedExecutionLevel"]
    if levels != ["asInvoker"]:
        fail(path, f"manifest's requestedExecutionLevel is {levels}, not asInvoker")
    ids = sorted(e.get("Id", "").lower() for e in elements if local(e.tag) == "supportedOS")
    if ids != sorted(SUPPORTED_OS):
        fail(path, f"manifest's supportedOS are {ids}, not Windows 7 to 11 {sorted(SUPPORTED_OS)}")
    aware = [(e.text or "").strip().lower() for e in elements if local(e.tag) == "longPathAware"]
    if aware != ["true"]:
        fail(path, f"manifest's longPathAware is {aware}, not true")
    if any(local(e.tag) == "activeCodePage" for e in elements):
        fail(path, "manifest sets a code page (the output is GBK bytes whatever the system's)")
    print(f"  manifest: {levels[0] if levels else '-'}, supportedOS "
          f"{', '.join(v for k, v in SUPPORTED_OS.items() if k in ids)}, longPathAware {', '.join(aware)}")


def check_file(path, version, release, forbidden, company, commit, maybe_modified):
    name = os.path.basename(path)
    stem, ext = os.path.splitext(name)
    program = ext.lower() == ".exe"
    print(name)
    pe = pefile.PE(path)

    # The version resource.
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    parts = [int(p) for p in version.split("-")[0].split(".")] + [0]
    want_ms, want_ls = (parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3]
    if not fixed:
        fail(path, "no version resource")
    else:
        f = fixed[0]
        for what in ("File", "Product"):
            ms, ls = getattr(f, what + "VersionMS"), getattr(f, what + "VersionLS")
            if (ms, ls) != (want_ms, want_ls):
                fail(path, f"fixed {what}Version {ms >> 16}.{ms & 0xffff}.{ls >> 16}.{ls & 0xffff}, not {version}.0")
        if f.FileType != (VFT_APP if program else VFT_DLL):
            fail(path, f"file type {f.FileType}")
    strings = version_strings(pe)
    want = {"FileVersion": version, "ProductVersion": version, "ProductName": "veltodb-upgrade",
            "OriginalFilename": name, "InternalName": stem}
    if maybe_modified and strings.get("FileVersion") == version + "-modified":
        want["FileVersion"] = want["ProductVersion"] = version + "-modified"
    for key, value in want.items():
        if strings.get(key) != value:
            fail(path, f"{key} is {strings.get(key)!r}, not {value!r}")
    if len(strings.get("FileDescription", "")) < 10:
        fail(path, f"FileDescription is {strings.get('FileDescription')!r}")
    if not strings.get("CompanyName") or (company and strings["CompanyName"] != company):
        fail(path, f"CompanyName is {strings.get('CompanyName')!r}, not {company!r}")
    elif strings["CompanyName"] not in strings.get("LegalCopyright", ""):
        fail(path, f"LegalCopyright {strings.get('LegalCopyright')!r} does not name {strings['CompanyName']!r}")
    comments = strings.get("Comments", "")
    if not (comments == f"commit {commit}" if commit else comments.startswith("commit ")):
        fail(path, f"Comments is {comments!r}, not the commit {commit or ''}")
    for key in sorted(strings):
        print(f"  {key}: {strings[key]}")

    # The manifest.
    found = manifests(pe)
    if program:
        if [i for i, _ in found] != [1]:
            fail(path, f"manifests {[i for i, _ in found]}, not exactly one with id 1")
        for _, data in found[:1]:
            check_manifest(path, data)

    # The Windows the header asks for.
    opt = pe.OPTIONAL_HEADER
    for what in ("OperatingSystem", "Subsystem"):
        v = (getattr(opt, f"Major{what}Version"), getattr(opt, f"Minor{what}Version"))
        if v > (6, 1):
            fail(path, f"{what}Version {v[0]}.{v[1]} is newer than Windows 7 (6.1)")

    # The imports.
    entries = list(getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    entries += list(getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []))
    for entry in entries:
        dll = entry.dll.decode()
        functions = sorted(i.name.decode() if i.name else f"#{i.ordinal}" for i in entry.imports)
        print(f"  imports {dll} ({len(functions)}): {' '.join(functions)}")
        low = dll.lower()
        if low.startswith(("api-ms-win-", "ext-ms-win-")):
            fail(path, f"imports the API set {dll} (no such DLL on Windows 7)")
        elif low not in ALLOWED_DLLS | ALLOWED_FOR.get(name.lower(), set()):
            fail(path, f"needs {dll}, which is not one of Windows' own DLLs on every Windows 7")
        newer = sorted(set(functions) & NEWER_THAN_WINDOWS_7)
        if newer:
            fail(path, f"imports from {dll} what Windows 7 SP1 lacks: {', '.join(newer)}")

    if release:
        if pe.FILE_HEADER.TimeDateStamp != 0:
            fail(path, f"has a time stamp {pe.FILE_HEADER.TimeDateStamp:#x}")
        if pe.FILE_HEADER.NumberOfSymbols or pe.FILE_HEADER.PointerToSymbolTable:
            fail(path, "has a symbol table (not stripped)")
        debug = [s.Name.rstrip(b"\0").decode() for s in pe.sections if s.Name.startswith(b"/")
                 or s.Name.startswith(b".debug")]
        if debug:
            fail(path, f"has debug sections {debug}")
        with open(path, "rb") as f:
            content = f.read()
        for text in forbidden:
            for encoded in (text.encode(), text.encode("utf-16-le")):
                if encoded in content:
                    fail(path, f"holds the build's path {text!r}")
                    break
    pe.close()


def main(argv):
    release = False
    forbidden = []
    company = commit = None
    maybe_modified = False
    args = list(argv)
    while args and args[0].startswith("--"):
        option = args.pop(0)
        if option == "--release":
            release = True
        elif option == "--forbid":
            forbidden.append(args.pop(0))
        elif option == "--company":
            company = args.pop(0)
        elif option == "--commit":
            commit = args.pop(0)
        elif option == "--maybe-modified":
            maybe_modified = True
        else:
            sys.exit(f"check_pe.py: unknown option {option}")
    if len(args) < 2:
        sys.exit(__doc__)
    version, files = args[0], args[1:]
    for path in files:
        check_file(path, version, release, forbidden, company, commit, maybe_modified)
    if failures:
        for text in failures:
            print("FAIL: " + text)
        return 1
    print(f"{len(files)} files: resources, manifests and imports as they should be")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
