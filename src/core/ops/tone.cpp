/*
 * Registers the tone generator. Tone has GeneratedLength turn seconds into samples and check the
 * room, then GenerateTone writes at the cursor in the chosen wave and paste mode.
 */
#include "dsp/synthesis.h"
#include "ops/placing.h"
#include "ops/unit.h"

namespace sq {

namespace {

struct TToneParams {
    /** 0 sine, 1 rectangle, 2 triangle. */
    int Wave = 0;
    uint32_t Hz = 333;
    uint32_t Volume = 100;
    uint32_t Seconds = 10;
    /** 0 replace, 1 insert, 2 mix. */
    int PasteMode = 0;
};

void Tone(TOperationContext& c, const TToneParams& p) {
    // Must come first, as it throws before the stream is touched. 10 s at 44100 Hz give 441000
    // samples; the line's limit of 100000 s would be 4410000000 there and is refused.
    const uint32_t n = GeneratedLength(c, p.Seconds, p.PasteMode);
    GenerateTone(*c.Doc.Stream, c.Channel, c.Doc.View.CursorPos, n, static_cast<uint8_t>(p.PasteMode),
                 static_cast<uint8_t>(p.Volume), p.Hz, static_cast<uint8_t>(p.Wave));
}

// An item's position is the value stored, so items, words and the numbers GenerateTone expects
// must keep one order: square is 1 like Rectangle, and insert is the 1 GeneratedLength tests for.
const TRegistration reg{
    {.Name = "Tone",
     .RestorePoint = true,
     .MenuItem = "CreateFreqMI",
     .Menu = "N19",
     .Place = 11,
     .Dialog = "CreateFreqForm",
     .Word = "tone"},
    TLines<TToneParams>{ItemLine("WaveForm", 0, {items::Sine, items::Rectangle, items::Triangle}, &TToneParams::Wave,
                                 {{"sine", 0}, {"square", 1}, {"triangle", 2}}),
                        Line("FreqValueEdit", 1, 22050, 333, "Hz", &TToneParams::Hz, "HZ"),
                        Line("VolumeBar", 0, 100, 100, "%", &TToneParams::Volume, "VOLUME"),
                        Line("LongEdit", 1, 100000, 10, "s", &TToneParams::Seconds, "SECONDS"),
                        ItemLine("PasteTypeBox", 0, PasteModeItems(), &TToneParams::PasteMode, PasteModeWords())},
    Tone};

const TCatalogueRegistration texts{
    {"Operations", "Tone", "Caption", "Генерация частоты", "Generating frequency"},
    {"MainForm", "CreateFreqMI", "Caption", "Генерировать частоту", "Generate frequency"},
    {"BatchTool", "tone", "Caption", "генерировать тон в позиции курсора", "generate a tone at the cursor"},
};

}  // namespace

}  // namespace sq
