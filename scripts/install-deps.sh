#!/usr/bin/env bash
# Installs everything the build and the tests need. Idempotent and quiet when all is present.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  libsqlite3-dev sqlite3 nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev libasio-dev libboost-dev libfmt-dev
  libssl-dev libpcre2-dev libicu-dev libidn2-dev libpsl-dev libgumbo-dev libzip-dev libxlsxwriter-dev
  libpugixml-dev libfreexl-dev libbrotli-dev brotli libcli11-dev libsecret-1-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev xvfb xauth libx11-dev libxtst-dev
  chromium poppler-utils python3 python3-fonttools python3-brotli libxml2-utils librsvg2-bin openjdk-17-jre-headless
  python3-cryptography dbus-daemon gnome-keyring faketime desktop-file-utils
  python3-aiosmtpd python3-trustme swaks libnet-ssleay-perl
  nginx logrotate curl tzdata socat libarchive-dev
  libreoffice-calc-nogui libreoffice-writer-nogui python3-docx pandoc
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

sudo=""
if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Node.js and npm come with the machine (a newer release than Debian's); Debian's are the fallback.
if ! command -v npm >/dev/null 2>&1; then
  missing_node=(nodejs npm)
  echo "install-deps: installing ${missing_node[*]}"
  DEBIAN_FRONTEND=noninteractive ${sudo:-} apt-get install -y -qq --no-install-recommends "${missing_node[@]}" >/dev/null
fi

# Front-end packages: npm ci only when the lock file changed since the last install.
for dir in frontend tests/e2e tests/reports/pages; do
  if [ -f "$dir/package.json" ]; then
    stamp="$dir/node_modules/.veltora-lock-hash"
    hash=$(sha256sum "$dir/package-lock.json" 2>/dev/null | cut -d' ' -f1 || true)
    if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$hash" ]; then
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
      echo "$hash" >"$stamp"
    fi
  fi
done
