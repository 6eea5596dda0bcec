#!/bin/sh
# Demo installer stub. Contract: "/S" "--package-file=<path>"; installs the package's
# application into the user's local application data folder and exits 0.
# Test hooks: TALVO_STUB_RECORD (a file that receives the arguments, the working folder,
# the runtime and temporary folders and what the standard streams are), TALVO_STUB_EXIT
# (exit with this code instead of installing), TALVO_STUB_STARTED (a file created once the
# stub runs), TALVO_STUB_INTERRUPTED (a file created when the stub hears SIGINT),
# TALVO_STUB_SPAWN (a command started first from a subshell that exits at once, so that its
# process is orphaned) and TALVO_STUB_SLEEP (seconds to wait first).
if [ -n "${TALVO_STUB_RECORD:-}" ]; then
  streams=$(for fd in 0 1 2; do printf 'fd%s=%s\n' "$fd" "$(readlink "/proc/$$/fd/$fd")"; done)
  { printf 'arg1=%s\n' "$1"; printf 'arg2=%s\n' "$2"; printf 'argc=%s\n' "$#"; printf 'cwd=%s\n' "$(pwd)"
    printf 'runtime=%s\n' "${XDG_RUNTIME_DIR+set:$XDG_RUNTIME_DIR}"
    printf 'tmpdir=%s\n' "${TMPDIR+set:$TMPDIR}"
    printf '%s\n' "$streams"; } > "$TALVO_STUB_RECORD"
fi
if [ -n "${TALVO_STUB_INTERRUPTED:-}" ]; then trap ': > "$TALVO_STUB_INTERRUPTED"; exit 130' INT; fi
if [ -n "${TALVO_STUB_SPAWN:-}" ]; then ( sh -c "$TALVO_STUB_SPAWN" & ); fi
if [ -n "${TALVO_STUB_STARTED:-}" ]; then : > "$TALVO_STUB_STARTED"; fi
if [ -n "${TALVO_STUB_SLEEP:-}" ]; then sleep "$TALVO_STUB_SLEEP"; fi
if [ -n "${TALVO_STUB_EXIT:-}" ]; then exit "$TALVO_STUB_EXIT"; fi
[ "$#" -eq 2 ] && [ "$1" = "/S" ] || exit 64
case "$2" in
  --package-file=*) package="${2#--package-file=}" ;;
  *) exit 64 ;;
esac
# The setup's own choice: a relative XDG_DATA_HOME counts as unset.
if [ -n "${LOCALAPPDATA:-}" ]; then root="$LOCALAPPDATA"
else case "${XDG_DATA_HOME:-}" in
  /*) root="$XDG_DATA_HOME" ;;
  *) root="$HOME/.local/share" ;;
esac; fi
target="$root/Programs/Talvo"
mkdir -p "$target" && tar -xf "$package" -C "$target" || exit 65
exit 0
