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
inline constexpr TBiText SaveChanges{"Изменения не были сохранены. Сохранить изменения?",
                                     "Save changes before closing?"};
inline constexpr TBiText StopRecordFirst{"Перед закрытием нужно остановить запись", "Stop record"};
inline constexpr TBiText CreatingRestorePoint{"Создание точки отката", "Creating restoration point"};
inline constexpr TBiText CreatingGraph{"Построение графика", "Creating graph"};
/** Middles of the failure reports: the quoted operation or file comes before,
 *  the system's reason after. */
inline constexpr TBiText OperationFailed{" не выполнено: ", " failed: "};
inline constexpr TBiText OpenFailed{" не удалось открыть: ", " could not be opened: "};
inline constexpr TBiText SaveFailed{" не удалось сохранить: ", " could not be saved: "};
inline constexpr TBiText SaveBehindLost{
    "часть результата операции была отдана только прерванному сохранению; запустите команды ещё раз",
    "part of the operation's result went only to a save that was given up; run the commands again"};
inline constexpr TBiText TooLong{"слишком большая длительность для документа",
                                 "the duration is too long for the document"};
inline constexpr TBiText TooManyDocuments{"слишком много документов", "too many documents"};
/** An operation handed a value its parameter line does not allow (the line's
 *  name and range follow). */
inline constexpr TBiText ValueOutside{"значение параметра вне допустимых пределов",
                                      "a parameter's value is outside its range"};
/** Noise reduction asked before a noise profile was taken, or with one it
 *  cannot use; a profile asked of too short a stretch. */
inline constexpr TBiText NoNoiseProfile{
    "профиль шума ещё не снят: выделите фрагмент, где звучит только шум, и сначала снимите с него профиль",
    "there is no noise profile yet: select a stretch of noise alone and take its profile first"};
inline constexpr TBiText NoiseProfileRate{"профиль шума снят при другой частоте дискретизации",
                                          "the noise profile was taken at another sample rate"};
inline constexpr TBiText NoiseProfileShort{"фрагмент для профиля шума короче одного кадра анализа",
                                           "the stretch for the noise profile is shorter than one analysis frame"};
/** Loudness normalize over a stretch the meter reads nothing of. */
inline constexpr TBiText NoLoudness{"у фрагмента нет интегральной громкости (тишина или короче 400 мс)",
                                    "the stretch has no integrated loudness (silence, or shorter than 400 ms)"};
/** Reasons a file is refused, and what an opened file should tell the user. */
inline constexpr TBiText RateOutOfRange{"частота дискретизации вне пределов 1000…768000 Гц",
                                        "the sample rate is outside 1000…768000 Hz"};
inline constexpr TBiText OpusRate{"Opus допускает только частоты 8000, 12000, 16000, 24000 и 48000 Гц",
                                  "Opus carries only 8000, 12000, 16000, 24000 and 48000 Hz"};
inline constexpr TBiText FlacDepth{"FLAC хранит не больше 24 бит: сначала измените разрядность документа",
                                   "FLAC holds at most 24 bits: change the document's bit depth first"};
inline constexpr TBiText SourceChanged{
    "файл, из которого открыт документ, изменён другой программой, и ещё не скопированную часть звука из него больше "
    "нельзя прочитать; документ не изменён",
    "the file the document was opened from was changed by another program, so the part of the audio not yet copied "
    "can no longer be read from it; the document is unchanged"};
inline constexpr TBiText NoAudioInFile{"Файл не содержит звука: открыт пустой документ",
                                       "The file holds no audio: an empty document was opened"};
inline constexpr TBiText ClippedOnOpen{"Значения за пределами полной шкалы при открытии ограничены",
                                       "Values beyond full scale were clipped on opening"};
inline constexpr TBiText FormatChangedOnOpen{
    "Формат потока меняется по ходу файла: продолжение приведено к формату начала",
    "The stream changes its format part way: what follows was converted to the first format"};
