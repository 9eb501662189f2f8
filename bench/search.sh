#!/usr/bin/env bash
# History search: latency of GET /api/search for one, two and three words over 100,000
# messages, 10,000 chats and 1,000 projects, against the floor of the same three statements run
# in the sqlite3 shell; and the time the first start takes to add the prefix index to such a
# history made by an earlier version.
# Usage: bench/search.sh BUILD_DIR. Needs sqlite3 and wrk. Runs for about a minute.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
server="$build/ai-drovale-server"
src="$(cd "$here/.." && pwd)"
duration="${SEARCH_BENCH_SECONDS:-8}"
reps="${SEARCH_BENCH_REPS:-30}"
cold_reps="${SEARCH_BENCH_COLD_REPS:-8}"

[ -x "$server" ] || { echo "missing $server (build it first)"; exit 1; }
for tool in sqlite3 wrk; do command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }; done

tmp="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=$((20000 + RANDOM % 30000))
while ! port_free "$port"; do port=$((20000 + RANDOM % 30000)); done

start_server() {
  AI_DROVALE_DATA_DIR="$tmp/data" AI_DROVALE_LOG_DIR="$tmp/log" AI_DROVALE_PORT="$port" \
    AI_DROVALE_HOST=127.0.0.1 APP_ENV=production "$server" >"$tmp/server.out" 2>&1 &
  pid=$!
  for _ in $(seq 1 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "server did not start:"; cat "$tmp/server.out"; exit 1
}
stop_server() { kill -TERM "$pid"; wait "$pid" || true; pid=""; }

# The server's own start-up creates the schema; the history goes in while it is stopped.
start_server
stop_server
gen_start=$(date +%s.%N)
sqlite3 "$tmp/data/app.db" <"$here/search/generate.sql" >/dev/null
gen_end=$(date +%s.%N)
start_server

one=(mitu zelo sagu rujati nesiti kapa)
two=("timili voz" "dokaka ka" "lopanu pas" "tidoja ka" "nesiti mi" "rujati lo")
three=("nesiti lirune mi" "peroka nerodo ja" "ruvosi mivoka mo" "rukeke rozemo ru" "rumika mitihe ne" "lodoli sadogu ka")

# The statements of the search route, verbatim; ?1 is the full-text query.
sql_messages="SELECT m.id, m.chat_id, m.role, m.content, m.created_at, c.title AS chat_title, c.project_id, p.name AS project_name FROM fts_messages JOIN messages m ON m.id = fts_messages.rowid JOIN chats c ON c.id = m.chat_id JOIN projects p ON p.id = c.project_id WHERE fts_messages MATCH ?1 AND m.role IN ('user', 'assistant') ORDER BY fts_messages.rank LIMIT 50;"
sql_chats="SELECT c.id, c.project_id, c.title, c.updated_at, p.name AS project_name FROM fts_chats JOIN chats c ON c.id = fts_chats.rowid JOIN projects p ON p.id = c.project_id WHERE fts_chats MATCH ?1 ORDER BY fts_chats.rank LIMIT 20;"
sql_projects="SELECT p.id, p.name, p.path, p.created_at FROM fts_projects JOIN projects p ON p.id = fts_projects.rowid WHERE fts_projects MATCH ?1 ORDER BY fts_projects.rank LIMIT 20;"

# The statements' own figures per request, as the sqlite3 shell reports them (output is
# discarded): wall time of the three statements (millisecond resolution) for the percentiles,
# and their CPU time (user + system) for the mean, which other load on the machine hardly moves.
floor_ms() {
  local script="$tmp/floor.sql"
  { echo ".timer on"; echo ".output /dev/null"
    for _ in $(seq 1 "$reps"); do
      for q in "$@"; do
        echo ".param set ?1 '$q*'"
        echo "$sql_messages"; echo "$sql_chats"; echo "$sql_projects"
      done
    done; } >"$script"
  sqlite3 "$tmp/data/app.db" <"$script" |
    awk '/^Run Time/ { t += $4; c += $6 + $8; if (++n % 3 == 0) { print t * 1000, c * 1000; t = 0; c = 0 } }' |
    sort -n | awk '{ v[NR] = $1; cpu += $2 } END { printf "%.2f %.2f %.2f\n", v[int((NR + 1) / 2)], v[int(NR * 0.99 + 0.999)], cpu / NR }'
}

# The same on a fresh connection for every request (what the server does: each request opens
# its own): one sqlite3 process per statement triple; mean CPU time of the three statements.
cold_cpu_ms() {
  local q
  for _ in $(seq 1 "$cold_reps"); do
    for q in "$@"; do
      printf '.timer on\n.output /dev/null\n.param set ?1 %s\n%s\n%s\n%s\n' "'$q*'" "$sql_messages" "$sql_chats" "$sql_projects" |
        sqlite3 "$tmp/data/app.db" | awk '/^Run Time/ { c += $6 + $8 } END { print c * 1000 }'
    done
  done | awk '{ s += $1 } END { printf "%.2f\n", s / NR }'
}

# CPU seconds (user + system) the server has used so far.
server_cpu() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$pid/stat"; }

# wrk prints latencies with units; turn them into milliseconds.
to_ms() { awk -v x="$1" 'BEGIN { n = x + 0; if (x ~ /us$/) n /= 1000; else if (x ~ /ms$/) n += 0; else if (x ~ /s$/) n *= 1000; printf "%.2f", n }'; }

http_ms() {
  local args=()
  for q in "$@"; do args+=("${q// /%20}"); done
  local out cpu0 cpu1
  cpu0=$(server_cpu)
  out="$(wrk -t1 -c1 -d"${duration}s" --latency -s "$here/search/queries.lua" "http://127.0.0.1:$port" -- "${args[@]}")"
  cpu1=$(server_cpu)
  local p50 p99 rps n
  n=$(awk '/requests in/ { print $1 }' <<<"$out")
  p50=$(awk '$1 == "50%" { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  rps=$(awk '/^Requests\/sec/ { print $2 }' <<<"$out")
  if grep -q "Non-2xx" <<<"$out"; then echo "search answered errors:"; echo "$out"; exit 1; fi
  echo "$(to_ms "$p50") $(to_ms "$p99") $rps $(awk -v a="$cpu0" -v b="$cpu1" -v n="$n" 'BEGIN { printf "%.2f", (b - a) * 1000 / n }')"
}

# Warm both paths once.
http_ms "${one[@]}" >/dev/null
floor_ms "${one[@]}" >/dev/null

printf "history: 100000 messages, 10000 chats, 1000 projects (generated in %.1f s)\n" "$(awk -v a="$gen_start" -v b="$gen_end" 'BEGIN { print b - a }')"
printf "%-9s %9s %9s %9s %9s %7s %9s %9s %9s %6s %6s\n" query "http p50" "http p99" "sql p50" "sql p99" "req/s" \
  "http cpu" "sql cpu" "cold cpu" "x sql" "x cold"
for class in one two three; do
  case "$class" in one) set -- "${one[@]}" ;; two) set -- "${two[@]}" ;; *) set -- "${three[@]}" ;; esac
  read -r hp50 hp99 rps hcpu < <(http_ms "$@")
  read -r fp50 fp99 fcpu < <(floor_ms "$@")
  ccpu=$(cold_cpu_ms "$@")
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
  printf "%-9s %6s ms %6s ms %6s ms %6s ms %7s %6s ms %6s ms %6s ms %6s %6s\n" "$class-word" "$hp50" "$hp99" \
    "$fp50" "$fp99" "$rps" "$hcpu" "$fcpu" "$ccpu" "$(ratio "$hcpu" "$fcpu")" "$(ratio "$hcpu" "$ccpu")"
