#!/usr/bin/env bash
# Installs everything the build and the tests need, idempotently: the Debian packages and the
# dependency prefix (scripts/setup-deps.sh), then the npm packages of the page tests.
# A second run takes about a second.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps="${KARDELO_DEPS:-/opt/kardelo-deps}"

if [ "$(id -u)" = 0 ]; then
  KARDELO_DEPS="$deps" bash "$root/scripts/setup-deps.sh" "$@"
else
  sudo env KARDELO_DEPS="$deps" bash "$root/scripts/setup-deps.sh" "$@"
fi

lock="$root/e2e/package-lock.json"
if [ -f "$lock" ]; then
  stamp="$root/e2e/node_modules/.kardelo-lock-sha256"
  want=$(sha256sum "$lock" | cut -d' ' -f1)
  if [ "$(cat "$stamp" 2>/dev/null || true)" != "$want" ]; then
    (cd "$root/e2e" && npm ci --no-audit --no-fund --loglevel=error)
    printf '%s' "$want" > "$stamp"
  fi
fi