/** Before and after the number of sound tracks of a file that has several. */
inline constexpr TBiText TracksOnOpen{"Звуковых дорожек в файле: ", "Sound tracks in the file: "};
inline constexpr TBiText FirstTrackOpened{"; открыта первая", "; the first one was opened"};
/** "the file ends early: N of M samples", around the two counts. */
inline constexpr TBiText EndsEarly{"файл обрывается раньше конца: ", "the file ends early: "};
inline constexpr TBiText EndsEarlyOf{" из ", " of "};
inline constexpr TBiText EndsEarlySamples{" отсчётов", " samples"};
/** Suffixes of the variable-bitrate quality levels 0, 4 and 9. */
inline constexpr TBiText BestQuality{"  - Лучшее качество", "  - Best quality"};
inline constexpr TBiText StandardQuality{"  - Стандартное качество", "  - Standart quality"};
inline constexpr TBiText PoorQuality{"  - Худшее качество", "  - Poor quality"};
/** Items of the settings' spectral frames box, in index order (0 exact, 1 smooth). */
/** The interface languages as the settings window lists them, in the interface's own language. */
inline constexpr TBiText RussianLanguage{"Русский", "Russian"};
inline constexpr TBiText EnglishLanguage{"Английский", "English"};
inline constexpr TBiText ExactFrames{"точные", "exact"};
inline constexpr TBiText SmoothFrames{"плавные", "smooth"};
inline constexpr TBiText BestAlgorithms{"наилучшее качество", "best quality"};
inline constexpr TBiText ExactAlgorithms{"точно по замыслу", "exactly as designed"};
inline constexpr TBiText NoDither{"без подмешивания шума", "none"};
inline constexpr TBiText TpdfDither{"треугольный шум (TPDF)", "TPDF"};
inline constexpr TBiText ShapedDither{"с формированием спектра шума", "noise-shaped"};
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
/** The item of a list of presets when the number is none of them. */
inline constexpr TBiText OwnValue{"своё значение", "own value"};
inline constexpr TBiText Sine{"Синусойда", "Sinusoidal"};
inline constexpr TBiText Rectangle{"Прямоугольник", "Rectangular"};
inline constexpr TBiText Triangle{"Треугольник", "Triangular"};
inline constexpr TBiText White{"Белый", "White"};
inline constexpr TBiText Pink{"Розовый", "Pink"};
inline constexpr TBiText Brown{"Коричневый", "Brown"};
inline constexpr TBiText ConstantBitrate{"Постоянный", "Constant"};
inline constexpr TBiText VariableBitrate{"Переменный", "Variable"};
inline constexpr TBiText LinearFade{"Линейная", "Linear"};
inline constexpr TBiText LogFade{"Логарифмическая", "Logarithmic"};
inline constexpr TBiText ExpFade{"Экспоненциальная", "Exponential"};
inline constexpr TBiText SFade{"S-образная", "S-curve"};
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
/** Items of the spectrum window's scale box, in index order (0 decibels, 1 linear). */
inline constexpr TBiText DecibelScale{"дБ", "dB"};
inline constexpr TBiText LinearScale{"линейная", "linear"};
/** The statistics lines: the text before the figure and the one after it. */
inline constexpr TBiText RateHead{"Частота дискретизации: ", "Samplerate: "};
inline constexpr TBiText RateTail{" Гц", " Hz"};
inline constexpr TBiText BitsHead{"Число бит на отсчет: ", "Bit resolution: "};
inline constexpr TBiText BitsTail{" бит", " bit"};
inline constexpr TBiText SamplesHead{"Длительность в отсчетах: ", "Length: "};
inline constexpr TBiText SamplesTail{"", " samples"};
inline constexpr TBiText SecondsHead{"Длительность в секундах: ", "Length: "};
inline constexpr TBiText SecondsTail{"", " seconds"};
inline constexpr TBiText AverageHead{"Среднее значение отсчета: ", "Average volume level: "};
inline constexpr TBiText PeakHead{"Максимальный уровень громкости: ", "Maximal volume level: "};
inline constexpr TBiText SilenceHead{"Длительность тишины: ", "Silence length: "};
inline constexpr TBiText SilenceTail{" с", " s"};
}  // namespace analysistexts

