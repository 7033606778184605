#!/usr/bin/python3
"""Checks the audio code against numpy, scipy and sox through AudioTool.

usage: audio_reference.py AUDIOTOOL WORKDIR
Every check prints its figures; the last line counts the checks that passed and failed.
"""
import os
import subprocess
import sys
import wave

import numpy as np
from scipy import signal

TOOL = sys.argv[1]
WORK = sys.argv[2]
os.makedirs(WORK, exist_ok=True)
RESULTS = []
WINDOW = ('general_cosine', [0.42659, 0.49656, 0.076849])


def path(name):
    return os.path.join(WORK, name)


def tool(*args):
    subprocess.run([TOOL] + [str(a) for a in args], check=True)


def check(name, ok, detail=''):
    RESULTS.append(ok)
    print(('ok   ' if ok else 'FAIL ') + name + ('  ' + detail if detail else ''), flush=True)


def sox(*args):
    return subprocess.run(['sox'] + [str(a) for a in args], check=True, stdout=subprocess.PIPE).stdout


def db(x):
    return 20 * np.log10(max(x, 1e-300))


# ---------------------------------------------------------------------------------------
# Filters

def fir_design(rate, cutoff, highpass):
    x = np.random.default_rng(7).standard_normal(4000).astype(np.float32)
    x.tofile(path('fir.in'))
    tool('fir', rate, cutoff, 1 if highpass else 0, path('fir.taps'), path('fir.in'), path('fir.out'))
    return np.fromfile(path('fir.taps'), np.float32), x, np.fromfile(path('fir.out'), np.float32)


