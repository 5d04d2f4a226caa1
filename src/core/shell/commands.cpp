#include "shell/commands.h"

#include "shell/operation_table.h"

namespace sq {

namespace {

constexpr uint8_t A = NeedsAudio, U = NeedsUndoPoint, C = NeedsClipboard, N = NeedsNothing;

const TCommandControl Controls[] = {
    {"SpeedButton3", "Сохранить", A},
    {"SpeedButton4", "Откат", U},
    {"SpeedButton5", "Вырезать", A},
    {"SpeedButton6", "Копировать", A},
    {"SpeedButton7", "Вставить", C},
    {"SpeedButton8", "Вставить смешав", C},
    {"SpeedButton9", "Вставить заменив", C},
    {"SpeedButton10", "Вставить тишину", N},
    {"SpeedButton11", "Стереть фрагмент", A},
    {"SpeedButton12", "Удалить фрагмент", A},
    {"SpeedButton13", "Изменить темп звучания", A},
    {"SpeedButton14", "Изменить уровень громкости", A},
    {"SpeedButton15", "Выровнять уровень громкости", A},
    {"SpeedButton16", "Сделать возрастание громкости", A},
    {"SpeedButton17", "Сделать затухание громкости", A},
    {"SpeedButton18", "Регулировать баланс частот", A},
    {"SpeedButton22", "Закрыть текущий файл", N},
    {"SaveMI", "", A},
    {"SaveAsMI", "", A},
    {"SaveSelectionMI", "", A},
    {"CloseFileMI", "", N},
    {"CutMI", "", A},
    {"CopyToMI", "", A},
    {"InsertMI", "", C},
    {"MixMI", "", C},
    {"OverwriteMI", "", C},
    {"DeleteMI", "", A},
    {"EraseMI", "", A},
    {"UndoMI", "", U},
    {"SetSpeedMI", "", A},
    {"InsertSilenceMI", "", N},
    {"SetVolumeMI", "", A},
    {"NormalizeVolumeMI", "", A},
    {"UpVolumeMI", "", A},
    {"DownVolumeMI", "", A},
    {"ReverseMI", "", A},
    {"AddEchoMI", "", A},
    {"RevebrationMI", "", A},
    {"SampleRateChangeMI", "", N},
    {"nBitsChangeMI", "", N},
    {"InvertMI", "", A},
    {"EqualizeMI", "", A},
    {"OffsetSpectraMI", "", A},
    {"MultiSpectraMI", "", A},
    {"AddChannelMI", "", N},
    {"DelChannelMI", "", N},
    {"FreqAnalysMI", "", A},
    {"SelDelSpectraMI", "", A},
    {"AddBrainWavesMI", "", A},
    {"ConnectFilesMI", "", N},
    {"MixFilesMI", "", N},
    {"AllAnalysMI", "", A},
    {"CreateFreqMI", "", N},
    {"CreateNoiseMI", "", N},
    {"RoundSoundMI", "", A},
    {"InsFromFileMI", "", N},
};

}  // namespace

std::span<const TCommandControl> DocumentCommands() { return Controls; }

bool TCommandStates::IsEnabled(const std::string& name) const {
    for (size_t i = 0; i < std::size(Controls); ++i)
        if (name == Controls[i].Name) return Enabled[i];
    return false;
}

TCommandStates UpdateCommands(TDocument* active, TAudioStream& clipboard) {
    TCommandStates states;
    states.Enabled.assign(std::size(Controls), true);
    if (!active || active->Stream->RecordState.load() != TransportState::Stopped) {
        states.Enabled.assign(std::size(Controls), false);
        return states;
    }
    uint8_t missing = 0;
    if (active->Stream->GetLength() == 0) missing |= NeedsAudio;
    if (active->UndoCount() == 0) missing |= NeedsUndoPoint;
    if (clipboard.GetLength() == 0) missing |= NeedsClipboard;
    for (size_t i = 0; i < std::size(Controls); ++i)
        if (Controls[i].Needs & missing) states.Enabled[i] = false;
    return states;
}

}  // namespace sq