/** The loudness lines of the statistics (EBU R128): the text before the figure. */
namespace loudnesstexts {
inline constexpr TBiText Integrated{"Интегральная громкость: ", "Integrated loudness: "};
inline constexpr TBiText Range{"Диапазон громкости: ", "Loudness range: "};
inline constexpr TBiText TruePeak{"Истинный пик: ", "True peak: "};
inline constexpr TBiText MaxMomentary{"Наибольшая мгновенная громкость: ", "Maximum momentary loudness: "};
inline constexpr TBiText MaxShortTerm{"Наибольшая кратковременная громкость: ", "Maximum short-term loudness: "};
}  // namespace loudnesstexts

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
inline constexpr TBiText FileError{"Ошибка чтения или записи временного файла: ",
                                   "Cannot read or write a temporary file: "};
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
inline constexpr TBiText HistoryOption{"--history принимает число МиБ 1…", "--history takes a number of MiB 1…"};
inline constexpr TBiText DeviceOption{" принимает номер устройства, −1 — устройство системы по умолчанию",
                                      " takes a device number, −1 for the system's default"};
inline constexpr TBiText UnknownOption{"неизвестный параметр ", "unknown option "};
inline constexpr TBiText Extension{"имя файла должно оканчиваться на .wav, .mp3, .flac, .ogg, .opus, .aiff или .m4a",
                                   "the file name must end in .wav, .mp3, .flac, .ogg, .opus, .aiff or .m4a"};
inline constexpr TBiText AacBitrate{"битрейт AAC должен быть 16…320 кбит/с", "the AAC bitrate must be 16…320 kbit/s"};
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
inline constexpr TBiText FramesOption{"--frames принимает exact или smooth", "--frames takes exact or smooth"};
inline constexpr TBiText SeeHelp{" (см. sonquill-cli --help)", " (see sonquill-cli --help)"};
inline constexpr TBiText TakesNoValue{" не принимает значения", " takes no value"};
inline constexpr TBiText JobsOption{"-j принимает число 1…", "-j takes a number 1…"};
inline constexpr TBiText EachUsage{"--each: нужны файлы, затем -- и команды",
                                   "--each needs files, then -- and the commands"};
inline constexpr TBiText StdinOnce{"стандартный ввод читается один раз, и не в --each",
                                   "standard input is read once only, and not under --each"};
inline constexpr TBiText StdinTerminal{"стандартный ввод — терминал, а не звук",
                                       "standard input is a terminal, not sound"};
inline constexpr TBiText StdoutTerminal{"стандартный вывод — терминал: направьте его в файл или канал",
                                        "standard output is a terminal: send it to a file or a pipe"};
