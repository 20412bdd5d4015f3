#!/bin/sh
# A stand-in for the ppp daemon in tests. It takes the daemon's arguments
# (call ENTRY user NAME plugin P passwordfd N nodetach logfd 1), reads the password from
# descriptor N and acts as the entry's file in $DIALUP_STANDIN_PEERS says:
#   mode busy          the device is locked (exit 6)
#   mode fail          the connect script fails (exit 8)
#   mode fail-then N   fails N times (counted in ENTRY.count beside the entry), then connects
#   mode connect       connects and holds the link until it is terminated
#   mode silent        reports nothing and holds on until terminated
#   password TEXT      the password the provider accepts (exit 19 for any other)
entry=""; fd=""
while [ $# -gt 0 ]; do
    case "$1" in
        call) entry="$2"; shift 2 ;;
        user) shift 2 ;;
        plugin) shift 2 ;;
        passwordfd) fd="$2"; shift 2 ;;
        logfd) shift 2 ;;
        *) shift ;;
    esac
done
[ -n "$fd" ] || exit 2
case "$fd" in *[!0-9]*) exit 2 ;; esac
password=$(eval "cat <&$fd")
file="$DIALUP_STANDIN_PEERS/$entry"
[ -f "$file" ] || exit 2
mode=$(sed -n 's/^mode //p' "$file")
expected=$(sed -n 's/^password //p' "$file")

# Holds the link until terminated. It waits a second at a time, so a sleep left behind when this
# script is killed outright ends by itself at once.
hold() {
    trap 'kill $sleeper 2>/dev/null; exit 5' TERM
    i=0
    while [ $i -lt 600 ]; do
        sleep 1 &
        sleeper=$!
        wait $sleeper
        i=$((i + 1))
    done
}

connect() {
    if [ -n "$expected" ] && [ "$password" != "$expected" ]; then
        echo "CHAP authentication failed"
        exit 19
    fi
    echo "Using interface lo"
    echo "local  IP address 10.64.64.1"
    echo "remote IP address 10.64.64.2"
    hold
}

case "$mode" in
    busy) echo "Device is locked by another process"; exit 6 ;;
    fail) echo "Connect script failed"; exit 8 ;;
    fail-then\ *)
        limit=${mode#fail-then }
        count=$(cat "$file.count" 2>/dev/null || echo 0)
        if [ "$count" -lt "$limit" ]; then
            echo $((count + 1)) > "$file.count"
            echo "Connect script failed"
            exit 8
        fi
        connect ;;
    connect) connect ;;
    silent) hold ;;
    *) exit 2 ;;
esac
