/*
 * Registers an operation that scales the level of the selected range by a whole-number percentage,
 * along with the menu, dialog and batch-word data that lead to it and its texts in Russian and
 * English.
 */
#include "dsp/amplitude.h"
#include "ops/unit.h"

namespace sq {

namespace {

struct TVolumeParams {
    uint32_t Percent = 100;
};

void Volume(TOperationContext& c, const TVolumeParams& p) {
    // Percent is an integer, so dividing by 100.0 keeps the fraction: 150 gives a factor of 1.5.
    SetVolume(*c.Doc.Stream, c.Channel, c.Start, c.Count, p.Percent / 100.0);
}

const TRegistration reg{
    {.Name = "Volume",
     .RestorePoint = true,
     .Needs = NeedsAudio,
     .MenuItem = "SetVolumeMI",
     .Menu = "N13",
     .Place = 21,
     .Dialog = "SetVolumeForm",
     .Word = "volume",
     .Button = 14,
     .ButtonX = 373,
     .Icon = "SetVolumeMIClick"},
    TLines<TVolumeParams>{
        Labelled(Line("VolumeEdit", 0, 999, 100, "%", &TVolumeParams::Percent, "PERCENT"), "Label1", "Label2")},
    Volume};

const TCatalogueRegistration texts{
    {"Operations", "Volume", "Caption", "Изменение уровня громкости", "Changing volume"},
    {"MainForm", "SetVolumeMI", "Caption", "Изменить уровень громкости", "Set volume"},
    {"MainForm", "SpeedButton14", "Hint", "Изменить уровень громкости", "Set volume"},
    {"BatchTool", "volume", "Caption", "изменить уровень громкости", "change the level"},
};

}  // namespace

}  // namespace sq
