#!/usr/bin/env python3
"""Reads the Windows resources back from built files, as Explorer would, and checks them.

Usage: resources_test.py <version> <file.exe|file.dll>...
  Every file: a version resource whose numbers and texts are <version>, naming the file itself.
  A program (.exe) also: the icon at every size Windows asks for, and the manifest.
Extraction is wrestool's (icoutils); the version block and the icon directory are parsed here.
"""
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

ICON_SIZES = {16, 24, 32, 48, 64, 256}
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
failures = []


def fail(path, what):
    failures.append(f"{os.path.basename(path)}: {what}")


def resource(path, kind, name=None):
    """The resource as stored; for a group icon (14), an .ico file of all its pictures."""
    args = ["wrestool", "--extract", f"--type={kind}"] + ([] if kind == 14 else ["--raw"])
    if name is not None:
        args.append(f"--name={name}")
    return subprocess.run(args + [path], check=True, capture_output=True).stdout


def align4(n):
    return (n + 3) & ~3


def version_node(buf, off):
    """One node of the version block: (key, value bytes, is text, children)."""
    length, value_length, value_type = struct.unpack_from("<HHH", buf, off)
    end = off + length
    pos = off + 6
    key_end = pos
    while buf[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = buf[pos:key_end].decode("utf-16-le")
    pos = align4(key_end + 2)
    size = value_length * 2 if value_type == 1 else value_length
    value = buf[pos:pos + size]
    pos = align4(pos + size)
    children = []
    while pos < end:
        child = version_node(buf, pos)
        children.append(child)
        pos = align4(pos + child[4])
    return key, value, value_type == 1, children, length


def text(value):
    return value.decode("utf-16-le").rstrip("\0")


def check_version(path, version):
    data = resource(path, 16)
    if not data:
        fail(path, "no version resource")
        return
    key, fixed, _, children, _ = version_node(data, 0)
    if key != "VS_VERSION_INFO":
        fail(path, f"version resource keyed {key!r}")
    numbers = [int(n) for n in version.split(".")] + [0]
    want_ms = numbers[0] << 16 | numbers[1]
    want_ls = numbers[2] << 16 | numbers[3]
    (signature, _, file_ms, file_ls, product_ms, product_ls, _, _, _, file_type,
     _, _, _) = struct.unpack_from("<13I", fixed)
    if signature != 0xFEEF04BD:
        fail(path, f"fixed version block signature {signature:#x}")
    if (file_ms, file_ls) != (want_ms, want_ls) or (product_ms, product_ls) != (want_ms, want_ls):
        fail(path, f"binary version {file_ms >> 16}.{file_ms & 0xFFFF}.{file_ls >> 16}."
                   f"{file_ls & 0xFFFF}, not {version}")
    want_type = 1 if path.lower().endswith(".exe") else 2  # VFT_APP, VFT_DLL
    if file_type != want_type:
        fail(path, f"file type {file_type}, not {want_type}")

    strings = {}
    translation = None
    for child in children:
        if child[0] == "StringFileInfo":
            for table in child[3]:
                if table[0].upper() == "040904B0":
                    strings = {k: text(v) for k, v, _, _, _ in table[3]}
        elif child[0] == "VarFileInfo":
            for var in child[3]:
                if var[0] == "Translation":
                    translation = struct.unpack("<HH", var[1][:4])
    expected = {
        "ProductName": "TravenoldZR",
        "FileVersion": version,
        "ProductVersion": version,
        "OriginalFilename": os.path.basename(path),
    }
    for name, want in expected.items():
        if strings.get(name) != want:
            fail(path, f"{name} is {strings.get(name)!r}, not {want!r}")
    company = strings.get("CompanyName", "")
    if not company or not strings.get("FileDescription"):
        fail(path, f"no maker or description: {strings}")
    if company not in strings.get("LegalCopyright", ""):
        fail(path, f"copyright {strings.get('LegalCopyright')!r} does not name {company!r}")
    if translation != (0x409, 1200):
        fail(path, f"translation {translation}, not US English in Unicode")


def check_icon(path):
    data = resource(path, 14)
    if len(data) < 6:
        fail(path, "no icon")
        return
    _, kind, count = struct.unpack_from("<HHH", data)
    sizes = set()
    for i in range(count):
        width, height, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        width, height = width or 256, height or 256
        if width != height:
            fail(path, f"icon {width}x{height} is not square")
        if size == 0 or offset + size > len(data):
            fail(path, f"icon {width} px has no picture")
        sizes.add(width)
    if kind != 1 or sizes != ICON_SIZES:
        fail(path, f"icon sizes {sorted(sizes)}, not {sorted(ICON_SIZES)}")


def check_manifest(path):
    data = resource(path, 24, 1)
    if not data:
        fail(path, "no manifest")
        return
    root = ET.fromstring(data)
    elements = list(root.iter())
    local = lambda e: e.tag.rsplit("}", 1)[-1]
    if WINDOWS_10 not in [e.get("Id") for e in elements if local(e) == "supportedOS"]:
        fail(path, "the manifest does not declare Windows 10 and 11")
    if [e.text for e in elements if local(e) == "dpiAwareness"] != ["PerMonitorV2"]:
        fail(path, "the manifest's DPI awareness is not PerMonitorV2")
    if [e.get("level") for e in elements if local(e) == "requestedExecutionLevel"] != ["asInvoker"]:
        fail(path, "the manifest does not run the program with the user's rights")
    if any(local(e) == "activeCodePage" for e in elements):
        fail(path, "the manifest changes the ANSI code page")


def main():
    version, files = sys.argv[1], sys.argv[2:]
    if not files:
        sys.exit(__doc__)
    for path in files:
        check_version(path, version)
        if path.lower().endswith(".exe"):
            check_icon(path)
            check_manifest(path)
    for failure in failures:
        print("FAIL", failure)
    if failures:
        sys.exit(1)
    print(f"ok: {len(files)} files carry version {version}")


main()
