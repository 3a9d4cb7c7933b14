#!/usr/bin/env bash
# koru-cli.exe's line database under Wine. On SQLite in the Wine user's local application data
# (the default): a counter job defined, two chips programmed through koru-sim on COM14 with
# --serial, each read back holding its own value, the two consecutive; serial status and serial
# find agree; a production job confirmed and run in a lot with a quota of one chip. On
# PostgreSQL through libpq.dll over TCP: a server this script starts (Debian's postgresql,
# initdb and pg_ctl in a temporary folder, listening on 127.0.0.1 only, at a port picked here),
# a job defined, a chip programmed, serial status and report --db. Where libpq.dll was built
# with TLS, the server then takes TLS connections only: sslmode=require gets in with its
# self-signed certificate, sslmode=disable is turned away. Exit 77 (skipped) without a
# simulator or without PostgreSQL's server programs (the SQLite half has run by then).
#   cli_line_test.sh KORU_CLI_EXE WINE_PREFIX    with KORU_TEST_SIM=path/to/koru-sim and
#                                                KORU_WINE_DLL_DIRS holding libpq.dll's folder
set -uo pipefail
cli=$1
prefix=$(mkdir -p "$2" && cd "$2" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../scripts/lib/wine.sh"
run_cli=(nice -n -10 "$here/../../scripts/lib/wine-run" "$prefix" "$cli")
sim=${KORU_TEST_SIM:-}
if [ -z "$sim" ]; then
    echo "SKIPPED: KORU_TEST_SIM names no koru-sim (scripts/test's Windows stage gives one)"
    exit 77
fi

work=$(mktemp -d /tmp/koru-winline-XXXXXX)
chmod 755 "$work"
sim_pid=
pg_bin=
as_postgres=()
cleanup() {
    # The Wine server goes first: a terminal hanging up under it makes it dump its objects.
    WINEPREFIX=$prefix timeout -k 5 30 wineserver -k 2>/dev/null || true
    [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid"
    if [ -n "$pg_bin" ] && [ -d "$work/pg/data" ]; then
        timeout -k 5 60 "${as_postgres[@]}" "$pg_bin/pg_ctl" -D "$work/pg/data" -w -t 30 -m fast \
            stop >/dev/null 2>&1
    fi
    rm -rf "$work" "$prefix/dosdevices/com14"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

koru_start_sim "$sim" "$work/sim.log" --fast --mtp || fail "koru-sim did not start: $(cat "$work/sim.log")"
pty=$sim_pty
if [ ! -d "$prefix/dosdevices" ]; then
    # A folder made here would pass for a whole prefix and stop Wine from making one.
    timeout -k 5 120 "${run_cli[@]}" --help >/dev/null 2>&1 || true
fi
ln -sfn "$pty" "$prefix/dosdevices/com14"

# 8 KiB of code with no blank byte.
bytes=""
for ((i = 0; i < 8192; i++)); do
    printf -v byte '\\x%02x' $(((i * 5 + i / 256 + 3) % 255))
    bytes+=$byte
done
printf "%b" "$bytes" >"$work/code.bin"

# koru-cli.exe in the scratch folder: the expected exit status, then its words. Its output is
# kept in $work/out and $work/err; a run past 120 s is a failure with what it said.
expect() {
    local want=$1 status=0 started=$SECONDS
    shift
    (cd "$work" && timeout -k 5 120 "${run_cli[@]}" "$@") >"$work/out" 2>"$work/err" || status=$?
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        fail "koru-cli $* did not end within 120 s: $(cat "$work/out" "$work/err")"
    fi
    if [ "$status" -ne "$want" ]; then
        fail "koru-cli $* exited $status, expected $want: $(cat "$work/out" "$work/err")"
    fi
    # A password given in a URI never shows in what the program says.
    if [ -n "${secret:-}" ] && grep -qF -- "$secret" "$work/out" "$work/err"; then
        fail "the password shows in the output of koru-cli $*"
    fi
    local words="$*"
    echo "ok: koru-cli ${words//${secret:-"(none)"}/***} (exit $status, $((SECONDS - started)) s)"
}
# TEXT in the last run's output or error.
said() {
    grep -qF -- "$1" "$work/out" "$work/err" ||
        fail "expected \"$1\" from the last run: $(cat "$work/out" "$work/err")"
}
# The four bytes at 1F00 of the chip on COM14, as hexadecimal.
chip_serial() {
    expect 0 --port COM14 --range 1F00-1F03 --yes read serial.hex >&2
    objcopy -I ihex -O binary "$work/serial.hex" "$work/serial.bin" || fail "serial.hex is not Intel HEX"
    od -An -tx1 "$work/serial.bin" | tr -d ' \n'
}
program_chip() {  # program_chip JOB [--db URI]
    local job=$1
    shift
    expect 0 "$@" --serial "$job" --port COM14 --mtp --erase --verify --range 0000-1FFF \
        program code.bin
}

# --- SQLite, at its default place: the Wine user's local application data ---------------------
local_data="$prefix/drive_c/users/$(id -un)/AppData/Local"
# The prefix is the build's own and outlives a run: each run starts without a database.
rm -rf "$local_data/lumatrix"
expect 0 serial define SN --at 1F00 --size 4 --format bcd --start 1000 --last 1999
said "defined SN"
[ -f "$local_data/lumatrix/line.sqlite" ] ||
    fail "no line database in the local application data: $(find "$prefix/drive_c/users" -name '*.sqlite' 2>/dev/null)"
program_chip SN
first=$(chip_serial)
program_chip SN
second=$(chip_serial)
[ "$first" = 00001000 ] || fail "the first chip holds $first at 1F00, not the job's first value 1000"
[ "$second" = 00001001 ] || fail "the second chip holds $second at 1F00, not the next value 1001"
echo "ok: two chips got the consecutive values $first and $second"
expect 0 serial status SN
said "next 1002, spent 2 (passed 2, failed 0), left 998"
expect 0 serial find 00001001
said "passed"
days=("$local_data"/lumatrix/production/*.jsonl)
[ -f "${days[0]}" ] || fail "no production day file beside the line database"
grep -q '"value":"1001"' "${days[@]}" || fail "the day file does not name the value 1001"
echo "ok: the day file beside the line database names the values"

# A command job: its program is the system's cmd.exe, allowed by its whole command line in this
# PC's settings; its value comes on standard output. Not allowed, the chip is refused before
# any traffic.
shell='C:\windows\system32\cmd.exe'
command="$shell /c echo 4B45"
allow_commands() {  # allow_commands LINE: this PC's "serialcommands" (empty: none)
    timeout -k 5 60 "$here/../../scripts/lib/wine-run" "$prefix" reg add 'HKCU\Software\lumatrix' \
        /v serialcommands /t REG_SZ /d "$1" /f >/dev/null 2>&1 || fail "could not set serialcommands"
}
# The prefix outlives a run, and its registry with it.
allow_commands ""
expect 0 serial define KEY --at 1F00 --size 2 --command "$command"
expect 3 --serial KEY --port COM14 --mtp --erase --verify --range 0000-1FFF program code.bin
said "serialcommands"
allow_commands "$command"
program_chip KEY
key=$(chip_serial)
[ "${key:0:4}" = 4b45 ] || fail "the chip holds ${key:0:4} at 1F00, not the command's value 4B45"
echo "ok: a command job's value went into the chip"

# A production job with a lot quota of one chip (job create, show and --confirm themselves are
# cli_process_test.sh's): the lot is complete after its chip, the lot report lands beside the
# day files, and the next chip of the lot is refused.
expect 0 job create board.korujob --code code.bin --mtp --erase --verify --range 0000-1FFF \
    --quota 1 --name BOARD
said "lot quota:      1 passed chips"
checksum=$(sed -n 's/^job checksum:   \([0-9a-f]\{8\}\) .*/\1/p' "$work/out")
[ -n "$checksum" ] || fail "job create printed no job checksum: $(cat "$work/out")"
expect 0 --port COM14 --job board.korujob --confirm "$checksum" --lot W1 program
said "lot-W1.html"
[ -f "$local_data/lumatrix/production/lot-W1.html" ] ||
    fail "no lot report beside the day files: $(ls "$local_data/lumatrix/production")"
grep -q '"lot":"W1"' "$local_data"/lumatrix/production/*.jsonl || fail "no record names the lot W1"
expect 3 --port COM14 --job board.korujob --confirm "$checksum" --lot W1 program
said "lot W1 has its 1 passed chips"
echo "ok: a job's lot of one chip wrote its report and refused the next chip"

# --- PostgreSQL over TCP through libpq.dll ----------------------------------------------------
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$pg_bin" ] || [ ! -x "$pg_bin/pg_ctl" ]; then
    pg_bin=
    echo "SKIPPED: PostgreSQL's server programs are not installed (Debian package postgresql)"
    exit 77
fi
mkdir -p "$work/pg"
if [ "$(id -u)" -eq 0 ] && id postgres >/dev/null 2>&1; then
    as_postgres=(runuser -u postgres --)
    super=postgres
    chown postgres "$work/pg"
else
    super=$(id -un)
fi
timeout -k 5 120 "${as_postgres[@]}" "$pg_bin/initdb" -D "$work/pg/data" -U "$super" --no-sync \
    --auth-local=peer --auth-host=reject >"$work/initdb.log" 2>&1 ||
    fail "initdb: $(cat "$work/initdb.log")"

# TLS where libpq.dll has it: a certificate made here, which the server offers.
tls=0
IFS=: read -r -a dll_dirs <<<"${KORU_WINE_DLL_DIRS:-}"
for dir in "${dll_dirs[@]}"; do
    # The whole list read first: grep -q stopping early would fail the pipe (pipefail).
    if [ -f "$dir/libpq.dll" ] &&
        x86_64-w64-mingw32-objdump -p "$dir/libpq.dll" >"$work/libpq-imports.txt" &&
        grep -q 'DLL Name: libssl' "$work/libpq-imports.txt"; then
        tls=1
    fi
done
server_options="-k $work/pg -c listen_addresses=127.0.0.1 -c fsync=off"
if [ "$tls" -eq 1 ]; then
    timeout -k 5 60 openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
        -keyout "$work/pg/server.key" -out "$work/pg/server.crt" >"$work/openssl.log" 2>&1 ||
        fail "no test certificate: $(cat "$work/openssl.log")"
    [ ${#as_postgres[@]} -gt 0 ] && chown postgres "$work/pg/server.key" "$work/pg/server.crt"
    chmod 600 "$work/pg/server.key"
    server_options+=" -c ssl=on -c ssl_cert_file=$work/pg/server.crt -c ssl_key_file=$work/pg/server.key"
fi
write_hba() {
    printf '%s\n' "$@" | "${as_postgres[@]}" tee "$work/pg/data/pg_hba.conf" >/dev/null
}
write_hba "local all $super peer" "host koruline koru 127.0.0.1/32 scram-sha-256"

# A free port, taken by the server at once; another process may still win it: then again.
started=0
for _ in 1 2 3; do
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    if timeout -k 5 60 "${as_postgres[@]}" "$pg_bin/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" \
        -w -t 30 -o "$server_options -p $port" start >"$work/pg_ctl.log" 2>&1; then
        started=1
        break
    fi
done
[ "$started" -eq 1 ] || fail "the server did not start: $(cat "$work/pg_ctl.log" "$work/pg/server.log" 2>/dev/null)"

secret="Win-$$-pw"
psql_super() {
    timeout -k 5 30 "${as_postgres[@]}" "$pg_bin/psql" -h "$work/pg" -p "$port" -U "$super" \
        -d postgres -v ON_ERROR_STOP=1 -q "$@"
}
psql_super -c "CREATE ROLE koru LOGIN PASSWORD '$secret'" >"$work/psql.log" 2>&1 &&
    psql_super -c "CREATE DATABASE koruline OWNER koru" >>"$work/psql.log" 2>&1 ||
    fail "role and database: $(cat "$work/psql.log")"

uri="postgresql://koru:$secret@127.0.0.1:$port/koruline"
plain="$uri?sslmode=disable"
expect 0 --db "$plain" serial define PG --at 1F00 --size 4 --format bcd --start 2000
said "defined PG"
program_chip PG --db "$plain"
value=$(chip_serial)
[ "$value" = 00002000 ] || fail "the chip holds $value at 1F00, not the server's job's first value 2000"
expect 0 --db "$plain" serial status PG
said "next 2001, spent 1 (passed 1, failed 0)"
expect 0 report --db "$plain"
said "records 1"
echo "ok: a job on the server over TCP through libpq.dll"

if [ "$tls" -eq 1 ]; then
    # TLS connections only from here on.
    write_hba "local all $super peer" "hostssl koruline koru 127.0.0.1/32 scram-sha-256"
    timeout -k 5 30 "${as_postgres[@]}" "$pg_bin/pg_ctl" -D "$work/pg/data" reload >/dev/null 2>&1
    sleep 2  # the server rereads its files on the signal pg_ctl sends
    expect 3 --db "$plain" serial status PG
    said "no encryption"
    expect 0 --db "$uri?sslmode=require" serial status PG
    said "next 2001"
    echo "ok: TLS through libpq.dll and the OpenSSL DLLs (sslmode=require, self-signed certificate)"
else
    echo "note: libpq.dll was built without TLS: no sslmode=require case"
fi

for file in "$local_data"/lumatrix/production/*.jsonl "$local_data"/lumatrix/*.jsonl; do
    [ -f "$file" ] && grep -qF -- "$secret" "$file" && fail "the password shows in $file"
done
exit 0
