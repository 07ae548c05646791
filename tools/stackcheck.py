#!/usr/bin/env python3
"""The driver's stack budget at DISPATCH_LEVEL, from the call graphs g++ writes with
-fcallgraph-info=su (one .ci file per object): every function reachable from the entry points
that run at DISPATCH_LEVEL (completion, fill, copy, position, patch, timer DPC) must keep its
frame within the frame limit, and the deepest chain of frames from any of them within the chain
limit. Calls into the kernel and through the port's and the USB stack's pointers are not
followed; those through the adapter's interface are (INDIRECT).

Usage: stackcheck.py [--frame-limit BYTES] [--chain-limit BYTES] [--report FILE] DIR...
Exit status 1 when a limit is exceeded, 2 when the call graphs are missing.
"""
import argparse
import glob
import os
import re
import sys

# The DISPATCH_LEVEL entry points, by the start of their names.
ROOTS = (
    "CAdapterCommon::TransferComplete(",
    "CAdapterCommon::ProcessCompletion(",
    "CAdapterCommon::FillTransfer16(",
    "CAdapterCommon::FillTransfer24(",
    "CAdapterCommon::PatchInFlightData(",
    "CAdapterCommon::GetPlayPosition(",
    "CAdapterCommon::GetFillPosition(",
    "CAdapterCommon::SetWritePosition(",
    "CMiniportWaveCyclicStream::CopyTo(",
    "CMiniportWaveCyclicStream::Silence(",
    "CMiniportWaveCyclicStream::GetPosition(",
    "StreamTimerDpc(",
)

# Calls the graphs cannot show, through the adapter's interface: the wave stream's copy, silence
# and position reach the adapter's patch, write position, fill position and play position.
INDIRECT = {
    "CMiniportWaveCyclicStream::CopyTo(": ("CAdapterCommon::GetFillPosition(", "CAdapterCommon::SetWritePosition(",
                                           "CAdapterCommon::PatchInFlightData("),
    "CMiniportWaveCyclicStream::Silence(": ("CAdapterCommon::GetFillPosition(", "CAdapterCommon::SetWritePosition(",
                                            "CAdapterCommon::PatchInFlightData("),
    "CMiniportWaveCyclicStream::GetPosition(": ("CAdapterCommon::GetPlayPosition(",),
}

NODE = re.compile(r'node: \{ title: "([^"]+)" label: "([^"]*)"')
EDGE = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
USAGE = re.compile(r'\\n(\d+) bytes \((\w+(?:,\w+)*)\)')


def load(dirs):
    names, frames, kinds, calls = {}, {}, {}, {}
    files = [f for d in dirs for f in glob.glob(os.path.join(d, "**", "*.ci"), recursive=True)]
    for path in files:
        with open(path, encoding="utf-8", errors="replace") as ci:
            for line in ci:
                node = NODE.search(line)
                if node:
                    title, label = node.groups()
                    names[title] = label.split("\\n", 1)[0]
                    usage = USAGE.search(label)
                    if usage:
                        frames[title] = int(usage.group(1))
                        kinds[title] = usage.group(2)
                    continue
                edge = EDGE.search(line)
                if edge:
                    calls.setdefault(edge.group(1), set()).add(edge.group(2))
    return files, names, frames, kinds, calls


def short(name):
    """The function's qualified name without its return type."""
    head = name.split("(", 1)[0].split()
    return (head[-1] if head else name) + "(" + name.split("(", 1)[1] if "(" in name else name


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frame-limit", type=int, default=512)
    parser.add_argument("--chain-limit", type=int, default=1024)
    parser.add_argument("--report", help="also write the report to this file")
    parser.add_argument("dirs", nargs="+")
    args = parser.parse_args()

    files, names, frames, kinds, calls = load(args.dirs)
    if not files:
        print("stackcheck: no call graphs (.ci files) under " + " ".join(args.dirs), file=sys.stderr)
        return 2
    roots = [t for t, n in names.items() if t in frames and short(n).startswith(ROOTS)]
    for caller, callees in INDIRECT.items():
        for t in roots:
            if short(names[t]).startswith(caller):
                calls.setdefault(t, set()).update(c for c in roots if short(names[c]).startswith(callees))
    missing = [r for r in ROOTS if not any(short(names[t]).startswith(r) for t in roots)]

    deepest = {}

    def depth(title, path):
        """The deepest chain of frames from `title` (a cycle counts once round)."""
        if title in deepest:
            return deepest[title]
        own = frames.get(title, 0)
        best = (own, [title])
        for callee in sorted(calls.get(title, ())):
            if callee in path or callee not in frames:
                continue
            below, chain = depth(callee, path | {callee})
            if own + below > best[0]:
                best = (own + below, [title] + chain)
        deepest[title] = best
        return best

    lines, failed = [], False
    reached = set()
    for root in sorted(roots, key=lambda t: short(names[t])):
        total, chain = depth(root, {root})
        reached.update(chain)
        stack = [root]
        while stack:
            t = stack.pop()
            for c in calls.get(t, ()):
                if c in frames and c not in reached:
                    reached.add(c)
                    stack.append(c)
        over = total > args.chain_limit
        failed |= over
        lines.append("%5d bytes  %s%s" % (total, short(names[root]), "  OVER %d" % args.chain_limit if over else ""))
        lines.append("             " + " -> ".join("%s %d" % (short(names[t]).split("(")[0], frames[t]) for t in chain))
    lines.append("")
    for title in sorted(reached, key=lambda t: -frames[t]):
        over = frames[title] > args.frame_limit or "dynamic" in kinds[title] and "bounded" not in kinds[title]
        failed |= over
        if over or frames[title] >= args.frame_limit // 2:
            lines.append("frame %5d bytes (%s)  %s%s" % (frames[title], kinds[title], short(names[title]),
                                                       "  OVER %d" % args.frame_limit if over else ""))
    if missing:
        lines.append("entry points not found: " + ", ".join(missing))
        failed = True
    report = "\n".join(lines) + "\n"
    if args.report:
        with open(args.report, "w", encoding="utf-8") as out:
            out.write(report)
    if failed:
        sys.stderr.write("stackcheck: the DISPATCH_LEVEL stack budget is exceeded\n" + report)
        return 1
    sys.stdout.write("stackcheck: within %d bytes a frame, %d bytes a chain\n" % (args.frame_limit, args.chain_limit))
    return 0


if __name__ == "__main__":
    sys.exit(main())
