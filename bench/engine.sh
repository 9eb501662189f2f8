#!/usr/bin/env bash
# Investigation benchmark against the fake service on loopback:
#  1. one investigation of 200 steps with three tool calls per step: the client's own time per
#     step, as the server's CPU time during the run less the tools' time (from the log; the fake
#     service is another process), and as wall time less the tools' time; beside it a peer, a
#     bare Python client that makes the same 201 exchanges with the fake service and nothing else;
#     and the server's memory at step 10, at step 200 and at its peak;
#  2. 200 readers following one running investigation: the server's CPU while they follow,
#     against the same run followed by its asker alone.
# Usage: bench/engine.sh BUILD_DIR
set -euo pipefail
BUILD=${1:-build}
SERVER="$BUILD/ai-drovale-server"
FAKE="$BUILD/drovale-fake-service"
for exe in "$SERVER" "$FAKE"; do [ -x "$exe" ] || { echo "missing $exe (build first)" >&2; exit 1; }; done

source "$(dirname "$0")/lib/fake.sh"

mkdir -p "$TMP/project/src"
for i in $(seq 20); do seq 1 200 | sed "s/^/line /" >"$TMP/project/src/file$i.txt"; done
cat >"$TMP/script.json" <<'JSON'
{"scenarios": [
  {"match": "slow", "replies": [
    {"content": "Step {i}", "repeat": 60, "delay_ms": 50,
     "tool_calls": [{"id": "t", "name": "Tree", "arguments": {"path": "src"}}]},
    {"done": {"answer": "slow done", "sources": [], "confidence": "low"}}]},
  {"match": "", "replies": [
    {"content": "Step {i}", "repeat": 200,
     "tool_calls": [{"id": "r", "name": "Read", "arguments": {"file_path": "src/file1.txt", "limit": 20}},
                    {"id": "f", "name": "SearchFiles", "arguments": {"pattern": "*.txt"}},
                    {"id": "t", "name": "Tree", "arguments": {"path": "."}}]},
    {"done": {"answer": "done", "sources": [{"file": "src/file1.txt", "lines": "1-2"}], "confidence": "high"}}]}]}
JSON

start_fake "$TMP/script.json"

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export AI_DROVALE_DATA_DIR="$TMP/data" AI_DROVALE_LOG_DIR="$TMP/logs" AI_DROVALE_PORT=$PORT AI_DROVALE_HOST=127.0.0.1 BROWSER=true
"$SERVER" >"$TMP/out.txt" 2>&1 &
PID=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$PORT/api/settings" && break; sleep 0.1; done

python3 - "$PORT" "$FAKE_PORT" "$PID" "$TMP" <<'PY'
import http.client, json, os, re, selectors, socket, sys, threading, time

port, fake_port, pid, tmp = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]

def call(method, path, body=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    c.request(method, path, body=json.dumps(body) if body is not None else None,
              headers={"Content-Type": "application/json"})
    r = c.getresponse()
    data = r.read()
    c.close()
    return json.loads(data) if data else None

def status_kib(field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])

def cpu_seconds():
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

call("PUT", "/api/settings", {"drovale_server_url": f"http://127.0.0.1:{fake_port}/public/investigations"})
project = call("POST", "/api/projects", {"name": "bench", "path": os.path.join(tmp, "project")})["id"]
chat = lambda: call("POST", f"/api/projects/{project}/chats", {})["id"]

def log_size():
    try:
        return os.path.getsize(os.path.join(tmp, "logs", "app.log"))
    except OSError:
        return 0

# --- 1. the 200-step investigation ---
log_start = log_size()
c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
cpu_start = cpu_seconds()
t0 = time.perf_counter()
c.request("POST", f"/api/chats/{chat()}/ask", body=json.dumps({"question": "whole"}),
          headers={"Content-Type": "application/json"})
r = c.getresponse()
steps, rss_at = 0, {}
for line in r:
    if line.startswith(b"event: assistant_step"):
        steps += 1
        if steps in (10, 200):
            rss_at[steps] = status_kib("VmRSS")
    elif line.startswith(b"event: done"):
        break
