#!/usr/bin/env bash
# Checks what an installation and the Debian package deliver:
#   1. `cmake --install` into a temporary prefix puts every file in its place;
#   2. the manual pages render without a warning;
#   3. each shell completion loads in its shell and offers -json, -exit-code and init;
#   4. korvane-mail-report up to the mail program (fake sendmail); the metrics' systemd units
#      pass systemd-analyze verify and their command writes the metrics;
#   5. scripts/package.sh builds the .deb (dpkg-buildpackage over debian/): its files, its control
#      fields, `lintian -I --pedantic` says nothing but one known false spelling hint, and
#      the package's own test (debian/tests/report) passes with the unpacked package's binary.
#   scripts/check-install.sh [BUILD_DIR]     BUILD_DIR (default build) holds a configured build
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
build=${1:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DKORVANE_WERROR=ON >/dev/null
fi
cmake --build "$build" --target korvane
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

tmp=$(mktemp -d)
# The mail recipe also runs the installed korvane as a user id of its own, which must reach it.
chmod 0755 "$tmp"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
ok() { echo "ok: $*"; }

echo "== cmake --install into a temporary prefix"
prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
expected=(
  bin/korvane
  bin/korvane-mail-report
  share/man/man1/korvane.1
  share/man/man1/korvane-mail-report.1
  share/bash-completion/completions/korvane
  share/zsh/vendor-completions/_korvane
  share/fish/vendor_completions.d/korvane.fish
  share/doc/korvane/README.md
  share/doc/korvane/LICENSE
  share/doc/korvane/examples/prometheus.yml
  share/korvane/prometheus/korvane.rules.yml
  lib/systemd/system/korvane-metrics.service
  lib/systemd/system/korvane-metrics.timer
  lib/systemd/user/korvane-metrics.service
  lib/systemd/user/korvane-metrics.timer
)
for f in "${expected[@]}"; do
  if [ -f "$prefix/$f" ]; then ok "$f"; else fail "missing $f"; fi
done
[ -x "$prefix/bin/korvane" ] || fail "bin/korvane is not executable"
[ -x "$prefix/bin/korvane-mail-report" ] || fail "bin/korvane-mail-report is not executable"
extra=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(printf '%s\n' "${expected[@]}" | sort))
[ -z "$extra" ] || fail "unexpected files installed: $extra"
out=$("$prefix/bin/korvane" -version)
[ "$out" = "Korvane version $version" ] && ok "installed binary: $out" || fail "installed binary -version: $out"

echo "== the manual page renders without a warning"
page="$prefix/share/man/man1/korvane.1"
warnings=$(groff -ww -man -z "$page" 2>&1)
[ -z "$warnings" ] && ok "groff -ww -man -z" || fail "groff: $warnings"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] && ok "man --warnings -l" || fail "man: $warnings"
rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS CONFIGURATION OUTPUT "EXIT STATUS" \
  ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
  grep -qx "$section" <<<"$rendered" || fail "the page has no section $section"
done
grep -q "korvane $version" <<<"$rendered" || fail "the page does not carry version $version"
# Every flag of both commands is on the page.
for flag in -config -v -all -compact -no-color -json -html -metrics -output -progress -jobs -fetch \
  -exit-code -version -depth -dry-run; do
  grep -Eq -- "^ *(-[a-z-]+, )?$flag\b" <<<"$rendered" || fail "the page does not describe $flag"
