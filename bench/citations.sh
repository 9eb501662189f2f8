#!/usr/bin/env bash
# Cited sources checked against the folder: GET /api/chats/{id}/sources-status for a chat whose
# answer cites 100 sources in a project of 100,000 files, with every cited file unchanged and
# with every one changed (lines added above the cited ones, so each is looked for elsewhere);
# beside it a peer, the file view route reading the same 100 windows of lines.
# Usage: bench/citations.sh BUILD_DIR
set -euo pipefail
BUILD=${1:-build}
SERVER="$BUILD/ai-drovale-server"
FAKE="$BUILD/drovale-fake-service"
for exe in "$SERVER" "$FAKE"; do [ -x "$exe" ] || { echo "missing $exe (build first)" >&2; exit 1; }; done

source "$(dirname "$0")/lib/fake.sh"

# 1,000 folders of 100 files of 300 lines; the answer cites lines 200-210 of one file in each of
# 100 folders.
python3 - "$TMP" <<'PY'
import json, os, sys
tmp = sys.argv[1]
body = "".join(f"value_{i} = compute({i}, 'text of line {i}')\n" for i in range(1, 301))
for d in range(1000):
    folder = os.path.join(tmp, "project", f"pkg{d:04d}")
    os.makedirs(folder)
    for f in range(100):
        with open(os.path.join(folder, f"mod{f:03d}.py"), "w") as out:
            out.write(body)
sources = [{"file_path": f"pkg{d * 10:04d}/mod{d:03d}.py", "line_numbers": "200-210", "relevance": "r"} for d in range(100)]
script = {"scenarios": [{"match": "", "replies": [{"done": {"answer": "a", "sources": sources, "confidence": "high"}}]}]}
with open(os.path.join(tmp, "script.json"), "w") as out:
    json.dump(script, out)
PY

start_fake "$TMP/script.json"

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export AI_DROVALE_DATA_DIR="$TMP/data" AI_DROVALE_LOG_DIR="$TMP/logs" AI_DROVALE_PORT=$PORT AI_DROVALE_HOST=127.0.0.1 BROWSER=true
"$SERVER" >"$TMP/out.txt" 2>&1 &
PID=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$PORT/api/settings" && break; sleep 0.1; done

python3 - "$PORT" "$FAKE_PORT" "$TMP" <<'PY'
import http.client, json, os, statistics, sys, time, urllib.parse
port, fake_port, tmp = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]

def call(method, path, body=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    c.request(method, path, body=None if body is None else json.dumps(body), headers={"Content-Type": "application/json"})
    r = c.getresponse()
    data = r.read()
    c.close()
    return r.status, data

call("PUT", "/api/settings", {"drovale_server_url": f"http://127.0.0.1:{fake_port}/public/investigations"})
status, body = call("POST", "/api/projects", {"name": "big", "path": os.path.join(tmp, "project")})
project = json.loads(body)["id"]
chat = json.loads(call("POST", f"/api/projects/{project}/chats", {"title": "c"})[1])["id"]
t0 = time.perf_counter()
stream = call("POST", f"/api/chats/{chat}/ask", {"question": "q"})[1].decode()
store_ms = (time.perf_counter() - t0) * 1000
assert "event: done" in stream, stream

def timed(fn, n=15):
    ms = []
    for _ in range(n):
        t = time.perf_counter()
        fn()
        ms.append((time.perf_counter() - t) * 1000)
    return statistics.median(ms)

def status_of():
    s, b = call("GET", f"/api/chats/{chat}/sources-status")
    assert s == 200, b
    return [x["status"] for x in json.loads(b)["sources"]]

cited = json.loads(stream.split("event: done\ndata: ")[1].split("\n")[0])["sources"]
def peer():
    for src in cited:
        q = urllib.parse.urlencode({"path": src["file_path"], "start": 200, "end": 210})
        assert call("GET", f"/api/projects/{project}/file?{q}")[0] == 200

assert status_of() == ["unchanged"] * 100
unchanged = timed(status_of)
peer_ms = timed(peer)
for src in cited:
    path = os.path.join(tmp, "project", src["file_path"])
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write("# added\n# above\n" + text)
assert status_of() == ["changed"] * 100
changed = timed(status_of)
print("chat citing 100 sources in a project of 100,000 files (300 lines each)")
print(f"sources-status, all unchanged   {unchanged:7.1f} ms p50 (goal well under 1 s); ratio to the peer {unchanged / peer_ms:.2f}")
print(f"sources-status, all moved       {changed:7.1f} ms p50 (each file read whole, the lines found again)")
print(f"peer: 100 file-view requests    {peer_ms:7.1f} ms p50 for the same windows of lines")
print(f"the answer stored with its 100 fingerprints: ask to done {store_ms:.0f} ms")
PY
