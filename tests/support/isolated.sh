#!/bin/sh
# Runs one test program with nothing but a loopback interface, so no test can reach past this
# machine (a server started with the default service address would otherwise look its host up).
# Without the rights for a network namespace the test runs as it is.
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && unshare --net -- true 2>/dev/null; then
  exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
