#!/bin/sh
# The demo application. Opened, it notes the time it ran (for the tests, in
# TALVO_APP_RECORD when set) and says hello.
if [ -n "${TALVO_APP_RECORD:-}" ]; then date -u +%s > "$TALVO_APP_RECORD"; fi
echo "Talvo is installed and running."
