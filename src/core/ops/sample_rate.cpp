/*
 * Registers converting the whole document to another sample rate: the run refuses a result too
 * long for 32-bit positions, then calls ChangeSampleRate.
 */
#include "dsp/speed_rate_depth.h"
#include "ops/placing.h"
#include "ops/unit.h"

namespace sq {

namespace {

struct TRateParams {
    uint32_t Rate = 44100;
};

void SampleRate(TOperationContext& c, const TRateParams& p) {
    TAudioStream& s = *c.Doc.Stream;
    // Checked before anything changes: 3000000000 samples at a doubled rate would be 6000000000,
    // above MaxSamples. A stream with a rate of 0 skips the test, since no ratio exists.
    if (s.SampleRate != 0 && ConvertedLength(s, p.Rate) > MaxSamples) throw TOperationError(texts::TooLong);
    ChangeSampleRate(s, p.Rate);
}

// ListLine takes its limits from the first and last of StandardRates.
const TRegistration reg{
    {.Name = "SampleRate",
     .RestorePoint = true,
     .MenuItem = "SampleRateChangeMI",
     .Menu = "N1",
     .Place = 31,
     .Dialog = "SampleRateChangeForm",
     .Word = "rate"},
    TLines<TRateParams>{
        Labelled(ListLine("NewValueBox", 44100, "Hz", StandardRates, &TRateParams::Rate, "HZ"), nullptr, "Label1")},
    SampleRate};

const TCatalogueRegistration texts{
    {"Operations", "SampleRate", "Caption", "Изменение частоты дискретизации", "Changing samplerate"},
    {"MainForm", "SampleRateChangeMI", "Caption", "Изменить частоту дискретизации", "Change samplerate"},
    {"BatchTool", "rate", "Caption", "изменить частоту дискретизации", "change the sample rate"},
};

}  // namespace

}  // namespace sq
