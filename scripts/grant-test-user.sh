#!/usr/bin/env bash
# Lets the unprivileged user "cnrtest" reach and read a folder of ours (a
# build tree or an install prefix) when we run as root: programs under test
# and the run command start as that user. Each ancestor the user cannot pass
# gets a traverse-only ACL entry for that user alone.
set -euo pipefail
[ "$(id -u)" -eq 0 ] || exit 0
target=$(realpath "$1")
chmod -R a+rX "$target"
dir=$target
while [ "$dir" != "/" ]; do
  dir=$(dirname "$dir")
  if ! runuser -u cnrtest -- test -x "$dir" 2>/dev/null; then
    setfacl -m u:cnrtest:x "$dir" 2>/dev/null || chmod o+x "$dir"
  fi
done
