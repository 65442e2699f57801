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
Windows line endings, and the examples; beside it a Windows Installer
package for each word size. Under wine (--emulator), the examples run from
the unpacked zip, and each installer, in a wine prefix of its own, puts
the programs on PATH and takes them away again.

The examples each package carries are run from where the package puts
them, on the sample table it carries. Both packages have SHA256SUMS beside
them.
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


def installers(out):
    """The Windows Installer packages beside the zip, by word size."""
    found = {}
    for path in glob.glob(os.path.join(out, "*.msi")):
        arch = re.search(r"-windows-(x64|x86)\.msi$", path).group(1)
        found[{"x64": "64-bit", "x86": "32-bit"}[arch]] = path
    return found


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
        expected = []
        for path in sorted([self.package] +
                           list(installers(self.out).values())):
            with open(path, "rb") as package:
                digest = hashlib.sha256(package.read()).hexdigest()
            expected.append(digest + "  " + os.path.basename(path))
        self.assertEqual(sorted(lines), sorted(expected))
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
        # The versions, not the "Unreleased" changes above them, which no
        # package has yet.
        with open(os.path.join(SOURCE, "CHANGELOG.md")) as f:
            upstream = changelog_versions(f.read(), r"^## (\d\S*)")
        self.assertEqual(debian, upstream)
        field = subprocess.run(["dpkg-deb", "-f", self.package, "Version"],
                               capture_output=True, text=True,
                               check=True).stdout.strip()
        self.assertEqual(debian[0], field)
        self.assertTrue(os.path.isfile(os.path.join(
            usr, "share/lintian/overrides/dbfseal")))
        examples = os.path.join(doc, "examples")
        self.assertEqual(sorted(os.listdir(examples)), sorted(
            ["make_clients.py", "clients.dbf", "seal_and_check.py"] +
            WINDOWS_EXAMPLES))
        for name in os.listdir(examples):
            with open(os.path.join(examples, name), "rb") as shipped, \
                    open(os.path.join(SOURCE, "examples", name), "rb") as f:
                self.assertEqual(shipped.read(), f.read(), name)
        # The Python caller, from where the package puts it, with the
        # programs it installs, on a copy of the sample table it carries.
        table = shutil.copy(os.path.join(examples, "clients.dbf"), self.out)
        caller = subprocess.run(
            [sys.executable, os.path.join(examples, "seal_and_check.py"),
             os.path.join(usr, "bin", "dbfseal"),
             os.path.join(usr, "bin", "dbfseal-info"), table],
            capture_output=True, text=True, timeout=60)
        self.assertEqual((caller.returncode, caller.stdout),
                         (0, "sealed " + table + "\n"), caller.stderr)
        self.assertTrue(is_sealed(table, os.path.join(SOURCE, "examples",
                                                      "clients.dbf")))
        self.check_installed_readme(usr)

        control = subprocess.run(
            ["dpkg-deb", "-f", self.package, "Maintainer", "Description"],
            capture_output=True, text=True, check=True).stdout
        self.assertRegex(control, r"Maintainer: [^<\n]+ <[^@>\s]+@[^>\s]+>")
        description = control.split("Description:", 1)[1].splitlines()
        self.assertGreater(len(description), 3)
        self.assertIn("not encryption", " ".join(description))

    def check_installed_readme(self, usr):
        """The installed README's first screen starts from what the package
        installed, and its commands work as written, with the package's
        folders in place of /usr/bin and /usr/share/doc/dbfseal and a
        folder of the test's in place of /tmp."""
        with gzip.open(os.path.join(usr, "share/doc/dbfseal/README.md.gz"),
                       "rt") as f:
            screen = f.read().splitlines()[:24]
        self.assertNotIn("# dbfseal", screen)  # the sources' README: later
        commands = [line[4:] for line in screen if line.startswith("    ")]
        self.assertEqual({command.split()[0] for command in commands},
                         {"cp", "dbfseal", "dbfseal-info", "dbfseal-mend",
                          "python3"}, commands)
        self.assertIn("/usr/share/doc/dbfseal/examples/", "\n".join(screen))
        work = os.path.join(self.out, "first-screen")
        os.mkdir(work)
        script = "\n".join(["set -e"] + commands)
        for installed, here in [("/usr/share/doc/dbfseal", "$DOC"),
                                ("/usr/bin/", "$BIN/"), ("/tmp/", "$WORK/")]:
            script = script.replace(installed, here)
        environment = dict(os.environ, DOC=os.path.join(usr, "share/doc/"
                                                        "dbfseal"),
                           BIN=os.path.join(usr, "bin"), WORK=work)
        environment["PATH"] = environment["BIN"] + os.pathsep + os.environ[
            "PATH"]
        run = subprocess.run(["bash", "-c", script], env=environment,
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("state          sealed\n", run.stdout)
        self.assertIn("dbfseal %s\n" % project_version(), run.stdout)
        self.assertTrue(is_sealed(os.path.join(work, "CLIENTS.DBF"),
                                  os.path.join(SOURCE, "examples",
                                               "clients.dbf")))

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
            sorted(["README.txt", "LICENSE.txt", "CHANGELOG.txt",
                    "examples/seal_and_check.py", "examples/clients.dbf"] +
                   ["examples/" + name for name in WINDOWS_EXAMPLES] +
                   [folder + "/" + program for folder in expected
                    for program in PROGRAMS]),
            top)
        for name in WINDOWS_EXAMPLES:
            data = contents["examples/" + name]
            with open(os.path.join(SOURCE, "examples", name), "rb") as f:
                source = f.read().replace(b"\r\n", b"\n")
            self.assertEqual(data, source.replace(b"\n", b"\r\n"), name)
        for name in ["seal_and_check.py", "clients.dbf"]:
            with open(os.path.join(SOURCE, "examples", name), "rb") as f:
                self.assertEqual(contents["examples/" + name], f.read(),
                                 name)
        self.assertEqual(sorted(installers(self.out)), sorted(expected))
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
                       b"examples\\seal_and_check.py",
                       b"examples\\clients.dbf", b"msiexec /i", b".msi",
                       b"32-bit", b"Exit statuses", b"Messages",
                       b"not encryption"]:
            self.assertIn(needed, readme)


    def test_windows_examples_and_installers_under_wine(self):
        if OPTIONS.generator != "ZIP":
            self.skipTest("the Debian package has no Windows programs")
        if not OPTIONS.emulator:
            self.skipTest("no wine to run the Windows programs (--emulator)")
        unpacked = os.path.join(self.out, "unpacked")
        with zipfile.ZipFile(self.package) as archive:
            archive.extractall(unpacked)
        (top,) = os.listdir(unpacked)
        unpacked = os.path.join(unpacked, top)
        for folder, msi in sorted(installers(self.out).items()):
            with self.subTest(folder=folder):
                with WinePrefix(self.out) as wine:
                    self.check_zip_examples(wine, unpacked, folder)
                    self.check_installer(wine, msi, folder)
                with WinePrefix(self.out) as wine:
                    self.check_upgrade(wine, msi, folder, unpacked)

    def check_zip_examples(self, wine, unpacked, folder):
        """The examples run from the unpacked zip, as its README.txt shows
        them, on copies of the sample table it carries."""
        examples = os.path.join(unpacked, "examples")
        sample = os.path.join(examples, "clients.dbf")
        for script, first in [("seal.bat", folder + "\\dbfseal.exe"),
                              ("check_and_seal.bat", folder)]:
            table = wine.table_copy(sample)
            run = wine.run(["cmd", "/c", "examples\\" + script, first,
                            windows_path(table)], cwd=unpacked)
            self.assertEqual(run.returncode, 0, script + ": " + run.text)
            self.assertTrue(is_sealed(table, sample), script)
        # The Python caller starts the programs by the names it is given:
        # here small scripts that start them under wine.
        table = wine.table_copy(sample)
        starters = [wine.starter(os.path.join(unpacked, folder, program))
                    for program in ["dbfseal.exe", "dbfseal-info.exe"]]
        caller = subprocess.run(
            [sys.executable, os.path.join(examples, "seal_and_check.py")] +
            starters + [windows_path(table)], capture_output=True,
            text=True, env=wine.environment, timeout=300)
        self.assertEqual((caller.returncode, caller.stdout),
                         (0, "sealed %s\n" % windows_path(table)),
                         caller.stderr)
        self.assertTrue(is_sealed(table, sample))

    def check_installer(self, wine, msi, folder):
        """Installed silently, the programs are found by name by a program
        started afterwards, in a folder that does not hold them; removed
        silently, the folder and the PATH entry are gone."""
        sample = os.path.join(SOURCE, "examples", "clients.dbf")
        table = wine.table_copy(sample)
        work = os.path.dirname(table)

        def seal_by_name():
            return wine.run(["cmd", "/c", "dbfseal.exe",
                             os.path.basename(table), "120"], cwd=work)

        before = seal_by_name()
        self.assertNotEqual(before.returncode, 0, before.text)
        self.assertEqual(read_file(table), read_file(sample))

        install = wine.run(["msiexec", "/i", msi, "/qn"], cwd=work)
        self.assertEqual(install.returncode, 0, install.text)
        installed = wine.program_folder(folder)
        self.assertEqual(sorted(os.listdir(installed)),
                         sorted(PROGRAMS + ["LICENSE.txt", "README.txt",
                                            "examples"]))
        self.assertEqual(sorted(os.listdir(os.path.join(installed,
                                                        "examples"))),
                         sorted(EXAMPLES))
        with zipfile.ZipFile(self.package) as archive:
            (top,) = {n.split("/", 1)[0] for n in archive.namelist()}
            for program in PROGRAMS:
                self.assertEqual(
                    read_file(os.path.join(installed, program)),
                    archive.read(top + "/" + folder + "/" + program),
                    program)
        self.assertIn(wine.drive_c_path(installed).lower(),
                      [entry.rstrip("\\") for entry in
                       wine.system_path().lower().split(";")])
        after = seal_by_name()
        self.assertEqual(after.returncode, 0, after.text)
        self.assertTrue(is_sealed(table, sample))

        remove = wine.run(["msiexec", "/x", msi, "/qn"], cwd=work)
        self.assertEqual(remove.returncode, 0, remove.text)
        self.assertFalse(os.path.exists(installed), installed)
        self.assertNotIn("dbfseal", wine.system_path().lower())
        # Not found by name any more: the table stays as it is. (Wine's
        # removal leaves the separator at the end of PATH, and its cmd then
        # ends a command it cannot find with status 0, so only the table
        # tells.)
        shutil.copy(sample, table)
        seal_by_name()
        self.assertEqual(read_file(table), read_file(sample))

    def check_upgrade(self, wine, msi, folder, unpacked):
        """An older package that the same msi.cmake makes, then this one:
        one product, whose folder is on PATH once, at the front; the older
        one over it is refused; uninstalled, nothing is left."""
        older = older_installer(msi, folder, unpacked,
                                os.path.join(self.out, "older-" + folder))
        work = os.path.dirname(wine.table_copy(os.path.join(SOURCE, "examples",
                                                         "clients.dbf")))
        installed = wine.program_folder(folder)
        for package in (older, msi):
            install = wine.run(["msiexec", "/i", package, "/qn"], cwd=work)
            self.assertEqual(install.returncode, 0, package + install.text)
        entries = [entry.rstrip("\\") for entry in
                   wine.system_path().lower().split(";")]
        self.assertEqual(entries.count(wine.drive_c_path(installed).lower()), 1)
        self.assertEqual(entries[0], wine.drive_c_path(installed).lower())
        refused = wine.run(["msiexec", "/i", older, "/qn"], cwd=work)
        self.assertNotEqual(refused.returncode, 0, refused.text)
        self.assertIn("dbfseal.exe", os.listdir(installed))
        # The older product was replaced, not kept beside: once this one
        # is removed, nothing of either stays.
        remove = wine.run(["msiexec", "/x", msi, "/qn"], cwd=work)
        self.assertEqual(remove.returncode, 0, remove.text)
        self.assertFalse(os.path.exists(installed), installed)
        self.assertNotIn("dbfseal", wine.system_path().lower())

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