inline constexpr TBiText StandardInput{"стандартный ввод", "standard input"};
inline constexpr TBiText Opens{"Открываются: ", "Opens: "};
inline constexpr TBiText Saving{"Сохранение", "Saving"};
inline constexpr TBiText EachDone{"готово: ", "done: "};
inline constexpr TBiText EachFailed{"не выполнено: ", "failed: "};
/** The summary of --each: "files: 3, done: 2, failed: 1". */
inline constexpr TBiText EachFiles{"файлов: ", "files: "};
inline constexpr TBiText EachDoneCount{", готово: ", ", done: "};
inline constexpr TBiText EachFailedCount{", не выполнено: ", ", failed: "};
/** The help: the call and its options, then "Commands:" and one entry per command. */
inline constexpr TBiText UsageHead{
    "вызов: sonquill-cli [--lang RUS|ENG] [--undos N] [--history MIB] [--quiet] [--frames exact|smooth] [--exact] "
    "[--play-device N] "
    "[--record-device N] [--force] [--] КОМАНДА [АРГУМЕНТ...] [КОМАНДА [АРГУМЕНТ...]]...\n"
    "       sonquill-cli [ПАРАМЕТРЫ] [-j N] --each ФАЙЛ... -- КОМАНДА [АРГУМЕНТ...]...\n"
    "Выполняет команды редактора по порядку; активный документ — последний открытый или созданный.\n"
    "  --lang RUS|ENG  язык сообщений и выводимых текстов (по умолчанию ENG)\n"
    "  --undos N       точек отката на документ, 0…1000 (по умолчанию 100, если в командах есть undo, иначе 0)\n"
    "  --history MIB   место на диске под историю отмены документа, 1…1048576 МиБ; сверх него старейшие\n"
    "                  точки отката удаляются (по умолчанию 8192)\n"
    "  --quiet         без индикатора выполнения\n"
    "  --frames exact|smooth\n"
    "                  кадры спектральных эффектов: плавные (smooth, по умолчанию) перекрываются и переходят\n"
    "                  друг в друга; точные (exact) стыкуются встык и оставляют ступеньку на каждой границе\n"
    "  --exact         алгоритмы точно по замыслу (точные кадры, выбор отсчётов без фильтра, округление без\n"
    "                  сглаживающего шума) вместо лучшего качества\n"
    "  --play-device N, --record-device N\n"
    "                  звуковые устройства воспроизведения и записи: N от 0 в списке системы, −1 — устройство\n"
    "                  системы по умолчанию (по умолчанию: из настроек редактора, иначе первое устройство)\n"
    "  --force         сохранять и поверх файлов только для чтения\n"
    "  --each ФАЙЛ... --\n"
    "                  открыть каждый файл и выполнить над ним команды после --, по N сразу; в путях save\n"
    "                  {name} — имя файла без расширения, {ext} — расширение, {dir} — папка; по строке на\n"
    "                  файл и итог, код 0, только если выполнено для всех\n"
    "  -j N, --jobs N  сколько файлов --each сразу (по умолчанию: доступные процессору ядра)\n"
    "  -V, --version   название и версия программы\n"
    "  -h, --help      эта справка\n"
    "Команды:\n",
    "usage: sonquill-cli [--lang RUS|ENG] [--undos N] [--history MIB] [--quiet] [--frames exact|smooth] [--exact] "
    "[--play-device N] "
    "[--record-device N] [--force] [--] COMMAND [ARG...] [COMMAND [ARG...]]...\n"
    "       sonquill-cli [OPTIONS] [-j N] --each FILE... -- COMMAND [ARG...]...\n"
    "Runs the editor's commands in order; the active document is the last one opened or created.\n"
    "  --lang RUS|ENG  language of messages and printed texts (default ENG)\n"
    "  --undos N       restoration points per document, 0…1000 (default 100 when the script has undo, else 0)\n"
    "  --history MIB   disk space for a document's undo history, 1…1048576 MiB; past it the oldest points\n"
    "                  go (default 8192)\n"
    "  --quiet         no progress bar\n"
    "  --frames exact|smooth\n"
    "                  frames of the spectral effects: smooth (default) overlap and fade into each other;\n"
    "                  exact ones meet edge to edge and leave a step at every border\n"
    "  --exact         the algorithms exactly as designed (exact frames, sample picking without a filter,\n"
    "                  plain rounding without dither) instead of the best quality\n"
    "  --play-device N, --record-device N\n"
    "                  sound devices of play and record: N from 0 in the system's list, −1 the system's\n"
    "                  default (default: the editor's settings, else the first device)\n"
    "  --force         save over read-only files too\n"
    "  --each FILE... --\n"
    "                  open each file and run the commands after -- on it, N at a time; save paths may\n"
    "                  hold {name} (the file's name without extension), {ext} and {dir}; one line per\n"
    "                  file and a summary, exit 0 only when every file succeeded\n"
    "  -j N, --jobs N  how many files --each runs at once (default: the cores the process may use)\n"
    "  -V, --version   the program's name and version\n"
    "  -h, --help      this help\n"
    "Commands:\n"};
inline constexpr TBiText ExitStatus{
    "Код завершения: 0 — выполнено, 1 — команда не выполнена, 2 — ошибка вызова. 130: прервано (SIGINT, SIGTERM, "
    "SIGHUP).\n",
    "Exit status: 0 done, 1 a command failed, 2 usage error. 130: interrupted (SIGINT, SIGTERM, SIGHUP).\n"};
}  // namespace clitexts

