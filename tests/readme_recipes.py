#!/usr/bin/env python3
"""Runs each recipe of README.md as it is written there, taken from the
README itself, in a scratch folder that holds a 0-byte and a 1-byte file
beside real samples, and checks what it leaves behind.

    readme_recipes.py <source folder> <folder of the kelvano program>

Exit status 0 when every recipe did what the README says, 1 when one did
not, 77 (skipped) only for a recipe whose tool is missing, which it names.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

source, program_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
examples = os.path.join(source, "examples")
failures = []
skipped = []


def recipes():
    """The README's '## Recipes' section: each '### ' title with its
    indented code blocks, dedented."""
    text = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    section = text.split("\n## Recipes\n", 1)[1].split("\n## ", 1)[0]
    found = {}
    for part in section.split("\n### ")[1:]:
        title, body = part.split("\n", 1)
        blocks, block, previous_blank = [], None, True
        for line in body.split("\n"):
            if line.startswith("    ") and (block is not None or previous_blank):
                if block is None:
                    block = []
                    blocks.append(block)
                block.append(line[4:])
            elif line.strip() == "" and block is not None:
                block.append("")
            else:
                block = None
            previous_blank = line.strip() == ""
        found[title.strip()] = ["\n".join(b).strip("\n") + "\n" for b in blocks]
    return found


def sample(name):
    with open(os.path.join(examples, name), "rb") as file:
        return file.read()


def put(folder, name, data):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)


def read(folder, name):
    try:
        with open(os.path.join(folder, name), "rb") as file:
            return file.read()
    except OSError:
        return None


def run(shell, script, folder, path=None):
    env = dict(os.environ, LC_ALL="C.UTF-8")
    env["PATH"] = (path or program_dir) + os.pathsep + env["PATH"]
    return subprocess.run([shell, "-c", script], cwd=folder, env=env, capture_output=True, timeout=120)


def check(recipe, condition, what):
    if not condition:
        failures.append(f"{recipe}: {what}")


def scratch():
    folder = tempfile.mkdtemp(prefix="kelvano-recipe-")
    scratches.append(folder)
    return folder


scratches = []
book = recipes()
expected = {name: sample(f"expected/{name}.txt") for name in ("countdown", "letter", "notes")}
for title in ("Arrows", "`/dev/stdout` as outfile", "PC64 files: `.P00`, `.S00`, `.U00`, `.R00`", "Disk images",
              "Batches", "Texts over 65534 bytes", "Completion"):
    if title not in book:
        failures.append(f"README.md has no recipe \"{title}\" under Recipes")
if failures:
    sys.exit("\n".join(failures))

# Arrows: the sed command shows 0x18 and 0x1B as arrows, with LF line ends.
[arrows] = book["Arrows"]
folder = scratch()
put(folder, "letter.txt", b"up \x18 left \x1b end\r\n")
done = run("bash", arrows, folder)
check("Arrows", done.returncode == 0 and done.stdout == "up ↑ left ← end\n".encode(), done.stdout + done.stderr)

# /dev/stdout: the safe form appends the conversion to the log.
[safe] = book["`/dev/stdout` as outfile"]
folder = scratch()
put(folder, "a.seq", sample("letter.seq"))
put(folder, "log.txt", b"before\n")
done = run("bash", safe, folder)
check("/dev/stdout", done.returncode == 0 and read(folder, "log.txt") == b"before\n" + expected["letter"],
      done.stderr)

# PC64: the listing shown for an unstripped COUNTDOWN.P00, and the header
# stripped by tail.
listing, strip = book["PC64 files: `.P00`, `.S00`, `.U00`, `.R00`"]
folder = scratch()
header = b"C64File\0" + b"COUNTDOWN".ljust(17, b"\0") + b"\0"
put(folder, "COUNTDOWN.P00", header + sample("countdown.prg"))
done = run("bash", "kelvano COUNTDOWN.P00 unstripped.txt B", folder)
shown = [line for line in listing.splitlines() if line != "..."]
got = [line.rstrip() for line in read(folder, "unstripped.txt").decode("latin-1").split("\r\n")]
check("PC64", got[:len(shown)] == shown, f"the README shows {shown}, kelvano gives {got}")
done = run("bash", strip, folder)
check("PC64", done.returncode == 0 and read(folder, "countdown.prg") == sample("countdown.prg"), done.stderr)

# Batches, in bash and in dash: every file converted or named, a 0-byte
# and a 1-byte file among them.
loop, with_find, is_basic = book["Batches"]
for shell in ("bash", "dash"):
    folder = scratch()
    put(folder, "texts/letter.seq", sample("letter.seq"))
    put(folder, "texts/empty.seq", b"")
    put(folder, "texts/one.seq", b"A")
    put(folder, "texts/zz.seq", sample("letter.seq"))
    done = run(shell, loop, folder)
    check(f"Batches, the loop ({shell})", done.returncode == 0 and done.stderr == b"failed: texts/empty.seq\n"
          and read(folder, "texts/letter.txt") == expected["letter"] and read(folder, "texts/one.txt") == b"a"
          and read(folder, "texts/zz.txt") == expected["letter"], done.stdout + done.stderr)

    folder = scratch()
    put(folder, "disk1/letter.seq", sample("letter.seq"))
    put(folder, "disk1/empty.seq", b"")
    put(folder, "disk1/one.seq", b"A")
    done = run(shell, with_find, folder)
    check(f"Batches, find and xargs ({shell})", done.returncode == 123
          and b"failed: disk1/empty.seq\n" in done.stderr and read(folder, "disk1/letter.txt") == expected["letter"]
          and read(folder, "disk1/one.txt") == b"a", done.stdout + done.stderr)

    folder = scratch()
    put(folder, "disk1/countdown.prg", sample("countdown.prg"))
    put(folder, "disk1/empty.prg", b"")
    put(folder, "disk1/one.prg", b"\x01")
    put(folder, "disk1/three.prg", b"\x01\x08\x00")
    put(folder, "disk1/code.prg", b"\x00\xc0\xa9\x00\x8d\x20\xd0\x60")
    put(folder, "disk1/zz.prg", sample("countdown.prg"))
    done = run(shell, is_basic, folder)
    refused = sorted(done.stderr.decode().splitlines())
    check(f"Batches, is_basic ({shell})", done.returncode == 0 and refused == [
        f"not BASIC: disk1/{name}.prg" for name in ("code", "empty", "one", "three")]
          and read(folder, "disk1/countdown.txt") == expected["countdown"]
          and read(folder, "disk1/zz.txt") == expected["countdown"], done.stdout + done.stderr)

# Texts over 65534 bytes: split, convert the parts, join them.
[split] = book["Texts over 65534 bytes"]
folder = scratch()
put(folder, "big.seq", b"HELLO WORLD\r" * 6000)
done = run("bash", split, folder)
check("Texts over 65534 bytes", done.returncode == 0 and read(folder, "big.txt") == b"hello world\r\n" * 6000
      and os.path.exists(os.path.join(folder, "big.part.01")), done.stderr)

# Disk images: the real cbmconvert extracts the image made as the README
# says, with a 1-byte USR, SEQ and PRG file on it; an extractor that also
# leaves a 0-byte entry is cbmconvert followed by one.
extract, whole_disk = book["Disk images"]
cbmconvert = shutil.which("cbmconvert")
if cbmconvert is None:
    skipped.append("Disk images: cbmconvert is not installed (Debian: cbmconvert)")
else:
    for recipe, script in (("the extraction", extract), ("the whole disk", whole_disk)):
        folder = scratch()
        files = {"countdown.prg": sample("countdown.prg"), "letter.seq": sample("letter.seq"),
                 "tiny.usr": b"A", "one.seq": b"A", "byte.prg": b"\x01", "memo.usr": sample("letter.seq")}
        for name, data in files.items():
            put(folder, name, data)
        made = subprocess.run([cbmconvert, "-D4", "disk1.d64", "-n"] + list(files), cwd=folder, capture_output=True)
        check("Disk images", made.returncode == 0, made.stderr)
        for name in files:
            os.remove(os.path.join(folder, name))
        shim = os.path.join(folder, "shim")
        put(shim, "cbmconvert", f'#!/bin/sh\n"{cbmconvert}" "$@" && : > empty.seq\n'.encode())
        os.chmod(os.path.join(shim, "cbmconvert"), 0o755)
        done = run("bash", script, folder, program_dir + os.pathsep + shim)
        disk = os.path.join(folder, "disk1")
        for name, data in files.items():
            check(f"Disk images, {recipe}", read(disk, name) == data, f"{name} extracted otherwise")
        if recipe == "the whole disk":
            check("Disk images, the whole disk", done.returncode == 0 and done.stderr == b"failed: empty.seq\n"
                  and read(disk, "countdown.txt") == expected["countdown"]
                  and read(disk, "letter.txt") == expected["letter"] and read(disk, "memo.txt") == expected["letter"]
                  and read(disk, "one.txt") == b"a" and read(disk, "tiny.txt") == b"a"
                  and read(disk, "byte.txt") == b"", done.stdout + done.stderr)

# Completion: the line that loads bash-completion in any shell.
[load] = book["Completion"]
if not os.path.exists("/usr/share/bash-completion/bash_completion"):
    skipped.append("Completion: bash-completion is not installed (Debian: bash-completion)")
else:
    done = run("bash", load + "declare -F _init_completion >/dev/null\n", scratch())
    check("Completion", done.returncode == 0, done.stderr)

for folder in scratches:
    shutil.rmtree(folder)
for line in failures:
    print("FAILED " + line)
for line in skipped:
    print("SKIPPED " + line)
sys.exit(1 if failures else 77 if skipped else 0)
