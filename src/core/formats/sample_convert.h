#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace sq {

/** A floating-point sample (full scale ±1.0) as a 32-bit document sample:
 *  × 2147483647, rounded half to even, values beyond ±1.0 clipped to
 *  ±2147483647 (clipped is then set); NaN reads as silence. */
inline int32_t FloatToFullScale(double v, bool& clipped) {
    if (v > 1.0) {
        clipped = true;
        return 2147483647;
    }
    if (v < -1.0) {
        clipped = true;
        return -2147483647;
    }
    if (!(v == v)) return 0;
    return static_cast<int32_t>(std::nearbyint(v * 2147483647.0));  // the default rounding: half to even
}

/** A decoder's floating-point output as a 16-bit sample, the way the codecs'
 *  own players convert it (× 32768, clipped to the 16-bit range). */
inline int32_t FloatTo16(float v) {
    const float x = std::nearbyint(v * 32768.0f);
    if (!(x == x)) return 0;
    return x >= 32767.0f ? 32767 : x <= -32768.0f ? -32768 : static_cast<int32_t>(x);
}

/** Signed values (already at the container's width) to little-endian stored
 *  bytes of bps bytes each. */
inline void PackStored(const int32_t* values, uint32_t n, uint32_t bps, uint8_t* out) {
    switch (bps) {
        case 1:
            for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(values[i]);
            break;
        case 2:
            for (uint32_t i = 0; i < n; ++i) {
                const int16_t s = static_cast<int16_t>(values[i]);
                std::memcpy(out + 2 * size_t(i), &s, 2);
            }
            break;
        case 3:
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t v = static_cast<uint32_t>(values[i]);
                out[3 * size_t(i)] = static_cast<uint8_t>(v);
                out[3 * size_t(i) + 1] = static_cast<uint8_t>(v >> 8);
                out[3 * size_t(i) + 2] = static_cast<uint8_t>(v >> 16);
            }
            break;
        default:
            std::memcpy(out, values, size_t(n) * 4);
    }
}

/** The inverse of PackStored, sign-extended. */
inline void UnpackStored(const uint8_t* in, uint32_t n, uint32_t bps, int32_t* values) {
    switch (bps) {
        case 1:
            for (uint32_t i = 0; i < n; ++i) values[i] = static_cast<int8_t>(in[i]);
            break;
        case 2:
            for (uint32_t i = 0; i < n; ++i) {
                int16_t s;
                std::memcpy(&s, in + 2 * size_t(i), 2);
                values[i] = s;
            }
            break;
        case 3:
            for (uint32_t i = 0; i < n; ++i) {
                const uint8_t* b = in + 3 * size_t(i);
                values[i] =
                    static_cast<int32_t>(uint32_t(b[0]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 24) >> 8;
            }
            break;
        default:
            std::memcpy(values, in, size_t(n) * 4);
    }
}

}  // namespace sq
