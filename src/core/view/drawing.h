#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/audio_stream.h"
#include "view/overview.h"
#include "view/view_state.h"

namespace sq {

struct TRgb {
    uint8_t R = 0, G = 0, B = 0;
    bool operator==(const TRgb&) const = default;
};

namespace colours {
inline constexpr TRgb Window{220, 215, 185};
inline constexpr TRgb WaveBackground{255, 251, 240};
inline constexpr TRgb Black{0, 0, 0};
inline constexpr TRgb White{255, 255, 255};
inline constexpr TRgb Green{0, 128, 0};
inline constexpr TRgb Red{255, 0, 0};
inline constexpr TRgb Navy{0, 0, 128};
inline constexpr TRgb Blue{0, 0, 255};
inline constexpr TRgb Silver{192, 192, 192};
inline constexpr TRgb Yellow{255, 255, 0};
}  // namespace colours

struct TPoint {
    int X = 0, Y = 0;
    bool operator==(const TPoint&) const = default;
};

/** Pixels Left .. Right-1 by Top .. Bottom-1; empty when Right <= Left or Bottom <= Top. */
struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right > Left ? Right - Left : 0; }
    int Height() const { return Bottom > Top ? Bottom - Top : 0; }
    bool operator==(const TRect&) const = default;
};

/**
 * One drawing step, in painting order. Every coordinate is final: a painter
 * maps each kind to one call and computes nothing.
 *  - Fill: Rect filled with Brush, no outline.
 *  - Rectangle: Rect filled with Brush, its outermost ring of pixels in Pen.
 *  - Line: a 1-pixel line in Pen through Points[0] and Points[1], both ends drawn.
 *  - Polyline: 1-pixel lines in Pen joining Points in order.
 *  - Invert: the pixels of Rect turned into their negative.
 *  - Text: Text in Pen, left-aligned and vertically centred in Rect.
 */
struct TShape {
    enum class Kind : uint8_t { Fill, Rectangle, Line, Polyline, Invert, Text };
    Kind Type = Kind::Fill;
    TRect Rect;
    TRgb Pen;
    TRgb Brush;
    std::vector<TPoint> Points;
    std::string Text;
    /** A Text's right edge at its Rect's right edge instead. */
    bool AlignRight = false;
};

/** A whole picture of a box. When Keep is set nothing is drawn and the box
 *  keeps its previous image (the overview is not yet sized to the channels). */
struct TPicture {
    int Width = 0, Height = 0;
    bool Keep = false;
    std::vector<TShape> Shapes;
};

/** What the painters read of the stream: its channel count, the recorder's
 *  state and its level meters. Taken on the UI thread just before painting. */
struct TDrawSource {
    uint16_t ChannelCount = 0;
    TransportState RecordState = TransportState::Stopped;
    /** Per channel the largest magnitude of the last recorded buffer, full scale. */
    std::vector<int32_t> PeakLevels;
};

/** Snapshot of a stream's channel count, record state and peak levels. */
TDrawSource DrawSourceOf(const TAudioStream& stream);

/** Colour of a level bar for a peak of `peak` full scale: red at full scale,
 *  green from 0.7 of it, navy below. */
TRgb LevelBarColour(int32_t peak);

/**
 * The wave box of `width` x `height` pixels: one outlined band per overview
 * entry, then per band either the recording level bar (while recording or
 * when the document is empty) or the waveform of the visible zone drawn from
 * the overview (one column per pixel, the extremes of the column's points in
 * time order); then the inverted selection and the red cursor line, over all
 * bands or over the current channel's band. UI thread, GraphBusy clear.
 */
TPicture DrawWave(const TViewState& v, const TOverview& overview, const TDrawSource& src, int width, int height);

/** One mark of the waveform's vertical scale: its offset in pixels above
 *  the band's middle (negative below), and its label. */
