#!/usr/bin/env bash
# Fails when a source of a lower layer includes a header of a higher layer,
# or when a source file of ours is in no build list.
#   scripts/check-layers.sh [build-dir]     (default: build)
# The layers of the targets come from <build-dir>/layers.txt, which CMake
# writes (cmake/CinerraLayers.cmake); a header takes the layer of the target
# that lists it, or else of the .cc beside it with the same name.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/layers.txt" ] || { echo "check-layers: no $build/layers.txt; configure first" >&2; exit 2; }
exec python3 - "$PWD" "$build" <<'PY'
import json, os, re, sys

root, build = sys.argv[1], sys.argv[2]

# What each layer may include besides itself.
MAY_INCLUDE = {
    "platform": {"platform"},
    "common": {"platform"},
    "core": {"platform", "common"},
    "engine": {"platform", "common", "core"},
    "views": {"platform", "common", "core", "engine"},
    "app": {"platform", "common", "core", "engine", "views"},
    "daemon": {"platform", "common"},
    "plugins": set(),
    "ciplugins": {"platform"},  # media-server plug-ins over the plug-in base library
}
# Headers a layer may include although they belong to another one.
SHARED_HEADERS = {
    "plugins": {"src/plugin_abi.h"},  # the records the host shares with plug-ins
    "platform": {"src/plugin_abi.h"},  # the records the guide grid and slider are given
}
# Upward includes that still exist, each with who removes it, as
# ("including file", "included header").
ALLOWED = set()

def rel(path):
    return os.path.relpath(os.path.normpath(path), root)

layer_of = {}   # file -> layer
include_dirs = {}  # layer -> folders its targets' sources are in
for line in open(os.path.join(build, "layers.txt")):
    parts = line.split(None, 2)
    if len(parts) < 3:
        continue
    layer, srcdir, sources = parts[0], parts[1], parts[2].strip()
    for src in sources.split(";"):
        if not src:
            continue
        path = rel(src if os.path.isabs(src) else os.path.join(srcdir, src))
        if path.startswith(".."):
            continue  # generated
        if layer_of.get(path, layer) != layer:
            print(f"check-layers: {path} is in two layers ({layer_of[path]}, {layer})")
            sys.exit(1)
        layer_of[path] = layer
for path, layer in list(layer_of.items()):
    if path.endswith(".cc"):
        header = path[:-3] + ".h"
        if os.path.exists(os.path.join(root, header)):
            layer_of.setdefault(header, layer)

search = sorted({os.path.dirname(p) for p in layer_of if p.endswith(".h")})
failures = []

def resolve(including, name):
    here = os.path.join(os.path.dirname(including), name)
    if os.path.exists(os.path.join(root, here)):
        return rel(os.path.join(root, here))
    found = [os.path.join(d, name) for d in search if os.path.exists(os.path.join(root, d, name))]
    return rel(os.path.join(root, found[0])) if found else None

include_re = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
for path, layer in sorted(layer_of.items()):
    allowed = MAY_INCLUDE[layer] | {layer}
    for number, text in enumerate(open(os.path.join(root, path), errors="replace"), 1):
        m = include_re.match(text)
        if not m:
            continue
        target = resolve(path, m.group(1))
        if target is None:
            continue  # generated (cnr_paths.h) or not ours
        target_layer = layer_of.get(target)
        if target_layer is None:
            failures.append(f"{path}:{number}: {target} is in no layer's source list")
        elif target_layer not in allowed and target not in SHARED_HEADERS.get(layer, set()) \
                and (path, target) not in ALLOWED:
            failures.append(f"{path}:{number}: {layer} includes {target} of layer {target_layer}")

# Every source of ours is built: a file left out of the lists is found here
# rather than silently not compiled.
# Folders built only under an option (CINERRA_FUZZ), and the benchmarks,
# which the sanitizer build leaves out (the normal build checks them).
OPTIONAL = ("tests/fuzz",)
with open(os.path.join(build, "CMakeCache.txt")) as cache:
    if "CINERRA_SANITIZE:BOOL=ON" in cache.read():
        OPTIONAL += ("bench",)
compiled = {rel(e["file"]) for e in json.load(open(os.path.join(build, "compile_commands.json")))}
for top in ("src", "platform", "plugins", "tests", "bench", "tools", "data"):
    for folder, _, files in os.walk(os.path.join(root, top)):
        if rel(folder).startswith(OPTIONAL):
            continue
        for f in files:
            if f.endswith((".cc", ".c")):
                path = rel(os.path.join(folder, f))
                if path not in compiled:
                    failures.append(f"{path}: in no build list")

for f in failures:
    print(f)
if failures:
    print(f"check-layers: {len(failures)} problem(s); the layers are in cmake/CinerraLayers.cmake"
          " and src/CMakeLists.txt")
    sys.exit(1)
PY
