#!/bin/bash
# Makes this Debian machine a shop server (or brings it up to date): the
# PostgreSQL 15 server and qrencode installed where missing, a cluster and
# the shop cloud's database with server/pg's migrations applied, a
# self-signed TLS certificate, listening on loopback and the given address
# only, till logins by SCRAM password over TLS from that network only, a
# nightly dump with the last 14 kept, and a pairing code for the shop's
# first owner till, printed with its QR. Safe to run again: it keeps the
# certificate, applies only new migrations and prints a new code.
#
# Usage (as root):
#   scripts/shop-server.sh --listen 192.168.1.10 --shop 0812345678 [--network 192.168.1.0/24]
#       [--database korvanta]
# For a cluster that is not the system's (the tests): add
#   --no-install --no-service --pgdata DIR --host SOCKET_DIR --port N [--superuser NAME]
# which skips packages, the cluster's creation and restart, and the dump's timer.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
migrations="$here/../server/pg"
listen="" network="" shop="" database="korvanta"
install=1 service=1 pgdata="" host="" port="" superuser="postgres"

die() { echo "shop-server: $*" >&2; exit 1; }
while [ $# -gt 0 ]; do
    case "$1" in
        --listen) listen=${2-}; shift 2 ;;
        --network) network=${2-}; shift 2 ;;
        --shop) shop=${2-}; shift 2 ;;
        --database) database=${2-}; shift 2 ;;
        --no-install) install=0; shift ;;
        --no-service) service=0; shift ;;
        --pgdata) pgdata=${2-}; shift 2 ;;
        --host) host=${2-}; shift 2 ;;
        --port) port=${2-}; shift 2 ;;
        --superuser) superuser=${2-}; shift 2 ;;
        -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
        *) die "unknown option: $1" ;;
    esac
done

# Every value ends up in a configuration file or a command: whole matches only.
ipv4='([0-9]{1,3}\.){3}[0-9]{1,3}'
[[ $listen =~ ^$ipv4$ ]] || die "--listen needs this machine's IPv4 address on the shop's network"
[[ $shop =~ ^[A-Za-z0-9_-]{1,64}$ ]] || die "--shop needs the shop's id (its phone number)"
[[ $database =~ ^[a-z][a-z0-9_]{0,62}$ ]] || die "bad --database"
[[ $superuser =~ ^[a-z][a-z0-9_]{0,62}$ ]] || die "bad --superuser"
[ -z "$network" ] && network="${listen%.*}.0/24"
[ "$listen" = 127.0.0.1 ] && [ "$network" = 127.0.0.0/24 ] && network=127.0.0.1/32
[[ $network =~ ^$ipv4/([0-9]|[12][0-9]|3[0-2])$ ]] || die "bad --network (a.b.c.d/nn)"
[ -z "$port" ] || [[ $port =~ ^[0-9]{1,5}$ ]] || die "bad --port"
[ "$(id -u)" = 0 ] || die "run it as root"

# ---- packages ---------------------------------------------------------------
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
if [ $install = 1 ]; then
    missing=()
    for p in postgresql-15 postgresql-client-15 openssl qrencode; do
        installed "$p" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        apt-get update
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
    fi
fi
pgbin=/usr/lib/postgresql/15/bin
[ -x "$pgbin/psql" ] || die "PostgreSQL 15 is not installed (leave out --no-install)"

# ---- the cluster ------------------------------------------------------------
if [ $service = 1 ]; then
    if ! pg_lsclusters -h 2>/dev/null | awk '$1 == "15" && $2 == "main"' | grep -q .; then
        pg_createcluster 15 main --start
    fi
    pg_ctlcluster 15 main start 2>/dev/null || true
    port=$(pg_conftool -s 15 main show port 2>/dev/null || echo 5432)
    sql() { runuser -u postgres -- "$pgbin/psql" -X -q -v ON_ERROR_STOP=1 -p "$port" "$@"; }
else
    if [ -z "$pgdata" ] || [ -z "$host" ] || [ -z "$port" ]; then
        die "--no-service needs --pgdata, --host and --port"
    fi
    sql() { "$pgbin/psql" -X -q -v ON_ERROR_STOP=1 -h "$host" -p "$port" -U "$superuser" "$@"; }
fi
[ -n "$pgdata" ] || pgdata=$(sql -d postgres -At -c 'SHOW data_directory')
server_user=$(stat -c %U "$pgdata")

# psql fills :'name' in (quoted) only in what it reads, not in -c.
exists=$(echo "SELECT count(*) FROM pg_database WHERE datname = :'db'" | sql -d postgres -At -v db="$database")
if [ "$exists" = 0 ]; then
    sql -d postgres -c "CREATE DATABASE $database ENCODING 'UTF8' TEMPLATE template0"
fi