/** The manual pages' own texts (the rest is the help). */
namespace mantexts {
inline constexpr TBiText Name{"ИМЯ", "NAME"};
inline constexpr TBiText Synopsis{"ОБЗОР", "SYNOPSIS"};
inline constexpr TBiText Description{"ОПИСАНИЕ", "DESCRIPTION"};
inline constexpr TBiText Options{"ПАРАМЕТРЫ", "OPTIONS"};
inline constexpr TBiText Commands{"КОМАНДЫ", "COMMANDS"};
inline constexpr TBiText ExitStatus{"КОД ЗАВЕРШЕНИЯ", "EXIT STATUS"};
inline constexpr TBiText Environment{"ОКРУЖЕНИЕ", "ENVIRONMENT"};
inline constexpr TBiText Files{"ФАЙЛЫ", "FILES"};
inline constexpr TBiText SeeAlso{"СМОТРИТЕ ТАКЖЕ", "SEE ALSO"};
inline constexpr TBiText ToolName{"пакетная обработка звуковых файлов командами Sonquill Pro",
                                  "batch processing of sound files with the commands of Sonquill Pro"};
inline constexpr TBiText EditorName{"звуковой редактор", "audio editor"};
inline constexpr TBiText EditorSynopsis{"sonquill [ФАЙЛ...]", "sonquill [FILE...]"};
inline constexpr TBiText EditorText{
    "Двуязычный (русский и английский) звуковой редактор: открывает, записывает, воспроизводит, редактирует, "
    "обрабатывает эффектами, анализирует и сохраняет звуковые файлы. Каждый канал хранится во временном файле, "
    "так что часы звука правятся в постоянном объёме памяти. Файлы, названные в командной строке, открываются "
    "как документы.",
    "A bilingual (Russian and English) audio editor: opens, records, plays, edits, applies effects to, analyses "
    "and saves sound files. Every channel is kept in a temporary file, so hours of audio edit in constant memory. "
    "Files named on the command line open as documents."};
inline constexpr TBiText TempText{"папка временных файлов каналов (иначе TMPDIR, иначе /var/tmp)",
                                  "the folder of the channels' temporary files (else TMPDIR, else /var/tmp)"};
inline constexpr TBiText SettingsText{"настройки редактора: язык, временная папка, глубина отката, звуковые устройства",
                                      "the editor's settings: language, temporary folder, undo depth, sound devices"};
inline constexpr TBiText Examples{"ПРИМЕРЫ", "EXAMPLES"};
inline constexpr TBiText ManyMachines{
    "На нескольких машинах или под своим планировщиком — через GNU parallel или xargs, по файлу на вызов:",
    "On several machines or under a scheduler of one's own: through GNU parallel or xargs, one file a run:"};
}  // namespace mantexts

/** Units of the parameter ranges, and the rate the Nyquist limits follow. */
namespace unittexts {
inline constexpr TBiText Hz{"Гц", "Hz"};
inline constexpr TBiText KHz{"кГц", "kHz"};
inline constexpr TBiText Db{"дБ", "dB"};
inline constexpr TBiText Ms{"мс", "ms"};
inline constexpr TBiText Seconds{"с", "s"};
inline constexpr TBiText Bit{"бит", "bit"};
inline constexpr TBiText Rate{"частота", "rate"};
}  // namespace unittexts
/** A parameter's unit ("Hz", "ms", "s", "bit", "%") in a language; an unknown one as it is. */
std::string UnitText(const std::string& unit, TLang lang);

/** The new-version check. */
namespace versiontexts {
inline constexpr TBiText NoUpdateAddress{"В этой копии программы не задан адрес проверки новой версии",
                                         "This copy of the program has no address to check for a new version"};
inline constexpr TBiText NoAnswer{"Сервер новой версии не ответил", "The version server did not answer"};
inline constexpr TBiText BadAnswer{"Ответ сервера новой версии не распознан",
                                   "The version server's answer was not understood"};
inline constexpr TBiText Checking{"Проверка наличия новой версии…", "Checking for a new version…"};
inline constexpr TBiText NewVersion{"Доступна новая версия ", "A new version is available: "};
inline constexpr TBiText LatestVersion{"У вас последняя версия программы", "You have the latest version"};

}  // namespace versiontexts

