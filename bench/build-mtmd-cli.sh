#!/usr/bin/env bash
# Builds llama.cpp's own command-line vision program, llama-mtmd-cli, for the local-model
# benchmark's comparison: the same pinned source tree and the same compile flags as the library
# that the dependency setup installs, with only the common utilities and the tools switched on.
# It goes into the dependency cache, is never installed or shipped, and is not part of the setup
# of `make run` or `make test`; `make bench` calls this script. Prints the program's path.
#
# usage: bench/build-mtmd-cli.sh [--jobs N]
set -euo pipefail

PREFIX="${KARDELO_DEPS:-/opt/kardelo-deps}"
JOBS="$(nproc)"
while [ $# -gt 0 ]; do
  case "$1" in
    --jobs) JOBS="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

CACHE="$PREFIX/cache"
# The commit the setup pinned, read from the setup script so the two can never differ.
SETUP="$(dirname "$0")/../scripts/setup-deps.sh"
LLAMA_COMMIT="$(sed -n 's/^LLAMA_COMMIT="\([0-9a-f]\{40\}\)".*/\1/p' "$SETUP")"
[ -n "$LLAMA_COMMIT" ] || { echo "no LLAMA_COMMIT in $SETUP" >&2; exit 1; }
SRC="$CACHE/llama.cpp-src-${LLAMA_COMMIT:0:12}"
if [ ! -d "$SRC/.git" ] || [ "$(git -C "$SRC" rev-parse HEAD)" != "$LLAMA_COMMIT" ]; then
  echo "the llama.cpp source tree $SRC is missing or not at $LLAMA_COMMIT: run scripts/setup-deps.sh" >&2
  exit 1
fi

# The setup's flags (lean CPU backend), plus what llama-mtmd-cli needs.
FLAGS=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DGGML_NATIVE=OFF
  -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF -DLLAMA_BUILD_SERVER=OFF
  -DLLAMA_BUILD_APP=OFF -DLLAMA_BUILD_MTMD=ON -DLLAMA_OPENSSL=OFF -DGGML_CCACHE=OFF
  -DLLAMA_BUILD_TOOLS=ON -DLLAMA_BUILD_COMMON=ON
)
KEY="${LLAMA_COMMIT:0:12}-$(printf '%s ' "${FLAGS[@]}" | sha256sum | cut -c1-10)"
BUILD="$CACHE/llama-mtmd-cli-$KEY"
BIN="$BUILD/bin/llama-mtmd-cli"
if [ ! -x "$BIN" ]; then
  echo "building llama-mtmd-cli from $SRC into $BUILD ($JOBS jobs)" >&2
  cmake -S "$SRC" -B "$BUILD" -G Ninja "${FLAGS[@]}" > "$BUILD.configure.log" 2>&1 \
    || { tail -30 "$BUILD.configure.log" >&2; exit 1; }
  cmake --build "$BUILD" -j "$JOBS" --target llama-mtmd-cli > "$BUILD.build.log" 2>&1 \
    || { tail -30 "$BUILD.build.log" >&2; exit 1; }
fi
echo "$BIN"
