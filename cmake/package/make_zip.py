#!/usr/bin/env python3
"""The release zip of the Windows build, the same bytes for every build of one commit.

Usage: make_zip.py --root SOURCE --readme TEXT --output ZIP PROGRAM...

The zip holds the programs in the order given, the read-me with CR LF line ends as ReadMe.txt,
and SHA256SUMS of those files (sha256sum's format). Every entry has the time of the commit
(SOURCE_DATE_EPOCH, else the last commit's time from git), the same attributes and no extra
fields; the programs are linked without time stamps.
"""
import argparse
import hashlib
import os
import subprocess
import sys
import time
import zipfile

ZIP_EARLIEST = (1980, 1, 1, 0, 0, 0)  # a zip entry's time cannot lie before this
FILE_ATTRIBUTES = 0o100644 << 16  # a plain file, readable by all, as a Unix zip tool writes it
MADE_ON_UNIX = 3


def source_time(root):
    value = os.environ.get("SOURCE_DATE_EPOCH")
    if value is None:
        value = subprocess.run(["git", "-C", root, "log", "-1", "--format=%ct"],
                               check=True, capture_output=True, text=True).stdout.strip()
    return max(tuple(time.gmtime(int(value))[:6]), ZIP_EARLIEST)


def entry(name, date_time):
    info = zipfile.ZipInfo(name, date_time)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = MADE_ON_UNIX
    info.external_attr = FILE_ATTRIBUTES
    return info


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("programs", nargs="+")
    args = parser.parse_args()

    files = []
    for program in args.programs:
        with open(program, "rb") as f:
            files.append((os.path.basename(program), f.read()))
    with open(args.readme, "rb") as f:
        readme = f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    files.append(("ReadMe.txt", readme))
    sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in files)
    files.append(("SHA256SUMS", sums.encode("ascii")))

    date_time = source_time(args.root)
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    partial = args.output + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for name, data in files:
            archive.writestr(entry(name, date_time), data, compresslevel=9)
    os.replace(partial, args.output)
    print(f"Built {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
