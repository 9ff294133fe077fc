#!/usr/bin/env python3
"""Sums the system calls of an `strace -f` trace by what they touch, per repository.

    bench/profile/strace_groups.py TRACE REPOSITORIES [CORPUS_REPOS_DIR]

TRACE is the output of `strace -f -o TRACE korvane ...`. Calls on a file descriptor (read,
close, getdents64, fstat) are counted with the path that opened it, and a path relative to an
open directory (openat, newfstatat on a descriptor) with that directory's path. CORPUS_REPOS_DIR (the
folder holding the repositories) tells working-tree paths from the rest.
"""

import collections
import re
import sys

LINE = re.compile(r"^(\d+)\s+(?:<\.\.\. )?(\w+)(?: resumed>|\()(.*)")
RESULT = re.compile(r"= (-?\d+)")
FD_CALLS = {"close", "read", "pread64", "getdents64", "lseek", "fstat"}
# Calls whose path may be relative to a directory descriptor given first.
AT_CALLS = {"openat", "newfstatat", "faccessat", "faccessat2", "readlinkat", "statx"}


def category(path, call, repos):
    p = path
    if call in ("readlink",):
        return "path resolution (readlink of every parent of the path)"
    if call in ("geteuid",):
        return "ownership check (geteuid)"
    if re.search(r"(gitconfig|/\.git/config|config\.worktree|\.config/git/config)$", p):
        return "configuration files (system, global, xdg, local)"
    if (re.search(r"/\.git/(packed-refs|refs|logs|HEAD$|FETCH_HEAD$|ORIG_HEAD$|commondir$|gitdir$)", p)
            or re.search(r"/\.git/[^/]+/[^/]+$", p) and "/objects" not in p and "/info/" not in p):
        return "references (HEAD, refs, packed-refs, reflogs, FETCH_HEAD)"
    if "/objects" in p or p.endswith("/shallow"):
        return "objects (loose files, pack directory, commit-graph, alternates)"
    if p.endswith("/.git/index"):
        return "index"
    if re.search(r"(\.gitignore|/info/exclude|git/ignore|attributes)$", p):
        return "ignore and attribute files"
    if repos and p.startswith(repos) and "/.git" not in p:
        return "working tree: lstat, readdir, the repository directory"
    if repos and p.startswith(repos) and p.rstrip("/").endswith(".git"):
        return "the .git directory itself"
    return "the process: libraries, threads, output, the rest"


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    trace, n = sys.argv[1], int(sys.argv[2])
    repos = sys.argv[3].rstrip("/") + "/" if len(sys.argv) > 3 else ""
    fd_path = {}
    counts = collections.defaultdict(collections.Counter)
    total = 0
    with open(trace, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = LINE.match(line)
            if not m:
                continue
            pid, call, rest = m.groups()
            if "resumed>" in line:
                continue  # counted where it started
            quoted = re.search(r'"([^"]*)"', rest)
            path = quoted.group(1) if quoted else ""
            first = rest.split(",")[0].split(")")[0].strip()
            if call in AT_CALLS and first.isdigit():
                # A path relative to an open directory, or the open file itself ("").
                base = fd_path.get((pid, first), "")
                path = base.rstrip("/") + "/" + path if path else base
            elif call in FD_CALLS:
                path = fd_path.get((pid, first), "")
            if call == "openat":
                r = RESULT.search(line)
                if r and int(r.group(1)) >= 0:
                    fd_path[(pid, r.group(1))] = path
            counts[category(path, call, repos)][call] += 1
            total += 1
    print(f"{total} system calls, {total / n:.1f} per repository")
    for cat, calls in sorted(counts.items(), key=lambda kv: -sum(kv[1].values())):
        detail = ", ".join(f"{c} {k / n:.1f}" for c, k in calls.most_common(6))
        print(f"{sum(calls.values()) / n:7.1f} per repository  {cat}: {detail}")


if __name__ == "__main__":
    main()
