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
    return {Labelled(b, "Label1")};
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

const TCatalogueRegistration texts{
    {"Operations", "FadeIn", "Caption", "Плавное повышение громкости", "Fading in"},
    {"MainForm", "UpVolumeMI", "Caption", "Сделать возрастание громкости", "Fade In"},
    {"MainForm", "SpeedButton16", "Hint", "Сделать возрастание громкости", "Fade In"},
    {"Operations", "FadeOut", "Caption", "Плавное понижение громкости", "Fading out"},
    {"MainForm", "DownVolumeMI", "Caption", "Сделать затухание громкости", "Fade Out"},
    {"MainForm", "SpeedButton17", "Hint", "Сделать затухание громкости", "Fade Out"},
    {"BatchTool", "fade-in", "Caption",
     "нарастание из тишины: линейное (по умолчанию), логарифмическое, экспоненциальное или S-образное",
     "fade from silence: linear (default), logarithmic, exponential or S-curve"},
    {"BatchTool", "fade-out", "Caption",
     "затухание в тишину: линейное (по умолчанию), логарифмическое, экспоненциальное или S-образное",
     "fade to silence: linear (default), logarithmic, exponential or S-curve"},
};

}  // namespace

}  // namespace sq
