#!/usr/bin/env python3
"""Makes the release packages with cpack and checks what they hold.

  test_packages.py BUILD_DIR DEB|ZIP [--lintian]

The Debian package of the Linux build: both programs, their man pages
compressed without a name or time, the machine-readable copyright, the
changelog with an entry for every version in CHANGELOG.md, the lintian
overrides and a control file with a maintainer address and an extended
description. With --lintian, lintian must report no error and no warning
that an override does not cover.

The zip of a Windows build: the programs of each build it takes in, in a
folder named for their word size, with README.txt and LICENSE.txt in
Windows line endings. Both packages have SHA256SUMS beside them.
"""
import argparse
import glob
import gzip
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
OPTIONS = None


def make_packages(out):
    subprocess.run(["cpack", "-G", OPTIONS.generator, "-B", out, "--config",
                    os.path.join(OPTIONS.build, "CPackConfig.cmake")],
                   check=True, stdout=subprocess.DEVNULL)
    pattern = "*.deb" if OPTIONS.generator == "DEB" else "*.zip"
    (package,) = glob.glob(os.path.join(out, pattern))
    return package


def changelog_versions(text, pattern):
    return re.findall(pattern, text, re.MULTILINE)


def pe_machine(image):
    """The machine field of a Windows program: 0x8664 or 0x14c."""
    (offset,) = struct.unpack_from("<I", image, 0x3C)
    assert image[offset:offset + 4] == b"PE\0\0"
    return struct.unpack_from("<H", image, offset + 4)[0]


class PackageTest(unittest.TestCase):

    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="dbfseal-package-")
        self.addCleanup(shutil.rmtree, self.out)
        self.package = make_packages(self.out)

    def test_checksums_beside_the_package(self):
        with open(os.path.join(self.out, "SHA256SUMS")) as sums:
            lines = sums.read().splitlines()
        with open(self.package, "rb") as package:
            digest = hashlib.sha256(package.read()).hexdigest()
        self.assertEqual(lines,
                         [digest + "  " + os.path.basename(self.package)])
        subprocess.run(["sha256sum", "--quiet", "-c", "SHA256SUMS"],
                       cwd=self.out, check=True)

    def test_package_contents(self):
        if OPTIONS.generator == "DEB":
            self.check_debian_package()
        else:
            self.check_zip()

    def check_debian_package(self):
        tree = os.path.join(self.out, "tree")
        subprocess.run(["dpkg-deb", "-x", self.package, tree], check=True)
        usr = os.path.join(tree, "usr")
        for program in ["dbfseal", "dbfseal-info", "dbfseal-mend"]:
            self.assertTrue(os.access(os.path.join(usr, "bin", program),
                                      os.X_OK), program)
        version = project_version()
        for page in ["dbfseal.1.gz", "dbfseal-info.1.gz",
                     "dbfseal-mend.1.gz"]:
            with open(os.path.join(usr, "share/man/man1", page), "rb") as f:
                head = f.read(10)
            with gzip.open(os.path.join(usr, "share/man/man1", page),
                           "rt") as f:
                title = f.readline()
            self.assertIn('"dbfseal %s"' % version, title, page)
            self.assertIn(".SH EXAMPLES", gzip.open(os.path.join(
                usr, "share/man/man1", page), "rt").read(), page)
            # gzip -n: no original name (flag bit 3) and a time of 0.
            self.assertEqual(head[:2], b"\x1f\x8b", page)
            self.assertFalse(head[3] & 0x08, page)
            self.assertEqual(head[4:8], b"\0\0\0\0", page)
        doc = os.path.join(usr, "share/doc/dbfseal")
        for name in ["README.md.gz", "CHANGELOG.md.gz"]:
            with gzip.open(os.path.join(doc, name), "rt") as f:
                self.assertIn("dbfseal", f.read(), name)
        with open(os.path.join(doc, "copyright")) as f:
            copyright_text = f.read()
        self.assertTrue(copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/"
            "copyright-format/1.0/\n"))
        self.assertIn("License: Expat", copyright_text)
        with gzip.open(os.path.join(doc, "changelog.gz"), "rt") as f:
            debian = changelog_versions(f.read(), r"^dbfseal \(([^)]+)\)")
        with open(os.path.join(SOURCE, "CHANGELOG.md")) as f:
            upstream = changelog_versions(f.read(), r"^## (\S+)")
        self.assertEqual(debian, upstream)
        field = subprocess.run(["dpkg-deb", "-f", self.package, "Version"],
                               capture_output=True, text=True,
                               check=True).stdout.strip()
        self.assertEqual(debian[0], field)
        self.assertTrue(os.path.isfile(os.path.join(
            usr, "share/lintian/overrides/dbfseal")))

        control = subprocess.run(
            ["dpkg-deb", "-f", self.package, "Maintainer", "Description"],
            capture_output=True, text=True, check=True).stdout
        self.assertRegex(control, r"Maintainer: [^<\n]+ <[^@>\s]+@[^>\s]+>")
        description = control.split("Description:", 1)[1].splitlines()
        self.assertGreater(len(description), 3)
        self.assertIn("not encryption", " ".join(description))

    def check_zip(self):
        with zipfile.ZipFile(self.package) as archive:
            names = archive.namelist()
            (top,) = {name.split("/", 1)[0] for name in names}
            contents = {name.split("/", 1)[1]: archive.read(name)
                        for name in names if not name.endswith("/")}
        folders = {"64-bit": 0x8664, "32-bit": 0x14C}
        expected = [folder for folder in folders
                    if folder in OPTIONS.folders]
        self.assertEqual(
            sorted(contents),
            sorted(["README.txt", "LICENSE.txt", "CHANGELOG.txt"] +
                   ["examples/" + name for name in WINDOWS_EXAMPLES] +
                   [folder + "/" + program for folder in expected
                    for program in PROGRAMS]),
            top)
        for name in WINDOWS_EXAMPLES:
            data = contents["examples/" + name]
            with open(os.path.join(SOURCE, "examples", name), "rb") as f:
                source = f.read().replace(b"\r\n", b"\n")
            self.assertEqual(data, source.replace(b"\n", b"\r\n"), name)
        for folder in expected:
            for program in PROGRAMS:
                image = contents[folder + "/" + program]
                self.assertEqual(pe_machine(image), folders[folder],
                                 folder + "/" + program)
                self.check_version_resource(image, program)
        for text in ["README.txt", "LICENSE.txt", "CHANGELOG.txt"]:
            data = contents[text]
            self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), text)
            self.assertGreater(data.count(b"\r\n"), 10, text)
        self.assertIn(b"MIT License", contents["LICENSE.txt"])
        readme = b" ".join(contents["README.txt"].split())
        for needed in [b"dbfseal.exe", b"dbfseal-info.exe",
                       b"dbfseal-mend.exe", b"64-bit", b"examples\\seal.bat",
                       b"examples\\seal.ps1",
                       b"examples\\check_and_seal.bat",
                       b"32-bit", b"Exit statuses", b"Messages",
                       b"not encryption"]:
            self.assertIn(needed, readme)


    def check_version_resource(self, image, program):
        version = project_version()
        fixed = fixed_file_version(image)
        self.assertEqual(fixed, tuple(int(n) for n in version.split(".")) +
                         (0,), program)
        strings = version_strings(image)
        self.assertEqual(strings.get("OriginalFilename"), program)
        self.assertEqual(strings.get("ProductName"), "dbfseal")
        self.assertEqual(strings.get("FileVersion"), version + ".0")
        self.assertEqual(strings.get("ProductVersion"), version)
        self.assertIn("The dbfseal authors", strings.get("LegalCopyright", ""))
        self.assertTrue(strings.get("FileDescription"), program)


