#!/usr/bin/env bash
# Writes the demo content into DIR for a server at BASE (http://host:port):
# two vodcast feeds with short videos made by GStreamer's test sources, an
# OPML catalogue of them, a program guide in XMLTV around today, and the
# first-start catalogue that lists the feeds and the guide.
#   scripts/demo-content.sh DIR BASE
set -euo pipefail
dir=$1
base=$2
mkdir -p "$dir/videos" "$dir/icons"

video() {  # name pattern
  [ -s "$dir/videos/$1.ogv" ] && return 0
  gst-launch-1.0 -q videotestsrc pattern="$2" num-buffers=150 ! video/x-raw,width=320,height=240,framerate=25/1 \
    ! theoraenc ! oggmux ! filesink location="$dir/videos/$1.ogv" >/dev/null 2>&1 ||
    head -c 200000 /dev/urandom > "$dir/videos/$1.ogv"
}
icon() {  # name pattern
  [ -s "$dir/icons/$1.png" ] && return 0
  gst-launch-1.0 -q videotestsrc pattern="$2" num-buffers=1 ! video/x-raw,width=64,height=64 ! pngenc \
    ! filesink location="$dir/icons/$1.png" >/dev/null 2>&1 || true
}

feed() {  # file title pattern items...
  local file=$1 title=$2 pattern=$3
  shift 3
  icon "${file%.rss}" "$pattern"
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<rss version="2.0"><channel>'
    echo "<title>$title</title><link>$base/</link><description>Demo feed: $title</description><ttl>60</ttl>"
    echo "<image><url>$base/icons/${file%.rss}.png</url><title>$title</title><link>$base/</link></image>"
    local n=0
    for item in "$@"; do
      n=$((n + 1))
      video "$item" "$pattern"
      local size
      size=$(stat -c %s "$dir/videos/$item.ogv")
      echo "<item><title>$title, part $n</title><guid>$item</guid>"
      echo "<description>Six seconds of the test pattern &quot;$pattern&quot;.</description>"
      echo "<pubDate>$(LC_ALL=C date -u -d "-$n days" '+%a, %d %b %Y %H:%M:%S +0000')</pubDate>"
      echo "<enclosure url=\"$base/videos/$item.ogv\" length=\"$size\" type=\"video/ogg\"/></item>"
    done
    echo '</channel></rss>'
  } > "$dir/$file"
}

feed bars.rss "Colour bars" smpte bars-1 bars-2 bars-3
feed ball.rss "Bouncing ball" ball ball-1 ball-2

# A guide of two channels, one programme an hour from yesterday to three days ahead.
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<tv generator-info-name="cinerra demo">'
  echo "<channel id=\"one.demo\"><display-name>Demo One</display-name><url>$base/one</url></channel>"
  echo "<channel id=\"two.demo\"><display-name>Demo Two</display-name><url>$base/two</url></channel>"
  start=$(( $(date -u -d 'yesterday 00:00' +%s) ))
  for h in $(seq 0 95); do
    t=$((start + h * 3600))
    a=$(date -u -d "@$t" '+%Y%m%d%H%M%S +0000')
    b=$(date -u -d "@$((t + 3600))" '+%Y%m%d%H%M%S +0000')
    echo "<programme start=\"$a\" stop=\"$b\" channel=\"one.demo\"><title>News at $(date -u -d "@$t" +%H):00</title><desc>The demo news.</desc></programme>"
    echo "<programme start=\"$a\" stop=\"$b\" channel=\"two.demo\"><title>Film $((h % 7 + 1))</title><desc>A demo film.</desc></programme>"
  done
  echo '</tv>'
} > "$dir/guide.xml"

catalogue() {  # with or without the guide
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<opml version="2.0" xmlns:cnr="urn:x-cinerra:catalogue:1"><head><title>cinerra demo</title></head><body>'
  echo "<outline type=\"rss\" text=\"Colour bars\" xmlUrl=\"$base/bars.rss\" cnr:serviceType=\"vod\" cnr:protocol=\"rss20\" cnr:icon=\"$base/icons/bars.png\"/>"
  echo "<outline type=\"rss\" text=\"Bouncing ball\" xmlUrl=\"$base/ball.rss\" cnr:serviceType=\"vod\" cnr:protocol=\"rss20\" cnr:icon=\"$base/icons/ball.png\"/>"
  [ "$1" = guide ] && echo "<outline text=\"Demo guide\" url=\"$base/guide.xml\" cnr:serviceType=\"program-guide\" cnr:protocol=\"xmltv\"/>"
  echo '</body></opml>'
}
catalogue noguide > "$dir/catalogue.opml"
catalogue guide > "$dir/service.xml"
chmod -R a+rX "$dir"
