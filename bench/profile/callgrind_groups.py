#!/usr/bin/env python3
"""Sums a callgrind profile of `korvane -json` by what the instructions do.

    bench/profile/callgrind_groups.py CALLGRIND_OUT [REPOSITORIES]

Reads the call arcs of the profile (the instructions of each call, callee included) and prints:
  1. the groups: process start-up, each step of a repository's inspection, the report;
  2. every call from korvane's own code into the Git library, by call site, with its count;
  3. the Git library's configuration loading, split by the file it reads (from the calls of
     git_config_add_file_ondisk and git_config_snapshot under each caller).
With REPOSITORIES, each line also says how many instructions that is per repository.
The rows of 1 follow the names of korvane's functions (scanner::Scan, openRepository,
NewScanContext, statusOf, ...); a step whose function is renamed shows 0 and its cost moves to
"the rest of Scan", so rename the row with it. Lists 2 and 3 need no names.
Only Ir (instructions) is read; callgrind's default output is enough.
"""

import collections
import re
import sys


def parse(path):
    """Returns (total, self_cost, arcs): arcs[(caller, callee)] = [calls, inclusive]."""
    names = {"ob": {}, "fl": {}, "fn": {}}
    self_cost = collections.Counter()
    arcs = collections.defaultdict(lambda: [0, 0])
    total = 0
    ob = cob = fn = cfn = None
    pending_calls = None
    name_re = re.compile(r"^\((\d+)\)(?: (.*))?$")

    def lookup(kind, text):
        m = name_re.match(text)
        if not m:
            return text
        ident, name = m.group(1), m.group(2)
        table = names[kind]
        if name is not None:
            table[ident] = name
        return table.get(ident, text)

    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            c = line[0]
            if c.isdigit() or c in "+-*":
                parts = line.split()
                cost = int(parts[1]) if len(parts) > 1 else 0
                if pending_calls is not None:
                    arc = arcs[(fn, (cob or ob, cfn))]
                    arc[0] += pending_calls
                    arc[1] += cost
                    pending_calls = None
                    cob = None
                else:
                    self_cost[fn] += cost
                continue
            if line.startswith("summary:") or line.startswith("totals:"):
                total = max(total, int(line.split(":")[1].split()[0]))
                continue
            key, _, value = line.partition("=")
            if key == "ob":
                ob = lookup("ob", value)
            elif key == "fn":
                fn = (ob, lookup("fn", value))
            elif key in ("fl", "fi", "fe"):
                lookup("fl", value)
            elif key == "cob":
                cob = lookup("ob", value)
            elif key in ("cfl", "cfi"):
                lookup("fl", value)
            elif key == "cfn":
                cfn = lookup("fn", value)
            elif key == "calls":
                pending_calls = int(value.split()[0])
    return total, self_cost, arcs


