#!/usr/bin/env python3
"""Writes index.html into a Wine test artifacts folder: every screenshot the suites left there,
for a reviewer to see the whole product at a glance in a browser.

usage: gallery.py [ARTIFACTS_DIR]   (default: build/host/wine/artifacts)

First the life-cycle scenarios (lifecycle/NN-<scenario>/NN-<step>.png), in their order and each
in the order of its steps; then every other screenshot, grouped by the folder it lies in (the
program or suite that took it; screenshots at the top of the folder by the first word of their
names). Each screenshot links to itself; the page shows a copy trimmed of the empty desktop
around the windows (in .views/). A folder without screenshots gives a page that says so.
"""
import html
import os
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_ARTIFACTS = os.path.join(ROOT, "build", "host", "wine", "artifacts")
LIFECYCLE = "lifecycle"
VIEWS = ".views"  # the trimmed copies the page shows

STYLE = """
body { font-family: sans-serif; margin: 2em; background: #fafafa; color: #222; }
h1 { font-size: 1.6em; } h2 { margin-top: 2em; border-bottom: 1px solid #ccc; }
.steps { display: flex; flex-wrap: wrap; gap: 1.5em; align-items: flex-start; }
figure { margin: 0; background: #fff; border: 1px solid #ddd; padding: 0.5em; }
figure img { max-width: 520px; max-height: 420px; display: block; }
figcaption { font-size: 0.9em; margin-top: 0.4em; }
.note { color: #666; }
"""


def natural_key(text):
    return [int(part) if part.isdigit() else part.lower() for part in re.split(r"(\d+)", text)]


def caption(filename):
    """ "03-version-utility.png" -> "3. version utility" """
    stem = os.path.splitext(filename)[0]
    m = re.match(r"(\d+)-(.*)", stem)
    words = (m.group(2) if m else stem).replace("-", " ").replace("_", " ")
    return f"{int(m.group(1))}. {words}" if m else words


def screenshots(folder):
    """{relative folder: [file names]} of every PNG under folder (not the page's own views)."""
    found = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        dirnames[:] = sorted((d for d in dirnames if d != VIEWS), key=natural_key)
        pngs = sorted((f for f in filenames if f.lower().endswith(".png")), key=natural_key)
        if pngs:
            found[os.path.relpath(dirpath, folder)] = pngs
    return found


def view_of(folder, src):
    """The picture the page shows for a screenshot: a copy trimmed of the empty desktop around
    the windows (most suites capture the whole display), or the screenshot itself when the copy
    cannot be made."""
    view = f"{VIEWS}/{src}"
    target = os.path.join(folder, *view.split("/"))
    source = os.path.join(folder, *src.split("/"))
    if os.path.exists(target) and os.path.getmtime(target) >= os.path.getmtime(source):
        return view
    os.makedirs(os.path.dirname(target), exist_ok=True)
    try:
        subprocess.run(["convert", source, "-trim", "+repage", target], check=True,
                       capture_output=True, timeout=60)
    except (OSError, subprocess.SubprocessError):
        return src
    return view


def section(folder, title, relative, names, trim):
    figures = []
    for name in names:
        src = name if relative == "." else f"{relative}/{name}".replace(os.sep, "/")
        shown = html.escape(view_of(folder, src) if trim else src)
        figures.append(f'<figure><a href="{html.escape(src)}"><img src="{shown}" '
                       f'alt="{html.escape(caption(name))}"></a>'
                       f'<figcaption>{html.escape(caption(name))}</figcaption></figure>')
    return f"<h2>{html.escape(title)}</h2>\n<div class=\"steps\">\n" + "\n".join(figures) + "\n</div>"


def render(folder, trim=True):
    shots = screenshots(folder)
    lifecycle = {k: v for k, v in shots.items() if k.split(os.sep)[0] == LIFECYCLE}
    others = {k: v for k, v in shots.items() if k not in lifecycle}
    parts = [f"<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
             f"<title>VQX-7100 driver package: screenshots</title><style>{STYLE}</style></head><body>",
             "<h1>VQX-7100 driver package: screenshots of the test run</h1>",
             f"<p class=\"note\">Written {time.strftime('%Y-%m-%d %H:%M:%S')} "
             f"from {html.escape(folder)}.</p>"]
    if not shots:
        parts.append("<p>No screenshots were taken in this run.</p>")
    if lifecycle:
        parts.append("<h1>The life cycle, step by step</h1>")
        for relative in sorted(lifecycle, key=natural_key):
            scenario = relative.split(os.sep, 1)[1] if os.sep in relative else relative
            parts.append(section(folder, caption(scenario), relative, lifecycle[relative], trim))
    if others:
        parts.append("<h1>The programs and components, by suite</h1>")
        for relative in sorted(others, key=natural_key):
            if relative != ".":
                parts.append(section(folder, relative.replace(os.sep, " / "), relative,
                                     others[relative], trim))
                continue
            # Screenshots at the top of the folder are grouped by the first word of their
            # names ("asioconfig-1041.png", "version-2052.png"): the program that took them.
            groups = {}
            for name in others[relative]:
                groups.setdefault(name.split("-", 1)[0].split(".", 1)[0], []).append(name)
            for group in sorted(groups, key=natural_key):
                parts.append(section(folder, group, relative, groups[group], trim))
    parts.append("</body></html>\n")
    return "\n".join(parts)


def main(argv):
    if argv[:1] in (["-h"], ["--help"]):
        print(__doc__.strip())
        return 0
    folder = argv[0] if argv else DEFAULT_ARTIFACTS
    os.makedirs(folder, exist_ok=True)
    page = os.path.join(folder, "index.html")
    with open(page, "w", encoding="utf-8") as f:
        f.write(render(folder))
    count = sum(len(v) for v in screenshots(folder).values())
    print(f"gallery: {page} ({count} screenshots)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
