#!/bin/sh
# korvane-mail-report up to the mail program: a fake sendmail records what it is given.
#   mail_report_test.sh KORVANE_BINARY MAIL_REPORT_COMMAND
set -eu
korvane=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
script=$2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" GIT_CONFIG_NOSYSTEM=1 TZ=UTC LC_ALL=C
export GIT_AUTHOR_NAME=Tester GIT_AUTHOR_EMAIL=tester@example.org
export GIT_COMMITTER_NAME=Tester GIT_COMMITTER_EMAIL=tester@example.org
export GIT_AUTHOR_DATE='2024-01-02T03:04:05Z' GIT_COMMITTER_DATE='2024-01-02T03:04:05Z'
mkdir -p "$HOME"
git config --global advice.detachedHead false

new_repo() {
  git init -q -b main "$1"
  echo one >"$1/a.txt"
  git -C "$1" add a.txt
  git -C "$1" commit -q -m first
}
repo="$tmp/repos/app"
new_repo "$repo"
printf '[projects]\napp = %s\n' "$repo" >"$tmp/repos.ini"

# The fake mail program keeps its arguments and its input; each call gets its own files. It
# runs with the environment the command gives it, which under env -i is what the command set.
cat >"$tmp/sendmail" <<FAKE
#!/bin/sh
n=\$(ls "$tmp"/sent.*.msg 2>/dev/null | wc -l)
printf '%s\n' "\$*" >"$tmp/sent.\$n.args"
cat >"$tmp/sent.\$n.msg"
FAKE
chmod +x "$tmp/sendmail"
export KORVANE="$korvane" SENDMAIL="$tmp/sendmail" KORVANE_MAIL_FROM=korvane@example.org

run() { sh "$script" you@example.org -config "$1"; }
sent() { ls "$tmp"/sent.*.msg 2>/dev/null | wc -l; }
last() { echo "$tmp/sent.$(($(sent) - 1)).msg"; }

# The header block of a message, up to its first empty line.
headers() { sed '/^$/q' "$1"; }
# A header's value, its folded lines joined, the encoded dash decoded.
header() {
  headers "$1" | awk -v name="$2" '
    /^[^ \t]/ { on = tolower(substr($0, 1, length(name) + 1)) == tolower(name ":") }
    on { sub(/^[ \t]+/, " "); value = value $0 }
    END { sub(/^[^:]*: /, "", value); print value }' |
    sed 's/=?UTF-8?Q?=E2=80=94?=/\xe2\x80\x94/'
}
host=$(uname -n | LC_ALL=C tr -cd 'A-Za-z0-9._-')

# A clean repository: nothing needs attention, nothing is sent.
run "$tmp/repos.ini" || fail "clean run failed"
[ "$(sent)" -eq 0 ] || fail "a message was sent although nothing needs attention"

# A stash alone needs attention, although the summary does not count it.
echo two >>"$repo/a.txt"
git -C "$repo" stash -q
run "$tmp/repos.ini" || fail "stash run failed"
[ "$(sent)" -eq 1 ] || fail "no message for a repository with a stash"
[ "$(header "$(last)" Subject)" = "korvane on $host: 1 of 1 needs attention — 1 stash" ] ||
  fail "Subject: $(header "$(last)" Subject)"

# A dirty repository: one message, a valid multipart/alternative message whose parts are the
# plain table and the HTML report.
echo three >"$repo/b.md"
run "$tmp/repos.ini" || fail "dirty run failed"
[ "$(sent)" -eq 2 ] || fail "no message for a dirty repository"
msg="$tmp/sent.1.msg"
[ "$(cat "$tmp/sent.1.args")" = "-t -oi" ] || fail "sendmail arguments: $(cat "$tmp/sent.1.args")"

# Headers up to the first empty line, each "Name: value" or a folded continuation; then the body.
awk 'BEGIN { bad = 1 } /^$/ { bad = 0; exit } !/^([A-Za-z-]+: .|[ \t].)/ { exit } END { exit bad }' "$msg" ||
  fail "the header block is malformed or has no empty line after it"
headers "$msg" | LC_ALL=C awk 'length($0) > 78 || /[^\t -~]/ { exit 1 }' ||
  fail "a header line is not ASCII or longer than 78 characters"
