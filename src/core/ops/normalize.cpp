#include "dsp/amplitude.h"
#include "ops/unit.h"

namespace sq {

namespace {

struct TNormalizeParams {
    /** The peak to reach in dBFS. */
    int Db = 0;
    /** Each channel by its own peak. */
    bool Each = false;
    /** The true peak (between the samples) rather than the samples' peak. */
    bool TruePeak = false;
};

TBound<TNormalizeParams> LevelLine() {
    TBound<TNormalizeParams> b = Line("LevelEdit", -60, 0, 0, "dB", &TNormalizeParams::Db, "DB");
    b.Line.Optional = true;  // `normalize` alone goes to full scale
    return Labelled(b, "Label1", "Label2");
}

void Normalize(TOperationContext& c, const TNormalizeParams& p) {
    sq::Normalize(*c.Doc.Stream, c.Channel, c.Start, c.Count, p.Db, p.Each, p.TruePeak);
}

const TRegistration reg{
    {.Name = "Normalize",
     .RestorePoint = true,
     .Needs = NeedsAudio,
     .MenuItem = "NormalizeVolumeMI",
     .Menu = "N13",
     .Place = 22,
     .Dialog = "NormalizeForm",
     .Word = "normalize",
     .Button = 15,
     .ButtonX = 398,
     .Icon = "NormalizeVolumeMIClick"},
    TLines<TNormalizeParams>{LevelLine(), FlagLine(TParameter{"EachCB", 0, 1, 0, ""}, &TNormalizeParams::Each, "each"),
                             FlagLine(TParameter{"TruePeakCB", 0, 1, 0, ""}, &TNormalizeParams::TruePeak, "true-peak")},
    Normalize};

const TCatalogueRegistration texts{
    {"Operations", "Normalize", "Caption", "Выравнивание уровня громкости", "Normalizing volume"},
    {"MainForm", "NormalizeVolumeMI", "Caption", "Выровнять уровень громкости", "Normalize volume"},
    {"MainForm", "SpeedButton15", "Hint", "Выровнять уровень громкости", "Normalize"},
    {"BatchTool", "normalize", "Caption",
     "довести пик выбранных каналов (одно усиление для всех) до DB дБ полной шкалы (0); each: каждый канал по своему "
     "пику; true-peak: истинный пик (между отсчётами), DB в дБTP",
     "bring the peak of the chosen channels (one gain for all) to DB dBFS (0); each: every channel by its own peak; "
     "true-peak: the true peak (between the samples), DB in dBTP"},
};

}  // namespace

}  // namespace sq
