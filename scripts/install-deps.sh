#!/usr/bin/env bash
# Installs what the build needs. `--run`: only what building and running the programs needs
# (scripts/run.sh); without it also what the tests need (scripts/test.sh, CI). Idempotent and quiet
# when all is present.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=all
case "${1:-}" in
  "") ;;
  --run) mode=run ;;
  *) echo "usage: $0 [--run]" >&2; exit 2 ;;
esac

# Building and running: compilers and libraries, the desktop window, Python with fontTools and the
# Symbola font for the front end's font subsets, chromium for saving a report as PDF, CA certificates
# for HTTPS.
run_packages=(
  build-essential cmake ninja-build pkg-config ccache git
  libsqlite3-dev nlohmann-json3-dev libcurl4-openssl-dev libboost-dev libfmt-dev
  libssl-dev libpcre2-dev libicu-dev libzip-dev libxlsxwriter-dev
  libpugixml-dev libbrotli-dev libcli11-dev libsecret-1-dev zlib1g-dev libarchive-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libx11-dev libxtst-dev libxml2-utils dbus-daemon  # the tests use these; GTK's dev packages bring them
  python3 python3-fonttools python3-brotli fonts-symbola chromium ca-certificates tzdata
)
# Only the tests and benchmarks: their libraries, the fakes' servers and the tools that check outputs.
test_packages=(
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev sqlite3 brotli
  xvfb xauth poppler-utils librsvg2-bin openjdk-17-jre-headless
  python3-cryptography gnome-keyring faketime desktop-file-utils
  python3-aiosmtpd python3-trustme swaks libnet-ssleay-perl
  nginx logrotate curl socat
  libreoffice-calc-nogui libreoffice-writer-nogui python3-docx pandoc
)
packages=("${run_packages[@]}")
if [ "$mode" = all ]; then packages+=("${test_packages[@]}"); fi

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

# npm packages: npm ci only when the lock file changed since the last install. The two test folders
# hold the browser tests' client and the HTML checker.
npm_dirs=(frontend)
if [ "$mode" = all ]; then npm_dirs+=(tests/e2e tests/reports/pages); fi
for dir in "${npm_dirs[@]}"; do
  if [ -f "$dir/package.json" ]; then
    stamp="$dir/node_modules/.veltora-lock-hash"
    hash=$(sha256sum "$dir/package-lock.json" 2>/dev/null | cut -d' ' -f1 || true)
    if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$hash" ]; then
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
      echo "$hash" >"$stamp"
    fi
  fi
done