/** The main window's own texts. */
namespace mainformtexts {
/** The open dialog's first filter, before its list of patterns. */
inline constexpr TBiText AudioFiles{"Аудиофайлы", "Audio files"};
inline constexpr TBiText AllFiles{"Все файлы", "All files"};
inline constexpr TBiText NotAPicture{"это не рисунок JPEG, PNG, GIF, BMP или WebP",
                                     "it is not a JPEG, PNG, GIF, BMP or WebP picture"};
inline constexpr TBiText CoverFailed{" не удалось взять обложкой: ", " could not be taken as the cover: "};
inline constexpr TBiText SelectFolder{"Выбор папки", "Select folder"};
inline constexpr TBiText Select{"Выбрать", "Select"};
inline constexpr TBiText Cancel{"Отмена", "Cancel"};
/** Edit → History: the window, its first line and its button. */
inline constexpr TBiText HistoryTitle{"История изменений", "History"};
inline constexpr TBiText HistoryStart{"Начало истории", "Start of history"};
inline constexpr TBiText HistoryGo{"Перейти", "Go to"};
/** The application's name before the language is settled. */
inline constexpr TBiText StartupName{"Sonquill ПРО", "Sonquill Pro"};
/** Before a save over a file the user may not write: after its quoted name. */
inline constexpr TBiText ReplaceReadOnly{" — файл только для чтения. Заменить его?", " is read-only. Replace it?"};
}  // namespace mainformtexts

/** The audio device dialog's empty list; the same text whatever the language. */
inline constexpr TBiText NoDevices{"Отсутствует", "Отсутствует"};

/** The text in a language where any language but English reads Russian (the
 *  windows that came before the language was settled). */
inline std::string PickRussianFirst(TLang lang, const TBiText& text) {
    return lang == TLang::Eng ? text.Eng : text.Rus;
}

/** Text of a FormatError key ("UnknownFormat" …); the key itself when unknown.
 *  A reason key ("NoChannels" …) adds what was wrong in parentheses. */
std::string FormatErrorText(const std::string& key, TLang lang, const std::string& reason = {});

/** Round to nearest, ties to the even neighbour (the editor's "Round"). */
int64_t RoundEven(long double x);

}  // namespace sq

namespace sq::texts {
// The selection read-out under the document windows.
inline constexpr TBiText NoSelection{"Нет выделения", "No selection"};
inline constexpr TBiText MarkerAt{"Граница выделения: ", "Selection border: "};
inline constexpr TBiText SelectionFrom{"Выделено: ", "Selection: "};
inline constexpr TBiText SelectionTo{" – ", " – "};
inline constexpr TBiText SelectionLength{",  длина ", ",  length "};
// The typed selection's fields beside it, and the units they are read in.
inline constexpr TBiText SelStartHint{"Начало выделения", "Selection start"};
inline constexpr TBiText SelEndHint{"Конец выделения", "Selection end"};
inline constexpr TBiText SelLengthHint{"Длина выделения", "Selection length"};
inline constexpr TBiText ClockUnits{"ч:мм:сс.ммм", "h:mm:ss.mmm"};
inline constexpr TBiText SampleUnits{"отсчеты", "samples"};
}  // namespace sq::texts

namespace sq::texts {
// Why a file is not opened, after "Unknown format".
inline constexpr TBiText NotAudioName{"расширение имени не принадлежит звуковому формату, который читает редактор",
                                      "the name's extension is not one of the audio types the editor reads"};
inline constexpr TBiText NotAudioContent{"содержимое не соответствует типу файла",
                                         "the content does not match the file's type"};
inline constexpr TBiText NotAudioData{"содержимое не относится к звуковым форматам, которые читает редактор",
                                      "the content is not one of the sound formats the editor reads"};
inline constexpr TBiText NoSoundTrack{"в видео нет звуковой дорожки", "the video has no sound track"};
inline constexpr TBiText NotMp3Content{"в файле нет кадров MPEG Audio", "no MPEG audio frames in the file"};
// What a reader found wrong inside a file it refused.
inline constexpr TBiText ChunkPastEnd{"размер одного из блоков файла выходит за его конец",
                                      "a chunk's size reaches past the end of the file"};
inline constexpr TBiText NoChannels{"в заголовке ноль каналов", "the header names no channels"};
inline constexpr TBiText TooManyChannels{"в заголовке больше 128 каналов", "the header names more than 128 channels"};
inline constexpr TBiText BitsUnsupported{
    "разрядность отсчётов не та, что читает редактор: от 1 до 32 бит, у плавающей точки 32 или 64",
    "the sample width is not one the editor reads: 1 to 32 bits, 32 or 64 for floating point"};
inline constexpr TBiText NoBlockAlign{"в заголовке нулевой размер кадра", "the header gives a frame size of 0"};
inline constexpr TBiText CodingUnsupported{"кодирование звука в файле не поддерживается",
                                           "the file's sound coding is not one the editor reads"};
}  // namespace sq::texts

