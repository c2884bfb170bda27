#!/usr/bin/env bash
# Downloads the Whisper model the speech programs use, ggml-tiny.en-q5_0.bin,
# into DIR/resources/whisper/models/ (DIR defaults to the repository, whose
# resources/ folder the build copies beside the program). Needs internet
# access; the setup and CI never call it. Without the model the application
# answers "Whisper model not found at: ..." and reports the model absent.
#
# Usage: scripts/fetch-model.sh [DIR]
# Environment: MIRLO_MODEL_URL overrides the source; MIRLO_MODEL_SHA256, when
# set, is checked against the download.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
DIR=${1:-$ROOT}
NAME=ggml-tiny.en-q5_0.bin
URL=${MIRLO_MODEL_URL:-https://huggingface.co/ggerganov/whisper.cpp/resolve/main/$NAME}
MODELS=$DIR/resources/whisper/models

if [ -s "$MODELS/$NAME" ]; then
  echo "fetch-model: $MODELS/$NAME already present"
  exit 0
fi
mkdir -p "$MODELS"
part=$(mktemp "$MODELS/.$NAME.XXXXXX")
trap 'rm -f "$part"' EXIT

echo "fetch-model: downloading $URL"
if command -v curl >/dev/null; then
  curl --fail --location --silent --show-error --output "$part" "$URL"
else
  wget --quiet --output-document="$part" "$URL"
fi

# A ggml file starts with the magic 0x67676d6c, little-endian ("lmgg"); an
# error page saved in its place does not.
if [ "$(head -c 4 "$part")" != "lmgg" ]; then
  echo "fetch-model: the download is not a ggml model file" >&2
  exit 1
fi
if [ -n "${MIRLO_MODEL_SHA256:-}" ]; then
  echo "$MIRLO_MODEL_SHA256  $part" | sha256sum --quiet -c -
fi
chmod 644 "$part"
mv -f "$part" "$MODELS/$NAME"
trap - EXIT
echo "fetch-model: installed $MODELS/$NAME"