struct TAmplitudeTick {
    int Offset = 0;
    std::string Label;
};
/** Pixels from a band's middle to where full scale is drawn at ×1, in a band `band` pixels high. */
int WaveHalfBand(int band);
/** Offset above the band's middle of a value `fraction` of full scale at `zoom`, unclamped. */
int AmplitudeOffset(int band, int zoom, long double fraction);
/**
 * The dBFS marks of a band `band` pixels high at `zoom`: 0, −6, −12 … dB
 * above and below the middle, at least minSpacing pixels apart and from the
 * middle, only those inside the band, and "−∞" at the middle. Labels "−6 dB"
 * ("−6 дБ").
 */
std::vector<TAmplitudeTick> DecibelTicks(int band, int zoom, TLang lang, int minSpacing = 14);
/** The percent marks of the same band: a round step (1, 2, 5 × 10^k %) at
 *  least minSpacing pixels apart, "50 %", "0,5 %" in Russian. */
std::vector<TAmplitudeTick> PercentTicks(int band, int zoom, TLang lang, int minSpacing = 14);
/**
 * The waveform's vertical scale for every band of a wave box `width` x
 * `height` over `channels` channels: dB marks and labels at the left edge,
 * percent marks and labels at the right, the zoom ("×4") beside the top dB
 * label once magnified. Appended to DrawWave's picture; nothing while the
 * level bars show.
 */
std::vector<TShape> DrawAmplitudeScale(const TViewState& v, const TDrawSource& src, int width, int height);

/**
 * The track box: the whole document in one strip (silver, red while
 * recording) with the visible zone in white, the marker or selection in blue,
 * the zone's edges in black over them and the yellow cursor slider.
 */
TPicture DrawTrack(const TViewState& v, TransportState recordState, int width, int height);

/** One mark of the time ruler: its x in the wave box, whether it is a major
 *  mark, and a major mark's time label. */
struct TRulerTick {
    int X = 0;
    bool Major = false;
    std::string Label;
};
/** Fewest pixels between two labelled marks of the ruler. */
inline constexpr int RulerLabelSpacing = 90;
/**
 * Marks over the visible zone of a wave box `width` pixels wide: labelled
 * marks at the smallest round time step (0.1 ms … 1 h) at least
 * RulerLabelSpacing pixels apart, smaller marks between them. Labels read
 * "M:SS" with as many decimals as the step needs, hours in front once the
 * time reaches one.
 */
std::vector<TRulerTick> RulerTicks(const TViewState& v, uint32_t rate, int width);
/** The ruler strip: its marks and labels, the cursor's place in red. */
TPicture DrawRuler(const TViewState& v, uint32_t rate, int width, int height);

/** The level meters: one bar per channel of the last played or recorded
 *  peak, coloured as the recording bars; empty when the transport is idle. */
TPicture DrawLevels(const TDrawSource& src, bool running, int width, int height);

/** The meters' scale: MeterFloorDb .. 0 dBFS, linear in decibels. */
inline constexpr double MeterFloorDb = -60.0;
/** Ticks (of the 100 ms timer) a peak is held before it may fall. */
inline constexpr int PeakHoldTicks = 15;
/** A peak (of SampleFullScale) in dBFS, MeterFloorDb for silence. */
double PeakDb(int32_t peak);

/** What the meters remember between ticks: per channel the held peak and
 *  whether a sample reached full scale since the transport started. */
struct TMeterHold {
    std::vector<double> HoldDb;
    std::vector<int> Ticks;
    std::vector<bool> Clipped;
    bool WasRunning = false;
    /** One timer tick: a start clears everything; a higher peak is held for
     *  PeakHoldTicks ticks, then the hold follows the level down. */
    void Update(const TDrawSource& src, bool running);
};

/**
 * The level meters in dBFS: per channel a bar from MeterFloorDb to 0 dBFS
 * (coloured as LevelBarColour), the held peak as a black line, ticks every
 * 12 dB, and at the right end a clip lamp, red once a sample reached full
 * scale (it stays lit after the stop, until the next start).
 */
TPicture DrawMeters(const TDrawSource& src, bool running, const TMeterHold& hold, int width, int height);
/** Pixels of the clip lamp at the meters' right end. */
inline constexpr int ClipLampWidth = 6;

}  // namespace sq
