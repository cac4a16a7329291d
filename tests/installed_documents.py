#!/usr/bin/env python3
"""Installs the build under a scratch DESTDIR with umask 077, as cmake
--install and the Debian package do, and checks what a user then finds:

- every folder rwxr-xr-x, whatever the umask;
- every relative link in the installed documents leads to a file there,
  and every #anchor to a heading of it;
- the README's sample commands ("$ kelvano ...") give the expected outputs
  in a folder that holds a copy of the installed examples/.

    installed_documents.py <cmake> <build folder>
    installed_documents.py --tree <folder>   # a tree installed already, as a
                                             # package unpacked with dpkg-deb -x
"""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

failures = []
given = sys.argv[1] == "--tree"
stage = os.path.abspath(sys.argv[2]) if given else tempfile.mkdtemp(prefix="kelvano-install-")
scratch = tempfile.mkdtemp(prefix="kelvano-user-")
try:
    if not given:
        os.umask(0o077)
        done = subprocess.run([sys.argv[1], "--install", sys.argv[2], "--prefix", "/usr"],
                              env=dict(os.environ, DESTDIR=stage), capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit("cmake --install failed:\n" + done.stdout + done.stderr)
        os.umask(0o022)

    for folder, _, _ in os.walk(os.path.join(stage, "usr")):
        mode = stat.S_IMODE(os.lstat(folder).st_mode)
        if mode != 0o755:
            failures.append(f"folder {os.path.relpath(folder, stage)} has mode {mode:o}, not 755")

    def slug(heading):
        # As GitHub and most Markdown viewers name a heading's anchor.
        return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")

    docs = os.path.join(stage, "usr/share/doc/kelvano")
    documents = [os.path.join(folder, name) for folder, _, names in os.walk(docs) for name in names
                 if name.endswith(".md")]
    if os.path.join(docs, "README.md") not in documents:
        failures.append("no README.md in /usr/share/doc/kelvano")
    links = 0
    for document in documents:
        text = open(document, encoding="utf-8").read()
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"^[a-z]+:", target):
                continue
            links += 1
            path, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(document), path)) if path else document
            where = f"{os.path.relpath(document, docs)}: link {target}"
            if not os.path.isfile(resolved):
                failures.append(f"{where} leads to nothing installed")
            elif anchor:
                headings = re.findall(r"^#+ (.*)$", open(resolved, encoding="utf-8").read(), re.M)
                if anchor not in [slug(heading) for heading in headings]:
                    failures.append(f"{where}: no heading has the anchor #{anchor}")
    if links == 0:
        failures.append("the installed documents hold no relative link to walk")

    readme = open(os.path.join(docs, "README.md"), encoding="utf-8").read()
    commands = re.findall(r"^    \$ (kelvano examples/\S+ (\S+)(?: [BS])?)$", readme, re.M)
    if len(commands) != 3:
        failures.append(f"the README shows {len(commands)} sample commands, not 3")
    folder = os.path.join(scratch, "user")
    shutil.copytree(os.path.join(docs, "examples"), os.path.join(folder, "examples"))
    program = os.path.join(stage, "usr/bin")
    for command, output in commands:
        done = subprocess.run(command, shell=True, cwd=folder, capture_output=True,
                              env=dict(os.environ, PATH=program + os.pathsep + os.environ["PATH"]))
        produced = os.path.join(folder, output)
        wanted = os.path.join(folder, "examples/expected", output)
        if done.returncode != 0 or not os.path.exists(produced) or open(produced, "rb").read() != open(
                wanted, "rb").read():
            failures.append(f"{command}: not as examples/expected/{output} ({done.stdout + done.stderr})")
finally:
    shutil.rmtree(scratch)
    if not given:
        shutil.rmtree(stage)

for line in failures:
    print(line)
sys.exit(1 if failures else 0)
