#!/usr/bin/env bash
# Kills the program with SIGKILL at random moments while it imports files,
# writes ratings into files' tags and edits its tabs, and checks after each
# kill that nothing was damaged:
#   bash scripts/kill9_campaign.sh [kills (50)] [program (build/kestruneplayer)] [seed]
#
# It runs in a folder of its own (the application folder, the desktop's
# runtime and data folders, a private X server, no session bus, the null
# audio output), with 40 short tagged music files made by ffmpeg. Each round
# starts the program, does one of three things to it and kills it after a
# random time:
#   import  the program is started with a batch of files on its command line
#   tags    rows are picked and rated with Ctrl+1 ... Ctrl+5 (tag writes)
#   edits   rows are removed and the removal undone, tabs made (Ctrl+T)
# After each kill:
#   - the library is sound (integrity_check, foreign_key_check), every row of
#     every playlist names a track the library holds, positions run 0..n-1;
#   - every music file still opens and its decoded audio has the checksum it
#     had when it was made (tag writes never touch the audio);
#   - the program then starts again without files and is ended with SIGTERM:
#     it must end with 0 (an orderly exit), leave no note of an unfinished
#     import, and after an import or tags round no track of the library may
#     have lost its place on every playlist (after an edits round the rows
#     the person removed may be missing).
# It ends with a summary line and status 0 when every check held.
# Needs Xvfb, xdotool, ffmpeg and python3 (scripts/setup.sh installs them).
set -uo pipefail
cd "$(dirname "$0")/.."
kills=${1:-50}
program=$(realpath "${2:-build/kestruneplayer}")
RANDOM=${3:-$$}
[ -x "$program" ] || { echo "no program at $program (build it first)" >&2; exit 2; }

