#!/bin/bash
# Starts and stops the throwaway servers the tests run against, all on 127.0.0.1:
# a PostgreSQL 15 cluster with TLS and client certificates, two PgBouncer
# poolers in front of it (session and transaction pooling), an OpenSSH server with password and key logins, and writes
# DIR/env.sh with the variables the tests read.
#
#   scripts/test-servers.sh start DIR   (DIR must not exist or be empty)
#   scripts/test-servers.sh stop DIR    (stops everything and removes DIR)
set -euo pipefail

# Another PostgreSQL (14 or newer) runs instead when VARN_PG_BIN names its binaries.
PG_BIN=${VARN_PG_BIN:-/usr/lib/postgresql/15/bin}

if [ "$(id -u)" = 0 ]; then SUDO=""; else SUDO="sudo"; fi

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

random_text() {
    head -c 18 /dev/urandom | base64 | tr -d '/+=' | head -c 20
}

wait_for_port() { # port seconds
    local port=$1 tries=$(( $2 * 10 ))
    while ! (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

# Runs a command as the owner of the cluster: postgres refuses to run as root.
as_pg() {
    if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

make_certificates() { # dir
    local d=$1
    local subj_ca="/CN=Varn Test CA" days=2
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$d/ca.key" -out "$d/ca.crt" \
        -subj "$subj_ca" -days $days -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$d/other-ca.key" -out "$d/other-ca.crt" \
        -subj "/CN=Unrelated Test CA" -days $days -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

    openssl req -newkey rsa:2048 -nodes -keyout "$d/server.key" -out "$d/server.csr" \
        -subj "/CN=localhost" 2>/dev/null
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$d/server.ext"
    openssl x509 -req -in "$d/server.csr" -CA "$d/ca.crt" -CAkey "$d/ca.key" -CAcreateserial \
        -out "$d/server.crt" -days $days -extfile "$d/server.ext" 2>/dev/null

    openssl req -newkey rsa:2048 -nodes -keyout "$d/client.key" -out "$d/client.csr" \
        -subj "/CN=varn_cert" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n' >"$d/client.ext"
    openssl x509 -req -in "$d/client.csr" -CA "$d/ca.crt" -CAkey "$d/ca.key" -CAcreateserial \
        -out "$d/client.crt" -days $days -extfile "$d/client.ext" 2>/dev/null
    cat "$d/client.crt" "$d/client.key" >"$d/client-combined.pem"
    chmod 600 "$d/client.key" "$d/client-combined.pem" "$d/ca.key" "$d/other-ca.key"
    rm -f "$d"/*.csr "$d"/*.ext "$d"/*.srl
}

start_postgres() { # dir
    local d=$1/pg
    mkdir -p "$d/data" "$d/sock" "$1/tls"
    make_certificates "$1/tls"
    cp "$1/tls/server.crt" "$1/tls/server.key" "$1/tls/ca.crt" "$d/"
    chmod 600 "$d/server.key"
    PG_PORT=$(free_port)
    PG_USER_PASSWORD=$(random_text)
    PG_ADMIN_PASSWORD=$(random_text)
    # A role whose floats the server rounds (an older set-up's default).
    PG_ROUNDING_PASSWORD=$(random_text)
    printf '%s\n' "$PG_ADMIN_PASSWORD" >"$d/admin.pw"
    if [ "$(id -u)" = 0 ]; then chown -R postgres:postgres "$d"; fi
    chmod 700 "$d/sock" "$d/data"

    as_pg "$PG_BIN/initdb" -D "$d/data" -U varn_admin --pwfile="$d/admin.pw" -E UTF8 --locale=C.UTF-8 \
        --auth-local=trust --auth-host=scram-sha-256 >"$d/initdb.log" 2>&1
    rm -f "$d/admin.pw"
    cat >>"$d/data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $PG_PORT
unix_socket_directories = '$d/sock'
ssl = on
ssl_cert_file = '$d/server.crt'
ssl_key_file = '$d/server.key'
ssl_ca_file = '$d/ca.crt'
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 200
lc_messages = 'C'
CONF
    cat >"$d/data/pg_hba.conf" <<HBA
local     all  all                    trust
hostssl   all  varn_cert  127.0.0.1/32  cert
hostnossl all  varn_cert  127.0.0.1/32  reject
host      all  all        127.0.0.1/32  scram-sha-256
HBA
    as_pg "$PG_BIN/pg_ctl" -D "$d/data" -l "$d/server.log" -w -t 60 start >/dev/null
    as_pg "$PG_BIN/psql" -q -X -v ON_ERROR_STOP=1 -h "$d/sock" -p "$PG_PORT" -U varn_admin -d postgres <<SQL
CREATE ROLE varn_user LOGIN CREATEDB PASSWORD '$PG_USER_PASSWORD';
CREATE ROLE varn_cert LOGIN;
CREATE ROLE varn_rounding LOGIN PASSWORD '$PG_ROUNDING_PASSWORD';
ALTER ROLE varn_rounding SET extra_float_digits = 0;
-- The roles' own settings hold the defaults, so that a test that reloads the
-- server's configuration (ALTER SYSTEM) changes only the roles it makes.
ALTER ROLE varn_admin SET DateStyle = 'ISO, MDY';
ALTER ROLE varn_admin SET extra_float_digits = 1;
ALTER ROLE varn_user SET DateStyle = 'ISO, MDY';
ALTER ROLE varn_user SET extra_float_digits = 1;
ALTER ROLE varn_cert SET DateStyle = 'ISO, MDY';
ALTER ROLE varn_cert SET extra_float_digits = 1;
ALTER ROLE varn_rounding SET DateStyle = 'ISO, MDY';
CREATE DATABASE varn_test OWNER varn_user;
CREATE DATABASE varn_other OWNER varn_user;
GRANT CONNECT ON DATABASE varn_test, varn_other TO varn_cert, varn_rounding;
SQL
    as_pg "$PG_BIN/psql" -q -X -v ON_ERROR_STOP=1 -h "$d/sock" -p "$PG_PORT" -U varn_admin -d varn_test \
        -c "ALTER SCHEMA public OWNER TO varn_user" >/dev/null
    as_pg "$PG_BIN/psql" -q -X -v ON_ERROR_STOP=1 -h "$d/sock" -p "$PG_PORT" -U varn_admin -d varn_other \
        -c "ALTER SCHEMA public OWNER TO varn_user" >/dev/null

    cat >>"$1/env.sh" <<ENV
export VARN_TEST_PG_HOST=127.0.0.1
export VARN_TEST_PG_PORT=$PG_PORT
export VARN_TEST_PG_DATABASE=varn_test
export VARN_TEST_PG_DATABASE2=varn_other
export VARN_TEST_PG_USER=varn_user
export VARN_TEST_PG_PASSWORD=$PG_USER_PASSWORD
export VARN_TEST_PG_ADMIN_USER=varn_admin
export VARN_TEST_PG_ADMIN_PASSWORD=$PG_ADMIN_PASSWORD
export VARN_TEST_PG_CERT_USER=varn_cert
export VARN_TEST_PG_ROUNDING_USER=varn_rounding
export VARN_TEST_PG_ROUNDING_PASSWORD=$PG_ROUNDING_PASSWORD
export VARN_TEST_PG_CA=$1/tls/ca.crt
export VARN_TEST_PG_OTHER_CA=$1/tls/other-ca.crt
export VARN_TEST_PG_CLIENT_CERT=$1/tls/client.crt
export VARN_TEST_PG_CLIENT_KEY=$1/tls/client.key
export VARN_TEST_PG_CLIENT_COMBINED=$1/tls/client-combined.pem
export VARN_TEST_PG_BIN=$PG_BIN
export VARN_TEST_PG_LOG=$d/server.log
ENV
}

# PgBouncer at its defaults but for what it must know: where to listen, the
# roles it lets in and the pooling mode. With its defaults it refuses every
# startup parameter it does not track, as poolers of hosted servers do.
# Two of them: session pooling (PgBouncer's default), and transaction
# pooling, where each transaction may run on another server connection;
# round robin hands the next transaction to another connection of the pool
# each time, where LIFO would give back the one just used.
start_pgbouncer() { # dir name pool_mode port extra_settings
    local d=$1/$2
    mkdir -p "$d"
    {
        printf '"%s" "%s"\n' varn_user "$PG_USER_PASSWORD"
        printf '"%s" "%s"\n' varn_admin "$PG_ADMIN_PASSWORD"
        printf '"%s" "%s"\n' varn_rounding "$PG_ROUNDING_PASSWORD"
    } >"$d/userlist.txt"
    cat >"$d/pgbouncer.ini" <<CONF
[databases]
* = host=127.0.0.1 port=$PG_PORT

[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $4
unix_socket_dir =
auth_type = scram-sha-256
auth_file = $d/userlist.txt
pool_mode = $3
logfile = $d/pgbouncer.log
pidfile = $d/pgbouncer.pid
$5
CONF
    chmod 600 "$d/userlist.txt"
    if [ "$(id -u)" = 0 ]; then chown -R postgres:postgres "$d"; fi
    chmod 700 "$d"
    as_pg /usr/sbin/pgbouncer -d -q "$d/pgbouncer.ini"
    wait_for_port "$4" 20 || { echo "pgbouncer ($3) did not start:" >&2; cat "$d/pgbouncer.log" >&2; return 1; }
}

start_poolers() { # dir
    BOUNCER_PORT=$(free_port)
    start_pgbouncer "$1" pgbouncer session "$BOUNCER_PORT" ""
    BOUNCER_TX_PORT=$(free_port)
    start_pgbouncer "$1" pgbouncer-tx transaction "$BOUNCER_TX_PORT" "server_round_robin = 1
default_pool_size = 5"

    cat >>"$1/env.sh" <<ENV
export VARN_TEST_PGBOUNCER_HOST=127.0.0.1
export VARN_TEST_PGBOUNCER_PORT=$BOUNCER_PORT
export VARN_TEST_PGBOUNCER_TX_HOST=127.0.0.1
export VARN_TEST_PGBOUNCER_TX_PORT=$BOUNCER_TX_PORT
ENV
}

start_sshd() { # dir
    local d=$1/ssh
    mkdir -p "$d"
    SSH_PORT=$(free_port)
    SSH_PASSWORD=$(random_text)
    SSH_PASSPHRASE=$(random_text)

    # An account of its own per run, so runs side by side never share a password.
    SSH_USER="varn-ssh-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')"
    $SUDO useradd --no-create-home --home-dir /nonexistent --shell /bin/sh "$SSH_USER"
    printf '%s\n' "$SSH_USER" >"$d/created-user"
    printf '%s:%s\n' "$SSH_USER" "$SSH_PASSWORD" | $SUDO chpasswd

    for t in ed25519 rsa ecdsa; do
        ssh-keygen -q -t $t -N "" -C "varn test host" -f "$d/ssh_host_${t}_key"
    done
    ssh-keygen -q -t ed25519 -N "$SSH_PASSPHRASE" -C "varn test ed25519" -f "$d/id_ed25519"
    ssh-keygen -q -t rsa -b 3072 -N "$SSH_PASSPHRASE" -C "varn test rsa" -f "$d/id_rsa"
    cat "$d/id_ed25519.pub" "$d/id_rsa.pub" >"$d/authorized_keys"
    chmod 644 "$d/authorized_keys"
    chmod 755 "$d"
    : >"$d/known_hosts"
    for t in ed25519 rsa ecdsa; do
        printf '[127.0.0.1]:%s %s\n' "$SSH_PORT" "$(cut -d' ' -f1,2 "$d/ssh_host_${t}_key.pub")" >>"$d/known_hosts"
    done

    cat >"$d/sshd_config" <<CONF
Port $SSH_PORT
ListenAddress 127.0.0.1
HostKey $d/ssh_host_ed25519_key
HostKey $d/ssh_host_rsa_key
HostKey $d/ssh_host_ecdsa_key
PidFile $d/sshd.pid
AuthorizedKeysFile $d/authorized_keys
AllowUsers $SSH_USER
PermitRootLogin no
PasswordAuthentication yes
PubkeyAuthentication yes
KbdInteractiveAuthentication no
UsePAM yes
StrictModes no
AllowTcpForwarding yes
PermitOpen any
MaxStartups 100:30:200
LogLevel VERBOSE
CONF
    $SUDO mkdir -p /run/sshd
    $SUDO /usr/sbin/sshd -D -f "$d/sshd_config" -E "$d/sshd.log" </dev/null >/dev/null 2>&1 &
    wait_for_port "$SSH_PORT" 20 || { echo "sshd did not start:" >&2; cat "$d/sshd.log" >&2; return 1; }

    cat >>"$1/env.sh" <<ENV
export VARN_TEST_SSH_HOST=127.0.0.1
export VARN_TEST_SSH_PORT=$SSH_PORT
export VARN_TEST_SSH_USER=$SSH_USER
export VARN_TEST_SSH_PASSWORD=$SSH_PASSWORD
export VARN_TEST_SSH_KEY_ED25519=$d/id_ed25519
export VARN_TEST_SSH_KEY_RSA=$d/id_rsa
export VARN_TEST_SSH_KEY_PASSPHRASE=$SSH_PASSPHRASE
export VARN_TEST_SSH_AUTHORIZED_KEYS=$d/authorized_keys
export VARN_TEST_SSH_KNOWN_HOSTS=$d/known_hosts
export VARN_TEST_SSH_HOST_KEYS_DIR=$d
export VARN_TEST_SSH_LOG=$d/sshd.log
ENV
}

start() {
    local dir=$1
    mkdir -p "$dir"
    chmod 755 "$dir"
    : >"$dir/env.sh"
    start_postgres "$dir"
    start_poolers "$dir"
    start_sshd "$dir"
    echo "Test servers running: PostgreSQL on 127.0.0.1:$PG_PORT, PgBouncer on 127.0.0.1:$BOUNCER_PORT" \
        "(session pooling) and 127.0.0.1:$BOUNCER_TX_PORT (transaction pooling), sshd on 127.0.0.1:$SSH_PORT"
    echo "Their settings: $(cd "$dir" && pwd)/env.sh (load with: set -a; . $(cd "$dir" && pwd)/env.sh; set +a)"
}

stop() {
    local dir=$1
    [ -d "$dir" ] || return 0
    if [ -f "$dir/ssh/sshd.pid" ]; then
        $SUDO kill "$(cat "$dir/ssh/sshd.pid")" 2>/dev/null || true
    fi
    for pooler in pgbouncer pgbouncer-tx; do
        if [ -f "$dir/$pooler/pgbouncer.pid" ]; then
            kill "$(cat "$dir/$pooler/pgbouncer.pid")" 2>/dev/null || true
        fi
    done
    if [ -f "$dir/pg/data/postmaster.pid" ]; then
        as_pg "$PG_BIN/pg_ctl" -D "$dir/pg/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    if [ -f "$dir/ssh/created-user" ]; then
        $SUDO userdel "$(cat "$dir/ssh/created-user")" 2>/dev/null || true
    fi
    $SUDO rm -rf "$dir"
}

case "${1:-}" in
    start) start "${2:?directory}" ;;
    stop) stop "${2:?directory}" ;;
    *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
