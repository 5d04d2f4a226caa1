#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lang/catalogue.h"

namespace sq {

/** Run-time texts, chosen where they are produced with Pick(lang, …). */
namespace texts {
inline constexpr TBiText NewProject{"Новый проект", "New project"};
inline constexpr TBiText FileNotFound{"Файл не найден", "File not found"};
inline constexpr TBiText UnknownFormat{"Формат файла не опознан", "Unknown format"};
inline constexpr TBiText OpeningFile{"Открытие файла", "Opening file"};
/** Shown with the same text whatever the language. */
inline constexpr TBiText CannotDeleteAllChannels{"Нельзя удалить все каналы", "Нельзя удалить все каналы"};
inline constexpr TBiText SaveChanges{"Изменения не были сохранены. Сохранить изменения?", "Save changes before closing?"};
inline constexpr TBiText StopRecordFirst{"Перед закрытием нужно остановить запись", "Stop record"};
inline constexpr TBiText CreatingRestorePoint{"Создание точки отката", "Creating restoration point"};
inline constexpr TBiText CreatingGraph{"Построение графика", "Creating graph"};
/** Middles of the failure reports: the quoted operation or file comes before,
 *  the system's reason after. */
inline constexpr TBiText OperationFailed{" не выполнено: ", " failed: "};
inline constexpr TBiText OpenFailed{" не удалось открыть: ", " could not be opened: "};
inline constexpr TBiText SaveFailed{" не удалось сохранить: ", " could not be saved: "};
inline constexpr TBiText NotAvailableYet{"функция пока недоступна", "not available yet"};
inline constexpr TBiText TooLong{"слишком большая длительность для документа", "the duration is too long for the document"};
inline constexpr TBiText TooManyDocuments{"слишком много документов", "too many documents"};
/** Reasons a file is refused, and what an opened file should tell the user. */
inline constexpr TBiText RateOutOfRange{"частота дискретизации вне пределов 1000…768000 Гц",
                                        "the sample rate is outside 1000…768000 Hz"};
inline constexpr TBiText OpusRate{"Opus допускает только частоты 8000, 12000, 16000, 24000 и 48000 Гц",
                                  "Opus carries only 8000, 12000, 16000, 24000 and 48000 Hz"};
inline constexpr TBiText FlacDepth{"FLAC хранит не больше 24 бит: сначала измените разрядность документа",
                                   "FLAC holds at most 24 bits: change the document's bit depth first"};
inline constexpr TBiText NoAudioInFile{"Файл не содержит звука: открыт пустой документ",
                                       "The file holds no audio: an empty document was opened"};
inline constexpr TBiText ClippedOnOpen{"Значения за пределами полной шкалы при открытии ограничены",
                                       "Values beyond full scale were clipped on opening"};
inline constexpr TBiText FormatChangedOnOpen{
    "Формат потока меняется по ходу файла: продолжение приведено к формату начала",
    "The stream changes its format part way: what follows was converted to the first format"};
/** Suffixes of the variable-bitrate quality levels 0, 4 and 9. */
inline constexpr TBiText BestQuality{"  - Лучшее качество", "  - Best quality"};
inline constexpr TBiText StandardQuality{"  - Стандартное качество", "  - Standart quality"};
inline constexpr TBiText PoorQuality{"  - Худшее качество", "  - Poor quality"};
/** Items of the settings' spectral frames box, in index order (0 exact, 1 smooth). */
inline constexpr TBiText ExactFrames{"точные", "exact"};
inline constexpr TBiText SmoothFrames{"плавные", "smooth"};
}  // namespace texts

/** The named items of the parameter lists. */
namespace items {
inline constexpr TBiText Replace{"замена", "replace"};
inline constexpr TBiText Insert{"добавление", "insert"};
inline constexpr TBiText Mix{"смешение", "mix"};
inline constexpr TBiText SimpleSpeed{"Простой", "Simple"};
inline constexpr TBiText KeepTimbre{"С сохранением тембра", "Keep timbre"};
inline constexpr TBiText Clockwise{"по часовой", "clockwise"};
inline constexpr TBiText CounterClockwise{"против часовой", "counter-clockwise"};
inline constexpr TBiText Sine{"Синусойда", "Sinusoidal"};
inline constexpr TBiText Rectangle{"Прямоугольник", "Rectangular"};
inline constexpr TBiText Triangle{"Треугольник", "Triangular"};
inline constexpr TBiText White{"Белый", "White"};
inline constexpr TBiText Pink{"Розовый", "Pink"};
inline constexpr TBiText Brown{"Коричневый", "Brown"};
inline constexpr TBiText ConstantBitrate{"Постоянный", "Constant"};
inline constexpr TBiText VariableBitrate{"Переменный", "Variable"};
}  // namespace items

/** The properties line and the channel box of a document window. */
namespace viewtexts {
inline constexpr TBiText Hz{" Гц  ", " Hz  "};
inline constexpr TBiText Bit{" бит  ", " bit  "};
inline constexpr TBiText Channels{" кнл.    ", " chnl.    "};
inline constexpr TBiText AllChannels{"Все", "All"};
inline constexpr TBiText Left{"Левый", "Left"};
inline constexpr TBiText Right{"Правый", "Right"};
/** After the number of a channel of three or more ("1-й"). */
inline constexpr TBiText ChannelSuffix{"-й", ""};
}  // namespace viewtexts

/** The statistics and spectrum windows. */
namespace analysistexts {
inline constexpr TBiText Caption{"Статистика", "General analysis"};
inline constexpr TBiText FrequencyUnit{"Гц", "Hz"};
/** The statistics lines: the text before the figure and the one after it. */
inline constexpr TBiText RateHead{"Частота дискретизации: ", "Samplerate: "};
inline constexpr TBiText RateTail{" Гц", " Hz"};
inline constexpr TBiText BitsHead{"Число бит на отсчет: ", "Bit resolution: "};
inline constexpr TBiText BitsTail{" бит", " bit"};
inline constexpr TBiText SamplesHead{"Длительность в отсчетах: ", "Long "};
inline constexpr TBiText SamplesTail{"", " samples"};
inline constexpr TBiText SecondsHead{"Длительность в секундах: ", "Long "};
inline constexpr TBiText SecondsTail{"", " seconds"};
inline constexpr TBiText AverageHead{"Среднее значение отсчета: ", "Average volume level: "};
inline constexpr TBiText PeakHead{"Максимальный уровень громкости: ", "Maximal volume level: "};
inline constexpr TBiText SilenceHead{"Длительность тишины: ", "Long of silence: "};
inline constexpr TBiText SilenceTail{" sec.", " sec."};
}  // namespace analysistexts

/** Playback and recording failures. */
namespace transporttexts {
inline constexpr TBiText Error{"Ошибка!", "Error!"};
inline constexpr TBiText PlayRefused{"Выбранное аудиоустройство не может проиграть файл с текущими параметрами",
                                     "Audiodevice cannot play file with the current characteristics"};
inline constexpr TBiText RecordRefused{"Выбранное аудиоустройство не может произвести запись с текущими параметрами",
                                       "Audiodevice cannot record file with the current characteristics"};
inline constexpr TBiText PlayLost{"Аудиоустройство перестало отвечать или было отключено. Воспроизведение остановлено.",
                                  "The audio device stopped responding or was disconnected. Playback has stopped."};
inline constexpr TBiText RecordLost{
    "Аудиоустройство перестало отвечать или было отключено. Запись остановлена, записанное сохранено.",
    "The audio device stopped responding or was disconnected. Recording has stopped; what was recorded is kept."};
inline constexpr TBiText FileError{"Ошибка чтения или записи временного файла: ", "Cannot read or write a temporary file: "};
/** One English text for both kinds of device. */
inline constexpr TBiText NoPlayDevice{"Устройство воспроизведения не найдено", "Audiodevice error"};
inline constexpr TBiText NoRecordDevice{"Устройство записи не найдено", "Audiodevice error"};
}  // namespace transporttexts

/** The batch tool's reports. Usage errors name the command and its place first. */
namespace clitexts {
inline constexpr TBiText Command{"команда ", "command "};
inline constexpr TBiText Failed{"не выполнено", "failed"};
inline constexpr TBiText NotWholeNumber{"\" не целое число", "\" is not a whole number"};
inline constexpr TBiText IsOutside{" вне диапазона ", " is outside "};
inline constexpr TBiText NotOneOf{"\" не одно из ", "\" is not one of "};
inline constexpr TBiText IsBelow{" меньше, чем ", " is below "};
inline constexpr TBiText NotSeconds{"\" не число секунд ", "\" is not a number of seconds "};
inline constexpr TBiText Needs{"нужно: ", "needs "};
inline constexpr TBiText UnknownCommand{"неизвестная команда \"", "unknown command \""};
inline constexpr TBiText NoCommand{"не задано ни одной команды", "no command given"};
inline constexpr TBiText LangOption{"--lang принимает RUS или ENG", "--lang takes RUS or ENG"};
inline constexpr TBiText UndosOption{"--undos принимает число 0…", "--undos takes a number 0…"};
inline constexpr TBiText DeviceOption{" принимает номер устройства, −1 — устройство системы по умолчанию",
                                      " takes a device number, −1 for the system's default"};
inline constexpr TBiText UnknownOption{"неизвестный параметр ", "unknown option "};
inline constexpr TBiText Extension{"имя файла должно оканчиваться на .wav, .mp3, .flac, .ogg, .opus или .aiff",
                                   "the file name must end in .wav, .mp3, .flac, .ogg, .opus or .aiff"};
inline constexpr TBiText FlacLevel{"уровень сжатия должен быть 0…8", "the level must be 0…8"};
inline constexpr TBiText SoundQuality{"качество должно быть 0…10", "the quality must be 0…10"};
inline constexpr TBiText Quality{"качество должно быть 0…9", "the quality must be 0…9"};
inline constexpr TBiText NotABitrate{" кбит/с — не битрейт MP3", " kbit/s is not an MP3 bitrate"};
inline constexpr TBiText NotOffered{" кбит/с не предлагается при ", " kbit/s is not offered at "};
inline constexpr TBiText HzUnit{" Гц", " Hz"};
inline constexpr TBiText UndoNeedsPoints{"undo требует --undos 1 или больше", "undo needs --undos 1 or more"};
inline constexpr TBiText NoDocument{"нет открытого документа", "no document is open"};
inline constexpr TBiText EmptyDocument{"документ пуст", "the document is empty"};
inline constexpr TBiText OutsideDocument{"позиция вне документа", "position outside the document"};
inline constexpr TBiText NoSuchChannel{"нет такого канала", "no such channel"};
inline constexpr TBiText FramesLost{" кадров записи потеряно: устройство не дождалось буфера",
                                    " recorded frames were lost: the device found no buffer ready"};
}  // namespace clitexts

/** The text in a language where any language but English reads Russian (the
 *  windows that came before the language was settled). */
inline std::string PickRussianFirst(TLang lang, const TBiText& text) { return lang == TLang::Eng ? text.Eng : text.Rus; }

/** Text of a FormatError key ("UnknownFormat" …); the key itself when unknown. */
std::string FormatErrorText(const std::string& key, TLang lang);

/** Round to nearest, ties to the even neighbour (the editor's "Round"). */
int64_t RoundEven(long double x);


}  // namespace sq
