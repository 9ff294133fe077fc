#!/bin/sh
# korvane-mail-report up to the mail program: a fake sendmail records what it is given.
#   mail_report_test.sh KORVANE_BINARY MAIL_REPORT_COMMAND
# The messages themselves are checked by check_mail.py beside this script.
set -eu
korvane=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
script=$2
checker="$(cd "$(dirname "$0")" && pwd)/check_mail.py"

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
# A message checked against the JSON report of the same configuration.
check() {
  "$korvane" -config "$2" -json >"$tmp/check.json" || true
  python3 "$checker" "$1" "$tmp/check.json" you@example.org "${3:-korvane@example.org}" ||
    fail "the message $1 does not hold"
}

# A clean repository: nothing needs attention, nothing is sent.
run "$tmp/repos.ini" || fail "clean run failed"
[ "$(sent)" -eq 0 ] || fail "a message was sent although nothing needs attention"

# A stash alone needs attention, although the summary's old counters do not count it.
echo two >>"$repo/a.txt"
git -C "$repo" stash -q
run "$tmp/repos.ini" || fail "stash run failed"
[ "$(sent)" -eq 1 ] || fail "no message for a repository with a stash"
[ "$(header "$(last)" Subject)" = "korvane: 1 of 1 repository needs attention — 1 stashed" ] ||
  fail "Subject: $(header "$(last)" Subject)"
check "$(last)" "$tmp/repos.ini"

# A dirty repository: one message, handed to sendmail -t.
echo three >"$repo/b.md"
run "$tmp/repos.ini" || fail "dirty run failed"
[ "$(sent)" -eq 2 ] || fail "no message for a dirty repository"
[ "$(cat "$tmp/sent.1.args")" = "-t -oi" ] || fail "sendmail arguments: $(cat "$tmp/sent.1.args")"
[ "$(header "$(last)" Auto-Submitted)" = "auto-generated" ] || fail "no Auto-Submitted header"
check "$(last)" "$tmp/repos.ini"

# -exit-code among the flags changes nothing: the message still goes.
sh "$script" you@example.org -exit-code -config "$tmp/repos.ini" || fail "-exit-code run failed"
[ "$(sent)" -eq 3 ] || fail "-exit-code among the flags stopped the mail"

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
[ "$(sent)" -eq 4 ] || fail "no message for the set with every reason"
check "$(last)" "$tmp/reasons.ini"
case $(header "$(last)" Subject) in
  "korvane: 13 of 14 repositories need attention — "*) ;;
  *) fail "Subject: $(header "$(last)" Subject)" ;;
esac

# korvane's failure ends the command with korvane's status and sends nothing.
status=0
sh "$script" you@example.org -config "$tmp/missing.ini" 2>"$tmp/err" || status=$?
[ "$status" -eq 1 ] || fail "a missing configuration gave status $status"
grep -q "Config file not found" "$tmp/err" || fail "korvane's message did not reach standard error"
# So does a flag that cannot go with -mail.
status=0
sh "$script" you@example.org -json -config "$tmp/repos.ini" 2>"$tmp/err" || status=$?
[ "$status" -eq 2 ] || fail "-json with -mail gave status $status"
[ "$(sent)" -eq 4 ] || fail "a message was sent after korvane failed"

# A line break in an address or in KORVANE_MAIL_FROM would start a header of its own: korvane
# refuses it before it scans, and nothing is sent.
nl='
'
for bad in "to" "from"; do
  status=0
  if [ "$bad" = to ]; then
    sh "$script" "you@example.org${nl}Bcc: evil@example.org" -config "$tmp/repos.ini" \
      2>"$tmp/err" || status=$?
  else
    KORVANE_MAIL_FROM="me@example.org${nl}Bcc: evil@example.org" sh "$script" you@example.org \
      -config "$tmp/repos.ini" 2>"$tmp/err" || status=$?
  fi
  [ "$status" -eq 1 ] || fail "a line break in the $bad address gave status $status"
  grep -q "control character" "$tmp/err" || fail "no message for the $bad address: $(cat "$tmp/err")"
done
[ "$(sent)" -eq 4 ] || fail "a message was sent with a line break in an address"

