#!/usr/bin/env python3
"""Writes a Whisper model file that has no weights, for tests and benchmarks.

whisper.cpp reads the ggml header, the tiny.en hyper-parameters, the mel filter
block and the vocabulary, finds no tensors after them and carries on with an
empty model ("assuming empty model for testing"), so the real programs can be
run without the real weights. The vocabulary must hold the token " ", which
the decoder looks up by text.

Usage: make_empty_model.py OUT_FILE
"""
import struct
import sys

GGML_MAGIC = 0x67676D6C
# n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer,
# n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype (f16)
TINY_EN = (51864, 1500, 384, 6, 4, 448, 384, 6, 4, 80, 1)
N_MEL, N_FFT = 80, 201
VOCAB = [b" ", b"a", b"the", b"."]


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    with open(sys.argv[1], "wb") as out:
        out.write(struct.pack("<I", GGML_MAGIC))
        out.write(struct.pack("<11i", *TINY_EN))
        out.write(struct.pack("<2i", N_MEL, N_FFT))
        out.write(bytes(4 * N_MEL * N_FFT))
        out.write(struct.pack("<i", len(VOCAB)))
        for token in VOCAB:
            out.write(struct.pack("<I", len(token)) + token)
    return 0


if __name__ == "__main__":
    sys.exit(main())