def short(fn):
    obj, name = fn
    lib = obj.rsplit("/", 1)[-1] if obj else "?"
    name = name.replace("korvane::", "").replace("(anonymous namespace)::", "")
    name = re.sub(r"\[abi:cxx11\]", "", name)
    name = re.sub(r"\(.*", "", name)  # drop the argument lists
    if lib.startswith("libgit2"):
        return "lg2 " + name
    if lib == "korvane":
        return name
    return f"{name} [{lib.split('.so')[0]}]"


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    total, self_cost, arcs = parse(sys.argv[1])
    repos = int(sys.argv[2]) if len(sys.argv) > 2 else 0

    # Inclusive cost of a function: the sum of the arcs into it (recursive arcs left out, which
    # callgrind's own inclusive figures also avoid), or its self cost for the roots.
    inclusive = collections.Counter()
    callers = collections.defaultdict(list)
    for (caller, callee), (calls, cost) in arcs.items():
        if caller != callee:
            inclusive[callee] += cost
            callers[callee].append((caller, calls, cost))

    def fmt(cost):
        share = 100.0 * cost / total if total else 0
        per = f"  {cost / repos / 1000:8.1f} k/repo" if repos else ""
        return f"{cost / 1e6:8.2f} M {share:5.1f} %{per}"

    def mine(fn):
        return fn[0] is not None and fn[0].endswith("/korvane")

    def name_has(fn, text):
        return text in fn[1]

    def arcs_from(caller_pred, callee_pred):
        return sum(cost for (a, b), (_, cost) in arcs.items()
                   if a != b and caller_pred(a) and callee_pred(b))

    def calls_of(callee_text, caller_text=None):
        return sum(cost for (a, b), (_, cost) in arcs.items()
                   if a != b and callee_text in b[1] and (caller_text is None or caller_text in a[1]))

    def count_of(callee_text, caller_text=None):
        return sum(calls for (a, b), (calls, _) in arcs.items()
                   if a != b and callee_text in b[1] and (caller_text is None or caller_text in a[1]))

    print(f"total: {total / 1e6:.2f} M instructions" + (f", {repos} repositories" if repos else ""))

    # 1. Groups, by the korvane function that makes the call (inclusive costs of call arcs). The
    # rows under "every Scan" split it by step; what they leave out is the last of them.
    def group(*pairs):
        return sum(calls_of(callee, caller) for callee, caller in pairs)

    scan = group(("scanner::Scan(", None))
    steps = [
        ("preflight: checkRepositoryFiles (lists .git and refs/, reads HEAD, config, packed-refs)",
         group(("checkRepositoryFiles", "openForInspection"), ("checkRepositoryFiles", "openRepository"))),
        ("open: the configuration read (the user's levels once a run, the repository's own file)",
         group(("readLevel", "openForInspection"), ("FromEntries", "openForInspection"),
               ("ToLibraryConfig", "openForInspection"), ("git_repository_new", "openForInspection"))),
        ("object database: own loose reader, size guard, pack reader made when first needed",
         group(("installObjectDatabase", "openForInspection"), ("installObjectReaders", "openForInspection"))),
        ("open: git_repository_open_ext (the library's opener, for the other layouts)",
         group(("git_repository_open_ext", "openForInspection"))),
        ("references: the snapshot (packed-refs parsed, loose names)",
         group(("RefSnapshot::Take", "newContext"))),
        ("references: HEAD (RefSnapshot::Head)", group(("RefSnapshot::Head", "newContext"))),
        ("HEAD commit: git_commit_lookup", group(("git_commit_lookup", "newContext"))),
        ("remotes: listRemotes (config iterator)", group(("listRemotes", None))),
        ("status: ReadStatusConfig (core.*, status.* lookups)", group(("ReadStatusConfig", "statusOf"))),
        ("status: the index (own reader)",
         group(("readIndexFile", "statusOf"), ("readFullIndex", "statusOf"))),
        ("status: headTree (HEAD tree read for the cache-tree check)", group(("headTree", "statusOf"))),
        ("status: DiskComparison (lstat of every tracked file)", group(("DiskComparison::Finish", "statusOf"))),
        ("status: findUntracked (ignore rules and the untracked walk)", group(("findUntracked", "statusOf"))),
        ("status: factsOf (language counting, conflicts)", group(("factsOf", "statusOf"))),
        ("branches: listLocalBranches", group(("listLocalBranches", "scanner::Scan("))),
        ("branches: describeBranches (the counting walk, commits read)",
         group(("describeBranches", "scanner::Scan("))),
        ("upstream facts: upstreamOf of HEAD's branch", group(("upstreamOf", "readRemoteFacts"))),
        ("upstream facts: shortUnambiguousName (reference lookups)",
         group(("shortUnambiguousName", "readRemoteFacts"))),
        ("upstream facts: incomingCommits", group(("incomingCommits", "readRemoteFacts"))),
        ("stashes: countStashes (refs/stash, its log)", group(("countStashes", None))),
        ("repository and configs freed", group(("OpenedRepository, korvane::Error>::_M_reset", None),
                                               ("ScanContext::~ScanContext", "scanner::Scan("))),
    ]
    steps.append(("the rest of Scan", scan - sum(cost for _, cost in steps)))
    main_thread = group(("cli::Run(", "cli::Main("))
    groups = [
        ("process start-up: dynamic linker (_dl_start: loading and binding the libraries)",
         self_cost.get(("/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", "_dl_start"), 0)
         + group(("_dl_sysdep_start", "_dl_start"))),
        ("process start-up: library constructors and exit (_dl_init, exit handlers)",
         group(("_dl_init", None), ("exit", None))),
        ("cli::Run on the main thread", main_thread),
        ("  git_libgit2_init", group(("git_libgit2_init", None))),
        ("  reading korvane's configuration", group(("loadConfigOrExplain", "cli::Run("))),
        ("  JSON report", group(("render::JSON", "cli::Run("))),
        ("  threads started (pthread_create)", group(("pthread_create", None))),
        ("worker threads (start_thread)", group(("start_thread", None))),
        ("  every Scan (one per repository)", scan),
    ] + [("    " + label, cost) for label, cost in steps]
    print("\n== groups (instructions of the calls, callees included)")
    for label, cost in groups:
        print(f"{fmt(cost)}  {label}")

    # 2. Every call site from korvane into the Git library.
    print("\n== calls from korvane into libgit2, by call site (calls, instructions)")
    rows = []
    for (a, b), (calls, cost) in arcs.items():
        if a != b and mine(a) and b[0] and "libgit2" in b[0]:
            rows.append((cost, calls, short(a), short(b)))
    rows.sort(reverse=True)
    for cost, calls, a, b in rows[:45]:
        print(f"{fmt(cost)}  {calls:7d}x  {a} -> {b}")

    # 3. Inside the library: configuration loading, and the other big internal costs reached
    # through exported functions.
    print("\n== inside libgit2 (exported functions, all callers; calls, instructions)")
    exported = collections.Counter()
    counts = collections.Counter()
    for (a, b), (calls, cost) in arcs.items():
        if a != b and b[0] and "libgit2" in b[0] and not b[1].startswith("0x"):
            exported[b[1]] += cost
            counts[b[1]] += calls
    for name, cost in exported.most_common(40):
        print(f"{fmt(cost)}  {counts[name]:7d}x  {name}")

    print("\n== other big functions (inclusive, all callers)")
    for fn, cost in inclusive.most_common(200):
        if fn[0] and ("libgit2" in fn[0] or fn[1].startswith("0x")):
            continue
        if cost < total * 0.02:
            break
        print(f"{fmt(cost)}  {short(fn)}")


if __name__ == "__main__":
    main()
