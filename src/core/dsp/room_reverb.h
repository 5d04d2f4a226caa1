#pragma once

// Room reverb: a dense reverberation of the selected channels by a feedback
// delay network, as rooms sound: after a pre-delay, the sound passes four
// all-pass diffusers per input channel into sixteen delay lines (lengths
// mutually prime, scaled by the room size) whose outputs are mixed back into
// all of them through an orthogonal (Hadamard) matrix. Each line loses
// exactly what makes the low frequencies die away in the room's RT60; a
// low-pass in each line, matched to its length, makes the highs die sooner
// (the damping) and alike in every line. The left
// and right outputs take the lines with orthogonal signs, so they are
// decorrelated; the width blends them back towards each other. The wet
// sound, scaled to unit energy and freed of DC, is mixed with the dry.
//
// Like echo and reverb, the tail stays inside the range (the range keeps its
// length; the audio after it is untouched) and the range keeps its own peak
// level: one gain over the selected channels brings the result's peak back
// to the peak it had before, so the stretch neither jumps out of its
// neighbours nor clips. Follows the effect pattern of amplitude.h.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/audio_stream.h"

namespace sq {

struct TRoomSettings {
    double RoomSize = 50;    // 0 … 100 %
    double Damping = 50;     // 0 … 100 %
    double Wet = 30;         // 0 … 100 % of the output
    double PreDelayMs = 10;  // 0 … 200 ms
    double Width = 100;      // 0 … 100 %
};

/** The reverberation time (60 dB of decay, low frequencies) of a room size:
 *  0.3 s at 0 % to 6 s at 100 %, evenly on a log scale. */
double RoomRt60(double RoomSize);

void AddRoomReverb(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, const TRoomSettings& Settings);

/** The network itself, for tests and the effect: Process turns one frame of
 *  up to two input channels into the wet output of up to two channels. */
class TRoomNetwork {
public:
    TRoomNetwork(uint32_t SampleRate, const TRoomSettings& Settings, unsigned Channels);
    /** In[c] for c < Channels; Out[0], Out[1] the wet left and right. */
    void Process(const double* In, double* Out);
    /** Process over N frames at once: In[c][j] for c < Channels, the wet
     *  outputs to OutL[j] and OutR[j]; the same samples as N calls of
     *  Process, in runs no longer than the shortest line, so each line's
     *  outputs of a run are all there before it, and the matrix works on
     *  whole runs (in vectors). */
    void ProcessBlock(const double* const* In, double* OutL, double* OutR, size_t N);

private:
    static constexpr int kLines = 16;
    struct TDelay {
        std::vector<double> Buffer;
        size_t Mask = 0, At = 0, Length = 0;
        void Init(size_t length);
        double Read() const { return Buffer[(At - Length) & Mask]; }
        void Write(double v) {
            Buffer[At & Mask] = v;
            ++At;
        }
    };
    struct TAllPass {
        TDelay Line;
        double G = 0.6;
        double Process(double x) {
            const double d = Line.Read();
            const double v = x + G * d;
            Line.Write(v);
            return d - G * v;
        }
    };
    unsigned Channels;
    TDelay Pre[2];
    TAllPass Diffuse[2][4];
    TDelay Lines[kLines];
    double Gain[kLines], Low[kLines], State[kLines];
    double Scale = 1;  // the wet output's energy to 1
    double DcIn[2] = {}, DcOut[2] = {}, DcPole = 0.999;
    double Mid = 1, Side = 0;  // width
    static constexpr size_t kRun = 128;
    size_t Shortest = 1;          // the shortest line, so the longest run
    std::vector<double> Scratch;  // a run of each line's outputs and inputs, and of the two inputs

public:
    /** Sets Scale from the network's own impulse response (called once). */
    void Calibrate(uint32_t SampleRate, double Rt60);
};

}  // namespace sq