PROGRAMS = ["dbfseal.exe", "dbfseal-info.exe", "dbfseal-mend.exe"]
WINDOWS_EXAMPLES = ["seal.bat", "seal.ps1", "check_and_seal.bat"]


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(dbfseal VERSION (\S+)", f.read()).group(1)


def fixed_file_version(image):
    """The file version of a Windows program's VS_FIXEDFILEINFO, as four
    numbers."""
    at = image.find("VS_VERSION_INFO".encode("utf-16-le"))
    assert at >= 0, "no version resource"
    at = image.find((0xFEEF04BD).to_bytes(4, "little"), at)
    most = int.from_bytes(image[at + 8:at + 12], "little")
    least = int.from_bytes(image[at + 12:at + 16], "little")
    return (most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF)


def version_strings(image):
    """The StringFileInfo values of a Windows program's version resource:
    each String is a length, a value length, a type, the key in UTF-16 with
    its NUL, padding to 4 bytes, and the value."""
    start = image.find("StringFileInfo".encode("utf-16-le"))
    assert start >= 0, "no StringFileInfo"
    strings = {}
    for key in ["CompanyName", "FileDescription", "FileVersion",
                "InternalName", "LegalCopyright", "OriginalFilename",
                "ProductName", "ProductVersion"]:
        at = image.find((key + "\0").encode("utf-16-le"), start)
        if at < 0:
            continue
        at += 2 * (len(key) + 1)
        at += (4 - at % 4) % 4
        end = at
        while image[end:end + 2] != b"\0\0":
            end += 2
        strings[key] = image[at:end].decode("utf-16-le")
    return strings


class LintianTest(unittest.TestCase):

    def test_lintian_reports_no_error_or_warning(self):
        if shutil.which("lintian") is None:
            self.skipTest("no lintian (apt-get install lintian)")
        with tempfile.TemporaryDirectory(prefix="dbfseal-lintian-") as out:
            package = make_packages(out)
            report = subprocess.run(
                ["lintian", "--fail-on", "error,warning", package],
                capture_output=True, text=True)
        tags = [line for line in report.stdout.splitlines()
                if line.startswith(("E:", "W:"))]
        self.assertEqual(tags, [])
        self.assertEqual(report.returncode, 0, report.stdout + report.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("generator", choices=["DEB", "ZIP"])
    parser.add_argument("--lintian", action="store_true")
    parser.add_argument("--folders", default="",
                        help="the zip's program folders, comma-separated")
    OPTIONS = parser.parse_args()
    OPTIONS.folders = OPTIONS.folders.split(",")
    test = "LintianTest" if OPTIONS.lintian else "PackageTest"
    unittest.main(argv=sys.argv[:1] + [test], verbosity=2)
