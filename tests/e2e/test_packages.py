#!/usr/bin/env python3
"""Makes the release packages with cpack and checks what they hold: the
Debian package of the Linux build (both programs and their man pages) or
the zip of the Windows build (both programs).

  test_packages.py BUILD_DIR DEB|ZIP
"""
import glob
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

BUILD, GENERATOR = None, None


class PackageTest(unittest.TestCase):

    def test_package_holds_both_programs(self):
        with tempfile.TemporaryDirectory(prefix="dbfseal-package-") as out:
            subprocess.run(["cpack", "-G", GENERATOR, "-B", out, "--config",
                            os.path.join(BUILD, "CPackConfig.cmake")],
                           check=True, stdout=subprocess.DEVNULL)
            if GENERATOR == "DEB":
                (package,) = glob.glob(os.path.join(out, "*.deb"))
                listing = subprocess.run(["dpkg-deb", "-c", package],
                                         capture_output=True, text=True,
                                         check=True).stdout
                names = [line.split()[-1] for line in listing.splitlines()]
                expected = ["./usr/bin/dbfseal", "./usr/bin/dbfseal-info",
                            "./usr/share/man/man1/dbfseal.1",
                            "./usr/share/man/man1/dbfseal-info.1"]
            else:
                (package,) = glob.glob(os.path.join(out, "*.zip"))
                with zipfile.ZipFile(package) as archive:
                    names = [os.path.basename(n) for n in archive.namelist()]
                expected = ["dbfseal.exe", "dbfseal-info.exe"]
            for name in expected:
                self.assertIn(name, names)


if __name__ == "__main__":
    BUILD, GENERATOR = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
