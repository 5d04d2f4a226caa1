#pragma once

#include <cstdint>
#include <vector>

namespace sq {

/** The largest and the smallest sample of one channel over a run of frames,
 *  and which of the two occurs last (all an overview point needs to order
 *  them; a point's extremes are compared across runs by the runs' order). */
struct TChannelExtremes16 {
    int16_t Hi = 0, Lo = 0;
    /** The last occurrence of Hi is later than that of Lo (false when Hi
     *  equals Lo: one sample is both). */
    bool HiLast = false;
    bool operator==(const TChannelExtremes16&) const = default;
};

/** Most frames StereoExtremes16 takes in one call. */
inline constexpr uint32_t StereoExtremesMaxFrames = 1u << 16;

/**
 * Both channels' extremes of n interleaved 16-bit stereo frames (x[2i] the
 * first channel, x[2i+1] the second; 0 < n <= StereoExtremesMaxFrames) in one
 * pass over the frames as a file stores them, so an overview needs no copy of
 * each channel: lanes of a vector alternate between the channels, blocks of
 * frames are reduced lane by lane, and only when both extremes last occur in
 * one block is that block searched again. AVX2 where the processor has it, SSE2 or
 * plain loops otherwise; every version gives the same result.
 */
void StereoExtremes16(const int16_t* x, uint32_t n, TChannelExtremes16 out[2]);

/** The plain loop StereoExtremes16 is checked against (and uses for very
 *  short runs). */
void StereoExtremes16Scalar(const int16_t* x, uint32_t n, TChannelExtremes16 out[2]);

/** Every build of StereoExtremes16 this processor can run, named, so each
 *  can be checked against the plain loop. */
struct TStereoExtremesKernel {
    const char* Name;
    void (*Run)(const int16_t* x, uint32_t n, TChannelExtremes16 out[2]);
};
std::vector<TStereoExtremesKernel> StereoExtremes16Kernels();

}  // namespace sq