def check_filters():
    for rate, cutoff in [(44100, 11025), (88200, 22050), (96000, 24000), (48000, 1000), (147000, 22050)]:
        taps, x, y = fir_design(rate, cutoff, False)
        n = round(4 * rate / cutoff) | 1
        ref = signal.firwin(n, cutoff, window=WINDOW, fs=rate)
        check('low-pass %d/%d taps match firwin' % (rate, cutoff),
              len(taps) == n and np.max(np.abs(taps - ref)) < 2e-6, 'n=%d max diff %.2e' % (n, np.max(np.abs(taps - ref))))
        check('low-pass %d/%d sums to 1' % (rate, cutoff), abs(float(np.sum(taps.astype(np.float64))) - 1) < 1e-5)
        # The newest input joins the window one call later: y[i] = Σ taps[k] x[i - 1 - k].
        ref_y = signal.lfilter(np.concatenate([[0.0], taps[::-1]]), 1, x.astype(np.float64))
        check('low-pass %d/%d Process matches lfilter' % (rate, cutoff), np.max(np.abs(y - ref_y)) < 1e-5)
        w, h = signal.freqz(taps, worN=8192, fs=rate)
        stop = np.max(np.abs(h[w >= 2 * cutoff])) if rate > 4 * cutoff else np.max(np.abs(h[w >= 1.6 * cutoff]))
        print('     low-pass %d/%d: %d taps, stop band %.1f dB' % (rate, cutoff, n, db(stop)))
    # The resampler's anti-alias filter at 48 -> 44.1 kHz: intermediate 88,200 Hz, cutoff 22,050.
    taps, _, _ = fir_design(88200, 22050, False)
    w, h = signal.freqz(taps, worN=16384, fs=88200)
    stop = db(np.max(np.abs(h[w >= 44100 - 22050 * 0.0 - 1e-9][w[w >= 44100 - 1e-9] >= 0]))) if False else \
        db(np.max(np.abs(h[w >= 40000])))
    check('anti-alias low-pass reaches -50 dB near the intermediate Nyquist', stop < -50, '%.1f dB' % stop)
    for rate, cutoff in [(44100, 11025), (48000, 2000)]:
        taps, x, y = fir_design(rate, cutoff, True)
        n = len(taps)
        lp = signal.firwin(n, cutoff, window=WINDOW, fs=rate)
        ref = -lp
        ref[n // 2] += 1
        check('high-pass %d/%d is the spectral inverse' % (rate, cutoff), np.max(np.abs(taps - ref)) < 2e-6)
        w, h = signal.freqz(taps, worN=8192, fs=rate)
        dc, nyq = abs(h[0]), abs(h[-1])
        check('high-pass %d/%d blocks DC and passes Nyquist' % (rate, cutoff), dc < 1e-4 and abs(nyq - 1) < 1e-3,
              'DC %.1f dB, Nyquist %.3f' % (db(dc), nyq))


# ---------------------------------------------------------------------------------------
# Resamplers

def linear_model(x, channels, in_rate, out_rate, frames):
    """Integer-exact model of the linear resampler on 16-bit data, one block."""
    x = x.reshape(-1, channels).astype(np.int64)
    step = (in_rate << 16) // out_rate
    if in_rate > out_rate:
        inter = (in_rate + out_rate - 1) // out_rate * out_rate
        factor = inter // out_rate
    else:
        factor = 1
    dstep = step // factor
    pos = np.arange(frames * factor, dtype=np.int64) * dstep
    idx, frac = pos >> 16, pos & 0xFFFF
    s0, s1 = x[idx], x[idx + 1]
    v = s0 + (((s1 - s0) * (frac >> 1)[:, None]) >> 15)
    if factor == 1:
        return v
    v = v.reshape(frames, factor, channels).sum(axis=1)
    half = factor // 2
    return np.where(v >= 0, (v + half) // factor, -((-v + half) // factor))


def run_resampler(kind, fmt, channels, in_rate, out_rate, quality, seed, data, dtype):
    data.astype(dtype).tofile(path('rs.in'))
    tool('resample', kind, fmt, channels, in_rate, out_rate, 1 if quality else 0, seed, path('rs.in'), path('rs.out'))
    return np.fromfile(path('rs.out'), dtype).reshape(-1, channels)


def sine(freq, rate, seconds, amplitude=0.5, channels=1):
    t = np.arange(int(rate * seconds)) / rate
    s = amplitude * np.sin(2 * np.pi * freq * t)
    return np.repeat(s[:, None], channels, axis=1)


def thdn(y, freq, rate):
    """THD+N of a sine in dB: everything but the fitted fundamental (its frequency fitted
    too, since a 16.16 step shifts it slightly), relative to it."""
    from scipy.optimize import minimize_scalar
    y = y[len(y) // 8: -len(y) // 8].astype(np.float64)
    t = np.arange(len(y)) / rate

    def residual(f):
        basis = np.stack([np.sin(2 * np.pi * f * t), np.cos(2 * np.pi * f * t), np.ones_like(t)], axis=1)
        coef, *_ = np.linalg.lstsq(basis, y, rcond=None)
        return basis @ coef, coef

    best = minimize_scalar(lambda f: np.sum((y - residual(f)[0]) ** 2), bounds=(freq * 0.999, freq * 1.001),
                           method='bounded', options={'xatol': 1e-7})
    fit, coef = residual(best.x)
    return db(np.sqrt(np.mean((y - fit) ** 2)) / np.sqrt(np.mean((fit - coef[2]) ** 2)))


def rms(x):
    return np.sqrt(np.mean(np.asarray(x, np.float64) ** 2))


def check_resamplers():
    rng = np.random.default_rng(3)
    noise = rng.integers(-30000, 30000, size=(40000, 2)).astype(np.int16)
    for in_rate, out_rate in [(44100, 48000), (48000, 44100), (22050, 44100), (96000, 44100), (44100, 8000)]:
        one = run_resampler('linear', 2, 2, in_rate, out_rate, False, 0, noise, np.int16)
        model = linear_model(noise, 2, in_rate, out_rate, len(one))
        check('linear %d -> %d matches the integer model' % (in_rate, out_rate),
              len(one) > 0 and np.array_equal(one, model), '%d frames' % len(one))
        for quality in (False, True):
            whole = run_resampler('linear', 2, 2, in_rate, out_rate, quality, 0, noise, np.int16)
            blocks = run_resampler('linear', 2, 2, in_rate, out_rate, quality, 12345, noise, np.int16)
            n = min(len(whole), len(blocks))
            check('linear %d -> %d (filters %d): random blocks give the one-block output' % (in_rate, out_rate, quality),
                  n > len(whole) * 0.8 and np.array_equal(whole[:n], blocks[:n]))
        whole = run_resampler('poly', 4, 2, in_rate, out_rate, True, 0, noise / 32768.0, np.float32)
        blocks = run_resampler('poly', 4, 2, in_rate, out_rate, True, 999, noise / 32768.0, np.float32)
        n = min(len(whole), len(blocks))
        check('poly %d -> %d: random blocks give the one-block output' % (in_rate, out_rate),
              n > len(whole) * 0.8 and np.array_equal(whole[:n], blocks[:n]))
    # Quality figures against scipy's polyphase resampler.
    for in_rate, out_rate, up, down in [(44100, 48000, 160, 147), (48000, 44100, 147, 160)]:
        figures = []
        for freq in (1000, 10000):
            x = sine(freq, in_rate, 1.0, 0.5, 1).astype(np.float32)
            ref = signal.resample_poly(x[:, 0].astype(np.float64), up, down)
            for kind, quality in (('linear', False), ('linear', True), ('poly', True)):
                y = run_resampler(kind, 4, 1, in_rate, out_rate, quality, 0, x, np.float32)[:, 0]
                figures.append('%s%s %dHz %.1f' % (kind, '+fir' if quality else '', freq, thdn(y, freq, out_rate)))
            figures.append('scipy %dHz %.1f' % (freq, thdn(ref, freq, out_rate)))
        print('     THD+N dB %d -> %d: %s' % (in_rate, out_rate, ', '.join(figures)))
    # Alias rejection down to 44.1 kHz: tones above the output's Nyquist frequency that
    # fold into the audible band, against a 1 kHz tone of the same level.
    for in_rate, tone in [(48000, 23000), (96000, 40000), (96000, 30000)]:
        x = sine(tone, in_rate, 1.0, 0.5, 1).astype(np.float32)
        ref = signal.resample_poly(x[:, 0].astype(np.float64), 44100 // 300, in_rate // 300)
        figures = {'scipy': db(rms(ref[len(ref) // 4:]) / (0.5 / np.sqrt(2)))}
        for kind, quality in (('linear', False), ('linear', True), ('poly', True)):
            y = run_resampler(kind, 4, 1, in_rate, 44100, quality, 0, x, np.float32)[:, 0]
            figures[kind + ('+fir' if quality else '')] = db(rms(y[len(y) // 4:]) / (0.5 / np.sqrt(2)))
        print('     alias rejection %d -> 44100, %d Hz tone: %s' % (
            in_rate, tone, ', '.join('%s %.1f dB' % kv for kv in figures.items())))
        check('filters lower the %d Hz alias from %d Hz' % (tone, in_rate),
              figures['linear+fir'] < figures['linear'] - 2 and figures['poly+fir'] < figures['linear'] - 8,
              '%.1f vs %.1f dB' % (figures['linear+fir'], figures['linear']))
    # Pass band of the filtered down-conversion.
    for freq in (1000, 15000):
        x = sine(freq, 48000, 1.0, 0.5, 1).astype(np.float32)
        y = run_resampler('linear', 4, 1, 48000, 44100, True, 0, x, np.float32)[:, 0]
        gain = db(np.sqrt(np.mean(y[len(y) // 4:] ** 2)) / (0.5 / np.sqrt(2)))
        print('     pass band 48 -> 44.1 kHz with filters, %d Hz: %.2f dB' % (freq, gain))
        if freq == 1000:
            check('filtered down-conversion keeps 1 kHz within 0.5 dB', abs(gain) < 0.5, '%.2f dB' % gain)


# ---------------------------------------------------------------------------------------
# MDCT and Kwl

def kwl_window(m):
    i = np.arange(m)
    return np.sin(np.pi / 2 * np.sin((i + 0.5) * np.pi / m) ** 2)


def check_mdct():
    for n in (4, 16, 256):
        m = 2 * n
        rng = np.random.default_rng(n)
        blocks = 6
        x = rng.standard_normal(n * (blocks + 1)).astype(np.float32)
        frames = np.concatenate([x[b * n: b * n + m] for b in range(blocks)])
        frames.tofile(path('mdct.in'))
        tool('mdct', n, path('mdct.in'), path('mdct.out'))
        coefs = np.fromfile(path('mdct.out'), np.float32).reshape(blocks, n)
        w = kwl_window(m)
        k = np.arange(n)[:, None]
        t = np.arange(m)[None, :]
        basis = np.cos(np.pi / n * (t + 0.5 + n / 2) * (k + 0.5))
        ref = np.stack([(4.0 / m) * basis @ (w * frames[b * m:(b + 1) * m]) for b in range(blocks)])
        # The inverse is y = 2 x 0.5 x w x (basis^T X).
        err = np.max(np.abs(coefs - ref)) / np.max(np.abs(ref))
        check('MDCT N=%d matches the direct transform' % n, err < 1e-5, 'relative error %.1e' % err)
        coefs.astype(np.float32).tofile(path('imdct.in'))
        tool('imdct', n, path('imdct.in'), path('imdct.out'))
        y = np.fromfile(path('imdct.out'), np.float32).reshape(blocks, m)
        out = np.zeros(n * (blocks + 1))
        for b in range(blocks):
            out[b * n: b * n + m] += y[b]
        inner = slice(n, n * blocks)
        err = np.max(np.abs(out[inner] - x[inner]))
        check('MDCT N=%d overlap-add reconstructs the input' % n, err < 1e-4, 'max error %.1e' % err)


def aligned_snr(x, y):
    """SNR in dB after the best alignment within +-64 samples."""
    best = -1e9
    for lag in range(-64, 65):
        a = x[max(0, lag): len(x) + min(0, lag)]
        b = y[max(0, -lag): len(y) + min(0, -lag)]
        n = min(len(a), len(b))
        a, b = a[:n].astype(np.float64), b[:n].astype(np.float64)
        snr = db(np.sqrt(np.mean(a ** 2)) / max(np.sqrt(np.mean((a - b) ** 2)), 1e-12))
        best = max(best, snr)
    return best


def kwl_round_trip(x, rate, channels, bits, n):
    x.astype(np.int16).tofile(path('kwl.in'))
    tool('kwl-encode', rate, channels, bits, n, path('kwl.in'), path('kwl.kwl'))
    tool('kwl-decode', path('kwl.kwl'), path('kwl.out'))
    return np.fromfile(path('kwl.out'), np.int16).reshape(-1, channels), os.path.getsize(path('kwl.kwl'))


def check_kwl():
    rate = 44100
    t = np.arange(rate // 2) / rate
    signals = {
        'sine': 0.5 * np.sin(2 * np.pi * 440 * t),
        'noise': np.random.default_rng(5).uniform(-0.5, 0.5, len(t)),
        'chirp': 0.5 * signal.chirp(t, 50, t[-1], 15000),
    }
    for name, s in signals.items():
        x = np.round(s * 32767).astype(np.int16)[:, None]
        previous = -1e9
        figures = []
        for bits in range(2, 9):
            y, size = kwl_round_trip(x, rate, 1, bits, 1024)
            same = len(y) == len(x)
            snr = aligned_snr(x[:, 0], y[:, 0]) if len(y) else -1e9
            exact = db(np.sqrt(np.mean(x.astype(float) ** 2)) /
                       max(np.sqrt(np.mean((x.astype(float) - y.astype(float)) ** 2)), 1e-12)) if same else -1e9
            figures.append('b=%d %.1f dB %.2f bits/sample' % (bits, snr, size * 8 / len(x)))
            check('Kwl %s b=%d keeps its length and timing' % (name, bits), same and abs(exact - snr) < 0.5,
                  '%d of %d samples' % (len(y), len(x)))
            check('Kwl %s b=%d SNR does not fall with more bits' % (name, bits), snr > previous - 1.0, '%.1f dB' % snr)
            previous = snr
        print('     Kwl %s: %s' % (name, ', '.join(figures)))
        check('Kwl %s b=8 SNR above 20 dB' % name, previous > 20, '%.1f dB' % previous)
    # A quiet tone survives: -60 dBFS at 1 kHz.
    quiet = np.round(0.001 * np.sin(2 * np.pi * 1000 * t) * 32768).astype(np.int16)[:, None]
    y, _ = kwl_round_trip(quiet, rate, 1, 8, 1024)
    level = db(np.sqrt(np.mean(y.astype(float) ** 2)) / np.sqrt(np.mean(quiet.astype(float) ** 2)))
    snr = aligned_snr(quiet[:, 0], y[:, 0])
    check('a -60 dBFS 1 kHz sine survives the encoder', abs(level) < 1.5 and snr > 10,
          'level %.2f dB, SNR %.1f dB' % (level, snr))
    # Stereo with different content per channel, and the exact length of a partial frame.
    stereo = np.stack([signals['sine'], signals['chirp']], axis=1)[:12345]
    x = np.round(stereo * 32767).astype(np.int16)
    y, _ = kwl_round_trip(x, rate, 2, 6, 512)
    check('Kwl stereo keeps channels apart and the exact length', len(y) == len(x) and
          aligned_snr(x[:, 0], y[:, 0]) > 10 and aligned_snr(x[:, 1], y[:, 1]) > 10)


# ---------------------------------------------------------------------------------------
# WAV

def sox_reference(wav, bits=16):
    raw = sox('-D', wav, '-t', 'raw', '-e', 'signed', '-b', bits, '-')
    if bits == 16:
        return np.frombuffer(raw, np.int16)
    b = np.frombuffer(raw, np.uint8).reshape(-1, 3).astype(np.int32)
    v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
    return np.where(v >= 1 << 23, v - (1 << 24), v)


def our_read(wav, fmt):
    tool('wav-read', wav, fmt, path('ours.raw'))
    raw = np.fromfile(path('ours.raw'), np.uint8)
    if fmt == 2:
        return raw.view(np.int16)
    if fmt == 3:
        b = raw.reshape(-1, 3).astype(np.int32)
        v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        return np.where(v >= 1 << 23, v - (1 << 24), v)
    return raw.view(np.float32)


def check_wav_read():
    src = path('src.wav')
    sox('-n', '-r', 22050, '-c', 3, '-b', 16, src, 'synth', 0.37, 'sine', 300, 'sine', 3000, 'whitenoise', 'vol', 0.8)
    cases = [
        ('8-bit unsigned', ['-e', 'unsigned', '-b', 8]),
        ('16-bit', ['-e', 'signed', '-b', 16]),
        ('24-bit extensible', ['-e', 'signed', '-b', 24]),
        ('32-bit float', ['-e', 'floating-point', '-b', 32]),
        ('IMA ADPCM', ['-e', 'ima-adpcm']),
    ]
    for name, options in cases:
        wav = path('case.wav')
        sox(src, *options, wav)
        ours = our_read(wav, 2)
        ref = sox_reference(wav)
        same = len(ours) == len(ref)
        if same and name in ('24-bit extensible', '32-bit float'):
            # The only differences allowed are exact halves, which sox rounds upward and we
            # round away from zero.
            if name.startswith('24'):
                exact = sox_reference(wav, 24)
                tie = (exact & 0xFF) == 0x80
            else:
                exact = our_read(wav, 4).astype(np.float64) * 32768
                tie = (exact - np.floor(exact)) == 0.5
            differ = ours != ref
            ok = not np.any(differ & ~tie) and np.all(np.abs(ours.astype(int) - ref)[differ] == 1)
            detail = '%d samples, %d exact halves rounded differently' % (len(ref), int(np.sum(differ)))
        else:
            ok = same and np.array_equal(ours, ref)
            detail = '%d samples' % len(ref)
        check('WAV %s (3 channels) reads like sox' % name, ok, detail)
    # The 24-bit file at full precision.
    sox(src, '-e', 'signed', '-b', 24, path('case24.wav'))
    check('WAV 24-bit reads exactly at 24 bits', np.array_equal(our_read(path('case24.wav'), 3),
                                                                sox_reference(path('case24.wav'), 24)))
    # IMA ADPCM mono and stereo with an odd length (a partial last block and a fact chunk).
    for channels in (1, 2):
        sox('-n', '-r', 8000, '-c', channels, '-b', 16, path('a.wav'), 'synth', 1.2345, 'sine', 440, 'sine', 1234)
        sox(path('a.wav'), '-e', 'ima-adpcm', path('adpcm.wav'))
        ours, ref = our_read(path('adpcm.wav'), 2), sox_reference(path('adpcm.wav'))
        check('WAV IMA ADPCM %d channel(s) reads like sox' % channels, np.array_equal(ours, ref),
              '%d / %d samples' % (len(ours), len(ref)))


def check_wav_write():
    rng = np.random.default_rng(11)
    x = rng.integers(-32768, 32767, size=(1001, 3)).astype(np.int16)
    x.tofile(path('w.in'))
    flat = x.reshape(-1).astype(np.float64)
    for nbytes in (1, 2, 3, 4):
        out = path('w%d.wav' % nbytes)
        tool('wav-write', out, nbytes, 32000, 3, path('w.in'))
        ok = True
        if nbytes != 4:  # the wave module reads PCM only
            with wave.open(out) as w:
                ok = (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()) == (3, nbytes, 32000, 1001)
                frames = w.readframes(w.getnframes())
            if nbytes == 1:
                expected = np.clip(np.sign(flat) * np.floor(np.abs(flat) / 256 + 0.5), -128, 127)
                ok = ok and np.array_equal(np.frombuffer(frames, np.uint8).astype(np.float64) - 128, expected)
            elif nbytes == 2:
                ok = ok and np.array_equal(np.frombuffer(frames, np.int16), x.reshape(-1))
        ref = sox_reference(out)
        if nbytes == 1:
            ok = ok and np.array_equal(ref.astype(np.float64), expected * 256)
        else:
            ok = ok and np.array_equal(ref, x.reshape(-1))
        check('WAV written with %d byte(s) per sample reads back in sox%s' % (nbytes, '' if nbytes == 4 else ' and wave'),
              ok)
    # An odd data size gets its pad byte, and the reader walks past it to the next chunk.
    x[:7, :1].tofile(path('odd.in'))
    tool('wav-write', path('odd.wav'), 1, 8000, 1, path('odd.in'))
    size = os.path.getsize(path('odd.wav'))
    ref = sox_reference(path('odd.wav'))
    check('an odd-sized 8-bit file carries its pad byte', size == 44 + 8 and len(ref) == 7, '%d bytes' % size)


# --- the mixing kernels against an integer model of one voice ---

PAN_GAIN = [int(np.sqrt(i / 4095.0) * 16777215.0 + 0.5) for i in range(4096)]
ADPCM_STEP = [7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60, 66, 73, 80,
              88, 97, 107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544, 598,
              658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327,
              3660, 4026, 4428, 4871, 5358, 5894, 6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289,
              16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767]
ADPCM_INDEX = [-1, -1, -1, -1, 2, 4, 6, 8] * 2


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


class Adpcm:
    def __init__(self):
        self.current, self.index, self.previous = 0, 0, 0

    def decode(self, k):
        m = 2 * (k & 7) + 1
        diff = ((-m if k & 8 else m) * ADPCM_STEP[self.index]) >> 3
        self.index = min(88, max(0, self.index + ADPCM_INDEX[k]))
        self.previous = self.current
        self.current = min(32767, max(-32768, self.current + diff))


def mix_model(w, data):
    outc, srcc, bits, loop, ls, le, length, frames, pos, frac, step, stepf, vol, vramp, pan, pramp, end, lin = w
    send = le if loop and le > ls else length
    if end and end < send:
        send = end
    if bits == 16:
        pcm = np.frombuffer(data, np.int16).astype(np.int64)
        send = min(send, len(pcm) // srcc - 1)
    else:
        nibbles = len(data) * 2 if srcc == 1 else len(data)
        send = min(send, nibbles)
    looping = bool(loop) and send > ls
    states = [Adpcm(), Adpcm()]

    def nibble(i, ch):
        if srcc == 1:
            return data[i >> 1] >> 4 if i & 1 else data[i >> 1] & 15
        return data[i] >> 4 if ch else data[i] & 15

    def catch_up(old, new):
        if new < old:
            states[0], states[1] = Adpcm(), Adpcm()
            old = 0
        if bits == 4:
            for i in range(old, min(new, nibbles)):
                for ch in range(srcc):
                    states[ch].decode(nibble(i, ch))

    def wrap(p):
        if p >= send:
            span = send - ls
            p -= span
            if p >= send:
                p = ls + (p - ls) % span
        return p

    out = [0] * (frames * outc)
    catch_up(0, pos)
    if pos >= send and not looping:
        return out, pos, frac
    if pos >= send:
        old, pos = pos, wrap(pos)
        catch_up(old, pos)
    ramp = vramp != 0 or pramp != 0

    def pan_gains(pn, v):
        if lin:
            return ((pn ^ 0xFFFFFF) * v) >> 24, (pn * v) >> 24
        i = min(pn >> 12, 4095)
        return (PAN_GAIN[i ^ 0xFFF] * v) >> 24, (PAN_GAIN[i] * v) >> 24

    v0 = min(vol, 1 << 24)
    v1 = min(max(vol + vramp * frames, 0), 1 << 24)
    if outc == 1:
        g = [min(v0, 0xFFFFFF), 0]
        d = [tdiv(min(v1, 0xFFFFFF) - g[0], frames) if ramp else 0, 0]
    else:
        pn, pr = (32768, 0) if srcc == 2 else (min(pan, 0xFFFFFF), pramp)
        g = list(pan_gains(pn, v0))
        d = [0, 0]
        if ramp:
            e = pan_gains(min(max(pn + pr * frames, 0), 0xFFFFFF), v1)
            d = [tdiv(e[0] - g[0], frames), tdiv(e[1] - g[1], frames)]
        if srcc == 2:
            g[1], d[1] = g[0], d[0]

    def interp(c, n, f):
        s = c + (((f >> 1) * (n - c)) >> 15)
        return ((s + 32768) & 0xFFFF) - 32768

    def scale(s, gain):
        return (s * (((gain >> 8) & 0xFFFF) + 1)) >> 16

    def cn(ch):
        if bits == 4:
            return states[ch].previous, states[ch].current
        return int(pcm[pos * srcc + ch]), int(pcm[(pos + 1) * srcc + ch])

    for f in range(frames):
        if not looping and pos >= send:
            break
        if outc == 1 and srcc == 2:
            (c0, n0), (c1, n1) = cn(0), cn(1)
            out[f] += scale(interp(tdiv(c0 + c1, 2), tdiv(n0 + n1, 2), frac), g[0])
        elif outc == 1:
            c, n = cn(0)
            out[f] += scale(interp(c, n, frac), g[0])
        else:
            for ch in range(2):
                c, n = cn(ch if srcc == 2 else 0)
                out[2 * f + ch] += scale(interp(c, n, frac), g[ch])
        if ramp:
            g = [g[0] + d[0], g[1] + d[1]]
        frac += stepf
        old = pos
        pos = pos + step + (frac >> 16)
        frac &= 0xFFFF
        if looping:
            if pos >= send:
                pos = wrap(pos)
            catch_up(old, pos)
        else:
            pos = min(pos, send)
            catch_up(old, pos)
    return out, pos, frac


def check_kernels():
    rng = np.random.default_rng(32)
    bad = []
    count = 0
    for outc in (1, 2):
        for srcc in (1, 2):
            for bits in (16, 4):
                for loop in (0, 1):
                    for ramp in (0, 1):
                        if outc == 1 and bits == 4 and ramp:
                            continue
                        for trial in range(3):
                            length = int(rng.integers(40, 400))
                            ls = int(rng.integers(0, length // 2))
                            if bits == 16:
                                data = rng.integers(-32768, 32768, (length + 1) * srcc).astype('<i2').tobytes()
                            else:
                                data = rng.integers(0, 256, (length + 1) // 2 if srcc == 1 else length,
                                                    dtype=np.uint8).tobytes()
                            frames = int(rng.integers(1, 700))
                            vol = int(rng.integers(1, (1 << 24) + 1))
                            w = [outc, srcc, bits, loop, ls, length, length, frames,
                                 int(rng.integers(0, length)), int(rng.integers(0, 65536)),
                                 int(rng.integers(0, 3)), int(rng.integers(0, 65536)), vol,
                                 int(rng.integers(-vol // frames, 1000)) if ramp else 0,
                                 int(rng.integers(0, 1 << 24)),
                                 int(rng.integers(-4000, 4000)) if ramp else 0,
                                 int(rng.integers(0, length)) if trial == 2 else 0, trial & 1]
                            if w[10] == 0 and w[11] == 0:
                                w[11] = 1
                            np.array(w + [len(data)], '<i4').tofile(path('mix.in'))
                            with open(path('mix.in'), 'ab') as f:
                                f.write(data)
                            tool('mix', path('mix.in'), path('mix.out'))
                            got = np.fromfile(path('mix.out'), '<i4')
                            want, pos, frac = mix_model(w, data)
                            count += 1
                            if not (np.array_equal(got[:-2], np.array(want)) and got[-2] == pos and got[-1] == frac):
                                bad.append(tuple(w))
    check('mixing kernels equal the integer model (%d voices over every kernel)' % count, not bad,
          'first mismatch %s' % (bad[:1],))


def main():
    for part in (check_kernels, check_filters, check_resamplers, check_mdct, check_kwl, check_wav_read, check_wav_write):
        part()
    failed = RESULTS.count(False)
    print('%d passed, %d failed' % (len(RESULTS) - failed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
