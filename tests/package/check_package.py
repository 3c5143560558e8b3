#!/usr/bin/python3
"""Checks the Debian package's files the way the distribution's tools see them.

    /usr/bin/python3 tests/package/check_package.py CHECK --deb PATH [--readme PATH]

CHECK is one of:
  desktop   desktop-file-validate on the packaged launcher entry
  metainfo  appstreamcli validate --no-net on the packaged AppStream metadata
  lintian   lintian on the package: no errors, and every warning listed in the README's
            "Package warnings" table (with the reason it is left)
Exit status 0 passed, 1 failed, 77 skipped (no package given or a tool missing).
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
APP_ID = "com.brivane.quillon"


def unpacked(deb, folder):
    subprocess.run(["dpkg-deb", "-x", deb, folder], check=True)
    return folder


def run_tool(argv):
    print("$ " + " ".join(argv), flush=True)
    result = subprocess.run(argv, capture_output=True, text=True)
    output = (result.stdout + result.stderr).strip()
    if output:
        print(output, flush=True)
    return result.returncode, output


def check_files(deb, pattern, argv):
    with tempfile.TemporaryDirectory(prefix="quillon-package-") as folder:
        files = sorted(glob.glob(os.path.join(unpacked(deb, folder), pattern)))
        if not files:
            print("FAIL: the package holds no %s" % pattern)
            return 1
        failed = False
        for path in files:
            code, _ = run_tool(argv + [path])
            failed = failed or code != 0
        return 1 if failed else 0


def readme_warnings(readme):
    """The lintian tags named in the first column of the README's "Package warnings" table."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"^#+ Package warnings\s*$(.*?)(?=^#+ |\Z)", text, re.M | re.S)
    if not match:
        return set()
    tags = set()
    for line in match.group(1).splitlines():
        cell = re.match(r"\|\s*`([a-z0-9][a-z0-9.+-]*)`", line.strip())
        if cell:
            tags.add(cell.group(1))
    return tags


def check_lintian(deb, readme):
    code, output = run_tool(["lintian", "--tag-display-limit", "0", "--fail-on", "error", deb])
    errors = [line for line in output.splitlines() if line.startswith("E: ")]
    warnings = {}
    for line in output.splitlines():
        m = re.match(r"W: [^:]+: (\S+)", line)
        if m:
            warnings.setdefault(m.group(1), line)
    failed = False
    if code != 0 or errors:
        print("FAIL: lintian reports errors (exit status %d)" % code)
        failed = True
    listed = readme_warnings(readme)
    unlisted = sorted(set(warnings) - listed)
    for tag in unlisted:
        print("FAIL: lintian warns %s, which the README's \"Package warnings\" table does not "
              "list: %s" % (tag, warnings[tag]))
        failed = True
    for tag in sorted(listed - set(warnings)):
        print("note: the README lists %s, which lintian no longer reports" % tag)
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=("desktop", "metainfo", "lintian"))
    parser.add_argument("--deb", default=os.environ.get("QUILLON_PACKAGE_DEB"))
    parser.add_argument("--readme", default=os.path.join(
        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
        "README.md"))
    args = parser.parse_args()
    if not args.deb or not os.path.exists(args.deb):
        print("SKIP: no package (scripts/package builds it; scripts/test passes it on in "
              "QUILLON_PACKAGE_DEB)")
        return SKIP
    tool = {"desktop": "desktop-file-validate", "metainfo": "appstreamcli",
            "lintian": "lintian"}[args.check]
    if shutil.which(tool) is None:
        print("SKIP: %s is missing (scripts/install-deps installs it)" % tool)
        return SKIP
    if args.check == "desktop":
        return check_files(args.deb, "usr/share/applications/*.desktop",
                           ["desktop-file-validate"])
    if args.check == "metainfo":
        return check_files(args.deb, "usr/share/metainfo/*.metainfo.xml",
                           ["appstreamcli", "validate", "--no-net", "--pedantic"])
    return check_lintian(args.deb, args.readme)


if __name__ == "__main__":
    sys.exit(main())
