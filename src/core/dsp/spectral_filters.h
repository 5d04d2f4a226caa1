#pragma once

#include <cstdint>
#include <span>

#include "store/audio_stream.h"

namespace sq {

/** Bin of a frequency in a frame of L samples: (Hz / SampleRate) × L, rounded
 *  half to even. */
uint32_t FrequencyBin(uint32_t Hz, uint32_t SampleRate, uint32_t L);

/**
 * Equalizer over the long frame: the bins of StartHz … StartHz + WidthHz are cut
 * into Gains.size() (16) bands of equal width in hertz, and each band's bins are
 * multiplied by its gain / 100 (0 … 200 percent). Other bins are kept.
 */
void Equalize(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, std::span<const uint8_t> Gains,
              uint32_t StartHz, uint32_t WidthHz);

/** Keeps only (Keep) or removes the bins LowHz … HighHz, with hard edges. */
void FilterBand(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint32_t LowHz, uint32_t HighHz,
                bool Keep);

/** Moves every component by OffsetHz (a whole number of bins); what would pass
 *  0 Hz or the Nyquist frequency is lost. 0 does nothing and publishes nothing. */
void OffsetSpectrum(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, int32_t OffsetHz);

}  // namespace sq
