# Shared by the benchmarks that start a server of ours: a temporary folder, a free port, clean-up
# of the started process ($PID), and a request made from the shell itself. Source it.
TMP=$(mktemp -d)
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cleanup() { [ -n "${PID:-}" ] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null; rm -rf "$TMP"; }
trap cleanup EXIT
exec 4<> <(:)

# One GET of PATH from this shell (no process per try): the status line, or nothing.
probe() {
  local status=""
  if { exec 3<>"/dev/tcp/127.0.0.1/$PORT"; } 2>/dev/null; then
    printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' "$1" >&3
    read -r -t 10 status <&3 || true
    exec 3<&-
  fi
  printf '%s' "$status"
}

# A builtin 1 ms pause: fd 4 never has data.
pause_1ms() { read -r -t 0.001 -u 4 _ || true; }
