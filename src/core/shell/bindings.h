#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "dsp/analysis.h"
#include "dsp/fft.h"
#include "formats/load_notes.h"
#include "formats/mp3_writer.h"
#include "store/audio_stream.h"

namespace sq {

/**
 * The stream operations the operation rows call, one slot per function of the
 * effects, generators and analyses. A slot is empty while its function is not
 * built into this program; its row then fails with "not available yet" before
 * anything is touched. Tests may put stand-ins into the slots.
 */
struct TEffectFunctions {
    using Range = std::function<void(TAudioStream&, int Channel, uint32_t Start, uint32_t Count)>;
    Range FadeIn, FadeOut, Reverse, Normalize, Invert;
    std::function<void(TAudioStream&, int, uint32_t, uint32_t, double Factor)> SetVolume;
    std::function<void(TAudioStream&, int, uint32_t, uint32_t, uint32_t Taps, uint32_t DelayMs, double Ratio)> AddEcho,
        AddReverberation;
    /** Returns the position just after the last sample written. */
    std::function<uint32_t(TAudioStream&, int, uint32_t, uint32_t, double Ratio, bool Glide)> ChangeSpeed;
    std::function<void(TAudioStream&, int, uint32_t, uint32_t, uint16_t Percent, bool Glide)> StretchSpectrum;
    std::function<void(TAudioStream&, uint32_t NewRate)> ChangeSampleRate;
    std::function<void(TAudioStream&, uint8_t NewBits)> ChangeBitDepth;
    std::function<void(TAudioStream&, int, uint32_t, uint32_t, std::span<const uint8_t> Gains, uint32_t StartHz,
                       uint32_t WidthHz)>
        Equalize;
    std::function<void(TAudioStream&, int, uint32_t, uint32_t, uint32_t LowHz, uint32_t HighHz, bool Keep)> FilterBand;
    std::function<void(TAudioStream&, int, uint32_t, uint32_t, int32_t OffsetHz)> OffsetSpectrum;
    std::function<void(TAudioStream&, uint32_t Start, uint32_t Count, uint16_t BeatHz)> AddBrainWaves;
    std::function<void(TAudioStream&, uint32_t Start, uint32_t Count, uint32_t PeriodS, uint8_t Direction)> AddRotation;
    std::function<void(TAudioStream&, int, uint32_t Start, uint32_t Count, uint8_t PasteMode, uint8_t Volume,
                       double Frequency, uint8_t Waveform)>
        GenerateTone;
    std::function<void(TAudioStream&, int, uint32_t Start, uint32_t Count, uint8_t PasteMode, uint8_t Volume,
                       uint8_t Colour)>
        GenerateNoise;
    std::function<TStatistics(TAudioStream&, int, uint32_t, uint32_t)> GetStatistics;
    std::function<void(TAudioStream&, int, uint32_t, uint32_t, std::span<Complex> Spectrum, uint32_t N)> AnalyzeSpectrum;
};

struct TFormatFunctions {
    std::function<bool(const std::string& path)> IsMp3File;
    std::function<TLoadNotes(const std::string& path, TAudioStream& stream)> LoadMp3;
    std::function<void(TAudioStream& stream, const std::string& path, const TMP3Settings& settings)> SaveMp3;
};

/** The process-wide slots, filled at first use with what this program has. */
TEffectFunctions& Effects();
TFormatFunctions& Formats();

}  // namespace sq
