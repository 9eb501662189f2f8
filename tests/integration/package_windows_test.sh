#!/usr/bin/env bash
# The Windows packages as a user meets them, under Wine in a fresh prefix of their own (never the
# build folder's): packed by cpack from the Windows build, then
#   zip        unpacked into a folder with spaces and Cyrillic letters and started from there: the
#              port question on the console, the per-user folders, the demonstrations, the front
#              end, and a question answered by the scripted service on a small folder;
#   installer  installed silently: files, Start-menu entry and Add/Remove entry under HKCU; the
#              installed program starts; the uninstaller removes it and leaves the data folder.
# Usage: package_windows_test.sh BUILD_DIR zip|installer
set -uo pipefail

build=$(cd "$1" && pwd)
mode=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
cpack=${CPACK_COMMAND:-cpack}
objdump=${DROVALE_OBJDUMP:-x86_64-w64-mingw32-objdump}

root=$(mktemp -d "${TMPDIR:-/tmp}/drovale-package-XXXXXX")
mkdir -p "$root/home"
# Only this test's prefix is ever started or stopped. Wine's menu builder would write entries into
# the real desktop; Mono and Gecko are not needed and only slow the prefix's creation. BROWSER names
# no Windows program, so the program opens no browser.
export WINEPREFIX=$root/prefix WINEDEBUG=-all DISPLAY='' HOME=$root/home BROWSER=no-browser
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
unset AI_DROVALE_DATA_DIR AI_DROVALE_LOG_DIR AI_DROVALE_PORT AI_DROVALE_HOST AI_DROVALE_BASE_DIR \
  APPDATA LOCALAPPDATA APP_ENV

pids=()
cleanup() {
  exec 7>&- 2>/dev/null
  wineserver -k 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wineserver -w 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$root"/*.out "$root"/*.err; do
    [ -s "$f" ] && { echo "--- ${f##*/}" >&2; tail -c 4000 "$f" >&2; }
  done
  exit 1
}
step() { echo "== $*"; }

# JSON from the server, read by one Python expression over `d` (the decoded body).
json_get() { python3 -c "import json,sys; d=json.load(sys.stdin); print($1)"; }
http() { curl -sS --max-time 30 "$@"; }

wait_for_server() {  # port, pid of the starting program
  local deadline=$((SECONDS + 180))
  while [ $SECONDS -lt $deadline ]; do
    http -o /dev/null "http://127.0.0.1:$1/api/projects" 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || fail "the program ended before it answered"
    sleep 0.5
  done
  fail "no answer on port $1 within 180 s"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

make_prefix() {
  step "a fresh Wine prefix"
  timeout 300 wineboot -i >"$root/wineboot.out" 2>&1 || fail "wineboot -i failed"
  wineserver -w
  profile=""
  for p in "$WINEPREFIX"/drive_c/users/*; do
    [ "${p##*/}" != Public ] && [ -d "$p/AppData/Roaming" ] && profile=$p
  done
  [ -n "$profile" ] || fail "no user profile in the new prefix"
}

pack() {  # generator -> path of the package
  step "cpack -G $1"
  rm -rf "$root/pkg"
  (cd "$build" && timeout 300 "$cpack" -G "$1" -B "$root/pkg") >"$root/cpack.out" 2>&1 || fail "cpack -G $1 failed"
}

# Starts the program of folder $1 from another folder, answering the port question with $2.
start_program() {
  (cd "$root" && printf '%s\n' "$2" | exec wine "$1/ai-drovale.exe" >"$root/program.out" 2>"$root/program.err") &
  program=$!
  pids+=("$program")
}

check_first_start() {  # port
  local out
  out=$(cat "$root/program.out")
  for line in "  Изменить порт? [Enter — оставить 7777, или введите номер]: " "  Инициализирую базу данных..." \
      "  Импортирую демо-данные..." "  Демо-данные импортированы." "  Запуск сервера на http://localhost:$1 ..."; do
    [[ $out == *"$line"* ]] || fail "the console lacks the line '$line'"
  done
  [ -f "$profile/AppData/Roaming/ai-drovale/app.db" ] || fail "no app.db in the prefix's APPDATA"
  [ "$(cat "$profile/AppData/Roaming/ai-drovale/port" 2>/dev/null)" = "$1" ] || fail "the port file does not hold $1"
  [ -d "$profile/AppData/Local/ai-drovale/logs" ] || fail "no log folder in the prefix's LOCALAPPDATA"
}

