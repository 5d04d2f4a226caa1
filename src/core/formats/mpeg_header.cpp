/*
 * Turns the four bytes of an MPEG audio frame header into plain fields and the frame's length in
 * bytes. The values that are refused are all tested before the output is written or a table is
 * indexed, so the lookups need no range checks of their own. The length is then worked out from
 * the bitrate and rate just looked up.
 */
#include "formats/mpeg_header.h"

namespace sq {

namespace {

// kbit/s by [MPEG-1 ? 0 : 1][layer − 1][index]; index 0 (free format) and 15 are refused.
constexpr int kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};

// Hz by version field (0 = 2.5, 2 = 2, 3 = 1) and rate index.
constexpr int kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

constexpr const char* kModes[4] = {"Stereo", "JointStereo", "DualChannel", "Mono"};
// The null entry is not reached, because emphasis 2 is refused before the lookup.
constexpr const char* kEmphasis[4] = {"none", "50/15 ms", nullptr, "CCIT J.17"};

}  // namespace

bool ParseFrameHeader(const uint8_t b[4], TFrameHeader& h) {
    // The sync pattern is eleven set bits: the whole first byte and the top three bits of the
    // second, which is what 0xE0 or more means.
    if (b[0] != 0xFF || b[1] < 0xE0) return false;
    const int version = (b[1] >> 3) & 3;
    if (version == 1) return false;
    const int layerBits = (b[1] >> 1) & 3;
    if (layerBits == 0) return false;
    const int bitrateIndex = b[2] >> 4;
    if (bitrateIndex == 0 || bitrateIndex == 15) return false;
    const int rateIndex = (b[2] >> 2) & 3;
    if (rateIndex == 3) return false;
    const int emphasis = b[3] & 3;
    if (emphasis == 2) return false;

    h.Version = version == 3 ? "1" : version == 2 ? "2" : "2.5";
    h.Layer = 4 - layerBits;
    h.Crc = (b[1] & 1) == 0;
    h.Bitrate = kBitrates[version == 3 ? 0 : 1][h.Layer - 1][bitrateIndex];
    h.SampleRate = kRates[version][rateIndex];
    h.Padding = (b[2] >> 1) & 1;
    h.ChannelMode = kModes[b[3] >> 6];
    h.ModeExtension = (b[3] >> 4) & 3;
    h.Copyright = (b[3] >> 3) & 1;
    h.Original = (b[3] >> 2) & 1;
    h.Emphasis = kEmphasis[emphasis];

    const uint32_t bitsPerSecond = uint32_t(h.Bitrate) * 1000;
    const uint32_t pad = h.Padding ? 1 : 0;
    if (h.Layer == 1) {
        h.FrameLength = (12 * bitsPerSecond / h.SampleRate + pad) * 4;
    } else {
        // A Layer III frame of MPEG-2 and 2.5 holds 576 samples, half of MPEG-1's.
        const uint32_t factor = (h.Layer == 3 && version != 3) ? 72 : 144;
        // MPEG-1 Layer III at 128 kbit/s and 44100 Hz gives 144 × 128000 / 44100 = 417 bytes, or
        // 418 with padding.
        h.FrameLength = factor * bitsPerSecond / h.SampleRate + pad;
    }
    return true;
}

}  // namespace sq
