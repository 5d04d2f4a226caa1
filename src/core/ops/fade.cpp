#include "dsp/amplitude.h"
#include "ops/unit.h"

namespace sq {

namespace {

struct TFadeParams {
    /** 0 linear, 1 logarithmic, 2 exponential, 3 S-curve. */
    int Curve = 0;
};

/** A fade's curve, an optional word of the batch tool (linear when none). */
TLines<TFadeParams> CurveLines() {
    TBound<TFadeParams> b = ItemLine("CurveBox", 0, {items::LinearFade, items::LogFade, items::ExpFade, items::SFade},
                                     &TFadeParams::Curve, {{"linear", 0}, {"log", 1}, {"exp", 2}, {"s", 3}});
    b.Line.Optional = true;
    return {b};
}

void FadeIn(TOperationContext& c, const TFadeParams& p) {
    ShapedFadeIn(*c.Doc.Stream, c.Channel, c.Start, c.Count, static_cast<TFadeCurve>(p.Curve));
}

void FadeOut(TOperationContext& c, const TFadeParams& p) {
    ShapedFadeOut(*c.Doc.Stream, c.Channel, c.Start, c.Count, static_cast<TFadeCurve>(p.Curve));
}

const TRegistration in{{.Name = "FadeIn",
                        .RestorePoint = true,
                        .Needs = NeedsAudio,
                        .MenuItem = "UpVolumeMI",
                        .Menu = "N13",
                        .Place = 23,
                        .Dialog = "FadeForm",
                        .Word = "fade-in",
                        .Button = 16,
                        .ButtonX = 423,
                        .Icon = "UpVolumeMIClick"},
                       CurveLines(),
                       FadeIn};

const TRegistration out{{.Name = "FadeOut",
                         .RestorePoint = true,
                         .Needs = NeedsAudio,
                         .MenuItem = "DownVolumeMI",
                         .Menu = "N13",
                         .Place = 24,
                         .Dialog = "FadeForm",
                         .Word = "fade-out",
                         .Button = 17,
                         .ButtonX = 448,
                         .Icon = "DownVolumeMIClick"},
                        CurveLines(),
                        FadeOut};

}  // namespace

}  // namespace sq
