#!/usr/bin/env bash
# Installs tovrin_pdf.desktop for the current user, so the desktop can offer the
# program for PDF files and tell whether it is the default PDF application.
#   scripts/install-desktop-file.sh PATH-TO-tovrin_pdf
set -euo pipefail
program=$(realpath "$1")
applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$applications"
target="$applications/tovrin_pdf.desktop"
partial=$(mktemp "$applications/.tovrin_pdf.desktop.XXXXXX")
cat >"$partial" <<DESKTOP
[Desktop Entry]
Type=Application
Name=PDF QUORVEL
Comment=Read, organise and protect PDF documents
Exec="$program" %F
Terminal=false
MimeType=application/pdf;
Categories=Office;Viewer;
StartupWMClass=tovrin_pdf
DESKTOP
chmod 0644 "$partial"
mv -f "$partial" "$target"
if command -v update-desktop-database >/dev/null; then
  update-desktop-database "$applications" >/dev/null 2>&1 || true
fi
