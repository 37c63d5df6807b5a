#!/bin/bash
# Applies the shop cloud's migrations (NNN_*.sql beside this script) in
# order, each once, to the database psql connects to with the given
# arguments (run it as a superuser of that database). Each migration and
# its row in korvanta_migrations commit together.
# Usage: server/pg/migrate.sh [psql connection options...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
psql_bin=${PSQL:-psql}
run() { "$psql_bin" -X -q -v ON_ERROR_STOP=1 "$@"; }

run "$@" -c "SET client_min_messages = warning" -c "CREATE TABLE IF NOT EXISTS public.korvanta_migrations (
    version integer PRIMARY KEY,
    name text NOT NULL,
    applied_at timestamptz NOT NULL DEFAULT now())"
for file in "$here"/[0-9][0-9][0-9]_*.sql; do
    name=$(basename "$file")
    [[ $name =~ ^[0-9]{3}_[a-z0-9_]+\.sql$ ]] || { echo "bad migration name: $name" >&2; exit 1; }
    version=$((10#${name%%_*}))
    done_already=$(run "$@" -At -c "SELECT 1 FROM public.korvanta_migrations WHERE version = $version")
    [ -n "$done_already" ] && continue
    # The primary key makes a concurrent second run of the same migration fail whole.
    run "$@" --single-transaction -f "$file" \
        -c "INSERT INTO public.korvanta_migrations(version, name) VALUES ($version, '$name')"
done