done
[ "$failures" -eq 0 ] && ok "sections and flags on the page"
mail_page="$prefix/share/man/man1/korvane-mail-report.1"
warnings=$(groff -ww -man -z "$mail_page" 2>&1; LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$mail_page" 2>&1 >/dev/null)
[ -z "$warnings" ] && ok "korvane-mail-report(1) renders" || fail "korvane-mail-report(1): $warnings"

echo "== the completions load and offer -json and init"
bash_out=$(bash -c "source '$prefix/share/bash-completion/completions/korvane'
  complete -p korvane
  COMP_WORDS=(korvane -); COMP_CWORD=1; _korvane; echo \"\${COMPREPLY[*]}\"
  COMP_WORDS=(korvane ''); COMP_CWORD=1; _korvane; echo \"\${COMPREPLY[*]}\"
  COMP_WORDS=(korvane init -); COMP_CWORD=2; _korvane; echo \"\${COMPREPLY[*]}\"")
grep -q "complete -F _korvane korvane" <<<"$bash_out" || fail "bash: not registered"
grep -qw -- "-json" <<<"$(sed -n 2p <<<"$bash_out")" || fail "bash: -json not offered"
grep -qw -- "-exit-code" <<<"$(sed -n 2p <<<"$bash_out")" || fail "bash: -exit-code not offered"
[ "$(sed -n 3p <<<"$bash_out")" = init ] || fail "bash: init not offered"
grep -qw -- "-dry-run" <<<"$(sed -n 4p <<<"$bash_out")" || fail "bash: init flags not offered"
ok "bash"

zsh_complete() {
  TERM=dumb timeout 60 zsh -f scripts/zsh-complete.zsh "$prefix/share/zsh/vendor-completions" "$1" |
    sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' | tr '\r' '\n'
}
zsh -c "fpath=('$prefix/share/zsh/vendor-completions' \$fpath); autoload -U compinit; compinit -u -D; (( \${+_comps[korvane]} ))" ||
  fail "zsh: compinit did not register _korvane"
zsh_main=$(zsh_complete 'korvane -')
grep -q -- "-json " <<<"$zsh_main" || fail "zsh: -json not offered"
grep -q -- "-exit-code " <<<"$zsh_main" || fail "zsh: -exit-code not offered"
grep -q "korvane init" <<<"$(zsh_complete 'korvane ')" || fail "zsh: init not offered"
grep -q -- "-dry-run " <<<"$(zsh_complete 'korvane init -')" || fail "zsh: init flags not offered"
ok "zsh"

fish_out=$(fish -c "source '$prefix/share/fish/vendor_completions.d/korvane.fish'; complete -C 'korvane -'")
grep -q "^-json" <<<"$fish_out" || fail "fish: -json not offered"
grep -q "^-exit-code" <<<"$fish_out" || fail "fish: -exit-code not offered"
fish_out=$(fish -c "source '$prefix/share/fish/vendor_completions.d/korvane.fish'; complete -C 'korvane '")
grep -q "^init" <<<"$fish_out" || fail "fish: init not offered"
fish_out=$(fish -c "source '$prefix/share/fish/vendor_completions.d/korvane.fish'; complete -C 'korvane init -'")
grep -q "^-dry-run" <<<"$fish_out" || fail "fish: init flags not offered"
ok "fish"

echo "== the cron recipe up to the mail program"
if sh tests/install/mail_report_test.sh "$prefix/bin/korvane" "$prefix/bin/korvane-mail-report"; then
  ok "mail recipe"
else
  fail "mail recipe"
fi

echo "== the metrics units"
# The units as systemd reads them; the binary they name is the installed one.
for unit in system/korvane-metrics.service system/korvane-metrics.timer \
  user/korvane-metrics.service user/korvane-metrics.timer; do
  grep -q "^Documentation=man:korvane(1)$" "$prefix/lib/systemd/$unit" || fail "$unit: no Documentation="
done
for scope in system user; do
  exec_start=$(sed -n 's/^ExecStart=//p' "$prefix/lib/systemd/$scope/korvane-metrics.service")
  case $exec_start in
    /*/bin/korvane" -metrics -output /var/lib/prometheus/node-exporter/korvane.prom") ;;
    *) fail "$scope unit: ExecStart=$exec_start" ;;
  esac
done
grep -q "^WantedBy=timers.target$" "$prefix/lib/systemd/system/korvane-metrics.timer" || fail "the timer is wanted by no target"
grep -q "^OnCalendar=\*:0/5$" "$prefix/lib/systemd/system/korvane-metrics.timer" || fail "the timer does not run every 5 minutes"
ok "units: system and user service and timer"

echo "== the Debian package"
deb=$(scripts/package.sh | tail -n 1)
[ "$deb" = "build/korvane_${version}_$(dpkg --print-architecture).deb" ] || fail "package name: $deb"
dpkg-deb -x "$deb" "$tmp/deb"
out=$("$tmp/deb/usr/bin/korvane" -version)
[ "$out" = "Korvane version $version" ] && ok "extracted binary: $out" || fail "extracted binary: $out"
file "$tmp/deb/usr/bin/korvane" | grep -q ", stripped" || fail "the packaged binary is not stripped"
for f in usr/bin/korvane-mail-report usr/share/man/man1/korvane-mail-report.1.gz \
  usr/share/man/man1/korvane.1.gz usr/share/bash-completion/completions/korvane \
  usr/share/zsh/vendor-completions/_korvane usr/share/fish/vendor_completions.d/korvane.fish \
  usr/share/doc/korvane/README.md.gz usr/share/doc/korvane/copyright usr/share/doc/korvane/changelog.gz \
  usr/share/doc/korvane/examples/prometheus.yml usr/share/korvane/prometheus/korvane.rules.yml \
  usr/lib/systemd/system/korvane-metrics.service usr/lib/systemd/system/korvane-metrics.timer \
  usr/lib/systemd/user/korvane-metrics.service usr/lib/systemd/user/korvane-metrics.timer; do
  [ -f "$tmp/deb/$f" ] || fail "the package lacks $f"
done
[ ! -e "$tmp/deb/usr/share/doc/korvane/LICENSE" ] || fail "the package has a LICENSE besides its copyright file"
# The units parse as systemd reads them (with the packaged binary in the place of the one they
# name, which need not be installed here)...
mkdir -p "$tmp/units"
for unit in korvane-metrics.service korvane-metrics.timer; do
  sed "s|/usr/bin/korvane|$tmp/deb/usr/bin/korvane|" "$tmp/deb/usr/lib/systemd/system/$unit" >"$tmp/units/$unit"
done
if verify=$(systemd-analyze verify --man=no "$tmp/units/korvane-metrics.service" "$tmp/units/korvane-metrics.timer" 2>&1); then
  ok "systemd-analyze verify: the system service and timer"
else
  fail "systemd-analyze verify: $verify"
fi
# ...and installing the package enables and starts nothing: no unit is started, and a unit is
# only enabled again on an upgrade where the admin had enabled it (deb-systemd-helper's
# was-enabled), never on a first installation.
dpkg-deb -e "$deb" "$tmp/control"
scripts=$(cat "$tmp/control/preinst" "$tmp/control/postinst" 2>/dev/null || true)
unguarded=$(awk 'BEGIN { guard = -10 } /was-enabled/ { guard = NR } /deb-systemd-helper.* enable / && NR - guard > 2 { print }' <<<"$scripts")
if grep -Eq 'deb-systemd-invoke|systemctl .*(start|enable)' <<<"$scripts" || [ -n "$unguarded" ]; then
  fail "the maintainer scripts enable or start units: $scripts"
else
  ok "the metrics units are installed, not enabled or started"
fi
# The service's own command, run by hand with the packaged binary into a directory of ours.
mkdir -p "$tmp/textfiles" "$tmp/metrics-home"
git init -q "$tmp/metrics-repo"
printf '[projects]\nrepo = %s\n' "$tmp/metrics-repo" >"$tmp/metrics.ini"
exec_start=$(sed -n 's/^ExecStart=//p' "$tmp/deb/usr/lib/systemd/system/korvane-metrics.service")
exec_start=${exec_start/#\/usr\/bin\/korvane/$tmp/deb/usr/bin/korvane}
exec_start=${exec_start//\/var\/lib\/prometheus\/node-exporter/$tmp/textfiles}
if HOME="$tmp/metrics-home" KORVANE_CONFIG="$tmp/metrics.ini" $exec_start &&
  grep -q '^korvane_repositories 1$' "$tmp/textfiles/korvane.prom" &&
  [ -z "$(promtool check metrics <"$tmp/textfiles/korvane.prom" 2>&1)" ] &&
  [ "$(stat -c %a "$tmp/textfiles/korvane.prom")" = 644 ]; then
  ok "the service's command writes korvane.prom (mode 644)"
else
  fail "the service's command: $exec_start"
fi
# Every file time is the last commit's, so that two builds of one commit are the same bytes.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || true)}
if [ -n "$epoch" ]; then
  other=$(find "$tmp/deb" -mindepth 1 -printf '%Ts %P\n' | grep -v "^$epoch " || true)
  [ -z "$other" ] && ok "every file time is the last commit's" || fail "file times other than the last commit's: $other"
fi
control=$(dpkg-deb -f "$deb")
for lib in libgit2 libfmt libutf8proc libstdc++6 libc6; do
  grep -q "^Depends:.*$lib" <<<"$control" || fail "Depends lacks $lib"
done
grep -q "^Section: vcs$" <<<"$control" || fail "section is not vcs"
grep -q "^Maintainer: .*<.*@.*>$" <<<"$control" || fail "no maintainer"
ok "control: $(grep '^Depends:' <<<"$control")"
# The one hint let through is not a word of the program: depending on how the compiler lays out
# the message "branch has no commit id", it may store its tail with an 8-byte immediate operand
# "ommit id", which lintian reads as text. An override would be reported as unused whenever the
# compiler lays it out otherwise, so the hint is filtered here instead.
lint=$(lintian -I --pedantic --tag-display-limit 0 "$deb" 2>&1 |
  grep -v -e 'running with root privileges' -e 'spelling-error-in-binary ommit omit \[usr/bin/korvane\]$' || true)
[ -z "$lint" ] && ok "lintian -I --pedantic: nothing to report" || fail "lintian -I --pedantic: $lint"
if (export AUTOPKGTEST_TMP="$tmp/autopkgtest" KORVANE_EXPECTED_VERSION="$version" PATH="$tmp/deb/usr/bin:$PATH" &&
  mkdir "$AUTOPKGTEST_TMP" && sh debian/tests/report); then
  ok "debian/tests/report with the unpacked package"
else
  fail "debian/tests/report with the unpacked package"
fi

if [ "$failures" -gt 0 ]; then
  echo "check-install: $failures check(s) failed" >&2
  exit 1
fi
echo "check-install: all checks passed"