def windows_path(path):
    """The name wine gives a host path: drive Z: is the host's root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def is_sealed(table, sample):
    """Sealed by one run: its header changed, its records not, and no flag
    file left beside it."""
    sealed, plain = read_file(table), read_file(sample)
    header = plain[8] | plain[9] << 8
    flag = os.path.splitext(table)[0] + ".ccc"
    return (len(sealed) == len(plain) and sealed[0] != plain[0] and
            sealed[:header] != plain[:header] and
            sealed[header:] == plain[header:] and not os.path.exists(flag))


class WinePrefix:
    """A wine prefix of its own in a temporary folder, set up in full
    before the first run and its server stopped at the end, so that an
    installation is seen on a machine that had none."""

    def __init__(self, under):
        self.root = tempfile.mkdtemp(prefix="wine-", dir=under)
        self.prefix = os.path.join(self.root, "prefix")
        self.environment = dict(os.environ, WINEPREFIX=self.prefix,
                                WINEDEBUG="-all")
        self.count = 0

    def __enter__(self):
        # The first run of a server starts the prefix's services, which
        # would keep its output pipes open: wineboot runs with nothing
        # captured, to its end and that of its helpers; then a server of
        # the prefix's own, and a first quiet run that starts the services.
        self.quiet(["wineboot", "--init"], timeout=600)
        self.server("-w", timeout=300)
        self.server("-p")
        self.quiet(["cmd", "/c", "exit"])
        return self

    def __exit__(self, *error):
        self.server("-k")
        self.server("-w", timeout=300)

    def server(self, flag, timeout=60):
        server = os.path.join(os.path.dirname(OPTIONS.emulator), "wineserver")
        subprocess.run([server, flag], env=self.environment, timeout=timeout,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def quiet(self, arguments, timeout=300):
        subprocess.run([OPTIONS.emulator] + arguments, env=self.environment,
                       cwd=self.root, timeout=timeout,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def wine(self, arguments, timeout=300, cwd=None):
        # The output goes to files, not pipes: a helper of wine's that a
        # run starts (a service, a console host) inherits what it writes
        # to and can outlive it, and a pipe would then stay open until the
        # timeout though the run itself has ended. The run's end is its
        # process's exit.
        with tempfile.TemporaryFile(dir=self.root) as out, \
                tempfile.TemporaryFile(dir=self.root) as err:
            process = subprocess.Popen(
                [OPTIONS.emulator] + arguments, env=self.environment,
                cwd=cwd or self.root, stdin=subprocess.DEVNULL, stdout=out,
                stderr=err, start_new_session=True)
            try:
                returncode = process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                returncode = None
            if returncode is None:
                # Name what was still running and what it had printed,
                # then stop it.
                processes = subprocess.run(
                    ["ps", "-e", "-o", "pid,ppid,stat,args"],
                    capture_output=True, text=True).stdout
                os.killpg(process.pid, 9)
                process.wait()
            out.seek(0)
            err.seek(0)
            run = subprocess.CompletedProcess(arguments, returncode,
                                              out.read(), err.read())
        run.text = (run.stdout + run.stderr).decode("utf-8", "replace")
        if returncode is None:
            raise AssertionError(
                "%s did not end within %d s; it printed: %r\nrunning then:\n%s"
                % (arguments, timeout, run.text, processes))
        return run

    def run(self, arguments, cwd):
        return self.wine(arguments, cwd=cwd)

    def table_copy(self, sample):
        """A copy of the sample table in a new folder of its own."""
        self.count += 1
        folder = os.path.join(self.root, "tables%d" % self.count)
        os.mkdir(folder)
        return shutil.copy(sample, os.path.join(folder, "CLIENTS.DBF"))

    def starter(self, program):
        """A script that starts a Windows program under this prefix."""
        name = os.path.join(self.root, os.path.basename(program) + ".sh")
        with open(name, "w") as f:
            f.write('#!/bin/sh\nexec "%s" "%s" "$@"\n'
                    % (OPTIONS.emulator, program))
        os.chmod(name, 0o755)
        return name

    def program_folder(self, folder):
        drive = os.path.join(self.prefix, "drive_c")
        if folder == "32-bit" and os.path.isdir(
                os.path.join(drive, "Program Files (x86)")):
            return os.path.join(drive, "Program Files (x86)", "dbfseal")
        return os.path.join(drive, "Program Files", "dbfseal")

    def drive_c_path(self, path):
        drive = os.path.join(self.prefix, "drive_c")
        return "C:\\" + os.path.relpath(path, drive).replace("/", "\\")

    def system_path(self):
        query = self.wine(["reg", "query", "HKLM\\System\\CurrentControlSet"
                           "\\Control\\Session Manager\\Environment",
                           "/v", "PATH"])
        for line in query.text.splitlines():
            words = line.split(None, 2)
            if len(words) == 3 and words[0].upper() == "PATH":
                return words[2].strip()
        raise AssertionError("no system PATH in the registry: " + query.text)


PROGRAMS = ["dbfseal.exe", "dbfseal-info.exe", "dbfseal-mend.exe"]
EXAMPLES = ["seal.bat", "check_and_seal.bat", "seal.ps1", "seal_and_check.py",
            "clients.dbf"]


def older_installer(msi, folder, unpacked, out):
    """A package of version 1.0.0 of the same programs, made by this tree's
    msi.cmake as cpack runs it, for the word size of `msi`."""
    arch = re.search(r"-windows-(x64|x86)\.msi$", msi).group(1)
    os.makedirs(out)
    packaging = os.path.join(SOURCE, "packaging", "windows")
    examples = ";".join(os.path.join(unpacked, "examples", name)
                        for name in EXAMPLES)
    subprocess.run(
        ["cmake", "-DCPACK_PACKAGE_VERSION=1.0.0",
         "-DCPACK_DBFSEAL_MSI_BUILDS=%s|%s"
         % (os.path.join(unpacked, folder), arch),
         "-DCPACK_TOPLEVEL_DIRECTORY=" + out,
         "-DCPACK_PACKAGE_DIRECTORY=" + out,
         "-DCPACK_DBFSEAL_README=" + os.path.join(unpacked, "README.txt"),
         "-DCPACK_DBFSEAL_LICENSE=" + os.path.join(unpacked, "LICENSE.txt"),
         "-DCPACK_DBFSEAL_EXAMPLES=" + examples,
         "-DCPACK_DBFSEAL_PACKAGING=" + packaging,
         "-P", os.path.join(packaging, "msi.cmake")],
        check=True, capture_output=True,
        env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
    return os.path.join(out, "dbfseal-1.0.0-windows-%s.msi" % arch)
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
    parser.add_argument("--emulator",
                        help="wine, to run the Windows programs with")
    parser.add_argument("--folders", default="",
                        help="the zip's program folders, comma-separated")
    OPTIONS = parser.parse_args()
    OPTIONS.folders = OPTIONS.folders.split(",")
    test = "LintianTest" if OPTIONS.lintian else "PackageTest"
    unittest.main(argv=sys.argv[:1] + [test], verbosity=2)
