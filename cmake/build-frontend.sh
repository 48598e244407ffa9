#!/usr/bin/env bash
# Builds the front end for embedding: installs its packages first when they are missing or stale.
set -euo pipefail
cd "${1:?front-end folder}"
stamp=node_modules/.veltora-lock-hash
hash=$(sha256sum package-lock.json 2>/dev/null | cut -d' ' -f1 || true)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$hash" ]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$hash" >"$stamp"
fi
npm run build --silent
