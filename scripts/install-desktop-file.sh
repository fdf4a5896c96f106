#!/usr/bin/env bash
# Installs tovrin_pdf.desktop for the current user, so the desktop can offer the
# program for PDF files and tell whether it is the default PDF application. The entry
# is the one the build wrote beside the program (with the build's version), started
# through the given path.
#   scripts/install-desktop-file.sh PATH-TO-tovrin_pdf
set -euo pipefail
program=$(realpath "$1")
entry="$(dirname "$program")/tovrin_pdf.desktop"
if [[ ! -f $entry ]]; then
  echo "install-desktop-file: $entry is missing; build tovrin_pdf first" >&2
  exit 1
fi
applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$applications"
target="$applications/tovrin_pdf.desktop"
partial=$(mktemp "$applications/.tovrin_pdf.desktop.XXXXXX")
# A path with a double quote, backslash or dollar would need escaping in Exec.
if [[ $program == *[\"\\\$\`]* ]]; then
  echo "install-desktop-file: the program's path has a character a desktop entry cannot hold: $program" >&2
  exit 1
fi
while IFS= read -r line; do
  if [[ $line == Exec=* ]]; then
    printf 'Exec="%s" %%F\n' "$program"
  else
    printf '%s\n' "$line"
  fi
done <"$entry" >"$partial"
chmod 0644 "$partial"
mv -f "$partial" "$target"
if command -v update-desktop-database >/dev/null; then
  update-desktop-database "$applications" >/dev/null 2>&1 || true
fi
