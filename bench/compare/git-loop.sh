#!/usr/bin/env bash
# Asks the git CLI, one repository after another, what korvane reports: the working-tree status,
# the branches with their upstream tracking, and the stashes. The baseline for bench/compare/compare.sh.
# With "status", only `git status` per repository (the smaller reference).
#   bench/compare/git-loop.sh CORPUS_DIR [status]
set -uo pipefail
for r in "$1"/repos/*/; do
  git -C "$r" status --porcelain -uall >/dev/null
  [ "${2:-}" = status ] && continue
  git -C "$r" for-each-ref --format='%(refname:short) %(upstream:track)' refs/heads >/dev/null
  git -C "$r" stash list >/dev/null
done
