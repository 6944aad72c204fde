#!/usr/bin/env bash
# Builds cinerra, installs it into .local/ inside the checkout and starts it
# on the user's display. Without a display it runs under Xvfb and saves a
# screenshot to cinerra-screenshot.png. As root it runs as the unprivileged
# user "cnrtest", because cinerra refuses root.
#
#   scripts/run.sh --demo   the same with demo content and no internet: a
#     small server on 127.0.0.1:8765 serves sample feeds (short videos made by
#     GStreamer's test sources), an OPML catalogue and a program guide; the
#     program runs in its own prefix .local-demo/ with a home of its own there,
#     whose first start imports a catalogue of them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
top=$PWD
demo=
if [ "${1:-}" = "--demo" ]; then
  demo=1
  shift
fi
prefix=$top/.local
build=build-run
[ -n "$demo" ] && prefix=$top/.local-demo && build=build-demo
cmake -S . -B "$build" -G Ninja -DCMAKE_INSTALL_PREFIX="$prefix" -DCINERRA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
cmake --install "$build" >/dev/null

user=$(id -un)
home=$HOME
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  user=cnrtest
  home=$(getent passwd cnrtest | cut -d: -f6)
  as_user=(runuser -u cnrtest --)
fi

server=
if [ -n "$demo" ]; then
  port=8765
  www=$prefix/demo-www
  bash scripts/demo-content.sh "$www" "http://127.0.0.1:$port"
  # The first-start catalogue of the demo prefix lists the demo services.
  cp "$www/service.xml" "$prefix/share/cinerra/service.xml"
  home=$prefix/home
  mkdir -p "$home" "$prefix/nginx"
  cat > "$prefix/nginx/nginx.conf" <<CONF
daemon off; worker_processes 1; pid $prefix/nginx/nginx.pid; error_log stderr;
events { worker_connections 64; }
http { access_log off; client_body_temp_path $prefix/nginx/body; proxy_temp_path $prefix/nginx/proxy;
  fastcgi_temp_path $prefix/nginx/fcgi; uwsgi_temp_path $prefix/nginx/uwsgi; scgi_temp_path $prefix/nginx/scgi;
  types { text/xml xml rss opml; video/ogg ogv; image/png png; } default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $www; } }
CONF
  nginx -p "$prefix/nginx" -c "$prefix/nginx/nginx.conf" &
  server=$!
fi
bash scripts/grant-test-user.sh "$prefix"
[ -n "$demo" ] && [ "$(id -u)" -eq 0 ] && chown -R cnrtest: "$home"

# The device memory is a folder of the prefix's own: a desktop has no
# built-in memory card mounted at /media/mmc2, and a writable folder counts
# as one, so the first Download works. Videos go to its cinerra/videos.
device=$prefix/device-memory
mkdir -p "$device"
[ "$(id -u)" -eq 0 ] && chown cnrtest: "$device"
"${as_user[@]}" env -i HOME="$home" PATH=/usr/bin:/bin gconftool-2 --direct \
  --config-source="xml:readwrite:$home/.gconf" --type string \
  --set /apps/cinerra/internal_mmc_path "$device"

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
  [ -n "$server" ] && trap 'kill $server 2>/dev/null || true' EXIT
  [ "$(id -u)" -eq 0 ] && command -v xhost >/dev/null && xhost +SI:localuser:cnrtest >/dev/null 2>&1 || true
  launch "$@"
else
  export DISPLAY=:77
  Xvfb $DISPLAY -screen 0 800x480x24 -nolisten tcp -ac >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb ${server:-} 2>/dev/null || true; rm -rf "$busconf"' EXIT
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