# Under cron's bare environment: no PATH, no HOME, not even KORVANE. The command finds the
# korvane installed beside it, and the mail program runs all the same.
mkdir -p "$tmp/bin"
cp "$script" "$tmp/bin/korvane-mail-report"
# A copy, not a link: the run as another user below must be able to reach it.
cp "$korvane" "$tmp/bin/korvane"
env -i SENDMAIL="$tmp/sendmail" KORVANE_MAIL_FROM=korvane@example.org \
  "$tmp/bin/korvane-mail-report" you@example.org -config "$tmp/repos.ini" ||
  fail "the run under env -i failed"
[ "$(sent)" -eq 5 ] || fail "no message under env -i"
check "$(last)" "$tmp/repos.ini"
printf '[projects]\nclean = %s\n' "$r/clean" >"$r/clean.ini"
env -i SENDMAIL="$tmp/sendmail" "$tmp/bin/korvane-mail-report" you@example.org \
  -config "$r/clean.ini" || fail "the clean run under env -i failed"
[ "$(sent)" -eq 5 ] || fail "a message was sent for a clean set under env -i"

# The default sender is the user at this host, also for a user id without an entry in the
# user database (as in some containers): the mail still goes.
host=$(uname -n)
env -i SENDMAIL="$tmp/sendmail" USER=tester "$tmp/bin/korvane-mail-report" you@example.org \
  -config "$tmp/repos.ini" || fail "the run with the default sender failed"
[ "$(sent)" -eq 6 ] || fail "no message with the default sender"
from=$(header "$(last)" From)
case $from in *"@$host") ;; *) fail "From: $from" ;; esac
check "$(last)" "$tmp/repos.ini" "$from"
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  nobody_dir="$tmp/uid"
  mkdir -p "$nobody_dir"
  cp -r "$repo" "$nobody_dir/app"
  printf '[projects]\napp = %s\n' "$nobody_dir/app" >"$nobody_dir/repos.ini"
  chown -R 54321:54321 "$nobody_dir"
  # The fake mail program writes its files into $tmp, as that user too.
  chmod 1777 "$tmp"
  chmod 755 "$tmp/bin"
  getent passwd 54321 >/dev/null && fail "uid 54321 has an entry; pick another"
  setpriv --reuid=54321 --regid=54321 --clear-groups env -i SENDMAIL="$tmp/sendmail" \
    "$tmp/bin/korvane-mail-report" you@example.org -config "$nobody_dir/repos.ini" \
    2>"$tmp/err" || fail "the run as a user without an entry failed: $(cat "$tmp/err")"
  [ "$(sent)" -eq 7 ] || fail "no message for a user without an entry"
  from=$(header "$(last)" From)
  case $from in *"@$host") ;; *) fail "From without an entry: $from" ;; esac
  chmod 700 "$tmp"
fi
count=$(sent)

# Fetching first: a clone whose upstream moved on is behind only once fetched. KORVANE points
# at a wrapper that logs each run's flags: korvane runs once.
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

run_logged -config "$tmp/clone.ini" || fail "run without fetching failed"
[ "$(sent)" -eq "$count" ] || fail "a message was sent for a clone that knows of nothing to pull"
[ "$(fetched)" != "$upstream_head" ] || fail "the clone was fetched without being asked to"
[ "$(cat "$tmp/calls")" = "-config $tmp/clone.ini -mail -exit-code" ] ||
  fail "a run with nothing to report: $(cat "$tmp/calls")"

KORVANE_MAIL_FETCH=1 run_logged -config "$tmp/clone.ini" || fail "KORVANE_MAIL_FETCH=1 run failed"
[ "$(fetched)" = "$upstream_head" ] || fail "KORVANE_MAIL_FETCH=1 did not fetch"
[ "$(sent)" -eq $((count + 1)) ] || fail "no message for a clone that is behind once fetched"
[ "$(header "$(last)" Subject)" = "korvane: 1 of 1 repository needs attention — 1 behind" ] ||
  fail "Subject after fetching: $(header "$(last)" Subject)"
[ "$(cat "$tmp/calls")" = "-fetch -config $tmp/clone.ini -mail -exit-code" ] ||
  fail "the run: $(cat "$tmp/calls")"

# -fetch among the flags does the same.
git -C "$tmp/work" commit -q --allow-empty -m again
git -C "$tmp/work" push -q origin main
upstream_head=$(git -C "$tmp/work" rev-parse HEAD)
run_logged -jobs 2 -fetch -config "$tmp/clone.ini" || fail "-fetch run failed"
[ "$(fetched)" = "$upstream_head" ] || fail "-fetch among the flags did not fetch"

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
