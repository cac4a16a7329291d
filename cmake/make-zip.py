#!/usr/bin/env python3
"""Writes the Windows zip so that one commit always gives the same bytes.

    make-zip.py <zip> <YYYY-MM-DD> <top folder> (<kind> <name in zip> <file>)...

kind is "program" (mode 0755), "text" (mode 0644, line ends made CR LF) or
"data" (mode 0644, bytes as they are). Entries come in the order given, each
folder just before its first entry; every entry carries the date at
midnight and fixed permissions, whatever the builder's umask, time zone,
locale or user. cmake -E tar cannot do that: it stores each file's access
and change times and the builder's uid and gid.
"""

import os
import sys
import zipfile

FOLDER_MODE = 0o040755
MODES = {"program": 0o100755, "text": 0o100644, "data": 0o100644}
UNIX = 3  # create_system: the permission bits are Unix ones
MSDOS_DIRECTORY = 0x10


def entry(name, date, mode):
    info = zipfile.ZipInfo(name, date_time=date)
    info.create_system = UNIX
    info.external_attr = mode << 16
    if name.endswith("/"):
        info.external_attr |= MSDOS_DIRECTORY
    return info


def main(argv):
    if len(argv) < 4 or (len(argv) - 4) % 3:
        sys.exit(__doc__)
    zip_name, date_text, top = argv[1:4]
    year, month, day = (int(part) for part in date_text.split("-"))
    date = (year, month, day, 0, 0, 0)
    entries = [argv[i:i + 3] for i in range(4, len(argv), 3)]

    # Written beside the zip and renamed over it only when complete, so that
    # a failed run leaves no zip that looks up to date.
    partial = zip_name + ".partial"
    folders = set()
    with zipfile.ZipFile(partial, "w") as archive:
        for kind, name, source in entries:
            if kind not in MODES:
                sys.exit(f"make-zip.py: unknown kind {kind!r} for {name}")
            parts = f"{top}/{name}".split("/")
            for depth in range(1, len(parts)):
                folder = "/".join(parts[:depth]) + "/"
                if folder not in folders:
                    folders.add(folder)
                    archive.writestr(entry(folder, date, FOLDER_MODE), b"")
            with open(source, "rb") as file:
                content = file.read()
            if kind == "text":
                content = content.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
            archive.writestr(entry("/".join(parts), date, MODES[kind]), content,
                             compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    os.replace(partial, zip_name)


if __name__ == "__main__":
    main(sys.argv)
