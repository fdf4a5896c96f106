#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Idempotent: packages already installed are skipped; `apt-get update` runs once, only
# when something is missing.
#   scripts/setup.sh           build + tests
#   scripts/setup.sh --bench   also the benchmark tools and the real files they read
#   scripts/setup.sh --win32   also the Windows cross-compiler and Wine for the Windows host
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build g++ clang libclang-rt-14-dev lld pkg-config git python3
  # PDF layers
  zlib1g-dev libdeflate-dev libssl-dev libjpeg-dev
  # text the PDF layers write: FriBidi orders it, HarfBuzz shapes it, ICU breaks its
  # lines, FreeType reads the font programs documents embed
  libharfbuzz-dev libfribidi-dev libfreetype-dev libicu-dev
  # tests
  libgtest-dev libgmock-dev googletest
  # application
  qt6-base-dev qt6-base-dev-tools qt6-pdf-dev qt6-websockets-dev qt6-svg-dev
  qcoro-qt6-dev qtkeychain-qt6-dev libargon2-dev libzip-dev libgl-dev
  # Qt's own texts (file, print and standard dialogs) in the program's languages
  qt6-translations-l10n
  # installed Unicode fonts for added text beyond Latin-1
  libfontconfig-dev
  # the hosted backend's local stand-in: a private PostgreSQL cluster behind a Qt server
  postgresql libpq-dev qt6-httpserver-dev
  # the desktop program: screenshots and window tests under a virtual X server, the
  # desktop's default-application query and mail composer
  xvfb xauth xdg-utils
  # TIFF reading for images to PDF; LibreOffice converts Office documents to PDF
  # (tests also read the XLSX files we write through it)
  qt6-image-formats-plugins libreoffice-writer-nogui libreoffice-calc-nogui
  # secure-storage tests run against a real Secret Service
  gnome-keyring dbus dbus-x11 libsecret-tools
  # scanning on Linux drives SANE's scanimage; tests scan from its "test" device
  sane-utils
  # peers that tests compare against and that make fixtures
  qpdf poppler-utils mupdf-tools libtiff-tools ghostscript imagemagick
  fonts-dejavu-core fonts-liberation
  # fonts for written text in every script (Arabic, Hebrew, Indic, Thai, CJK), and
  # HarfBuzz's own drawing of text that tests compare ours with
  fonts-noto-core fonts-noto-cjk libharfbuzz-bin
  # metric and glyph-list data that scripts/generate/font_tables.py reads
  fonts-urw-base35 aglfn
  # real PDF files that tests read
  r-doc-pdf octave-doc shared-mime-info libtasn1-doc ghostscript-doc
  # tests of the whole program drive it as assistive technology does: the accessibility
  # bus, Debian's Python bindings for it, X11 access for closing the window as a person
  # does, and screenshots of the virtual screen (ImageMagick's import, above)
  at-spi2-core python3-pyatspi python3-gi python3-xlib
)
# The backend's tests also run the hosted service's official JavaScript client: Node.js
# with npm, Debian's where no Node.js is installed.
if ! command -v node >/dev/null 2>&1; then
  packages+=(nodejs npm)
elif ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
fi
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(libbenchmark-dev hyperfine time libharfbuzz-bin img2pdf libjpeg-turbo-progs)
fi
if [[ "${1:-}" == "--win32" ]]; then
  packages+=(g++-mingw-w64-x86-64 wine64)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# On a fresh desktop the automatic updates hold the package manager's locks for minutes
# after boot: wait for them, saying so, up to this many seconds.
lock_wait=600
# Who holds one of the package manager's locks (dpkg's, or apt's on its lists and
# downloads), as "PID (COMMAND)"; nothing when they are free or cannot be seen.
package_lock_holder() {
  lslocks -n -o PID,COMMAND,PATH 2>/dev/null | awk '$3 ~ "^/var/lib/dpkg/lock|^/var/lib/apt/lists/lock|^/var/cache/apt/archives/lock" \
    { print $1 " (" $2 ")"; exit }'
}
said_waiting=0
say_waiting() {
  ((said_waiting)) && return 0
  said_waiting=1
  echo "setup: waiting for the package manager, busy with another install${1:+ (process $1)}, up to $((lock_wait / 60)) minutes"
}
wait_for_package_manager() {
  local holder
  while holder=$(package_lock_holder) && [[ -n $holder ]] && ((SECONDS < deadline)); do
    say_waiting "$holder"
    sleep 3
  done
}

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  deadline=$((SECONDS + lock_wait))
  wait_for_package_manager
  # apt-get update does not wait for the lists' lock itself: asked again while it is held
  # (taken by another between the look and the call).
  until update_output=$("${sudo_cmd[@]}" apt-get update -qq 2>&1); do
    if [[ $update_output != *"Could not get lock"* ]] || ((SECONDS >= deadline)); then
      echo "$update_output" >&2
      exit 1
    fi
    say_waiting
    sleep 3
  done
  wait_for_package_manager
  # The install waits for dpkg's lock itself, for what is left of the time.
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 1)) "${missing[@]}" >/dev/null
  if ((said_waiting)); then echo "setup: the package manager was free again; installed"; fi
fi

# The official JavaScript client, pinned (its last release that runs on Debian 12's
# Node.js 18), installed into the build folder for the backend's tests.
official_client_version=2.78.0
client_dir="${QUORVEL_BUILD_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build/asan}/official-client"
installed_version=$(node -p "require('$client_dir/node_modules/@supabase/supabase-js/package.json').version" 2>/dev/null || true)
if [[ "$installed_version" != "$official_client_version" ]]; then
  echo "setup: installing the official JavaScript client $official_client_version into $client_dir"
  mkdir -p "$client_dir"
  printf '{\n  "private": true,\n  "dependencies": {\n    "@supabase/supabase-js": "%s"\n  }\n}\n' \
    "$official_client_version" >"$client_dir/package.json"
  (cd "$client_dir" && npm install --no-audit --no-fund --loglevel=error >/dev/null)
fi
