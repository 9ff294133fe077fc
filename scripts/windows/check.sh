#!/usr/bin/env bash
# Runs korvane.exe under Wine next to the Linux binary on the same repositories, made here with
# git and reached by the Windows program through Wine's Z: drive, and fails on any difference
# beyond the form of the paths:
#   -version; -config repos.ini -json; the table with -no-color; -html; init -dry-run DIR.
# Also that korvane.exe -fetch without git.exe on its PATH says so in one line and still
# writes the report.
# Usage: scripts/windows/check.sh LINUX_BINARY KORVANE_EXE   (WINE and WINEPREFIX from the
# environment; WINE defaults to /usr/lib/wine/wine64). Needs git and perl.
set -euo pipefail

linux_bin=$1
exe=$2
wine=${WINE:-/usr/lib/wine/wine64}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=''
[ -x "$linux_bin" ] || {
  echo "check: $linux_bin is not an executable" >&2
  exit 2
}
[ -f "$exe" ] || {
  echo "check: $exe does not exist" >&2
  exit 2
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/korvane-wincheck.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "check: FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "check: ok: $*" >&2; }

# shellcheck source=scripts/windows/wine.sh
. "$(dirname "$0")/wine.sh"

# ---- the repositories, with fixed names, dates and a home of their own -------------------------
export HOME=$tmp/home GIT_CONFIG_NOSYSTEM=1 TZ=UTC LC_ALL=C.UTF-8
mkdir -p "$HOME"
git config --global user.name Tester
git config --global user.email tester@example.invalid
git config --global init.defaultBranch main
git config --global advice.detachedHead false
commit() { # commit DIR DATE MESSAGE
  GIT_AUTHOR_DATE=$2 GIT_COMMITTER_DATE=$2 git -C "$1" commit -q -m "$3"
}
old=2020-01-02T03:04:05Z
recent=$(date -u -d '-2 hours' +%Y-%m-%dT%H:%M:%SZ)

root=$tmp/cöde
mkdir -p "$root"

# A bare upstream and a clone that is one commit ahead and one behind.
git init -q --bare "$tmp/upstream.git"
git clone -q "$tmp/upstream.git" "$root/tracking" 2>/dev/null
printf 'one\n' >"$root/tracking/README.md"
git -C "$root/tracking" add -A
commit "$root/tracking" "$old" initial
git -C "$root/tracking" push -q origin main
git clone -q "$tmp/upstream.git" "$tmp/other"
printf 'two\n' >"$tmp/other/other.go"
git -C "$tmp/other" add -A
commit "$tmp/other" "$recent" "upstream change"
git -C "$tmp/other" push -q origin main
git -C "$root/tracking" fetch -q
printf 'local\n' >"$root/tracking/local.py"
git -C "$root/tracking" add -A
commit "$root/tracking" "$recent" "local change"
# A stale branch and a second branch with its own upstream.
git -C "$root/tracking" branch stale HEAD~1
git -C "$root/tracking" branch -q --set-upstream-to=origin/main stale

# Dirty in every way git reports: modified, deleted, staged, untracked, a name beyond ASCII, an
# executable bit, a nested untracked folder, an ignored file.
mkdir -p "$root/dirty"
git -C "$root/dirty" init -q
printf 'a\n' >"$root/dirty/keep.txt"
printf 'b\n' >"$root/dirty/change.rs"
printf 'c\n' >"$root/dirty/gone.c"
printf '#!/bin/sh\n' >"$root/dirty/run.sh"
chmod +x "$root/dirty/run.sh"
printf '*.log\n' >"$root/dirty/.gitignore"
mkdir -p "$root/dirty/src/deep"
printf 'd\n' >"$root/dirty/src/deep/main.ts"
git -C "$root/dirty" add -A
commit "$root/dirty" "$old" initial
printf 'b changed\n' >"$root/dirty/change.rs"
rm "$root/dirty/gone.c"
printf 'new\n' >"$root/dirty/staged.java"
git -C "$root/dirty" add staged.java
printf 'u\n' >"$root/dirty/naïve café.md"
mkdir -p "$root/dirty/newdir/inner"
printf 'x\n' >"$root/dirty/newdir/inner/x.py"
printf 'ignored\n' >"$root/dirty/debug.log"
printf 'stash me\n' >>"$root/dirty/keep.txt"
git -C "$root/dirty" stash -q
printf 'a\n' >"$root/dirty/keep.txt"

# Clean, without a remote, on a branch with a name beyond ASCII.
mkdir -p "$root/clean"
git -C "$root/clean" init -q
printf 'clean\n' >"$root/clean/file.txt"
git -C "$root/clean" add -A
commit "$root/clean" "$recent" initial
git -C "$root/clean" checkout -q -b "feature/über"

# Detached HEAD, an unborn branch, and a folder below the depth limit of init.
mkdir -p "$root/detached"
git -C "$root/detached" init -q
printf 'x\n' >"$root/detached/x"
git -C "$root/detached" add -A
commit "$root/detached" "$old" one
printf 'y\n' >>"$root/detached/x"
git -C "$root/detached" add -A
commit "$root/detached" "$old" two
git -C "$root/detached" checkout -q HEAD~1
mkdir -p "$root/empty"
git -C "$root/empty" init -q
mkdir -p "$root/group/nested/deeper"
git -C "$root/group/nested/deeper" init -q
mkdir -p "$root/group/node_modules/pkg"
git -C "$root/group/node_modules/pkg" init -q

# Git for Windows' own settings, which every repository it makes carries: an executable bit set
# on disk (no change under core.fileMode=false), a file rewritten with the same content, a
# changed file and an untracked one. Links stay out: Wine shows a link as its target.
mkdir -p "$root/gfw"
git -C "$root/gfw" init -q
git -C "$root/gfw" config core.fileMode false
git -C "$root/gfw" config core.symlinks false
git -C "$root/gfw" config core.ignoreCase true
printf 'one\n' >"$root/gfw/tool.sh"
printf 'two\n' >"$root/gfw/same.txt"
printf 'three\n' >"$root/gfw/Changed.md"
git -C "$root/gfw" add -A
commit "$root/gfw" "$old" initial
chmod +x "$root/gfw/tool.sh"
touch -d 2021-01-01 "$root/gfw/same.txt"
printf 'three!\n' >"$root/gfw/Changed.md"
printf 'new\n' >"$root/gfw/new.txt"

# A merge stopped on a conflict, with Git for Windows' settings too.
mkdir -p "$root/merging"
git -C "$root/merging" init -q
git -C "$root/merging" config core.fileMode false
printf 'base\n' >"$root/merging/both.py"
printf 'gone\n' >"$root/merging/theirs-delete.py"
git -C "$root/merging" add -A
commit "$root/merging" "$old" base
git -C "$root/merging" checkout -q -b other
printf 'other\n' >"$root/merging/both.py"
git -C "$root/merging" rm -q theirs-delete.py
git -C "$root/merging" add -A
commit "$root/merging" "$old" other
git -C "$root/merging" checkout -q main
printf 'main\n' >"$root/merging/both.py"
printf 'changed\n' >"$root/merging/theirs-delete.py"
git -C "$root/merging" add -A
commit "$root/merging" "$old" main
if git -C "$root/merging" merge -q other >/dev/null 2>&1; then
  fail "the merge fixture did not stop on its conflicts"
fi

# Both binaries get the same configuration, each with its own form of the paths; one project
# does not exist.
write_config() { # write_config FILE PATH-FORM-FUNCTION
  local file=$1 form=$2 name
  {
    echo "[projects]"
    for name in tracking dirty clean detached empty gfw merging; do
      echo "$name = $("$form" "$root/$name")"
    done
    echo "missing = $("$form" "$root/missing")"
  } >"$file"
}
unixpath() { printf '%s' "$1"; }
mkdir -p "$tmp/linux" "$tmp/windows"
write_config "$tmp/linux/repos.ini" unixpath
write_config "$tmp/windows/repos.ini" winpath

# Runs the Windows binary; its exit status is that of korvane.exe.
run_exe() { "$wine" "$exe" "$@"; }

# Makes the two outputs comparable. The Windows forms of the paths become their Linux forms:
# Z:\x\y (in JSON Z:\\x\\y) becomes /x/y. Each binary's configuration directory becomes
# CONFIG. Times keep the 100 ns that Windows records (NTFS, and Wine, have no finer ones).
normalize() {
  perl -CSD -pe '
    s{Z:((?:\\\\|\\)[^"\s]*)}{ my $p = $1; $p =~ s{\\\\}{/}g; $p =~ s{\\}{/}g; $p }ge;
    s{\Q'"$tmp"'\E/(?:linux|windows)/}{'"$tmp"'/CONFIG/}g;
    s{("\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\.(\d{1,7})\d*}{ my ($t, $f) = ($1, $2); $f =~ s/0+$//; $f eq "" ? $t : "$t.$f" }ge;
  '
}

compare() { # compare LABEL LINUX-FILE WINDOWS-FILE
  if diff -u "$2" "$3" >"$tmp/diff.txt"; then
    pass "$1"
  else
    fail "$1 differs (Linux -, Windows +):"
    cat "$tmp/diff.txt" >&2
  fi
}

# ---- -version --------------------------------------------------------------------------------
"$linux_bin" -version >"$tmp/version.linux"
if run_exe -version >"$tmp/version.windows"; then
  compare "-version" "$tmp/version.linux" "$tmp/version.windows"
else
  fail "-version exited with $?"
fi

# ---- -json -----------------------------------------------------------------------------------
status=0
"$linux_bin" -config "$tmp/linux/repos.ini" -json >"$tmp/json.raw-linux" || status=$?
normalize <"$tmp/json.raw-linux" >"$tmp/json.linux"
[ "$status" -eq 0 ] || fail "the Linux binary's -json exited with $status"
status=0
run_exe -config "$(winpath "$tmp/windows/repos.ini")" -json >"$tmp/json.raw" || status=$?
[ "$status" -eq 0 ] || fail "korvane.exe -json exited with $status"
normalize <"$tmp/json.raw" >"$tmp/json.windows"
# The records must be there at all, not merely equal.
for name in tracking dirty clean detached empty missing; do
  grep -q "\"name\": \"$name\"" "$tmp/json.linux" || fail "no record for $name in the Linux JSON"
done
grep -q '"untracked_count": 0' "$tmp/json.linux" || fail "the JSON fixture lost its clean records"
compare "-json records" "$tmp/json.linux" "$tmp/json.windows"

# Both binaries agree with each other; for the repositories with Git for Windows' settings and
# the stopped merge they must also agree with git: its changed, untracked and deleted paths and
# whether a conflict is there.
git_counts() { # git_counts DIR: "modified untracked deleted conflict"
  git -C "$1" status --porcelain -uall --no-renames | perl -ne '
    $m++; $u++ if /^\?\?/; $d++ if /^(D.|.D)/; $c = 1 if /^(DD|AU|UD|UA|DU|AA|UU) /;
    END { printf "%d %d %d %s\n", $m, $u, $d, $c ? "true" : "false" }'
}
json_counts() { # json_counts JSON-FILE NAME: the same four from korvane's record
  perl -MJSON::PP -e '
    local $/; open my $f, "<", $ARGV[0] or die; my $doc = decode_json(<$f>);
    for my $r (@{$doc->{results}}) {
      next unless $r->{name} eq $ARGV[1];
      printf "%d %d %d %s\n", $r->{modified_count}, $r->{untracked_count}, $r->{deleted_count},
        $r->{in_merge_conflict} ? "true" : "false";
    }' "$1" "$2"
}
for name in gfw merging; do
  want=$(git_counts "$root/$name")
  got=$(json_counts "$tmp/json.windows" "$name")
  if [ "$want" = "$got" ]; then
    pass "$name agrees with git ($want)"
  else
    fail "$name: git says '$want' (modified untracked deleted conflict), korvane.exe '$got'"
  fi
done
[ "$(git_counts "$root/gfw")" = "2 1 0 false" ] || fail "the gfw fixture is not what it should be"
[ "$(git_counts "$root/merging")" = "2 0 1 true" ] || fail "the merge fixture is not what it should be"

# ---- -fetch without git ----------------------------------------------------------------------
# Wine's PATH holds only its own system folders, so git.exe is not found: one line on standard
# error, and the same report as without -fetch.
status=0
run_exe -config "$(winpath "$tmp/windows/repos.ini")" -fetch -json >"$tmp/fetch.raw" \
  2>"$tmp/fetch.err" || status=$?
[ "$status" -eq 0 ] || fail "korvane.exe -fetch without git exited with $status"
if [ "$(tr -d '\r' <"$tmp/fetch.err")" = "Warning: git not found on PATH; not fetching" ]; then
  pass "-fetch without git: one warning"
else
  fail "-fetch without git wrote to standard error: $(cat "$tmp/fetch.err")"
fi
if cmp -s "$tmp/fetch.raw" "$tmp/json.raw"; then
  pass "-fetch without git: the report"
else
  fail "-fetch without git changed the report:"
  diff -u "$tmp/json.raw" "$tmp/fetch.raw" >&2 || true
fi

# ---- the table -------------------------------------------------------------------------------
status=0
"$linux_bin" -config "$tmp/linux/repos.ini" -no-color -v >"$tmp/table.raw-linux" || status=$?
normalize <"$tmp/table.raw-linux" >"$tmp/table.linux"
[ "$status" -eq 0 ] || fail "the Linux binary's table exited with $status"
status=0
run_exe -config "$(winpath "$tmp/windows/repos.ini")" -no-color -v >"$tmp/table.raw" || status=$?
[ "$status" -eq 0 ] || fail "korvane.exe's table exited with $status"
normalize <"$tmp/table.raw" >"$tmp/table.windows"
if grep -q $'\x1b' "$tmp/table.raw"; then fail "-no-color table holds escape sequences"; fi
compare "-no-color table" "$tmp/table.linux" "$tmp/table.windows"

# ---- -html -----------------------------------------------------------------------------------
# The minute the report was made is the one thing allowed to differ.
html_normalize() { normalize | perl -pe 's{(Generated )\d{4}-\d\d-\d\d \d\d:\d\d}{${1}TIME}g'; }
status=0
"$linux_bin" -config "$tmp/linux/repos.ini" -html >"$tmp/html.raw-linux" || status=$?
[ "$status" -eq 0 ] || fail "the Linux binary's -html exited with $status"
html_normalize <"$tmp/html.raw-linux" >"$tmp/html.linux"
status=0
run_exe -config "$(winpath "$tmp/windows/repos.ini")" -html >"$tmp/html.raw" || status=$?
[ "$status" -eq 0 ] || fail "korvane.exe -html exited with $status"
html_normalize <"$tmp/html.raw" >"$tmp/html.windows"
grep -q 'Generated TIME' "$tmp/html.linux" || fail "the HTML report has no generation time to set aside"
compare "-html report" "$tmp/html.linux" "$tmp/html.windows"

# ---- init -dry-run ---------------------------------------------------------------------------
status=0
"$linux_bin" init -config "$tmp/linux/repos.ini" -dry-run -depth 3 "$root" >"$tmp/init.raw-linux" 2>&1 || status=$?
normalize <"$tmp/init.raw-linux" >"$tmp/init.linux"
[ "$status" -eq 0 ] || fail "the Linux binary's init -dry-run exited with $status"
status=0
run_exe init -config "$(winpath "$tmp/windows/repos.ini")" -dry-run -depth 3 "$(winpath "$root")" \
  >"$tmp/init.raw" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "korvane.exe init -dry-run exited with $status"
normalize <"$tmp/init.raw" >"$tmp/init.windows"
grep -q nested "$tmp/init.linux" || fail "init -dry-run found no nested repository"
compare "init -dry-run" "$tmp/init.linux" "$tmp/init.windows"
cmp -s "$tmp/linux/repos.ini" <(write_config /dev/stdout unixpath) || fail "init -dry-run changed the Linux configuration"
cmp -s "$tmp/windows/repos.ini" <(write_config /dev/stdout winpath) || fail "korvane.exe init -dry-run changed its configuration"

if [ "$failures" -ne 0 ]; then
  echo "check: $failures check(s) failed" >&2
  exit 1
fi
echo "check: korvane.exe under Wine agrees with the Linux binary" >&2
