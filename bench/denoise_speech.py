#!/usr/bin/env python3
"""Helper of bench-denoise-speech.sh: makes the noisy mixes and measures the
results, in plain Python on mono 16-bit WAVs (no third-party modules).

  hum SECONDS OUT.wav             50 Hz mains hum with its harmonics
  mix CLEAN.wav NOISE.wav SNR OUT.wav
                                  CLEAN plus NOISE scaled so that the speech
                                  (all after the first second) stands SNR dB
                                  above the noise over the same stretch
  measure CLEAN.wav IN.wav OUT.wav
                                  prints: segSNR of IN, segSNR of OUT, their
                                  difference (the gain), log-spectral distance
                                  of IN and of OUT, all in dB over speech frames

Speech frames are the 20 ms frames whose clean energy is within 40 dB of the
loudest clean frame. The segmental SNR of a frame is clamped to -10 ... 35 dB.
The log-spectral distance of a frame is the RMS over the bins of the dB
difference of the magnitude spectra (Hann window, 1024-point FFT), each
spectrum floored 80 dB below the loudest clean bin of the file.
"""

import cmath
import math
import struct
import sys
import wave

RATE = 44100
FRAME = RATE // 50  # 20 ms
NFFT = 1024


def read(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1:
            sys.exit(f"{path}: want mono 16-bit PCM")
        data = w.readframes(w.getnframes())
    return [v / 32768.0 for v in struct.unpack(f"<{len(data) // 2}h", data)]


def write(path, samples):
    peak = max(abs(v) for v in samples)
    if peak >= 1.0:
        sys.exit(f"{path}: the mix would clip (peak {peak:.3f})")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack(f"<{len(samples)}h", *(round(v * 32767) for v in samples)))


def hum(seconds, path):
    n = int(float(seconds) * RATE)
    # A transformer's hum: the mains frequency and a falling row of harmonics.
    parts = [(1, 1.0), (2, 0.5), (3, 0.35), (4, 0.2), (5, 0.15), (6, 0.08), (7, 0.06)]
    out = []
    for i in range(n):
        t = i / RATE
        out.append(0.1 * sum(a * math.sin(2 * math.pi * 50 * k * t + 0.7 * k) for k, a in parts))
    write(path, out)


def power(x):
    return sum(v * v for v in x) / max(1, len(x))


def mix(clean_path, noise_path, snr, out_path):
    clean, noise = read(clean_path), read(noise_path)
    if len(noise) < len(clean):
        sys.exit(f"{noise_path}: shorter than {clean_path}")
    noise = noise[: len(clean)]
    ps, pn = power(clean[RATE:]), power(noise[RATE:])
    g = math.sqrt(ps / (pn * 10 ** (float(snr) / 10)))
    write(out_path, [c + g * n for c, n in zip(clean, noise)])


def fft(a):
    """Iterative radix-2 FFT of a list of complex numbers (length a power of two)."""
    n = len(a)
    a = list(a)
    j = 0
    for i in range(1, n):
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            a[i], a[j] = a[j], a[i]
    size = 2
    while size <= n:
        half = size // 2
        w = [cmath.exp(-2j * math.pi * k / size) for k in range(half)]
        for start in range(0, n, size):
            for k in range(half):
                u = a[start + k]
                v = a[start + k + half] * w[k]
                a[start + k] = u + v
                a[start + k + half] = u - v
        size *= 2
    return a


HANN = [0.5 - 0.5 * math.cos(2 * math.pi * i / FRAME) for i in range(FRAME)]


def spectrum(frame):
    x = [v * h for v, h in zip(frame, HANN)] + [0.0] * (NFFT - FRAME)
    return [abs(c) ** 2 for c in fft(x)[: NFFT // 2 + 1]]


def measure(clean_path, in_path, out_path):
    clean, noisy, out = read(clean_path), read(in_path), read(out_path)
    n = min(len(clean), len(noisy), len(out))
    # sox's noisered leaves out the last partial window (1024 samples) of
    # silence at the end; anything longer would be a fault.
    if max(len(clean), len(noisy), len(out)) - n > 4096:
        sys.exit(f"lengths differ: {len(clean)} {len(noisy)} {len(out)}")
    frames = [i for i in range(0, n - FRAME + 1, FRAME)]
    energy = [sum(v * v for v in clean[i : i + FRAME]) for i in frames]
    top = max(energy)
    speech = [i for i, e in zip(frames, energy) if e > 0 and e >= top * 1e-4]

    def segsnr(x):
        total = 0.0
        for i in speech:
            s = sum(v * v for v in clean[i : i + FRAME])
            e = sum((c - y) ** 2 for c, y in zip(clean[i : i + FRAME], x[i : i + FRAME]))
            snr = 35.0 if e == 0 else 10 * math.log10(s / e)
            total += min(35.0, max(-10.0, snr))
        return total / len(speech)

    clean_spectra = [spectrum(clean[i : i + FRAME]) for i in speech]
    floor = max(max(s) for s in clean_spectra) * 1e-8

    def lsd(x):
        total = 0.0
        for cs, i in zip(clean_spectra, speech):
            xs = spectrum(x[i : i + FRAME])
            d = [10 * math.log10(max(a, floor) / max(b, floor)) for a, b in zip(cs, xs)]
            total += math.sqrt(sum(v * v for v in d) / len(d))
        return total / len(speech)

    seg_in, seg_out = segsnr(noisy), segsnr(out)
    print(f"{seg_in:.2f} {seg_out:.2f} {seg_out - seg_in:.2f} {lsd(noisy):.2f} {lsd(out):.2f}")


if __name__ == "__main__":
    commands = {"hum": (hum, 2), "mix": (mix, 4), "measure": (measure, 3)}
    if len(sys.argv) < 2 or sys.argv[1] not in commands or len(sys.argv) - 2 != commands[sys.argv[1]][1]:
        sys.exit(__doc__)
    commands[sys.argv[1]][0](*sys.argv[2:])
