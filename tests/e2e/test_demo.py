#!/usr/bin/env python3
"""The README's demo works on a machine without GoogleTest: tools/demo runs
on a copy of the sources in a private mount namespace where GoogleTest's
headers, CMake files and sources are hidden. Needs root and unshare;
skipped saying why elsewhere."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
HIDDEN = ["/usr/include/gtest", "/usr/include/gmock",
          "/usr/lib/x86_64-linux-gnu/cmake/GTest", "/usr/src/googletest"]


class DemoTest(unittest.TestCase):

    def test_demo_without_googletest(self):
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("hiding GoogleTest needs root and unshare")
        with tempfile.TemporaryDirectory(prefix="dbfseal-demo-") as work:
            tree = os.path.join(work, "src")
            shutil.copytree(SOURCE, tree, ignore=shutil.ignore_patterns(
                "build", ".git"))
            empty = os.path.join(work, "empty")
            os.mkdir(empty)
            hide = "".join('mount --bind "$1" %s && ' % path
                           for path in HIDDEN if os.path.isdir(path))
            script = hide + ('test ! -e /usr/include/gtest/gtest.h && '
                             'exec "$2"/tools/demo')
            outcome = subprocess.run(
                ["unshare", "-m", "--propagation", "private", "sh", "-c",
                 script, "sh", empty, tree], capture_output=True, text=True,
                timeout=600)
        self.assertEqual(outcome.returncode, 0, outcome.stderr)
        self.assertIn("byte for byte examples/clients.dbf again",
                      outcome.stdout)


if __name__ == "__main__":
    tests = unittest.main(argv=sys.argv[:1], verbosity=2, exit=False)
    sys.exit(0 if tests.result.wasSuccessful() else 1)
