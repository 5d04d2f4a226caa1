#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/analysis_text.h"
#include "dsp/fft.h"
#include "lang/catalogue.h"
#include "shell/document.h"

namespace sq {

/** The Russian operation names that select the rows (OperationName). */
namespace ops {
inline constexpr const char* Undo = "Откат назад на одну операцию";
inline constexpr const char* CopySelection = "Копирование выделенного";
inline constexpr const char* GeneralAnalysis = "Общий анализ";
inline constexpr const char* CopyToClipboard = "Копирование в буфер обмена";
inline constexpr const char* SpectrumAnalysis = "Анализ частотного спектра";
inline constexpr const char* Cut = "Вырезание в буфер обмена";
inline constexpr const char* Paste = "Вставка с добавлением";
inline constexpr const char* InsertFile = "Вставка файла";
inline constexpr const char* PasteMix = "Вставка со смешением звучаний";
inline constexpr const char* PasteOver = "Вставка с заменой";
inline constexpr const char* InsertSilence = "Вставка тишины";
inline constexpr const char* Delete = "Удаление фрагмента";
inline constexpr const char* Erase = "Стирание фрагмента";
inline constexpr const char* BrainWaves = "Добавление бинаурального ритма";
inline constexpr const char* Rotation = "Добавление вращения каналов";
inline constexpr const char* AddChannel = "Добавление аудиоканала";
inline constexpr const char* DeleteChannel = "Удаление текущего канала";
inline constexpr const char* Speed = "Изменение скорости звучания";
inline constexpr const char* Volume = "Изменение уровня громкости";
inline constexpr const char* Normalize = "Выравнивание уровня громкости";
inline constexpr const char* FadeIn = "Плавное повышение громкости";
inline constexpr const char* FadeOut = "Плавное понижение громкости";
inline constexpr const char* Reverse = "Обращение звучания";
inline constexpr const char* Echo = "Добавление эха";
inline constexpr const char* Tone = "Генерация частоты";
inline constexpr const char* Noise = "Синтез шума";
inline constexpr const char* Reverb = "Добавление ревебрации";
inline constexpr const char* Invert = "Инвертирование";
inline constexpr const char* Equalize = "Регулировка баланса частот";
inline constexpr const char* FilterBand = "Выделение/удаление диапазона частот";
inline constexpr const char* OffsetSpectrum = "Сдвиг спектра частот";
inline constexpr const char* StretchSpectrum = "Сужение/растяжение спектра частот";
inline constexpr const char* SampleRate = "Изменение частоты дискретизации";
inline constexpr const char* BitDepth = "Изменение четкости";
inline constexpr const char* Join = "Соединение аудиофайлов";
inline constexpr const char* Mix = "Смешение аудиофайлов";
inline constexpr const char* BuildGraph = "Построение графика";
}  // namespace ops

/** What a command needs of the active document besides being open and idle. */
enum TNeeds : uint8_t {
    NeedsNothing = 0,
    /** The stream holds audio (GetLength > 0). */
    NeedsAudio = 1,
    /** The document has a restoration point. */
    NeedsUndoPoint = 2,
    /** The clipboard holds audio. */
    NeedsClipboard = 4,
};

/** The values of the parameter dialogs, taken into an operation before its
 *  worker starts. Defaults are the dialogs' defaults. */
struct TOperationParams {
    uint32_t SilenceMs = 1000;
    uint32_t SpeedPercent = 100;
    /** 0 simple, 1 keeping the timbre. */
    int SpeedAlgorithm = 0;
    bool Glide = false;
    uint32_t VolumePercent = 100;
    uint32_t EchoTaps = 2, EchoDelayMs = 400, EchoPercent = 75;
    uint32_t ReverbTaps = 4, ReverbDelayMs = 8, ReverbPercent = 95;
    uint32_t BeatHz = 8;
    uint32_t RotationSeconds = 4;
    /** 0 clockwise, 1 counter-clockwise. */
    int RotationDirection = 0;
    std::array<uint8_t, 16> EqGains{100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100};
    uint32_t EqFromHz = 1, EqToHz = 22050;
    uint32_t BandLowHz = 1, BandHighHz = 22050;
    bool BandKeep = true;
    int32_t OffsetHz = 0;
    uint32_t StretchPercent = 100;
    uint32_t NewRate = 44100;
    uint32_t NewBits = 16;
    /** 0 sine, 1 rectangle, 2 triangle. */
    int ToneWave = 0;
    uint32_t ToneHz = 333;
    uint32_t ToneVolume = 100;
    /** 0 replace, 1 insert, 2 mix. */
    int TonePasteMode = 0;
    uint32_t ToneSeconds = 10;
    /** 0 white, 1 pink, 2 brown. */
    int NoiseColour = 0;
    uint32_t NoiseVolume = 100;
    int NoisePasteMode = 0;
    uint32_t NoiseSeconds = 10;
    uint32_t FFTSize = 2048;
};

/** What the analyses hand to their windows. */
struct TOperationResults {
    /** The statistics window's figures and format. */
    TStatisticsReport Statistics;
    /** The averaged spectrum, FFT size div 2 + 1 bins, and the rate it was taken at. */
    std::vector<Complex> Spectrum;
    uint32_t SampleRate = 0;
};

/** A failure an operation reports with a text of its own. */
class TOperationError : public std::runtime_error {
public:
    explicit TOperationError(TBiText reason, const std::string& detail = {})
        : std::runtime_error(std::string(reason.Eng) + (detail.empty() ? "" : ": " + detail)), Reason(reason), Detail(detail) {}
    TBiText Reason;
    std::string Detail;
};

/** Everything one row works with. */
struct TOperationContext {
    TDocument& Doc;
    TAudioStream& Clipboard;
    /** The file being inserted, or the slot a selection is copied to. */
    TAudioStream* Transfer;
    const TOperationParams& Params;
    /** The join or mix list, in list order. */
    const std::vector<TDocument*>& Sources;
    TOperationResults& Results;
    /** Channel selector and range, worked out before the row runs. */
    int Channel = -1;
    uint32_t Start = 0, Count = 0;
    /** Rows 35 and 36 rename the operation so that the overview build follows. */
    std::string OperationName;
};

/** One row of the operation table. */
struct TOperationRow {
    int Number;
    /** The Russian name that selects the row. */
    const char* OperationName;
    /** Caption shown instead of the name in English, trailing blanks kept. */
    const char* EnglishCaption;
    bool RestorePoint;
    /** What its command needs of the document (TNeeds bits). */
    uint8_t Needs;
    void (*Run)(TOperationContext&);
    /** The name of the function the row calls when it is not built into this
     *  program yet, else nullptr. */
    const char* (*Missing)();
};

/** The 37 rows, in the order the runner tests the name. */
std::span<const TOperationRow> OperationTable();
/** The row of a Russian operation name, or nullptr. */
const TOperationRow* FindOperation(const std::string& operationName);
/** The caption shown for a row in a language: the Russian name or the English caption. */
std::string OperationCaption(const TOperationRow& row, const std::string& lang);

/** Takes the newest restoration point back as the document's stream (undo,
 *  and the runner's roll-back after a failure). */
void TakeRestorePoint(TDocument& doc);
/** Makes a restoration point of the whole stream with MaxUndos = maxUndos read
 *  now: trims the oldest points, and keeps none at all when it is 0. Returns
 *  whether a point was made. On a failure the stream is untouched and the
 *  partial copy deleted. */
bool MakeRestorePoint(TDocument& doc, uint32_t maxUndos);

}  // namespace sq
