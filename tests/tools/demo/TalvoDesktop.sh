#!/bin/sh
# The demo application. Opened, it notes the time it ran and its TMPDIR (for the tests, in
# TALVO_APP_RECORD when set, which appears whole: the tests wait for it) and says hello.
if [ -n "${TALVO_APP_RECORD:-}" ]; then
  { date -u +%s; printf 'tmpdir=%s\n' "${TMPDIR+set:$TMPDIR}"; } > "$TALVO_APP_RECORD.part"
  mv "$TALVO_APP_RECORD.part" "$TALVO_APP_RECORD"
fi
echo "Talvo is installed and running."
