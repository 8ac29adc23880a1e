#!/usr/bin/env bash
# Installs the browser tests' npm packages (package-lock.json, npm ci) into
# DEST/node_modules, unless the same lockfile is installed there already.
# No package downloads a browser: the tests drive Debian's chromium.
set -euo pipefail
src="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dest="${1:?usage: npm-ci.sh DEST}"
if cmp -s "$src/package-lock.json" "$dest/node_modules/.velorix-lock"; then
  exit 0
fi
mkdir -p "$dest"
cp "$src/package.json" "$src/package-lock.json" "$dest/"
cd "$dest"
PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
cp package-lock.json node_modules/.velorix-lock
