# Shared by scripts/build-windows.sh and scripts/windows/check.sh (sourced, not run).

# Wine's view of a Linux path: Z:\ is the Linux root, with backslashes.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
