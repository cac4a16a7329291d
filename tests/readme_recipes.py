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


def code_blocks(body):
    """The indented code blocks of a stretch of the README, dedented."""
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
    return ["\n".join(b).strip("\n") + "\n" for b in blocks]


def section(title):
    text = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    if f"\n## {title}\n" not in text:
        return None
    return text.split(f"\n## {title}\n", 1)[1].split("\n## ", 1)[0]


def recipes():
    """The README's '## Recipes' section: each '### ' title with its
    indented code blocks, dedented."""
    found = {}
    for part in section("Recipes").split("\n### ")[1:]:
        title, body = part.split("\n", 1)
        found[title.strip()] = code_blocks(body)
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
for title in ("Arrows", "`/dev/stdout` as outfile", "PC64 files: `.P00`, `.S00`, `.U00`, `.R00`",
              "Batches", "Texts over 65534 bytes", "Completion"):
    if title not in book:
        failures.append(f"README.md has no recipe \"{title}\" under Recipes")
whole_disk = section("A whole disk")
if whole_disk is None or len(code_blocks(whole_disk)) != 2:
    failures.append("README.md has no section \"A whole disk\" with its two commands, before and after")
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

# A whole disk: the image the README shows, made by cc1541 from the
# samples (the SpeedScript one saved as the C64 saves it, after its load
# address), and once more with a 1-byte SEQ file on it. Before: cbmconvert
# and one kelvano per file, the SpeedScript text behind its two junk
# characters. Now: kelvano-disk's lines as the README shows them, and the
# texts of examples/expected/ in the folder named after the image.
before, now = code_blocks(whole_disk)
cc1541, cbmconvert = shutil.which("cc1541"), shutil.which("cbmconvert")
shown = [line for line in now.splitlines() if not line.startswith("$ ")]
command = "".join(line[2:] + "\n" for line in now.splitlines() if line.startswith("$ "))
if cc1541 is None:
    skipped.append("A whole disk: cc1541 is not installed (Debian: cc1541)")
else:
    speedscript = b"\x00\x25" + sample("notes.ss")
    for extra in ({}, {"one": ("SEQ", b"A")}):
        folder = scratch()
        put(folder, "countdown.prg", sample("countdown.prg"))
        put(folder, "letter.seq", sample("letter.seq"))
        put(folder, "notes.prg", speedscript)
        files = [("countdown", "PRG", "countdown.prg"), ("letter", "SEQ", "letter.seq"), ("notes", "PRG", "notes.prg")]
        for name, (kind, data) in extra.items():
            put(folder, f"{name}.{kind.lower()}", data)
            files.append((name, kind, f"{name}.{kind.lower()}"))
        arguments = [cc1541, "-q", "-n", "DISK1"]
        for name, kind, path in files:
            arguments += ["-f", name, "-T", kind, "-w", path]
        made = subprocess.run(arguments + ["disk1.d64"], cwd=folder, capture_output=True)
        check("A whole disk", made.returncode == 0, made.stdout + made.stderr)
        done = run("bash", command, folder)
        lines = done.stdout.decode("latin-1").splitlines()
        disk = os.path.join(folder, "disk1")
        check("A whole disk, now", done.returncode == 0 and done.stderr == b""
              and read(disk, "countdown.txt") == expected["countdown"]
              and read(disk, "letter.txt") == expected["letter"] and read(disk, "notes.txt") == expected["notes"]
              and read(disk, "contents.tsv") is not None, done.stdout + done.stderr)
        if extra:
            check("A whole disk, now, with a 1-byte file", lines[:3] == shown and len(lines) == 4
                  and read(disk, "one.txt") == b"a", done.stdout)
        else:
            check("A whole disk, now", lines == shown, f"the README shows {shown}, kelvano-disk gives {lines}")
    if cbmconvert is None:
        skipped.append("A whole disk, before: cbmconvert is not installed (Debian: cbmconvert)")
    else:
        image = read(folder, "disk1.d64")
        folder = scratch()
        put(folder, "disk1.d64", image)
        done = run("bash", before, folder)
        disk = os.path.join(folder, "disk1")
        check("A whole disk, before", done.returncode == 0 and read(disk, "countdown.txt") == expected["countdown"]
              and read(disk, "letter.txt") == expected["letter"] and read(disk, "one.seq") == b"A"
              and len(read(disk, "notes.txt") or b"") == len(expected["notes"]) + 2
              and read(disk, "notes.txt")[2:] == expected["notes"], done.stdout + done.stderr)
    # A SpeedScript file from the C64, loose: its text beside it, the load
    # address dropped.
    folder = scratch()
    put(folder, "f.prg", speedscript)
    done = run("bash", "kelvano-disk f.prg", folder)
    check("A whole disk, a SpeedScript file", done.returncode == 0 and read(folder, "f.txt") == expected["notes"],
          done.stdout + done.stderr)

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