r.read()
run_s = time.perf_counter() - t0
run_cpu_s = cpu_seconds() - cpu_start
peak_kib = status_kib("VmHWM")
with open(os.path.join(tmp, "logs", "app.log"), "rb") as f:
    f.seek(log_start)
    tools_s = sum(float(m) for m in re.findall(rb"Tool: tool=\w+ elapsed=([0-9.]+)s", f.read()))

# The peer: the same exchanges with the fake service, made directly, results of a like size.
peer = http.client.HTTPConnection("127.0.0.1", fake_port, timeout=60)
def post(body):
    peer.request("POST", "/public/investigations/", body=body, headers={"Content-Type": "application/json"})
    return json.loads(peer.getresponse().read())
t1 = time.perf_counter()
reply = post(json.dumps({"role": "user", "content": "peer", "project": "bench"}, ensure_ascii=False))
results = [{"tool_call_id": tc["id"], "name": tc["name"], "content": "x" * 2000} for tc in reply["tool_calls"]]
while "done" not in reply:
    reply = post(json.dumps({"session_id": reply["session_id"], "tool_results": results}, ensure_ascii=False))
peer_s = time.perf_counter() - t1

print(f"{'measure':44} value")
print(f"{'200-step run, whole (wall)':44} {run_s * 1000:.0f} ms ({steps} steps)")
print(f"{'  of which tools (600 calls, from the log)':44} {tools_s * 1000:.0f} ms")
print(f"{'peer: the same exchanges, bare Python client':44} {peer_s * 1000:.0f} ms "
      f"(our whole run / peer = {run_s / peer_s:.2f})")
print(f"{'client CPU per step, tools excluded':44} {max(run_cpu_s - tools_s, 0) / 200 * 1000:.3f} ms "
      f"(goal < 1 ms; server CPU {run_cpu_s * 1000:.0f} ms in all)")
print(f"{'client wall time per step, tools excluded':44} {(run_s - tools_s) / 200 * 1000:.3f} ms "
      f"(includes the fake service and loopback)")
print(f"{'server RSS at step 10 / step 200':44} {rss_at.get(10, 0) // 1024} / {rss_at.get(200, 0) // 1024} MiB "
      f"(ratio {rss_at.get(200, 0) / max(rss_at.get(10, 1), 1):.2f}; goal flat)")
print(f"{'server peak RSS':44} {peak_kib // 1024} MiB")

# --- 2. readers of one running investigation ---
def follow(readers):
    chat_id = chat()
    asker = socket.create_connection(("127.0.0.1", port))
    body = b'{"question": "slow"}'
    asker.sendall(b"POST /api/chats/%d/ask HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                  b"Content-Length: %d\r\n\r\n%s" % (chat_id, len(body), body))
    time.sleep(0.3)
    socks = [asker]
    for _ in range(readers):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"GET /api/chats/%d/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % chat_id)
        socks.append(s)
    sel = selectors.DefaultSelector()
    for s in socks:
        sel.register(s, selectors.EVENT_READ)
    open_socks, got = len(socks), {s: b"" for s in socks}
    cpu0, w0 = cpu_seconds(), time.perf_counter()
    deadline = w0 + 60
    while open_socks and time.perf_counter() < deadline:
        for key, _ in sel.select(timeout=1):
            data = key.fileobj.recv(65536)
            got[key.fileobj] += data
            if not data or got[key.fileobj].endswith(b"0\r\n\r\n"):
                sel.unregister(key.fileobj)
                key.fileobj.close()
                open_socks -= 1
    wall = time.perf_counter() - w0
    complete = sum(1 for v in got.values() if b"event: done" in v)
    return (cpu_seconds() - cpu0) / wall, complete

alone, _ = follow(0)
many, complete = follow(200)
print(f"{'server CPU, run followed by its asker alone':44} {alone * 100:.1f} % of a core")
print(f"{'server CPU, 200 readers following':44} {many * 100:.1f} % of a core (goal < 25 %; "
      f"ratio {many / max(alone, 1e-9):.1f}x); {complete - 1}/200 readers got every frame")
PY
