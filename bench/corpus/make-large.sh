#!/usr/bin/env bash
# Makes a repository of 60,000 small files (300 directories of 200, one level below each),
# packed, one commit, with its index settled by one `git status`.
#   bench/corpus/make-large.sh DIR
# HOME and the git identity should be set by the caller (the benchmark scripts do).
set -euo pipefail
repo=$1
rm -rf "$repo"
mkdir -p "$repo"
git -C "$repo" init -q -b main
git -C "$repo" config gc.auto 0  # no background gc racing the explicit one
python3 - "$repo" <<'PY'
import os, random, sys
random.seed(1)
root = sys.argv[1]
exts = ["c", "h", "go", "md", "txt"]
for d in range(300):
    sub = os.path.join(root, f"pkg{d:03d}", f"sub{d % 7}")
    os.makedirs(sub, exist_ok=True)
    for f in range(200):
        with open(os.path.join(sub, f"file{f:03d}.{exts[(d + f) % 5]}"), "w") as fh:
            fh.write(f"content {d} {f}\n" * random.randint(1, 40))
PY
printf '*.o\nbuild/\n' >"$repo/.gitignore"
git -C "$repo" add -A
git -C "$repo" -c user.name=Bench -c user.email=bench@example.com commit -q -m initial
git -C "$repo" gc -q
sleep 1
git -C "$repo" status --porcelain -uall >/dev/null  # settle racily-clean entries once
