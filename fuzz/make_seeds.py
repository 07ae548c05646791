#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets whose inputs are built from structures (formats,
properties, late_data) into fuzz/corpus/<target>/. The configuration-descriptor seeds are the
virtual mixer's own descriptors, as hostkm builds them. Usage: fuzz/make_seeds.py"""
import os
import struct
import sys
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
if "-h" in sys.argv or "--help" in sys.argv:
    print(__doc__)
    sys.exit(0)


def guid(text):
    return uuid.UUID(text).bytes_le


TYPE_AUDIO = guid("73647561-0000-0010-8000-00aa00389b71")
SUBTYPE_PCM = guid("00000001-0000-0010-8000-00aa00389b71")
SPECIFIER_WAVEFORMATEX = guid("05589f81-c356-11ce-bf01-00aa0055595a")


def data_format(size, specifier=SPECIFIER_WAVEFORMATEX, sample_size=0):
    return struct.pack("<IIII", size, 0, sample_size, 0) + TYPE_AUDIO + SUBTYPE_PCM + specifier


def audio_range(channels, min_bits, max_bits, min_rate, max_rate):
    body = data_format(88) + struct.pack("<IIIII", channels, min_bits, max_bits, min_rate, max_rate)
    return body + b"\0" * (88 - len(body))


def wave_format(rate, bits, channels=2, extensible=False):
    block = channels * bits // 8
    if not extensible:
        wfx = struct.pack("<HHIIHHH", 1, channels, rate, rate * block, block, bits, 0)
        return data_format(64 + len(wfx), sample_size=block) + wfx
    wfx = struct.pack("<HHIIHHH", 0xFFFE, channels, rate, rate * block, block, bits, 22)
    wfx += struct.pack("<HI", 24 if bits == 32 else bits, 3) + SUBTYPE_PCM
    return data_format(64 + len(wfx), sample_size=block) + wfx


def formats(wave, pin, output, rng, fmt):
    return struct.pack("<BBHH", wave, pin, output, len(rng)) + rng + fmt


def request(filt, node, set_index, prop, verb, instance=b"", value=b""):
    return struct.pack("<BBBBBBH", filt, node, set_index, prop, verb, len(instance),
                       len(value)) + instance + value


def steps(wave, rate, *records):
    return struct.pack("<BB", wave, rate) + b"".join(struct.pack("<BHHB", *r) for r in records)


CHANNEL_0 = struct.pack("<ii", 0, 0)
SEEDS = {
    "formats": {
        "wave3_16bit_48000": formats(2, 0, 256, audio_range(2, 16, 16, 44100, 48000), wave_format(48000, 16)),
        "wave1_16bit_44100": formats(0, 0, 256, audio_range(2, 16, 16, 44100, 44100), wave_format(44100, 16)),
        "wave6_24bit_extensible": formats(5, 0, 256, audio_range(2, 32, 32, 48000, 48000),
                                          wave_format(48000, 32, extensible=True)),
        "bridge_pin_short_output": formats(1, 1, 16, audio_range(2, 16, 16, 48000, 48000), wave_format(48000, 16)),
    },
    "properties": {
        # Topology1: volume and mute of channel 0, get, set and basic support; the component id.
        "topology_volume_mute": b"".join([
            request(6, 0, 0, 4, 0, CHANNEL_0, b"\0" * 4),
            request(6, 0, 0, 4, 1, CHANNEL_0, struct.pack("<i", -65536)),
            request(6, 0, 0, 4, 2, CHANNEL_0, b"\0" * 64),
            request(6, 1, 0, 13, 0, CHANNEL_0, b"\0" * 4),
            request(6, 1, 0, 13, 1, CHANNEL_0, struct.pack("<i", 1)),
        ]),
        "wave_component_id": request(0, 255, 1, 0, 0, b"", b"\0" * 72),
        "every_filter_volume": b"".join(request(f, 0, 0, 4, 0, CHANNEL_0, b"\0" * 4) for f in range(12)),
    },
    "late_data": {
        # Writes every half millisecond behind, at and ahead of the play position.
        "wave3_writes": steps(2, 0, *[(50, (i * 192) % 16384, 192, 0) for i in range(64)]),
        "wave2_44100_mixed": steps(1, 1, *[(37 * (i % 5), (i * 997) % 16384, (i * 131) % 2048, i % 3)
                                           for i in range(96)]),
        "wave5_24bit": steps(4, 0, *[(40, (i * 384) % 16384, 384, i % 3) for i in range(64)]),
    },
}

for target, seeds in SEEDS.items():
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
