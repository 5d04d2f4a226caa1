#include <array>

#include "dsp/spectral_filters.h"
#include "ops/unit.h"

namespace sq {

namespace {

struct TEqualizeParams {
    uint32_t FromHz = 1, ToHz = 22050;
    /** The sixteen bands' gains in %, lowest first. */
    std::array<uint8_t, 16> Gains{100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100};
};

TLines<TEqualizeParams> EqualizerLines() {
    TLines<TEqualizeParams> v{HzLine("StFrqEd", 1, &TEqualizeParams::FromHz, "FROM_HZ"),
                              HzLine("FnFrqEd", 22050, &TEqualizeParams::ToHz, "TO_HZ", 0)};
    static const char* names[16] = {"Gain1", "Gain2",  "Gain3",  "Gain4",  "Gain5",  "Gain6",  "Gain7",  "Gain8",
                                    "Gain9", "Gain10", "Gain11", "Gain12", "Gain13", "Gain14", "Gain15", "Gain16"};
    for (size_t b = 0; b < 16; ++b) {
        TParameter p{names[b], 0, 200, 100, "%"};
        p.Arg = b == 0 ? "G1 … G16" : "";
        v.push_back({p, [b](TEqualizeParams& e, int64_t g) { e.Gains[b] = static_cast<uint8_t>(g); }});
    }
    return v;
}

void Equalize(TOperationContext& c, const TEqualizeParams& p) {
    sq::Equalize(*c.Doc.Stream, c.Channel, c.Start, c.Count, p.Gains, p.FromHz, p.ToHz - p.FromHz + 1);
}

const TRegistration reg{{.Name = "Equalize",
                         .RestorePoint = true,
                         .Needs = NeedsAudio,
                         .MenuItem = "EqualizeMI",
                         .Menu = "N13",
                         .Place = 41,
                         .Dialog = "EqualizeForm",
                         .Word = "eq",
                         .Button = 18,
                         .ButtonX = 473,
                         .Icon = "EqualizeMIClick"},
                        EqualizerLines(),
                        Equalize};

const TCatalogueRegistration texts{
    {"Operations", "Equalize", "Caption", "Регулировка баланса частот", "Equalizing"},
    {"MainForm", "EqualizeMI", "Caption", "Регулировать баланс частот", "Frequency equalizer"},
    {"MainForm", "SpeedButton18", "Hint", "Регулировать баланс частот", "Frequency equalizer"},
    {"BatchTool", "eq", "Caption", "16-полосный эквалайзер", "16-band equalizer"},
};

}  // namespace

}  // namespace sq