[ "$(header "$msg" To)" = "you@example.org" ] || fail "To: $(header "$msg" To)"
[ "$(header "$msg" From)" = "korvane@example.org" ] || fail "From: $(header "$msg" From)"
[ "$(header "$msg" MIME-Version)" = "1.0" ] || fail "MIME-Version: $(header "$msg" MIME-Version)"
[ -n "$(header "$msg" Date)" ] || fail "no Date header"
[ "$(header "$msg" Auto-Submitted)" = "auto-generated" ] || fail "no Auto-Submitted header"
[ "$(header "$msg" Subject)" = "korvane on $host: 1 of 1 needs attention — 1 dirty, 1 stash" ] ||
  fail "Subject: $(header "$msg" Subject)"
type=$(header "$msg" Content-Type)
case $type in
  'multipart/alternative; boundary="'*'"') ;;
  *) fail "Content-Type: $type" ;;
esac
boundary=${type#*boundary=\"}
boundary=${boundary%\"}
[ -n "$boundary" ] || fail "an empty boundary"

# The parts: what lies between the delimiter lines, which must be "--B" twice and "--B--" last.
sed '1,/^$/d' "$msg" >"$tmp/body"
[ "$(grep -c -x -F -- "--$boundary" "$tmp/body")" -eq 2 ] || fail "not two parts"
[ "$(tail -n 1 "$tmp/body")" = "--$boundary--" ] || fail "no closing delimiter at the end"
awk -v b="--$boundary" -v dir="$tmp" '
  $0 == b { n++; file = dir "/part." n; next }
  $0 == b "--" { exit }
  n > 0 { print > file }' "$tmp/body"
for n in 1 2; do
  part="$tmp/part.$n"
  sed '/^$/q' "$part" >"$part.head"
  sed '1,/^$/d' "$part" >"$part.body"
  grep -qx 'Content-Transfer-Encoding: base64' "$part.head" || fail "part $n is not base64"
  awk 'length($0) > 76 { exit 1 }' "$part.body" || fail "a line of part $n is longer than 76 characters"
  base64 -d "$part.body" >"$part.decoded" || fail "part $n is not base64"
done
grep -qx 'Content-Type: text/plain; charset=UTF-8' "$tmp/part.1.head" || fail "part 1 is not the text"
grep -qx 'Content-Type: text/html; charset=UTF-8' "$tmp/part.2.head" || fail "part 2 is not the HTML"
"$korvane" -config "$tmp/repos.ini" -no-color >"$tmp/expected.txt"
cmp -s "$tmp/part.1.decoded" "$tmp/expected.txt" || fail "the text part is not the plain table"
grep -q '^app  *main  *DIRTY (1.md) 1 stash ' "$tmp/part.1.decoded" || fail "the table lacks the row"
"$korvane" -config "$tmp/repos.ini" -html >"$tmp/expected.html"
# The report names its generation time to the minute; the rest must match byte for byte.
grep -v 'Generated' "$tmp/part.2.decoded" >"$tmp/a" || true
grep -v 'Generated' "$tmp/expected.html" >"$tmp/b" || true
cmp -s "$tmp/a" "$tmp/b" || fail "the HTML part is not the HTML report"
head -c 15 "$tmp/part.2.decoded" | grep -qi '<!DOCTYPE html>' || fail "the HTML part does not start the document"

# Every reason in the subject, each repository counted once per reason; a repository that
# could not be inspected counts only as an error.
r="$tmp/reasons"
mkdir -p "$r"
new_repo "$r/clean"
new_repo "$r/dirty" && echo x >"$r/dirty/new.txt"
new_repo "$r/stash" && echo x >>"$r/stash/a.txt" && git -C "$r/stash" stash -q
new_repo "$r/stash2" && echo x >>"$r/stash2/a.txt" && git -C "$r/stash2" stash -q
git init -q --bare -b main "$r/origin.git"
new_repo "$r/ahead"
git -C "$r/ahead" remote add origin "$r/origin.git"
git -C "$r/ahead" push -q -u origin main
git -C "$r/ahead" commit -q --allow-empty -m ahead
git clone -q "$r/origin.git" "$r/behind"
git -C "$r/ahead" push -q origin main
git -C "$r/behind" fetch -q
git -C "$r/ahead" commit -q --allow-empty -m again
# main and side change a.txt both: merging, cherry-picking or applying the other conflicts.
conflicting() {
  new_repo "$1"
  git -C "$1" checkout -q -b side
  echo side >"$1/a.txt" && git -C "$1" commit -q -am side
  git -C "$1" checkout -q main
  echo main >"$1/a.txt" && git -C "$1" commit -q -am main
}
conflicting "$r/merge"
git -C "$r/merge" merge -q side >/dev/null 2>&1 && fail "the merge did not stop"
conflicting "$r/pick"
git -C "$r/pick" cherry-pick side >/dev/null 2>&1 && fail "the cherry-pick did not stop"
new_repo "$r/revert"
echo two >"$r/revert/a.txt" && git -C "$r/revert" commit -q -am two
echo three >"$r/revert/a.txt" && git -C "$r/revert" commit -q -am three
git -C "$r/revert" revert --no-edit HEAD~1 >/dev/null 2>&1 && fail "the revert did not stop"
new_repo "$r/rebase"
for i in 1 2 3; do git -C "$r/rebase" commit -q --allow-empty -m "c$i"; done
git -C "$r/rebase" -c "sequence.editor=sed -i 2s/^pick/edit/" rebase -q -i HEAD~3 >/dev/null 2>&1
conflicting "$r/am"
git -C "$r/am" format-patch -q -1 --stdout side >"$r/patch"
git -C "$r/am" am -q "$r/patch" >/dev/null 2>&1 && fail "git am did not stop"
new_repo "$r/bisect"
for i in 1 2; do git -C "$r/bisect" commit -q --allow-empty -m "b$i"; done
git -C "$r/bisect" bisect start HEAD HEAD~2 >/dev/null
new_repo "$r/unpushed"
git -C "$r/unpushed" remote add origin "$r/nowhere.git"
{
  echo '[projects]'
  for name in clean dirty stash stash2 ahead behind merge pick revert rebase am bisect unpushed; do
    echo "$name = $r/$name"
  done
  echo "gone = $r/gone"
} >"$tmp/reasons.ini"
run "$tmp/reasons.ini" || fail "run with every reason failed"
[ "$(sent)" -eq 3 ] || fail "no message for the set with every reason"
want="korvane on $host: 13 of 14 need attention — 4 dirty, 1 ahead, 1 behind, 2 stashes"
want="$want, 3 conflicts, 1 rebase, 1 am, 1 merge, 1 cherry-pick, 1 revert, 1 bisect"
want="$want, 1 unpushed, 1 error"
[ "$(header "$(last)" Subject)" = "$want" ] || fail "Subject: $(header "$(last)" Subject)"
headers "$(last)" | awk 'length($0) > 78 { exit 1 }' || fail "the long subject is not folded"

# korvane's failure ends the command with korvane's status and sends nothing.
status=0
sh "$script" you@example.org -config "$tmp/missing.ini" 2>"$tmp/err" || status=$?
[ "$status" -eq 1 ] || fail "a missing configuration gave status $status"
grep -q "Config file not found" "$tmp/err" || fail "korvane's message did not reach standard error"
[ "$(sent)" -eq 3 ] || fail "a message was sent after korvane failed"

# Under cron's bare environment: no PATH, no HOME, not even KORVANE. The command finds the
# korvane installed beside it, and the tools and the mail program run all the same.
mkdir -p "$tmp/bin"
cp "$script" "$tmp/bin/korvane-mail-report"
ln -s "$korvane" "$tmp/bin/korvane"
env -i SENDMAIL="$tmp/sendmail" "$tmp/bin/korvane-mail-report" you@example.org \
  -config "$tmp/repos.ini" || fail "the run under env -i failed"
[ "$(sent)" -eq 4 ] || fail "no message under env -i"
[ "$(header "$(last)" Subject)" = "korvane on $host: 1 of 1 needs attention — 1 dirty, 1 stash" ] ||
  fail "Subject under env -i: $(header "$(last)" Subject)"
grep -qx 'Content-Type: text/html; charset=UTF-8' "$(last)" || fail "no HTML part under env -i"
# The clean set under env -i: nothing is sent.
env -i SENDMAIL="$tmp/sendmail" "$tmp/bin/korvane-mail-report" you@example.org \
  -config "$r/clean.ini" 2>/dev/null && fail "a missing configuration under env -i did not fail"
printf '[projects]\nclean = %s\n' "$r/clean" >"$r/clean.ini"
env -i SENDMAIL="$tmp/sendmail" "$tmp/bin/korvane-mail-report" you@example.org \
  -config "$r/clean.ini" || fail "the clean run under env -i failed"
[ "$(sent)" -eq 4 ] || fail "a message was sent for a clean set under env -i"

# Fetching first: a clone whose upstream moved on is behind only once fetched, and only the
# first korvane run fetches. KORVANE points at a wrapper that logs each run's flags.
git init -q --bare -b main "$tmp/upstream.git"
git -C "$repo" push -q "$tmp/upstream.git" main
git clone -q "$tmp/upstream.git" "$tmp/repos/clone"
git clone -q "$tmp/upstream.git" "$tmp/work"
git -C "$tmp/work" commit -q --allow-empty -m upstream
git -C "$tmp/work" push -q origin main
printf '[projects]\nclone = %s\n' "$tmp/repos/clone" >"$tmp/clone.ini"
cat >"$tmp/korvane-logged" <<WRAP
#!/bin/sh
printf '%s\n' "\$*" >>"$tmp/calls"
exec "$korvane" "\$@"
WRAP
chmod +x "$tmp/korvane-logged"
fetched() { git -C "$tmp/repos/clone" rev-parse -q --verify refs/remotes/origin/main; }
upstream_head=$(git -C "$tmp/work" rev-parse HEAD)
run_logged() { : >"$tmp/calls"; KORVANE="$tmp/korvane-logged" sh "$script" you@example.org "$@"; }

count=$(sent)
run_logged -config "$tmp/clone.ini" || fail "run without fetching failed"
[ "$(sent)" -eq "$count" ] || fail "a message was sent for a clone that knows of nothing to pull"
[ "$(fetched)" != "$upstream_head" ] || fail "the clone was fetched without being asked to"
grep -q -- -fetch "$tmp/calls" && fail "a run fetched without being asked to: $(cat "$tmp/calls")"
[ "$(cat "$tmp/calls")" = "-config $tmp/clone.ini -json -exit-code" ] ||
  fail "a run with nothing to report: $(cat "$tmp/calls")"

KORVANE_MAIL_FETCH=1 run_logged -config "$tmp/clone.ini" || fail "KORVANE_MAIL_FETCH=1 run failed"
[ "$(fetched)" = "$upstream_head" ] || fail "KORVANE_MAIL_FETCH=1 did not fetch"
[ "$(sent)" -eq $((count + 1)) ] || fail "no message for a clone that is behind once fetched"
[ "$(header "$(last)" Subject)" = "korvane on $host: 1 of 1 needs attention — 1 behind" ] ||
  fail "Subject after fetching: $(header "$(last)" Subject)"
[ "$(sed -n 1p "$tmp/calls")" = "-fetch -config $tmp/clone.ini -json -exit-code" ] ||
  fail "first run: $(sed -n 1p "$tmp/calls")"
[ "$(sed -n 2p "$tmp/calls")" = "-config $tmp/clone.ini -no-color" ] ||
  fail "second run: $(sed -n 2p "$tmp/calls")"
[ "$(sed -n 3p "$tmp/calls")" = "-config $tmp/clone.ini -html" ] ||
  fail "third run: $(sed -n 3p "$tmp/calls")"

# -fetch among the flags does the same; a value that looks like it stays a value.
git -C "$tmp/work" commit -q --allow-empty -m again
git -C "$tmp/work" push -q origin main
upstream_head=$(git -C "$tmp/work" rev-parse HEAD)
run_logged -jobs 2 -fetch -config "$tmp/clone.ini" || fail "-fetch run failed"
[ "$(fetched)" = "$upstream_head" ] || fail "-fetch among the flags did not fetch"
[ "$(sed -n 1p "$tmp/calls")" = "-fetch -jobs 2 -config $tmp/clone.ini -json -exit-code" ] ||
  fail "first run: $(sed -n 1p "$tmp/calls")"
[ "$(sed -n 2p "$tmp/calls")" = "-jobs 2 -config $tmp/clone.ini -no-color" ] ||
  fail "second run: $(sed -n 2p "$tmp/calls")"
[ "$(sed -n 3p "$tmp/calls")" = "-jobs 2 -config $tmp/clone.ini -html" ] ||
  fail "third run: $(sed -n 3p "$tmp/calls")"
run_logged -fetch=false -config "$tmp/clone.ini" || fail "-fetch=false run failed"
grep -q -- -fetch "$tmp/calls" && fail "-fetch=false fetched: $(cat "$tmp/calls")"

# Fetching under env -i: git is found on the PATH the command sets.
git -C "$tmp/work" commit -q --allow-empty -m once-more
git -C "$tmp/work" push -q origin main
upstream_head=$(git -C "$tmp/work" rev-parse HEAD)
env -i SENDMAIL="$tmp/sendmail" KORVANE_MAIL_FETCH=1 GIT_CONFIG_NOSYSTEM=1 \
  "$tmp/bin/korvane-mail-report" you@example.org -config "$tmp/clone.ini" 2>"$tmp/err" ||
  fail "fetching under env -i failed"
[ "$(fetched)" = "$upstream_head" ] || fail "no fetch under env -i: $(cat "$tmp/err")"

# Without an address: the usage and status 2.
status=0
sh "$script" 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "no address gave status $status"

echo "mail report command: all checks passed"
