#!/usr/bin/env python3
"""End-to-end tests of what only the Windows build has: its own command
line, share modes, attributes, device names, and what it imports. Takes
the options of harness.py; skipped for the native build."""
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import time

import harness as h
from harness import (DENIED, DONE, JAPANESE_LOCALE, NOT_OPENED, NO_PAUSE_BELOW,
                     Program, SEAL, TABLE_NOT_OPENED, TableTest, UNSEAL, USAGE,
                     make_table, pattern, sealed_form)


class WindowsTest(TableTest):
    """What only the Windows build has: the raw command line and its
    splitting, share modes, file attributes and the import table."""

    def setUp(self):
        if not h.PROGRAM.windows:
            self.skipTest("Windows build only")
        super().setUp()

    def helper(self, *arguments, **popen):
        return subprocess.run(h.PROGRAM.helper_command(*arguments),
                              stdin=subprocess.DEVNULL, timeout=60, **popen)

    def set_attributes(self, path, letters):
        outcome = self.helper("attrib", h.PROGRAM.table_path(path), letters)
        self.assertEqual(outcome.returncode, 0, "attributes not set")

    def test_raw_command_line_is_split_by_the_programs_rules(self):
        plain = make_table(321)
        path = self.write("MY DATA/T 1.DBF", plain)
        table = h.PROGRAM.table_path(path)
        cases = [  # raw command line after the program name, applies
            ('"%s" 120' % table, True),
            ('\t "%s"\t\t120  ' % table, True),
            ('"%s" "1"20 ignored' % table, True),
            ('"%s" " 120"' % table, True),
            ('"%s" ""' % table, False),  # a code without a digit
            ('"%s" "+ 120"' % table, False),
            # Quoted stretches may stand anywhere within an argument.
            (table.replace(" ", '" "') + " 120", True),
        ]
        for raw, applies in cases:
            with self.subTest(raw=raw):
                self.write("MY DATA/T 1.DBF", plain)
                outcome = h.PROGRAM.run([], raw=raw)
                status = h.NO_DIGIT if raw.endswith('""') else DONE
                self.assertEqual(outcome.status, status, outcome.stdout)
                self.assertEqual(self.read(path),
                                 sealed_form(plain) if applies else plain)

    def test_doubled_quote_inside_a_quoted_stretch_gives_nothing(self):
        # "a""b" is ab here: the stretch closes and a new one opens (the C
        # runtime would read a quote character).
        plain = make_table(321)
        path = self.write("MY DATA/T1.DBF", plain)
        table = h.PROGRAM.table_path(path)
        raw = '"%s""%s" 120' % (table[:-5], table[-5:])
        outcome = h.PROGRAM.run([], raw=raw)
        self.assertEqual(outcome.status, DONE, outcome.stdout)
        self.assertEqual(self.read(path), sealed_form(plain))

    def test_trail_byte_of_a_double_byte_character_is_no_backslash(self):
        # In code page 932 the pair 0x95 0x5C is one character; its second
        # byte must not turn the closing quote into a quote character.
        if not JAPANESE_LOCALE:
            self.skipTest("no ja_JP.UTF-8 locale (locale-gen ja_JP.UTF-8)")
        plain = make_table(321)
        name = "MY DATA/A\u8868"
        path = self.write(name, plain)
        program = Program(h.PROGRAM.path, h.PROGRAM.emulator, h.PROGRAM.helper,
                          environment={"LANG": "ja_JP.UTF-8",
                                       "LC_ALL": "ja_JP.UTF-8"})
        # The blanks after the code are skipped by the splitting; they are
        # there because wine loses one byte of a variable's text for each
        # character that is shorter in the code page than in UTF-8.
        raw = '"%s" 120   ' % program.table_path(path)
        outcome = program.run([], raw=raw)
        self.assertEqual(outcome.status, DONE, outcome.stderr)
        self.assertEqual(self.read(path), sealed_form(plain))
        self.assert_no_flag()

    def test_backslash_before_the_closing_quote_keeps_the_quote(self):
        # The quote after a trailing backslash is part of the argument, so
        # the operation code becomes part of the table path.
        os.mkdir(self.host("MY DIR"))
        raw = '"%s\\" 120' % h.PROGRAM.table_path(self.host("MY DIR"))
        outcome = h.PROGRAM.run([], raw=raw)
        self.assertEqual(outcome.status, USAGE)
        self.assertEqual(outcome.stdout, b"")

    def test_file_held_without_write_sharing_is_refused_without_a_word(self):
        plain = make_table(321)
        path = self.write("HELD.DBF", plain)
        holder = subprocess.Popen(
            h.PROGRAM.helper_command("hold", h.PROGRAM.table_path(path)),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            self.assert_quiet_end(self.run_on(path, SEAL), DENIED)
            self.assertEqual(self.read(path), plain)
            self.assert_no_flag()
        finally:
            holder.stdin.close()
            holder.wait(timeout=60)
            holder.stdout.close()
        self.assert_quiet_end(self.run_on(path, SEAL), DONE)
        self.assertEqual(self.read(path), sealed_form(plain))

    def faulty(self, environment):
        if h.FAULTY is None:
            self.skipTest("no build with the fault hook")
        return Program(h.FAULTY, h.PROGRAM.emulator, h.PROGRAM.helper,
                       environment=environment)

    def test_a_journal_another_program_holds_never_goes_unkept(self):
        # A program that opens new files without sharing them (a scanner,
        # an indexer, a sync client) meets the journal of a run on a
        # 6,433-byte header. The file the run writes it in beside the undo
        # path cannot be opened while the run has it, so nothing holds
        # its move; a move refused all the same is tried again, then the
        # run ends with status 8 and writes nothing. The journal held
        # without sharing its deletion when the run deletes it is tried
        # again: let go meanwhile, the run ends 0; held on, 9, the table
        # whole. No case seals without its journal.
        plain = h.wide_table(200)
        sealed = sealed_form(plain)
        cases = [  # held, gated at, switches, let go, status, table, left
            ("own file", h.UNDO_WRITE, "", False, DONE, sealed, []),
            ("move", None, "held-move", False, h.UNDO_NOT_MADE, plain, []),
            ("journal", h.CLOSE, "", True, DONE, sealed, []),
            ("journal", h.CLOSE, "", False, h.UNDO_STAYED, sealed,
             ["T.DBF.undo"])]
        for held, point, switches, let_go, status, table, left in cases:
            with self.subTest(held=held, let_go=let_go):
                folder = tempfile.mkdtemp(dir=self.dir)
                path = self.write(os.path.join(folder, "T.DBF"), plain)
                gate, let_go_gate = self.host("gate"), self.host("let-go")
                for stale in os.listdir(self.dir):
                    if stale.startswith(("gate", "let-go")):
                        os.unlink(self.host(stale))
                environment = {"DBFSEAL_TEST": switches}
                if point is not None:
                    environment.update(
                        DBFSEAL_FAULT="%d:gate" % h.transfer_number(plain,
                                                                    point),
                        DBFSEAL_FAULT_GATE=h.PROGRAM.table_path(gate))
                if let_go:
                    environment["DBFSEAL_FAULT_HELD_GATE"] = (
                        h.PROGRAM.table_path(let_go_gate))
                run = self.faulty(environment).start(
                    [h.PROGRAM.table_path(path), SEAL])
                holder = None
                if point is not None:
                    number = h.waiting_at(gate)
                    target = (h.undo_path(path) if held == "journal" else
                              "%s.undo.%d.new" % (path, number))
                    self.assertTrue(os.path.exists(target), target)
                    holder = subprocess.Popen(
                        h.PROGRAM.helper_command(
                            "hold", h.PROGRAM.table_path(target)),
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                    said = holder.stdout.readline().strip()
                    self.assertEqual(said, b"held" if held == "journal"
                                     else b"refused 32")
                    open(gate, "w").close()
                if let_go:
                    h.waiting_at(let_go_gate)  # the deletion was refused
                    holder.stdin.close()
                    self.assertEqual(holder.wait(timeout=60), 0)
                    open(let_go_gate, "w").close()
                out, err = run.communicate(timeout=60)
                if holder is not None:
                    if not holder.stdin.closed:
                        holder.stdin.close()
                    holder.wait(timeout=60)
                    holder.stdout.close()
                self.assertEqual((run.returncode, out), (status, b""), err)
                self.assertEqual(self.read(path), table)
                self.assertEqual(sorted(os.listdir(folder)),
                                 ["T.DBF"] + left)
                if left:
                    self.assertEqual(h.journal_before(
                        self.read(h.undo_path(path))), plain[:6432])

    def test_a_file_a_killed_run_left_under_the_runs_own_name_stays(self):
        # Process numbers come back: a run may get the number of one
        # killed while it wrote its journal, and find that run's
        # T.DBF.undo.PID.new (and PID.2.new, of another). Neither is this
        # run's: both stay as they are, and the run writes its journal
        # under the next free name and seals.
        gate = self.host("gate")
        program = self.faulty({"DBFSEAL_FAULT": "1:gate",
                               "DBFSEAL_FAULT_GATE":
                               h.PROGRAM.table_path(gate)})
        folder = self.host("data")
        os.mkdir(folder)
        plain = h.wide_table(200)
        path = self.write("data/T.DBF", plain)
        run = program.start([h.PROGRAM.table_path(path), SEAL])
        number = h.waiting_at(gate)
        left = {"T.DBF.undo.%d.new" % number: b"of a run killed\n",
                "T.DBF.undo.%d.2.new" % number: b"of another\n"}
        for name, data in left.items():
            self.write(os.path.join("data", name), data)
        open(gate, "w").close()
        out, err = run.communicate(timeout=60)
        self.assertEqual((run.returncode, out, err), (DONE, b"", b""))
        self.assertEqual(self.read(path), sealed_form(plain))
        self.assertEqual(sorted(os.listdir(folder)), sorted(["T.DBF", *left]))
        for name, data in left.items():
            self.assertEqual(self.read(os.path.join(folder, name)), data)

    def test_hidden_or_system_flag_file_does_not_hold_the_run(self):
        for letters in ["h", "s", "hs"]:
            with self.subTest(attributes=letters):
                plain = make_table(321)
                path = self.write("T.DBF", plain)
                flag = self.write("T.ccc", b"")
                self.set_attributes(flag, letters)
                outcome = self.run_on(path, SEAL, timeout=30)
                self.assertLess(outcome.seconds, NO_PAUSE_BELOW)
                self.assertEqual(self.read(path), sealed_form(plain))
                if os.path.exists(flag):
                    os.unlink(flag)

    def test_read_only_flag_file_holds_the_run(self):
        plain = make_table(321)
        path = self.write("T.DBF", plain)
        flag = self.write("T.ccc", b"")
        self.set_attributes(flag, "r")
        self.assert_waits_then_goes_on(path, plain, lambda: os.unlink(flag))

    def test_wildcard_in_the_flag_path_matches_no_other_file(self):
        # T?.ccc would match TX.ccc as a search pattern; as a name it names
        # nothing, so the run does not wait (and the table cannot be opened).
        self.write("TX.ccc", b"")
        table = h.PROGRAM.table_path(self.host("T?.DBF"))
        outcome = h.PROGRAM.run([table, SEAL], timeout=30)
        self.assertEqual(outcome.status, NOT_OPENED)
        self.assertEqual(outcome.stdout, TABLE_NOT_OPENED + table.encode())
        self.assertTrue(os.path.exists(self.host("TX.ccc")))

    def test_device_names_end_the_run_at_once(self):
        # The search for NUL.ccc finds the device: a run would wait for
        # ever. Windows resolves these names in any folder, in any case and
        # with any extension.
        names = (["CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CONERR$"] +
                 ["COM%d" % i for i in range(1, 10)] +
                 ["LPT%d" % i for i in range(1, 10)])
        spellings = []
        for i, name in enumerate(names):
            spellings.append([name + ".DBF", name.lower() + ".dbf", name,
                              name.capitalize() + ".X"][i % 4])
        spellings += ["nul .dbf", "NUL.DBF.BAK", "conin$", "Conout$.dbf"]
        for spelling in spellings:
            with self.subTest(table=spelling):
                table = h.PROGRAM.table_path(self.host(spelling))
                self.assert_quiet_end(h.PROGRAM.run([table, SEAL], timeout=30),
                                      DENIED)
        self.assert_no_flag()

    def test_slash_question_mark_gives_help(self):
        # On Windows "/?" asks for help: no file name holds a '?'.
        outcome = h.PROGRAM.run(["/?"])
        self.assertEqual(outcome.status, DONE)
        self.assertEqual(outcome.stdout.replace(b"\r\n", b"\n"),
                         b"usage: dbfseal TABLE_PATH OPCODE (120 seals, 119 "
                         b"unseals)\n")
        self.assertEqual(outcome.stderr, b"")
        # With an operation code it is a path, which no file can have.
        outcome = h.PROGRAM.run(["/?", SEAL])
        self.assertEqual(outcome.status, NOT_OPENED)
        self.assertEqual(outcome.stdout, TABLE_NOT_OPENED + b"/?")

    def tear_seal(self, path, plain):
        """A seal of `plain` at the host `path`, killed 20,000 bytes into
        its region write, as `path` is spelled (its trailing blanks and
        points as given); the kill's flag file removed."""
        if h.FAULTY is None:
            self.skipTest("no build with the fault hook")
        strike = h.transfer_number(plain, h.REGION_WRITE)
        faulty = Program(h.FAULTY, h.PROGRAM.emulator, h.PROGRAM.helper,
                         environment={"DBFSEAL_FAULT": "%d:tear:20000" %
                                      strike})
        outcome = faulty.run([path, SEAL])
        self.assertEqual(outcome.status, 99, outcome.stderr)

    def test_every_spelling_of_a_table_reaches_its_undo_file(self):
        # Windows drops trailing blanks and points from a file name, and
        # looks names up without regard to case: each spelling opens
        # T.DBF and shares its flag file T.ccc, and so reaches its undo
        # file, T.DBF.undo. A seal torn through one spelling leaves the
        # undo file; a run through another completes the seal from it,
        # then unseals, and the undo file is gone.
        plain = h.wide_table(2000)
        cases = [("T.DBF ", "T.DBF"), ("T.DBF.", "T.DBF"),
                 ("T.DBF", "t.dbf"), ("t.dbf. .", "T.DBF "),
                 ("T.DBF", "T.DBF.")]
        for torn_as, run_as in cases:
            with self.subTest(torn_as=torn_as, run_as=run_as):
                path = self.write("T.DBF", plain)
                self.clear_beside(path)
                folder = h.PROGRAM.table_path(self.dir) + "\\"
                self.tear_seal(folder + torn_as, plain)
                # The flag file and the undo file, as the kill left them
                # (named as spelled: the host keeps the letters' case).
                for flag in self.spelled_any_case(h.flag_path(path)):
                    os.unlink(flag)
                (undo,) = self.spelled_any_case(h.undo_path(path))
                self.assertEqual(h.journal_before(self.read(undo)),
                                 plain[:64032])
                self.assertNotEqual(self.read(path), plain)
                outcome = h.PROGRAM.run([folder + run_as, UNSEAL])
                self.assertEqual(outcome.status, h.DONE, outcome.stderr)
                self.assertIn(b"completed a run that had been cut off "
                              b"(dbfseal 120)", outcome.stderr)
                self.assertEqual(self.read(path), plain)
                self.assert_no_flag()
                self.assertEqual(self.spelled_any_case(h.undo_path(path)),
                                 [])

    def test_a_short_name_reaches_the_long_names_undo_file(self):
        # A table with a long name also opens by its short 8.3 name: a seal
        # torn through one name leaves the undo file of the long name,
        # which a run through the other completes, then unseals.
        plain = h.wide_table(2000)
        for torn_short in (False, True):
            with self.subTest(torn_through_the_short_name=torn_short):
                path = self.write("CLIENTS TABLE.DBF", plain)
                self.clear_beside(path)
                long_name = h.PROGRAM.table_path(path)
                outcome = self.helper("short", long_name, capture_output=True)
                self.assertEqual(outcome.returncode, 0, outcome.stderr)
                short_name = outcome.stdout.decode().strip()
                self.assertNotEqual(short_name.lower(), long_name.lower())
                self.tear_seal(short_name if torn_short else long_name, plain)
                for flag in os.listdir(self.dir):
                    if flag.lower().endswith(".ccc"):
                        os.unlink(os.path.join(self.dir, flag))
                self.assertTrue(os.path.exists(path + ".undo"),
                                os.listdir(self.dir))
                outcome = h.PROGRAM.run(
                    [long_name if torn_short else short_name, UNSEAL])
                self.assertEqual(outcome.status, h.DONE, outcome.stderr)
                self.assertIn(b"completed a run that had been cut off "
                              b"(dbfseal 120)", outcome.stderr)
                self.assertEqual(self.read(path), plain)
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["CLIENTS TABLE.DBF"])

    def test_runs_of_1_3_0_and_of_this_version_share_one_lock(self):
        # For each spelling that both derive (a drive letter and a
        # three-letter extension, in either case, or with a trailing blank
        # that Windows drops), a run of either version waits while the
        # flag file the other takes is there, and goes in once it is gone.
        old = build_1_3_0(os.path.dirname(h.PROGRAM.path))
        if old is None:
            self.skipTest("no history to build version 1.3.0 from")
        versions = [("1.3.0", Program(old, h.PROGRAM.emulator,
                                       h.PROGRAM.helper)),
                    ("this", h.PROGRAM)]
        plain = make_table()
        folder = h.PROGRAM.table_path(self.dir) + "\\"
        for spelling in ["T.DBF", "t.dbf", "T.DBF "]:
            for version, program in versions:
                with self.subTest(spelling=spelling, version=version):
                    path = self.write("T.DBF", plain)
                    flag = os.path.join(self.dir, "T.ccc")
                    open(flag, "wb").close()
                    run = program.start([folder + spelling, SEAL])
                    time.sleep(2)  # a wide margin: the run must wait
                    self.assertIsNone(run.poll())
                    self.assertEqual(self.read(path), plain)
                    os.unlink(flag)
                    out, err = run.communicate(timeout=60)
                    self.assertEqual((run.returncode, out), (DONE, b""), err)
                    self.assertEqual(self.read(path), sealed_form(plain))
                    self.assertEqual(os.listdir(self.dir), ["T.DBF"])

    def test_path_too_long_for_an_undo_file(self):
        # A table path of 256 to 259 characters opens, but its undo path is
        # past MAX_PATH: no file can be there, so none is looked for or
        # kept, and the run goes on without it, as it goes on without its
        # flag file where none can be made.
        plain = h.wide_table(2000)
        for length in [256, 259]:
            with self.subTest(length=length):
                folder = self.dir
                while len(h.PROGRAM.table_path(folder)) + 50 < length - 6:
                    folder = os.path.join(folder, "d" * 48)
                rest = length - 6 - len(h.PROGRAM.table_path(folder)) - 1
                folder = os.path.join(folder, "e" * rest)
                path = self.write(os.path.join(folder, "T.DBF"), plain)
                self.assertEqual(len(h.PROGRAM.table_path(path)), length)
                for code, wanted in [(SEAL, sealed_form(plain)),
                                     (UNSEAL, plain)]:
                    outcome = self.run_on(path, code)
                    self.assertEqual((outcome.status, outcome.stdout,
                                      outcome.stderr), (DONE, b"", b""))
                    self.assertEqual(self.read(path), wanted)
                    self.assertEqual(sorted(os.listdir(folder)), ["T.DBF"])

    def test_program_imports_only_what_windows_xp_has(self):
        """Every program starts on Windows XP SP3 and later: it imports
        KERNEL32 and msvcrt alone, every KERNEL32 function it imports (the C
        runtime's start-up code's too) is declared by the Windows headers
        at the XP level, it imports none of the msvcrt functions that came
        with Windows Vista, and its image asks for subsystem 5.1 (32-bit)
        or 5.2 (64-bit, the first 64-bit XP)."""
        objdump = (shutil.which("x86_64-w64-mingw32-objdump") or
                   shutil.which("i686-w64-mingw32-objdump"))
        if objdump is None:
            self.skipTest("no mingw-w64 objdump")
        others = [os.path.join(os.path.dirname(h.PROGRAM.path), name)
                  for name in ["dbfseal-info.exe", "dbfseal-mend.exe"]]
        for program in [h.PROGRAM.path] + others:
            if not os.path.exists(program):
                continue
            imports = pe_imports(objdump, program)
            self.assertIn("kernel32.dll", imports, program)
            self.assertLessEqual(set(imports), {"kernel32.dll", "msvcrt.dll"},
                                 program)
            self.assertEqual(
                undeclared_at_xp_level(imports["kernel32.dll"],
                                       pe_machine(program)), [], program)
            self.assertEqual([f for f in imports.get("msvcrt.dll", [])
                              if f in VISTA_MSVCRT or f.endswith("_s")],
                             [], program)
            listing = subprocess.run([objdump, "-p", program],
                                     capture_output=True, text=True,
                                     check=True).stdout
            version = re.search(r"MajorSubsystemVersion\s+(\d+)\s+"
                                r"MinorSubsystemVersion\s+(\d+)", listing)
            wanted = (5, 1) if pe_machine(program) == 0x14C else (5, 2)
            self.assertEqual((int(version.group(1)), int(version.group(2))),
                             wanted, program)


# msvcrt functions that Windows XP's msvcrt.dll lacks (besides the _s
# functions of the secure library, all from Vista).
VISTA_MSVCRT = {"_set_invalid_parameter_handler",
                "_get_invalid_parameter_handler", "_set_abort_behavior",
                "_wassert", "_get_output_format", "_set_output_format",
                "__p__mbctype"}


def pe_machine(path):
    with open(path, "rb") as f:
        image = f.read(4096)
    at = int.from_bytes(image[0x3C:0x40], "little")
    return int.from_bytes(image[at + 4:at + 6], "little")


def pe_imports(objdump, program):
    """{dll name, lower case: [function names]} of a Windows program."""
    listing = subprocess.run([objdump, "-p", program], capture_output=True,
                             text=True, check=True).stdout
    imports = {}
    dll = None
    for line in listing.splitlines():
        if "DLL Name:" in line:
            dll = line.split(":", 1)[1].strip().lower()
            imports[dll] = []
        elif dll and re.match(r"^\t[0-9a-f]+\s+\d+\s+\S+$", line):
            imports[dll].append(line.split()[-1])
    return imports


# The commit that made version 1.3.0, the last whose flag path was taken
# from the ANSI text as given.
VERSION_1_3_0 = "9a9a621a7b0daece377d682fa89ea6b354799cc4"
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def build_1_3_0(build_folder):
    """dbfseal.exe of version 1.3.0, built once from its commit with this
    build's toolchain into a folder of the build; None where the history
    or the commit is not there (a tree that is no clone)."""
    program = os.path.join(build_folder, "v1.3.0", "dbfseal.exe")
    if os.path.exists(program):
        return program
    cache = os.path.join(build_folder, "CMakeCache.txt")
    toolchain = None
    with open(cache, encoding="utf-8") as f:
        for line in f:
            if line.startswith("CMAKE_TOOLCHAIN_FILE:"):
                toolchain = line.split("=", 1)[1].strip()
    if toolchain is None or shutil.which("git") is None:
        return None
    archive = subprocess.run(["git", "-C", SOURCE, "archive", VERSION_1_3_0],
                             capture_output=True)
    if archive.returncode != 0:
        return None
    work = tempfile.mkdtemp(prefix="dbfseal-1.3.0-")
    try:
        source = os.path.join(work, "source")
        os.makedirs(source)
        with tempfile.TemporaryFile() as tar:
            tar.write(archive.stdout)
            tar.seek(0)
            with tarfile.open(fileobj=tar) as files:
                files.extractall(source)
        built = os.path.join(work, "build")
        for command in [
                ["cmake", "-S", source, "-B", built,
                 "-DCMAKE_TOOLCHAIN_FILE=" + toolchain,
                 "-DCMAKE_BUILD_TYPE=Release", "-DDBFSEAL_STATIC=ON",
                 "-DDBFSEAL_TESTS=OFF"],
                ["cmake", "--build", built, "--target", "dbfseal", "-j4"]]:
            subprocess.run(command, check=True, capture_output=True,
                           stdin=subprocess.DEVNULL)
        os.makedirs(os.path.dirname(program), exist_ok=True)
        shutil.copy(os.path.join(built, "dbfseal.exe"), program + ".part")
        os.replace(program + ".part", program)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return program


def undeclared_at_xp_level(functions, machine):
    """The functions that the mingw-w64 Windows headers do not declare when
    _WIN32_WINNT and WINVER say Windows XP."""
    compiler = shutil.which("%s-w64-mingw32-gcc-posix" %
                            ("i686" if machine == 0x14C else "x86_64"))
    source = "#include <windows.h>\n" + "".join(
        "void *use_%d = (void *)&%s;\n" % (i, name)
        for i, name in enumerate(functions))
    checked = subprocess.run(
        [compiler, "-x", "c", "-fsyntax-only", "-D_WIN32_WINNT=0x0501",
         "-DWINVER=0x0501", "-"], input=source, capture_output=True,
        text=True, env=dict(os.environ, LC_ALL="C"))
    return sorted(set(re.findall(r"'(\w+)' undeclared", checked.stderr)))


if __name__ == "__main__":
    h.main()