done
echo "http: wall time per request through the server (wrk, 1 connection). sql: the same three statements"
echo "in one sqlite3 shell (warm page cache). cpu: mean CPU time per request of the server process, of the"
echo "statements in that shell, and of the statements on a fresh connection each time (cold: what a"
echo "connection of its own per request costs). Wall figures move with other load on the machine."
echo "goal: http p50 < 20 ms and within 1.5x of the floor"
stop_server

# The prefix index of a file made by an earlier version (its full-text tables without one) is
# built once by the first start: the same history, the old tables, one start timed from its log.
old="$tmp/old"
mkdir -p "$old/data"
cp "$tmp/data/app.db" "$old/data/app.db"
sqlite3 "$old/data/app.db" >/dev/null <<'SQL'
PRAGMA foreign_keys = OFF;
DROP TABLE fts_messages; DROP TABLE fts_chats; DROP TABLE fts_projects;
CREATE VIRTUAL TABLE fts_messages USING fts5(content, content='messages', content_rowid='id');
CREATE VIRTUAL TABLE fts_chats USING fts5(title, content='chats', content_rowid='id');
CREATE VIRTUAL TABLE fts_projects USING fts5(name, content='projects', content_rowid='id');
INSERT INTO fts_messages(fts_messages) VALUES ('rebuild');
INSERT INTO fts_chats(fts_chats) VALUES ('rebuild');
INSERT INTO fts_projects(fts_projects) VALUES ('rebuild');
PRAGMA wal_checkpoint(TRUNCATE);
SQL
# Sizes without the pages the dropped tables left free.
sqlite3 "$tmp/data/app.db" "PRAGMA wal_checkpoint(TRUNCATE); VACUUM;" >/dev/null
sqlite3 "$old/data/app.db" "VACUUM;" >/dev/null
old_size=$(stat -c %s "$old/data/app.db")
new_size=$(stat -c %s "$tmp/data/app.db")
AI_DROVALE_DATA_DIR="$old/data" AI_DROVALE_LOG_DIR="$old/log" AI_DROVALE_PORT="$port" \
  AI_DROVALE_HOST=127.0.0.1 APP_ENV=production "$server" >"$old/server.out" 2>&1 &
pid=$!
for _ in $(seq 1 1200); do
  grep -q "Full-text index fts_projects rebuilt" "$old/log/app.log" 2>/dev/null && break
  sleep 0.05
done
stop_server
seconds() { sed -n "s/.*Full-text index $1 rebuilt: rows=[0-9]* seconds=\([0-9.]*\).*/\1/p" "$old/log/app.log"; }
printf "prefix index rebuild at the first start: messages %s s (goal < 10 s), chats %s s, projects %s s;" \
  "$(seconds fts_messages)" "$(seconds fts_chats)" "$(seconds fts_projects)"
printf " file %.0f MB with it, %.0f MB without\n" "$(awk -v b="$new_size" 'BEGIN { print b / 1048576 }')" \
  "$(awk -v b="$old_size" 'BEGIN { print b / 1048576 }')"
