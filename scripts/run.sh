#!/usr/bin/env bash
# Builds cinerra, installs it into .local/ inside the checkout and starts it
# on the user's display. Without a display it runs under Xvfb and saves a
# screenshot to cinerra-screenshot.png. As root it runs as the unprivileged
# user "cnrtest", because cinerra refuses root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
top=$PWD
prefix=$top/.local
cmake -S . -B build-run -G Ninja -DCMAKE_INSTALL_PREFIX="$prefix" -DCINERRA_TESTS=OFF >/dev/null
cmake --build build-run -j "$(nproc)"
cmake --install build-run >/dev/null
bash scripts/grant-test-user.sh "$prefix"

user=$(id -un)
home=$HOME
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  user=cnrtest
  home=$(getent passwd cnrtest | cut -d: -f6)
  as_user=(runuser -u cnrtest --)
fi

# A first run creates the databases and imports the first-start catalogue.
first=()
[ -e "$home/cinerra/primary.db" ] || first=(-c)

# The program's own session bus, so that its daemon and services start on
# demand from the installed service files.
busconf=$(mktemp -d)
chmod 755 "$busconf"
cat > "$busconf/bus.conf" <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>
<servicedir>$prefix/share/dbus-1/services</servicedir><standard_session_servicedirs/>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
XML

launch() {
  "${as_user[@]}" env -i HOME="$home" USER="$user" PATH="$prefix/bin:/usr/bin:/bin" \
    DISPLAY="$DISPLAY" LANG="${LANG:-C.UTF-8}" NO_AT_BRIDGE=1 \
    dbus-run-session --config-file="$busconf/bus.conf" -- "$prefix/bin/cinerra" "${first[@]}" "$@"
}

if [ -n "${DISPLAY:-}" ]; then
  [ "$(id -u)" -eq 0 ] && command -v xhost >/dev/null && xhost +SI:localuser:cnrtest >/dev/null 2>&1 || true
  launch "$@"
else
  export DISPLAY=:77
  Xvfb $DISPLAY -screen 0 800x480x24 -nolisten tcp -ac >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true; rm -rf "$busconf"' EXIT
  sleep 1
  set -m  # the program gets its own process group, ended as a whole below
  launch "$@" &
  app=$!
  set +m
  sleep "${CINERRA_SCREENSHOT_DELAY:-5}"
  import -window root "$top/cinerra-screenshot.png"
  echo "No display: cinerra ran under Xvfb; screenshot saved to $top/cinerra-screenshot.png"
  kill -TERM -- "-$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
fi
