#!/usr/bin/env python3
"""Seals a table with dbfseal from another program and checks the result.

  seal_and_check.py DBFSEAL DBFSEAL_INFO TABLE

dbfseal says nothing on success; its messages are Windows-1251 bytes with no
line end, so its output is read as bytes. The exit status says what
happened, and dbfseal-info --json says what state the table is in: a wrong
operation code, or a shell wildcard in place of the table, is a silent
no-op with status 0, so a careful caller looks."""
import json
import subprocess
import sys


def seal(dbfseal, info, table):
    run = subprocess.run([dbfseal, table, "120"], capture_output=True)
    if run.returncode != 0:
        message = run.stdout.decode("cp1251").strip()
        return "dbfseal ended with status %d: %s%s" % (
            run.returncode, message, run.stderr.decode("utf-8", "replace"))
    shown = subprocess.run([info, "--json", table], capture_output=True)
    (report,) = json.loads(shown.stdout.decode("utf-8"))
    if report["state"] != "sealed" or report["header_check"] != "consistent":
        return "the table is not sealed: %s, %s" % (report["state"],
                                                    report["header_check"])
    return None


def main():
    dbfseal, info, table = sys.argv[1:4]
    problem = seal(dbfseal, info, table)
    if problem:
        print(problem)
        return 1
    print("sealed " + table)
    return 0


if __name__ == "__main__":
    sys.exit(main())