run_zip() {
  pack ZIP
  local zips=("$root"/pkg/ai-drovale-*-win64.zip)
  [ ${#zips[@]} = 1 ] && [ -f "${zips[0]}" ] || fail "no single ai-drovale-<version>-win64.zip: $(ls "$root/pkg")"
  local place="$root/Мои программы"
  mkdir -p "$place"
  unzip -q "${zips[0]}" -d "$place" || fail "unzip failed"
  local app
  app=$(ls -d "$place"/ai-drovale-*-win64)
  for f in ai-drovale.exe ai-drovale-tool.exe config/default.jsonc backend/locales/ru.json backend/locales/en.json; do
    [ -f "$app/$f" ] || fail "the archive lacks $f"
  done
  local seeds=("$source_dir"/seeds/investigations/*.json)
  for s in "${seeds[@]}"; do [ -f "$app/seeds/investigations/${s##*/}" ] || fail "the archive lacks seed ${s##*/}"; done
  local has_frontend=0
  [ -f "$source_dir/frontend/dist/index.html" ] && has_frontend=1
  if [ $has_frontend = 1 ]; then [ -f "$app/frontend/dist/index.html" ] || fail "the archive lacks the front end"; fi
  # Nothing of the MinGW run-time may be needed beside the programs (a Windows machine lacks it).
  for exe in "$app"/*.exe; do
    local dlls
    dlls=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p')
    [ -n "$dlls" ] || fail "no import table read from ${exe##*/}"
    if grep -qiE '^(lib|msvcp|vcruntime)' <<<"$dlls"; then fail "${exe##*/} needs $(grep -iE '^(lib|msvcp|vcruntime)' <<<"$dlls" | tr '\n' ' ')"; fi
  done

  make_prefix
  step "the scripted service"
  cat >"$root/script.json" <<'EOF'
{"scenarios": [
  {"match": "parsed",
   "replies": [{"content": "Reading the parser", "tool_calls": [{"id": "c1", "name": "Read", "arguments": {"file_path": "src/parse.py"}}]},
               {"done": {"answer": "`parse` splits on commas.",
                         "sources": [{"file_path": "src/parse.py", "line_numbers": "1-2", "relevance": "the parser"}],
                         "confidence": "high", "confidence_reasoning": "read it"}}]}]}
EOF
  mkfifo "$root/service.in"
  wine "$build/drovale-fake-service.exe" 'Z:'"${root//\//\\}"'\script.json' <"$root/service.in" >"$root/service.out" 2>"$root/service.err" &
  pids+=($!)
  exec 7>"$root/service.in"  # the service runs until this closes
  local service_port="" deadline=$((SECONDS + 60))
  while [ -z "$service_port" ] && [ $SECONDS -lt $deadline ]; do
    service_port=$(grep -m1 -oE '^[0-9]+' "$root/service.out" 2>/dev/null)
    sleep 0.2
  done
  [ -n "$service_port" ] || fail "the scripted service printed no port"

  step "first start from the unpacked folder"
  local port
  port=$(free_port)
  start_program "$app" "$port"
  wait_for_server "$port" "$program"
  check_first_start "$port"
  [ ! -e "$app/data" ] && [ ! -e "$app/logs" ] || fail "data or logs were written beside the program"
  local api="http://127.0.0.1:$port/api"

  step "the demonstrations"
  local projects
  projects=$(http "$api/projects") || fail "GET /api/projects"
  [ "$(json_get 'len(d) > 0 and all(p["is_demo"] for p in d)' <<<"$projects")" = True ] ||
    fail "not only demonstration projects: $projects"
  # One chat for each demonstration file.
  local chats=0 id n
  for id in $(json_get '" ".join(str(p["id"]) for p in d)' <<<"$projects"); do
    n=$(http "$api/projects/$id/chats" | json_get 'len(d)') || fail "GET the chats of project $id"
    chats=$((chats + n))
  done
  [ $chats = ${#seeds[@]} ] || fail "$chats demonstration chats for ${#seeds[@]} files"
  if [ $has_frontend = 1 ]; then
    http -o /dev/null -w '%{http_code} %{content_type}' "http://127.0.0.1:$port/" | grep -q '^200 text/html' ||
      fail "the front end is not served"
  fi
  [ "$(http -o /dev/null -w '%{http_code}' "$api/docs")" = 200 ] || fail "the API pages are not served"

  step "a question on a small folder"
  local folder="$root/проект с пробелами"
  mkdir -p "$folder/src"
  printf 'def parse(line):\n    return line.split(",")\n' >"$folder/src/parse.py"
  local body
  body=$(python3 -c 'import json,sys; print(json.dumps({"drovale_server_url": "http://127.0.0.1:%s/public/investigations" % sys.argv[1]}))' "$service_port")
  http -X PUT -H 'Content-Type: application/json' -d "$body" "$api/settings" >/dev/null || fail "PUT /api/settings"
  body=$(python3 -c 'import json,sys; print(json.dumps({"name": "small", "path": "Z:" + sys.argv[1].replace("/", "\\")}))' "$folder")
  local project project_id chat_id
  project=$(http -H 'Content-Type: application/json' -d "$body" "$api/projects") || fail "POST /api/projects"
  project_id=$(json_get 'd["id"]' <<<"$project" 2>/dev/null) || fail "the project was not created: $project"
  chat_id=$(http -H 'Content-Type: application/json' -d '{}' "$api/projects/$project_id/chats" | json_get 'd["id"]') ||
    fail "no chat created"
  http -N --max-time 120 -H 'Content-Type: application/json' -d '{"question": "Where is the input parsed?"}' \
    "$api/chats/$chat_id/ask" >"$root/answer.out" || fail "the question's stream broke off"
  grep -q '^event: assistant_step' "$root/answer.out" || fail "no interim step in the stream"
  grep -q '^event: done' "$root/answer.out" || fail "no final answer in the stream"
  grep -q 'splits on commas' "$root/answer.out" || fail "the final answer is not the service's"
  local messages
  messages=$(http "$api/chats/$chat_id/messages") || fail "GET the chat's messages"
  [ "$(json_get '[m["role"] for m in d][0] + " " + d[-1]["role"] + " " + str(d[-1]["confidence"])' <<<"$messages")" = "user assistant high" ] ||
    fail "the chat does not hold the question and the answer: $messages"
}

run_installer() {
  pack NSIS
  local setups=("$root"/pkg/ai-drovale-*-win64-setup.exe)
  [ ${#setups[@]} = 1 ] && [ -f "${setups[0]}" ] || fail "no single ai-drovale-<version>-win64-setup.exe: $(ls "$root/pkg")"
  make_prefix

  step "silent install"
  timeout 300 wine "${setups[0]}" /S >"$root/setup.out" 2>&1 || fail "the installer failed"
  wineserver -w
  local app="$profile/AppData/Local/Programs/AI Drovale Client"
  for f in ai-drovale.exe ai-drovale-tool.exe Uninstall.exe config/default.jsonc backend/locales/ru.json; do
    [ -f "$app/$f" ] || fail "the installation lacks $f"
  done
  local shortcut="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/AI Drovale Client.lnk"
  [ -f "$shortcut" ] || fail "no Start-menu entry"
  local key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\ai-drovale'
  wine reg query "$key" /v UninstallString >"$root/reg.out" 2>&1 || fail "no Add/Remove Programs entry"

  step "the installed program starts"
  local port
  port=$(free_port)
  start_program "$app" "$port"
  wait_for_server "$port" "$program"
  check_first_start "$port"
  wineserver -k
  wineserver -w

  step "silent uninstall"
  echo "kept" >"$app/notes.txt"  # a file of the user's: it and its folder stay
  timeout 300 wine "$app/Uninstall.exe" /S >"$root/uninstall.out" 2>&1 || fail "the uninstaller failed"
  wineserver -w  # the uninstaller goes on from a copy of itself
  [ ! -e "$app/ai-drovale.exe" ] && [ ! -e "$app/config" ] && [ ! -e "$app/Uninstall.exe" ] ||
    fail "the uninstaller left program files: $(cd "$app" && find . | head)"
  [ -f "$app/notes.txt" ] || fail "the uninstaller removed a file it did not install"
  [ ! -e "$shortcut" ] || fail "the Start-menu entry is still there"
  ! wine reg query "$key" >/dev/null 2>&1 || fail "the Add/Remove Programs entry is still there"
  [ -f "$profile/AppData/Roaming/ai-drovale/app.db" ] || fail "the uninstaller removed the data folder"
  [ -d "$profile/AppData/Local/ai-drovale/logs" ] || fail "the uninstaller removed the log folder"
}

case $mode in
  zip) run_zip ;;
  installer) run_installer ;;
  *) echo "usage: $0 BUILD_DIR zip|installer" >&2; exit 2 ;;
esac
echo "PASS ($mode)"