work=$(mktemp -d /tmp/ks-kill9.XXXXXX)
xvfb_pid=""
prog_pid=""
cleanup() {
  if [ -n "$prog_pid" ]; then kill -9 "$prog_pid" 2>/dev/null; wait "$prog_pid" 2>/dev/null; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  if [ "${KEEP:-0}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

mkdir -p "$work"/app "$work"/run "$work"/share "$work"/music "$work"/bus
chmod 700 "$work"/run
export KS_APP_DIR="$work/app"
export XDG_RUNTIME_DIR="$work/run"
export XDG_DATA_HOME="$work/share"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus/none"
export KS_DEV_NULL_ENGINE=1
unset KS_DEV_OPEN
db="$work/app/data/library.db"

# A private X server on a display it picks.
fifo="$work/display"
mkfifo "$fifo"
Xvfb -displayfd 4 -screen 0 1280x800x24 -nolisten tcp 4>"$fifo" 2>/dev/null &
xvfb_pid=$!
read -r display <"$fifo" || { echo "Xvfb did not start" >&2; exit 2; }
export DISPLAY=":$display"

# The music: 3 s tones in MP3 and FLAC with tags, and their audio checksums.
echo "making 40 music files..."
for i in $(seq -w 1 40); do
  ext=mp3
  codec=(-c:a libmp3lame -b:a 128k -id3v2_version 3)
  if [ $((10#$i % 2)) = 0 ]; then ext=flac; codec=(-c:a flac); fi
  ffmpeg -v error -f lavfi -i "sine=frequency=$((200 + 10#$i * 20)):duration=3" -ac 2 \
    "${codec[@]}" -metadata title="Tone $i" -metadata artist="Campaign" \
    "$work/music/tone$i.$ext" || exit 2
done
checksums() {
  for f in "$work"/music/*; do
    printf '%s %s\n' "$(basename "$f")" \
      "$(ffmpeg -v error -i "$f" -map 0:a -f md5 - 2>/dev/null || echo unreadable)"
  done
}
checksums >"$work/checksums.expected"

# start_program [files...]: starts it; its pid in prog_pid.
start_program() {
  "$program" "$@" >>"$work/program.log" 2>&1 &
  prog_pid=$!
}
# Waits for the program's window (at most 60 s); its id on stdout.
program_window() {
  local deadline=$((SECONDS + 60)) w
  while [ $SECONDS -lt $deadline ]; do
    w=$(xdotool search --onlyvisible --pid "$prog_pid" 2>/dev/null | head -1)
    if [ -n "$w" ]; then echo "$w"; return 0; fi
    kill -0 "$prog_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
random_delay() {  # 0.0 to 1.9 s
  printf '%d.%d' $((RANDOM % 2)) $((RANDOM % 10))
}
random_files() {  # a random batch of 3 to 12 music files
  ls "$work"/music/* | shuf -n $((3 + RANDOM % 10)) --random-source=<(yes "$RANDOM")
}

# The library's checks; prints what fails. Modes: "killed" (right after a
# kill), "after <import|tags|edits>" (after the orderly run that follows).
check_library() {
  python3 - "$db" "$work/unplaced" "$@" <<'EOF'
import sqlite3, sys, os
db, unplaced_file, mode = sys.argv[1], sys.argv[2], sys.argv[3]
round_kind = sys.argv[4] if len(sys.argv) > 4 else ""
if not os.path.exists(db):
    sys.exit(0)
con = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
bad = []
ok = con.execute("PRAGMA integrity_check").fetchall()
if ok != [("ok",)]:
    bad.append(f"integrity_check: {ok[:5]}")
fk = con.execute("PRAGMA foreign_key_check").fetchall()
if fk:
    bad.append(f"foreign_key_check: {fk[:5]}")
dangling = con.execute(
    "SELECT playlist_id, position, track_id FROM playlist_entries WHERE kind = 0 AND "
    "track_id NOT IN (SELECT id FROM tracks)").fetchall()
if dangling:
    bad.append(f"rows naming tracks the library does not hold: {dangling[:5]}")
for pid, n, lo, hi in con.execute(
        "SELECT playlist_id, count(*), min(position), max(position) FROM playlist_entries "
        "GROUP BY playlist_id"):
    if lo != 0 or hi != n - 1:
        bad.append(f"playlist {pid}: positions {lo}..{hi} for {n} rows")
if mode == "after":
    notes = con.execute("SELECT key FROM app_state WHERE key LIKE 'import.%'").fetchall()
    if notes:
        bad.append(f"import notes left after a start: {notes}")
    unplaced = {r[0] for r in con.execute(
        "SELECT id FROM tracks WHERE id NOT IN "
        "(SELECT track_id FROM playlist_entries WHERE kind = 0 AND track_id IS NOT NULL)")}
    before = set()
    if os.path.exists(unplaced_file):
        before = {int(x) for x in open(unplaced_file).read().split()}
    if round_kind != "edits" and not unplaced <= before:
        bad.append(f"tracks in the library on no playlist row: {sorted(unplaced - before)}")
    open(unplaced_file, "w").write(" ".join(map(str, sorted(unplaced))))
for line in bad:
    print(line)
sys.exit(1 if bad else 0)
EOF
}

failures=0
fail() {
  echo "round $round ($kind): $*"
  failures=$((failures + 1))
}
declare -A kinds=([import]=0 [tags]=0 [edits]=0)

for round in $(seq 1 "$kills"); do
  case $((RANDOM % 3)) in
    0) kind=import ;;
    1) kind=tags ;;
    *) kind=edits ;;
  esac
  # The first rounds import, so that later ones have rows to work on.
  [ "$round" -le 3 ] && kind=import
  kinds[$kind]=$((kinds[$kind] + 1))

  if [ "$kind" = import ]; then
    mapfile -t batch < <(random_files)
    start_program "${batch[@]}"
    # The import starts with the window: the kill falls while it runs.
    program_window >/dev/null
    sleep "$(random_delay)"
  else
    start_program
    if w=$(program_window); then
      xdotool windowfocus --sync "$w" 2>/dev/null
      xdotool mousemove --window "$w" 640 400 2>/dev/null
      end=$((SECONDS + 1 + RANDOM % 3))
      while [ $SECONDS -lt $end ] && kill -0 "$prog_pid" 2>/dev/null; do
        if [ "$kind" = tags ]; then
          xdotool key --delay 30 Home $(printf 'Down %.0s' $(seq 0 $((RANDOM % 8)))) \
            "ctrl+$((1 + RANDOM % 5))" 2>/dev/null
        else
          case $((RANDOM % 3)) in
            0) xdotool key --delay 30 End Delete 2>/dev/null ;;
            1) xdotool key --delay 30 ctrl+z 2>/dev/null ;;
            *) xdotool key --delay 30 ctrl+t 2>/dev/null ;;
          esac
        fi
      done
    fi
    sleep "0.$((RANDOM % 10))"
  fi
  kill -9 "$prog_pid" 2>/dev/null
  wait "$prog_pid" 2>/dev/null
  prog_pid=""

  if ! out=$(check_library killed); then fail "after the kill: $out"; fi
  checksums >"$work/checksums.now"
  if ! diff -q "$work/checksums.expected" "$work/checksums.now" >/dev/null; then
    fail "audio changed: $(diff "$work/checksums.expected" "$work/checksums.now" | head -5)"
  fi

  # The next start finishes what was left; SIGTERM ends it in order.
  start_program
  if program_window >/dev/null; then
    kill -TERM "$prog_pid"
    wait "$prog_pid"
    status=$?
    [ "$status" = 0 ] || fail "SIGTERM ended the program with $status"
  else
    wait "$prog_pid"
    fail "the program did not show its window after the kill (status $?)"
  fi
  prog_pid=""
  if ! out=$(check_library after "$kind"); then fail "after the next start: $out"; fi
  tracks=$(python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute('SELECT count(*) FROM tracks').fetchone()[0])" "$db" 2>/dev/null || echo 0)
  echo "round $round: $kind, killed; library $tracks tracks; failures so far $failures"
done

echo "kill -9 campaign: $kills kills (import ${kinds[import]}, tags ${kinds[tags]}, edits ${kinds[edits]}), $failures failed checks, $(ls "$work"/music | wc -l) music files checked each time"
[ "$failures" = 0 ]
