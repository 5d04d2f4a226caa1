#pragma once

// Delay effects: a weighted sum of the sample and Taps earlier samples,
// DelayMs apart, each Ratio times as loud as the one before, then each channel
// of the range is scaled back to the peak it had before (so the stretch stays
// at its neighbours' level); with the exact algorithms the range is
// normalized to full scale instead, as the design does. AddEcho walks the range backwards, so every delayed term reads
// the untouched sound (a finite sum of copies); AddReverberation walks
// forwards, so delayed terms inside the range read what this pass has already
// written (reflections of reflections). Delayed reads before Start read the
// audio in front of the range, before the document's start 0; nothing after
// the range is written. Follows the effect pattern of amplitude.h.

#include <cstdint>

#include "store/audio_stream.h"

namespace sq {

void AddEcho(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint32_t Taps, uint32_t DelayMs,
             double Ratio);
void AddReverberation(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, uint32_t Taps,
                      uint32_t DelayMs, double Ratio);

/** The vector kernels of the delay effects, narrowest first; every one gives
 *  the same samples. */
enum class DelayKernel : uint8_t { Widest = 0, Plain, Avx2, Avx512 };
/** Which kernel later runs of the context use (TTuning::DelayKernel): by
 *  default (Widest) the widest the processor has; tests pick each in turn.
 *  One the processor lacks falls back to the widest it has. */
void UseDelayKernel(TContext& Context, DelayKernel Kernel);

}  // namespace sq
