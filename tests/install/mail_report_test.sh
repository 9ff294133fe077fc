#!/bin/sh
# The cron recipe up to the mail program: a fake sendmail records what it is given.
#   mail_report_test.sh KORVANE_BINARY MAIL_REPORT_SCRIPT
set -eu
korvane=$1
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

repo="$tmp/repos/app"
git init -q -b main "$repo"
echo one >"$repo/a.txt"
git -C "$repo" add a.txt
git -C "$repo" commit -q -m first
printf '[projects]\napp = %s\n' "$repo" >"$tmp/repos.ini"

# The fake mail program keeps its arguments and its input; each call gets its own files.
cat >"$tmp/sendmail" <<FAKE
#!/bin/sh
n=\$(ls "$tmp"/sent.*.msg 2>/dev/null | wc -l)
printf '%s\n' "\$*" >"$tmp/sent.\$n.args"
cat >"$tmp/sent.\$n.msg"
FAKE
chmod +x "$tmp/sendmail"
export KORVANE="$korvane" SENDMAIL="$tmp/sendmail" KORVANE_MAIL_FROM=korvane@example.org

run() { sh "$script" you@example.org -config "$tmp/repos.ini"; }
sent() { ls "$tmp"/sent.*.msg 2>/dev/null | wc -l; }

# A clean repository: nothing needs attention, nothing is sent.
run || fail "clean run failed"
[ "$(sent)" -eq 0 ] || fail "a message was sent although nothing needs attention"

# A stash alone needs attention, although the summary does not count it.
echo two >>"$repo/a.txt"
git -C "$repo" stash -q
run || fail "stash run failed"
[ "$(sent)" -eq 1 ] || fail "no message for a repository with a stash"

# A dirty repository: one message, a valid MIME message whose body is the HTML report.
echo three >"$repo/b.md"
run || fail "dirty run failed"
[ "$(sent)" -eq 2 ] || fail "no message for a dirty repository"
msg="$tmp/sent.1.msg"
[ "$(cat "$tmp/sent.1.args")" = "-t -oi" ] || fail "sendmail arguments: $(cat "$tmp/sent.1.args")"

# Headers up to the first empty line, each "Name: value"; then the body.
awk 'BEGIN { bad = 1 } /^$/ { bad = 0; exit } !/^[A-Za-z-]+: ./ { exit } END { exit bad }' "$msg" ||
  fail "the header block is malformed or has no empty line after it"
header() { sed '/^$/q' "$msg" | grep -i "^$1: " | head -n 1 | cut -d' ' -f2-; }
[ "$(header To)" = "you@example.org" ] || fail "To: $(header To)"
[ "$(header From)" = "korvane@example.org" ] || fail "From: $(header From)"
[ "$(header MIME-Version)" = "1.0" ] || fail "MIME-Version: $(header MIME-Version)"
[ "$(header Content-Type)" = "text/html; charset=UTF-8" ] || fail "Content-Type: $(header Content-Type)"
[ "$(header Content-Transfer-Encoding)" = "base64" ] || fail "no base64 encoding"
[ -n "$(header Date)" ] || fail "no Date header"
case $(header Subject) in
  *": 1 dirty, 0 ahead, 0 behind, 0 errors") ;;
  *) fail "Subject: $(header Subject)" ;;
esac
sed '1,/^$/d' "$msg" >"$tmp/body"
awk 'length($0) > 76 { exit 1 }' "$tmp/body" || fail "a body line is longer than 76 characters"
base64 -d "$tmp/body" >"$tmp/body.html" || fail "the body is not base64"
"$korvane" -config "$tmp/repos.ini" -html >"$tmp/expected.html"
# The report names its generation time to the minute; the rest must match byte for byte.
grep -v 'Generated' "$tmp/body.html" >"$tmp/a" || true
grep -v 'Generated' "$tmp/expected.html" >"$tmp/b" || true
cmp -s "$tmp/a" "$tmp/b" || fail "the body is not the HTML report"
head -c 15 "$tmp/body.html" | grep -qi '<!DOCTYPE html>' || fail "the body does not start the HTML document"
grep -q '>app<' "$tmp/body.html" || fail "the report does not name the repository"

# korvane's failure ends the recipe with korvane's status and sends nothing.
if sh "$script" you@example.org -config "$tmp/missing.ini" 2>"$tmp/err"; then
  fail "a missing configuration did not fail"
fi
grep -q "Config file not found" "$tmp/err" || fail "korvane's message did not reach standard error"
[ "$(sent)" -eq 2 ] || fail "a message was sent after korvane failed"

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

run_logged -config "$tmp/clone.ini" || fail "run without fetching failed"
[ "$(sent)" -eq 2 ] || fail "a message was sent for a clone that knows of nothing to pull"
[ "$(fetched)" != "$upstream_head" ] || fail "the clone was fetched without being asked to"
grep -q -- -fetch "$tmp/calls" && fail "a run fetched without being asked to: $(cat "$tmp/calls")"

KORVANE_MAIL_FETCH=1 run_logged -config "$tmp/clone.ini" || fail "KORVANE_MAIL_FETCH=1 run failed"
[ "$(fetched)" = "$upstream_head" ] || fail "KORVANE_MAIL_FETCH=1 did not fetch"
[ "$(sent)" -eq 3 ] || fail "no message for a clone that is behind once fetched"
case $(sed '/^$/q' "$tmp/sent.2.msg" | grep '^Subject: ') in
  *": 0 dirty, 0 ahead, 1 behind, 0 errors") ;;
  *) fail "Subject after fetching: $(sed '/^$/q' "$tmp/sent.2.msg" | grep '^Subject: ')" ;;
esac
[ "$(sed -n 1p "$tmp/calls")" = "-fetch -config $tmp/clone.ini -json" ] ||
  fail "first run: $(sed -n 1p "$tmp/calls")"
[ "$(sed -n 2p "$tmp/calls")" = "-config $tmp/clone.ini -html" ] ||
  fail "second run: $(sed -n 2p "$tmp/calls")"

# -fetch among the flags does the same; a value that looks like it stays a value.
git -C "$tmp/work" commit -q --allow-empty -m again
git -C "$tmp/work" push -q origin main
upstream_head=$(git -C "$tmp/work" rev-parse HEAD)
run_logged -jobs 2 -fetch -config "$tmp/clone.ini" || fail "-fetch run failed"
[ "$(fetched)" = "$upstream_head" ] || fail "-fetch among the flags did not fetch"
[ "$(sed -n 1p "$tmp/calls")" = "-fetch -jobs 2 -config $tmp/clone.ini -json" ] ||
  fail "first run: $(sed -n 1p "$tmp/calls")"
[ "$(sed -n 2p "$tmp/calls")" = "-jobs 2 -config $tmp/clone.ini -html" ] ||
  fail "second run: $(sed -n 2p "$tmp/calls")"
run_logged -fetch=false -config "$tmp/clone.ini" || fail "-fetch=false run failed"
grep -q -- -fetch "$tmp/calls" && fail "-fetch=false fetched: $(cat "$tmp/calls")"

# Without an address: the usage and status 2.
status=0
sh "$script" 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "no address gave status $status"

echo "mail report recipe: all checks passed"
