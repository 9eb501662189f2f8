#!/usr/bin/env bash
# The server's peak memory for outsized work, beside the size of what it handles:
#  1. a final answer of 60 MB (past the reply cap: refused while it arrives) and one just under
#     the cap, each in a fresh server, against the fake service on loopback;
#  2. the built-in search (no rg on the server's PATH) over a 1 GiB file without a line feed,
#     asked for by the fake service as a tool call.
# Usage: bench/memory.sh BUILD_DIR
# The 1 GiB file is generated once under BUILD_DIR/bench-memory/ (never committed).
set -euo pipefail
BUILD="$(cd "${1:-build}" && pwd)"
SERVER="$BUILD/ai-drovale-server"
FAKE="$BUILD/drovale-fake-service"
for exe in "$SERVER" "$FAKE"; do [ -x "$exe" ] || { echo "missing $exe (build first)" >&2; exit 1; }; done
work="$BUILD/bench-memory"
mkdir -p "$work/project"
big="$work/project/one-line.txt"
if [ ! -f "$big" ] || [ "$(stat -c %s "$big")" -ne 1073741824 ]; then
  head -c 1073741824 /dev/zero | tr '\0' 'a' >"$big"
fi

source "$(dirname "$0")/lib/fake.sh"

python3 - "$TMP/script.json" <<'PY'
import json, sys
answer = lambda size: {"done": {"answer": "x" * size, "sources": [], "confidence": "low"}}
json.dump({"scenarios": [
    {"match": "answer60", "replies": [answer(60_000_000)]},
    {"match": "answer7", "replies": [answer(7_500_000)]},
    {"match": "search", "replies": [
        {"content": "searching", "tool_calls": [
            {"id": "s", "name": "SearchContent",
             "arguments": {"pattern": "zzz", "path": "one-line.txt", "output_mode": "content"}}]},
        {"done": {"answer": "searched", "sources": [], "confidence": "low"}}]}]}, open(sys.argv[1], "w"))
PY

start_fake "$TMP/script.json"

# peak CASE QUESTION: one question in a fresh server; prints "CASE<TAB>peak KiB<TAB>last event".
peak() {
  local case_name="$1" question="$2" port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  rm -rf "$TMP/data" "$TMP/logs"
  AI_DROVALE_DATA_DIR="$TMP/data" AI_DROVALE_LOG_DIR="$TMP/logs" AI_DROVALE_PORT=$port AI_DROVALE_HOST=127.0.0.1 \
    BROWSER=true PATH=/nonexistent "$SERVER" >"$TMP/out.txt" 2>&1 &
  PID=$!
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/api/settings" && break; sleep 0.1; done
  python3 - "$port" "$FAKE_PORT" "$PID" "$work/project" "$case_name" "$question" <<'PY'
import http.client, json, sys
port, fake_port, pid, project_dir, case_name, question = sys.argv[1:7]

def call(method, path, body=None):
    c = http.client.HTTPConnection("127.0.0.1", int(port), timeout=600)
    c.request(method, path, body=json.dumps(body) if body is not None else None,
              headers={"Content-Type": "application/json"})
    data = c.getresponse().read()
    c.close()
    return json.loads(data) if data else None

call("PUT", "/api/settings", {"drovale_server_url": f"http://127.0.0.1:{fake_port}/public/investigations"})
project = call("POST", "/api/projects", {"name": "bench", "path": project_dir})["id"]
chat = call("POST", f"/api/projects/{project}/chats", {})["id"]
c = http.client.HTTPConnection("127.0.0.1", int(port), timeout=600)
c.request("POST", f"/api/chats/{chat}/ask", body=json.dumps({"question": question}),
          headers={"Content-Type": "application/json"})
last = ""
for line in c.getresponse():
    if line.startswith(b"event: "):
        last = line[7:].strip().decode()
        if last in ("done", "error", "stopped", "auth_error"):
            break
with open(f"/proc/{pid}/status") as f:
    kib = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
print(f"{case_name}\t{kib}\t{last}")
PY
  kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null || true
  PID=
}

{
  peak answer60 "answer60"
  peak answer7 "answer7"
  peak search "search"
} >"$TMP/results.tsv"

python3 - "$TMP/results.tsv" <<'PY'
import sys
r = {}
for line in open(sys.argv[1]):
    name, kib, last = line.rstrip("\n").split("\t")
    r[name] = (int(kib), last)
mib = lambda b: b / (1 << 20)
rows = [("final answer of 60 MB (over the 8 MiB reply cap)", "answer60", 60_000_000),
        ("final answer of 7.5 MB (under the cap)", "answer7", 7_500_000),
        ("built-in search, 1 GiB file without a line feed", "search", 1 << 30)]
print(f"{'case':52} {'size':>10} {'server peak':>12} {'peak / size':>12}  last event")
for label, key, size in rows:
    kib, last = r[key]
    print(f"{label:52} {mib(size):7.1f} MiB {kib / 1024:8.1f} MiB {kib * 1024 / size:12.2f}  {last}")
print("goals: an answer past the cap is refused while it arrives (peak near the idle server's); "
      "the search far below the file's size")
PY