namespace sq::texts {
// The main window's own commands and notes.
inline constexpr TBiText ExitItem{"Выход", "Exit"};
inline constexpr TBiText RecentFilesItem{"Последние файлы", "Recent files"};
inline constexpr TBiText NoRecentFiles{"(пусто)", "(empty)"};
inline constexpr TBiText SelectAllItem{"Выделить всё", "Select all"};
inline constexpr TBiText ZeroSnapItem{"Границы выделения на переходах через ноль", "Snap selection to zero crossings"};
// The View menu: what the wave box of the active document shows.
inline constexpr TBiText ViewMenu{"Вид", "View"};
inline constexpr TBiText WaveViewItem{"Форма волны", "Waveform"};
inline constexpr TBiText SpectrogramViewItem{"Спектрограмма", "Spectrogram"};
inline constexpr TBiText BothViewItem{"Форма волны и спектрограмма", "Waveform and spectrogram"};
inline constexpr TBiText LogFrequencyItem{"Логарифмическая шкала частот", "Logarithmic frequency scale"};
inline constexpr TBiText SpectrogramRangeItem{"Диапазон спектрограммы…", "Spectrogram range…"};
inline constexpr TBiText VZoomInItem{"Увеличить по вертикали", "Zoom in vertically"};
inline constexpr TBiText VZoomOutItem{"Уменьшить по вертикали", "Zoom out vertically"};
inline constexpr TBiText VZoomNormalItem{"Обычная высота", "Normal height"};
inline constexpr TBiText SpectrogramRangeTitle{"Диапазон спектрограммы", "Spectrogram range"};
inline constexpr TBiText SpectrogramFloor{"Нижний уровень, дБ:", "Lowest level, dB:"};
inline constexpr TBiText SpectrogramCeiling{"Верхний уровень, дБ:", "Highest level, dB:"};
/** After the quoted file name. */
inline constexpr TBiText AlreadyOpen{" уже открыт", " is already open"};
// The help window and its failures.
inline constexpr TBiText HelpTitle{"Справка", "Help"};
inline constexpr TBiText HelpWriteFailed{"Не удалось записать справку: ", "Could not write the help: "};
inline constexpr TBiText HelpReadFailed{"Не удалось показать справку: ", "Could not show the help: "};
inline constexpr TBiText LinkOpenFailed{"Не удалось открыть ссылку: ", "Could not open the link: "};
}  // namespace sq::texts

namespace sq::texts {
inline constexpr TBiText CancelButton{"Отмена", "Cancel"};
/** The effect dialogs' button that plays a few seconds with the dialog's values. */
inline constexpr TBiText PreviewButton{"&Прослушать", "&Preview"};
/** The same button while a preview plays or is being rendered. */
inline constexpr TBiText StopPreviewButton{"&Прервать", "Stop &preview"};
}  // namespace sq::texts

namespace sq::texts {
// Why a path cannot be opened as an audio file, after "could not be opened: ".
inline constexpr TBiText IsFolder{"это папка, а не файл", "it is a folder, not a file"};
inline constexpr TBiText IsPipe{"это именованный канал, а не файл", "it is a named pipe, not a file"};
inline constexpr TBiText IsDevice{"это устройство, а не файл", "it is a device, not a file"};
inline constexpr TBiText IsSocket{"это сокет, а не файл", "it is a socket, not a file"};
inline constexpr TBiText ReadOnly{"файл только для чтения", "the file is read-only"};
// A temporary folder that cannot take channel files: the quoted folder stands
// between the head and the tail, the system's reason after it.
inline constexpr TBiText TempFolderHead{"временная папка ", "the temporary folder "};
inline constexpr TBiText TempFolderMissing{" не существует: ", " does not exist: "};
inline constexpr TBiText TempFolderNotFolder{" не папка: ", " is not a folder: "};
inline constexpr TBiText TempFolderReadOnly{" закрыта для записи: ", " cannot be written to: "};
}  // namespace sq::texts
