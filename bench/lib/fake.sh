# Shared by the benchmarks that play the investigation service with the fake one: a temporary
# folder ($TMP), clean-up of the started server ($PID) and fake service ($FAKE_PID), and
# start_fake SCRIPT_JSON, which starts $FAKE on a script and sets FAKE_PORT. Source it.
TMP=$(mktemp -d)
cleanup() {
  [ -n "${PID:-}" ] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null
  [ -n "${FAKE_PID:-}" ] && kill "$FAKE_PID" 2>/dev/null && wait "$FAKE_PID" 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT

start_fake() {
  # The fake service ends when its standard input closes: keep a pipe open to it.
  mkfifo "$TMP/fake-in"
  "$FAKE" "$1" <"$TMP/fake-in" >"$TMP/fake-port" 2>"$TMP/fake-err" &
  FAKE_PID=$!
  exec 9>"$TMP/fake-in"
  for _ in $(seq 200); do [ -s "$TMP/fake-port" ] && break; sleep 0.05; done
  FAKE_PORT=$(head -1 "$TMP/fake-port")
}
