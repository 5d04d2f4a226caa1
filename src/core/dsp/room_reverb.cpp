#include "dsp/room_reverb.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "store/parallel.h"

namespace sq {

namespace {

constexpr uint32_t kBlock = 1 << 15;

// Line lengths at 48 kHz and the middle room size, about 11 to 41 ms: the
// first returns come soon and often, so the echoes are dense within tens of
// milliseconds; no two share a factor, so their resonances do not line up.
constexpr double kLineMs[16] = {11.3, 12.9, 14.6, 16.1, 17.9, 19.6, 21.4, 23.3,
                                25.1, 27.2, 29.4, 31.6, 33.9, 36.1, 38.6, 41.0};
// The diffusers of each input channel, in ms, slightly apart for the two.
constexpr double kDiffuseMs[2][4] = {{4.77, 3.59, 2.73, 1.83}, {4.53, 3.71, 2.51, 1.97}};

bool Prime(size_t n) {
    if (n < 2) return false;
    for (size_t d = 2; d * d <= n; ++d)
        if (n % d == 0) return false;
    return true;
}
size_t PrimeNear(double samples) {
    size_t n = std::max<size_t>(2, static_cast<size_t>(std::lround(samples)));
    while (!Prime(n)) ++n;
    return n;
}

/** In place: the 16-point Walsh–Hadamard transform over 4 (orthonormal). */
inline void Hadamard16(double* v) {
    for (int h = 1; h < 16; h *= 2)
        for (int i = 0; i < 16; i += 2 * h)
            for (int j = i; j < i + h; ++j) {
                const double a = v[j], b = v[j + h];
                v[j] = a + b, v[j + h] = a - b;
            }
    for (int i = 0; i < 16; ++i) v[i] *= 0.25;
}

// Signs of the left and right outputs: two rows of the Hadamard matrix, so the
// two sums are orthogonal.
constexpr int Sign(int row, int i) {
    return __builtin_popcount(row & i) % 2 ? -1 : 1;
}

}  // namespace

double RoomRt60(double RoomSize) {
    return 0.3 * std::pow(20.0, std::clamp(RoomSize, 0.0, 100.0) / 100);
}

void TRoomNetwork::TDelay::Init(size_t length) {
    Length = std::max<size_t>(length, 1);
    size_t size = 1;
    while (size < Length + 1) size *= 2;
    Buffer.assign(size, 0.0);
    Mask = size - 1;
    At = size;  // so At − Length never wraps below 0
}

TRoomNetwork::TRoomNetwork(uint32_t SampleRate, const TRoomSettings& s, unsigned channels)
    : Channels(std::clamp(channels, 1u, 2u)) {
    const double rate = std::max<uint32_t>(SampleRate, 1);
    const double size = std::clamp(s.RoomSize, 0.0, 100.0) / 100;
    const double rt60 = RoomRt60(s.RoomSize);
    const double scale = 0.75 + 0.5 * size;  // lines from 0.75× to 1.25× their middle length
    for (int c = 0; c < 2; ++c) {
        // Written before it is read: a line of n + 1 delays by n.
        Pre[c].Init(static_cast<size_t>(std::lround(std::clamp(s.PreDelayMs, 0.0, 1000.0) * rate / 1000)) + 1);
        for (int k = 0; k < 4; ++k) {
            Diffuse[c][k].Line.Init(PrimeNear(kDiffuseMs[c][k] * scale * rate / 1000));
            Diffuse[c][k].G = 0.62;
        }
    }
    // Each line's low-pass loses, per pass, what its length asks for the
    // high frequencies to die in the damped time (a tenth of the RT60 at full
    // damping) while its gain keeps the RT60 at 0 Hz: every line then decays
    // alike at every frequency, so no few lines are left ringing in the highs.
    const double rt60High = rt60 * (1 - 0.9 * std::clamp(s.Damping, 0.0, 100.0) / 100);
    for (int i = 0; i < kLines; ++i) {
        const size_t n = PrimeNear(kLineMs[i] * scale * rate / 1000);
        Lines[i].Init(n);
        Gain[i] = std::pow(10.0, -3.0 * double(n) / (rt60 * rate));
        const double high = std::pow(10.0, -3.0 * double(n) / (rt60High * rate));
        const double ratio = high / Gain[i];  // the low-pass's gain at the Nyquist frequency
        Low[i] = (1 - ratio) / (1 + ratio);
        State[i] = 0;
    }
    Shortest = Lines[0].Length;
    for (const TDelay& l : Lines) Shortest = std::min(Shortest, l.Length);
    Scratch.assign((2 * kLines + 2) * kRun, 0.0);
    const double w = std::clamp(s.Width, 0.0, 100.0) / 100;
    Mid = (1 + w) / 2, Side = (1 - w) / 2;
    DcPole = 1 - 2 * std::numbers::pi * 5 / rate;
    Calibrate(SampleRate, rt60);
}

void TRoomNetwork::Process(const double* In, double* Out) {
    double d[2];
    for (unsigned c = 0; c < 2; ++c) {
        const double x = In[c < Channels ? c : 0];
        Pre[c].Write(x);
        double v = Pre[c].Read();
        for (TAllPass& a : Diffuse[c]) v = a.Process(v);
        d[c] = v;
    }
    double o[kLines], v[kLines];
    double l = 0, r = 0;
    for (int i = 0; i < kLines; ++i) {
        o[i] = Lines[i].Read();
        l += Sign(1, i) * o[i];
        r += Sign(2, i) * o[i];
        State[i] = (1 - Low[i]) * o[i] + Low[i] * State[i];
        v[i] = Gain[i] * State[i];
    }
    Hadamard16(v);
    for (int i = 0; i < kLines; ++i) Lines[i].Write(v[i] + d[i & 1] * 0.5);
    l *= Scale, r *= Scale;
    // Width, then DC away (a high-pass at 5 Hz).
    const double wl = Mid * l + Side * r, wr = Mid * r + Side * l;
    const double yl = wl - DcIn[0] + DcPole * DcOut[0], yr = wr - DcIn[1] + DcPole * DcOut[1];
    DcIn[0] = wl, DcIn[1] = wr, DcOut[0] = yl, DcOut[1] = yr;
    Out[0] = yl, Out[1] = yr;
}

void TRoomNetwork::ProcessBlock(const double* const* In, double* OutL, double* OutR, size_t N) {
    for (size_t done = 0; done < N;) {
        const size_t B = std::min({N - done, Shortest, kRun});
        double* const o = Scratch.data();
        double* const v = o + kLines * kRun;
        double* const d = v + kLines * kRun;
        for (unsigned c = 0; c < 2; ++c) {
            const double* x = In[c < Channels ? c : 0] + done;
            double* dc = d + c * kRun;
            for (size_t j = 0; j < B; ++j) {
                Pre[c].Write(x[j]);
                double y = Pre[c].Read();
                for (TAllPass& a : Diffuse[c]) y = a.Process(y);
                dc[j] = y;
            }
        }
        for (int i = 0; i < kLines; ++i) {
            const TDelay& line = Lines[i];
            double* oi = o + i * kRun;
            for (size_t j = 0; j < B; ++j) oi[j] = line.Buffer[(line.At + j - line.Length) & line.Mask];
        }
        // The sixteen low-passes side by side: each is a chain from one
        // sample to the next, and one alone would wait on its own latency.
        double state[kLines], keep[kLines];
        for (int i = 0; i < kLines; ++i) state[i] = State[i], keep[i] = 1 - Low[i];
        for (size_t j = 0; j < B; ++j)
            for (int i = 0; i < kLines; ++i) {
                state[i] = keep[i] * o[i * kRun + j] + Low[i] * state[i];
                v[i * kRun + j] = Gain[i] * state[i];
            }
        for (int i = 0; i < kLines; ++i) State[i] = state[i];
        // The left and right sums, line by line in the order Process takes.
        double* l = OutL + done;
        double* r = OutR + done;
        std::fill(l, l + B, 0.0);
        std::fill(r, r + B, 0.0);
        for (int i = 0; i < kLines; ++i) {
            const double sl = Sign(1, i), sr = Sign(2, i);
            const double* oi = o + i * kRun;
            for (size_t j = 0; j < B; ++j) l[j] += sl * oi[j], r[j] += sr * oi[j];
        }
        for (int h = 1; h < kLines; h *= 2)
            for (int i = 0; i < kLines; i += 2 * h)
                for (int p = i; p < i + h; ++p) {
                    double* a = v + p * kRun;
                    double* b = v + (p + h) * kRun;
                    for (size_t j = 0; j < B; ++j) {
                        const double x = a[j], y = b[j];
                        a[j] = x + y, b[j] = x - y;
                    }
                }
        for (int i = 0; i < kLines; ++i) {
            TDelay& line = Lines[i];
            const double* vi = v + i * kRun;
            const double* di = d + (i & 1) * kRun;
            for (size_t j = 0; j < B; ++j) line.Buffer[(line.At + j) & line.Mask] = vi[j] * 0.25 + di[j] * 0.5;
            line.At += B;
        }
        for (size_t j = 0; j < B; ++j) {
            const double wl0 = l[j] * Scale, wr0 = r[j] * Scale;
            const double wl = Mid * wl0 + Side * wr0, wr = Mid * wr0 + Side * wl0;
            const double yl = wl - DcIn[0] + DcPole * DcOut[0], yr = wr - DcIn[1] + DcPole * DcOut[1];
            DcIn[0] = wl, DcIn[1] = wr, DcOut[0] = yl, DcOut[1] = yr;
            l[j] = yl, r[j] = yr;
        }
        done += B;
    }
}

void TRoomNetwork::Calibrate(uint32_t SampleRate, double Rt60) {
    // The energy of the left output's response to an impulse, over as long
    // as it takes to fall 60 dB (beyond that it adds nothing).
    TRoomNetwork probe = *this;
    probe.Scale = 1;
    const size_t n = static_cast<size_t>(std::min(Rt60, 12.0) * SampleRate) + 1;
    double e = 0, in[2] = {1, 1}, out[2];
    for (size_t i = 0; i < n; ++i) {
        probe.Process(in, out);
        in[0] = in[1] = 0;
        e += out[0] * out[0];
    }
    Scale = e > 0 ? 1 / std::sqrt(e) : 1;
}

void AddRoomReverb(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, const TRoomSettings& s) {
    if (Count == 0 || Stream.ChannelCount == 0) return;
    uint16_t first, last;
    Stream.SelectedChannels(Channel, first, last);
    const unsigned channels = unsigned(last) - first + 1;
    const double wet = std::clamp(s.Wet, 0.0, 100.0) / 100, dry = 1 - wet;
    TProgressScope progress(Stream.Context().Progress, uint64_t(Count) * 2);
    std::vector<std::vector<int32_t>> raw(channels, std::vector<int32_t>(kBlock));
    std::vector<std::vector<double>> y(channels, std::vector<double>(kBlock));
    std::vector<double> xa(kBlock), xb(kBlock), wl(kBlock), wr(kBlock);
    // The first pass finds the peaks before and after; the second writes the
    // result at the gain that gives it the peak it had. Channels beyond two
    // take the network of the first two in turn (each pair its own).
    auto pass = [&](bool write, double gain, double& peakIn, double& peakOut, uint64_t base) {
        std::vector<TRoomNetwork> nets;
        for (unsigned c = 0; c < channels; c += 2) nets.emplace_back(Stream.SampleRate, s, std::min(2u, channels - c));
        if (write) Stream.BeginLastPass(Channel, Start, Count);
        for (uint32_t at = 0; at < Count;) {
            progress.Step(base + at);
            const uint32_t n = std::min(kBlock, Count - at);
            for (unsigned c = 0; c < channels; ++c) Stream.ReadBlock(uint16_t(first + c), Start + at, n, raw[c].data());
            for (unsigned c = 0; c < channels; c += 2) {
                const bool pair = c + 1 < channels;
                TRoomNetwork& net = nets[c / 2];
                const int32_t* a = raw[c].data();
                const int32_t* b = pair ? raw[c + 1].data() : a;
                for (uint32_t i = 0; i < n; ++i) {
                    xa[i] = double(a[i]), xb[i] = double(b[i]);
                    peakIn = std::max({peakIn, std::fabs(xa[i]), std::fabs(xb[i])});
                }
                const double* ins[2] = {xa.data(), xb.data()};
                net.ProcessBlock(ins, wl.data(), wr.data(), n);
                double* ya = y[c].data();
                for (uint32_t i = 0; i < n; ++i) ya[i] = dry * xa[i] + wet * wl[i];
                if (pair) {
                    double* yb = y[c + 1].data();
                    for (uint32_t i = 0; i < n; ++i) yb[i] = dry * xb[i] + wet * wr[i];
                }
            }
            for (unsigned c = 0; c < channels; ++c) {
                double* v = y[c].data();
                if (!write) {
                    for (uint32_t i = 0; i < n; ++i) peakOut = std::max(peakOut, std::fabs(v[i]));
                    continue;
                }
                int32_t* o = raw[c].data();
                for (uint32_t i = 0; i < n; ++i)
                    o[i] = static_cast<int32_t>(std::lrint(std::clamp(v[i] * gain, -2147483647.0, 2147483647.0)));
                Stream.WriteBlock(uint16_t(first + c), Start + at, n, o);
                Stream.Context().PassSink().Done(Stream, uint16_t(first + c), Start + at, Start + at + n);
            }
            at += n;
        }
    };
    double peakIn = 0, peakOut = 0, unused = 0;
    pass(false, 1, peakIn, peakOut, 0);
    if (peakOut == 0) return;  // silence stays silence
    double in2 = 0;
    pass(true, peakIn / peakOut, in2, unused, Count);
}

}  // namespace sq