# The migrations, read by the server's user from a copy it may read.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$migrations"/migrate.sh "$migrations"/[0-9][0-9][0-9]_*.sql "$work"/
chmod 755 "$work"
chmod 644 "$work"/*
if [ $service = 1 ]; then
    runuser -u postgres -- env PSQL="$pgbin/psql" bash "$work/migrate.sh" -p "$port" -d "$database"
else
    PSQL="$pgbin/psql" bash "$work/migrate.sh" -h "$host" -p "$port" -U "$superuser" -d "$database"
fi

# ---- TLS: made once, so the fingerprint the tills pinned stays ---------------
crt="$pgdata/korvanta-server.crt"
key="$pgdata/korvanta-server.key"
if [ ! -s "$crt" ] || [ ! -s "$key" ]; then
    (umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -days 3650 -subj "/CN=korvanta shop server" -addext "subjectAltName=IP:$listen" \
        -keyout "$key" -out "$crt" 2>/dev/null)
    chown "$server_user" "$crt" "$key"
    chmod 600 "$key"
    chmod 644 "$crt"
fi
fingerprint=$(openssl x509 -in "$crt" -noout -fingerprint -sha256 | sed 's/^.*=//')
# For the tills to pin (the certificate is public).
echo "INSERT INTO korvanta.server_certificate(pem) VALUES (:'pem')
      ON CONFLICT (singleton) DO UPDATE SET pem = EXCLUDED.pem" |
    sql -d "$database" -v pem="$(cat "$crt")"

# ---- settings: loopback and the shop's address, TLS, SCRAM -------------------
sql -d postgres -v listen="localhost,$listen" -v crt="$crt" -v key="$key" <<'SQL'
ALTER SYSTEM SET listen_addresses = :'listen';
ALTER SYSTEM SET ssl = on;
ALTER SYSTEM SET ssl_cert_file = :'crt';
ALTER SYSTEM SET ssl_key_file = :'key';
ALTER SYSTEM SET ssl_min_protocol_version = 'TLSv1.2';
ALTER SYSTEM SET password_encryption = 'scram-sha-256';
SQL

# Who may connect: a managed block ahead of the file's own lines, replaced on
# each run. Tills by password; the pairing and public logins can only call
# their functions, so they need none. Nothing else from the network.
hba=$(sql -d postgres -At -c 'SHOW hba_file')
{
    echo "# BEGIN korvanta shop server (written by shop-server.sh)"
    for lo in 127.0.0.1/32 ::1/128; do
        echo "host    $database +korvanta_till $lo scram-sha-256"
        echo "host    $database korvanta_pair $lo trust"
        echo "host    $database korvanta_web $lo trust"
    done
    echo "hostssl $database +korvanta_till $network scram-sha-256"
    echo "hostssl $database korvanta_pair $network trust"
    echo "hostssl $database korvanta_web $network trust"
    [ "$network" = 127.0.0.1/32 ] || echo "host    all all $network reject"
    echo "# END korvanta shop server"
    sed '/^# BEGIN korvanta shop server/,/^# END korvanta shop server/d' "$hba"
} > "$work/hba"
cat "$work/hba" > "$hba"  # in place: the file keeps its owner and mode
sql -d postgres -At -c 'SELECT pg_reload_conf()' >/dev/null
if [ "$(sql -d postgres -At -c 'SELECT bool_or(pending_restart) FROM pg_settings')" = t ]; then
    if [ $service = 1 ]; then
        pg_ctlcluster 15 main restart
    else
        echo "shop-server: restart the server for the new listen addresses"
    fi
fi

# ---- nightly dump, last 14 kept ----------------------------------------------
if [ $service = 1 ]; then
    install -d -o postgres -g postgres -m 700 /var/backups/korvanta
    cat > /usr/local/sbin/korvanta-shop-dump <<EOF
#!/bin/sh
# Written by shop-server.sh: tonight's dump of the shop database, the last 14 kept.
set -e
cd /var/backups/korvanta
umask 077
$pgbin/pg_dump -p $port -Fc -f "$database-\$(date +%Y%m%d-%H%M%S).dump.part" $database
for f in $database-*.dump.part; do mv "\$f" "\${f%.part}"; done
ls -1t $database-*.dump | tail -n +15 | xargs -r rm -f
EOF
    chmod 755 /usr/local/sbin/korvanta-shop-dump
    if [ -d /etc/cron.d ] && command -v cron >/dev/null 2>&1; then
        echo "17 2 * * * postgres /usr/local/sbin/korvanta-shop-dump" > /etc/cron.d/korvanta-shop-dump
    elif [ -d /run/systemd/system ]; then
        cat > /etc/systemd/system/korvanta-shop-dump.service <<'EOF'
[Unit]
Description=Dump of the shop database
[Service]
Type=oneshot
User=postgres
ExecStart=/usr/local/sbin/korvanta-shop-dump
EOF
        cat > /etc/systemd/system/korvanta-shop-dump.timer <<'EOF'
[Unit]
Description=Nightly dump of the shop database
[Timer]
OnCalendar=*-*-* 02:17:00
Persistent=true
[Install]
WantedBy=timers.target
EOF
        systemctl daemon-reload
        systemctl enable --now korvanta-shop-dump.timer
    else
        echo "shop-server: neither cron nor systemd here: run /usr/local/sbin/korvanta-shop-dump nightly" >&2
    fi
fi

# ---- the first owner's pairing code -----------------------------------------
made=$(echo "SELECT code, expires_at FROM korvanta.first_owner_code(:'shop')" |
    sql -d "$database" -At -F ' ' -v shop="$shop")
read -r code expires <<< "$made"
[[ $code =~ ^[0-9]{8}$ ]] || die "no pairing code was made"
echo "Shop server: $listen port $port, database $database"
echo "Certificate SHA-256: $fingerprint"
echo "Owner pairing code for shop $shop: $code (valid until $expires UTC, once)"
qr="korvanta-pair:?host=$listen&port=$port&code=$code&fp=$(echo "$fingerprint" | tr -d :)"
echo "Pairing link: $qr"
if command -v qrencode >/dev/null 2>&1; then
    qrencode -t UTF8 "$qr"
fi
