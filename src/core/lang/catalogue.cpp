/*
 * Holds the interface and batch-tool texts in Russian and English and finds them by form, control
 * and property. The built-in table is copied into one process-wide list the first time that list
 * is needed, and registrations from other units append their rows behind it. The first look-up
 * closes the list, and a later registration throws. All registrations must therefore have run
 * before any text is read, and in return the pointers and spans handed out stay valid. The
 * language type stands apart from the list: it turns a code string into a language and picks one
 * side of a two-language text.
 */
#include "lang/catalogue.h"

#include <cstring>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace sq {

namespace {

// Columns are form, control, property, Russian text, English text, and the first three together
// form the key. Rows of one form need not stand together: MixFilesForm has a block in the middle
// and its OkBtn row much further down, so code that wants one form must go through the whole list.
// Long texts are split into adjacent literals that the compiler joins with nothing between, so
// each piece carries its own space at the break, and a comma dropped between the two languages
// would fuse them into one text.
const TCatalogueRow Rows[] = {
    {"MainForm", "N1", "Caption", "Файл", "File"},
    {"MainForm", "NewFileMI", "Caption", "Новый", "New"},
    {"MainForm", "OpenFileMI", "Caption", "Открыть", "Open"},
    {"MainForm", "SaveMI", "Caption", "Сохранить", "Save"},
    {"MainForm", "SaveAsMI", "Caption", "Сохранить как…", "Save as…"},
    {"MainForm", "SaveSelectionMI", "Caption", "Сохранить выделенное", "Save selection"},
    {"MainForm", "FilePropertiesMI", "Caption", "Свойства файла..", "Properties.."},
    {"MainForm", "CloseFileMI", "Caption", "Закрыть файл", "Close file"},
    {"MainForm", "N2", "Caption", "Монтаж", "Edit"},
    {"MainForm", "HistoryMI", "Caption", "История изменений…", "History…"},
    {"MainForm", "N18", "Caption", "МультиМонтаж", "MultiEdit"},
    {"MainForm", "N13", "Caption", "Деформации", "Deformation"},
    {"MainForm", "N19", "Caption", "Синтез", "Synthesis"},
    {"MainForm", "N11", "Caption", "Анализ", "Analysis"},
    {"MainForm", "N9", "Caption", "Настройки", "Settings"},
    {"MainForm", "SettingsMI", "Caption", "Общие настройки", "General settings"},
    {"MainForm", "AudioSettingsMI", "Caption", "Настройки аудиоустройств", "Devices settings"},
    {"MainForm", "N10", "Caption", "Справка", "Help"},
    {"MainForm", "HelpMI", "Caption", "Содержание справки", "Content"},
    {"MainForm", "NewVersionMI", "Caption", "Проверка наличия новой версии", "Check new version"},
    {"MainForm", "AboutMI", "Caption", "О программе", "About"},
    {"MainForm", "SpeedButton1", "Hint", "Создать новый проект", "Сreate new project"},
    {"MainForm", "SpeedButton2", "Hint", "Открыть аудиофайл", "Open audiofile"},
    {"MainForm", "SpeedButton3", "Hint", "Сохранить", "Save"},
    {"MainForm", "SpeedButton19", "Hint", "Общие настройки", "General settings"},
    {"MainForm", "SpeedButton20", "Hint", "Настройки аудиоустройств", "Audoidevice settings"},
    {"MainForm", "SpeedButton21", "Hint", "Справка", "Help"},
    {"MainForm", "SpeedButton22", "Hint", "Закрыть текущий файл", "Close current file"},
    {"AboutForm", "", "Caption", "О программе", "About"},
    {"AboutForm", "Label1", "Caption", "Sonquill Про 1.4", "Sonquill Pro 1.4"},
    {"AboutForm", "Label2", "Caption", "www.kestrelby.ru", "www.kestrelby.com"},
    {"AboutForm", "Label3", "Caption", "support@kestrelby.ru", "support@kestrelby.com"},
    {"AboutForm", "Label4", "Caption", "Kestrelby, 2004–2026", "Kestrelby, 2004–2026"},
    {"AddBrainWavesForm", "", "Caption", "Бинауральные биения", "Brain Waves"},
    {"AddBrainWavesForm", "Label1", "Caption", "Частота воздействия:", "Frequency of influence:"},
    {"AddBrainWavesForm", "Label2", "Caption", "Гц", "Hz"},
    {"AddEchoForm", "", "Caption", "Добавление эха", "Echo"},
    {"AddEchoForm", "Label1", "Caption", "Число откликов:", "Number of reflections:"},
    {"AddEchoForm", "Label2", "Caption", "Задержка между откликами:", "Delay between reflections:"},
    {"AddEchoForm", "Label3", "Caption", "Громкость отклика:", "Volume of reflection:"},
    {"AddEchoForm", "Label4", "Caption", "миллисекунд", "milliseconds"},
    {"AddEchoForm", "Label5", "Caption", "% от последнего", "%"},
    {"AudioSettingsForm", "", "Caption", "Настройка аудиоустройств", "Audiodevice settings"},
    {"AudioSettingsForm", "Label1", "Caption", "Устройство воспроизведения:", "Playback device:"},
    {"AudioSettingsForm", "Label2", "Caption", "Устройство записи:", "Recording device:"},
    {"AudioSettingsForm", "BitBtn2", "Caption", "Отмена", "Cancel"},
    {"ChangeBitsForm", "", "Caption", "Изменение четкости", "Bit resolution"},
    {"ChangeBitsForm", "Label1", "Caption", "бит", "bit"},
    {"ChangeBitsForm", "Label2", "Caption", "Дизеринг:", "Dither:"},
    {"ConnectFilesForm", "", "Caption", "Соединение аудиофайлов", "Joining files"},
    {"ConnectFilesForm", "GroupBox1", "Caption", "Параметры нового проекта", "New project settings"},
    {"ConnectFilesForm", "Label1", "Caption", "Число аудиоканалов:", "Number of channels:"},
    {"ConnectFilesForm", "Label2", "Caption", "Частота дискретизации:", "Samplerate:"},
    {"ConnectFilesForm", "Label3", "Caption", "Четкость:", "Bit resolution:"},
    {"ConnectFilesForm", "Label4", "Caption", "кнл.", "chnl."},
    {"ConnectFilesForm", "Label5", "Caption", "Гц", "Hz"},
    {"ConnectFilesForm", "Label6", "Caption", "бит", "bit"},
    {"ConnectFilesForm", "GroupBox2", "Caption", "Порядок соединения", "Order of joining"},
    {"CreateFreqForm", "", "Caption", "Генерация частоты", "Frequency generation"},
    {"CreateFreqForm", "Label1", "Caption", "Громкость генерируемого сигнала:", "Signal volume:"},
    {"CreateFreqForm", "Label2", "Caption", "Метод вставки:", "Paste mode:"},
    {"CreateFreqForm", "Label3", "Caption", "Значение частоты:", "Frequency value:"},
    {"CreateFreqForm", "Label4", "Caption", "Гц", "Hz"},
    {"CreateFreqForm", "Label5", "Caption", "Длительность:", "Length:"},
    {"CreateFreqForm", "Label6", "Caption", "с", "s"},
    {"CreateFreqForm", "GroupBox2", "Caption", "Вид несущей волны", "Wave form"},
    {"CreateFreqForm", "RadioButton1", "Caption", "Синусойда", "Sinusoidal"},
    {"CreateFreqForm", "RadioButton2", "Caption", "Прямоугольник", "Rectangular"},
    {"CreateFreqForm", "RadioButton3", "Caption", "Треугольник", "Triangular"},
    {"CreateNoiseForm", "", "Caption", "Синтез шума", "Noise synthesis"},
    {"CreateNoiseForm", "Label1", "Caption", "Громкость генерируемого сигнала:", "Volume:"},
    {"CreateNoiseForm", "Label2", "Caption", "Метод вставки:", "Paste mode:"},
    {"CreateNoiseForm", "Label5", "Caption", "Длительность:", "Length:"},
    {"CreateNoiseForm", "Label6", "Caption", "с", "s"},
    {"CreateNoiseForm", "GroupBox2", "Caption", "Вид шума", "Noise type"},
    {"CreateNoiseForm", "RadioButton1", "Caption", "Белый", "White"},
    {"CreateNoiseForm", "RadioButton2", "Caption", "Розовый", "Pink"},
    {"CreateNoiseForm", "RadioButton3", "Caption", "Коричневый", "Brown"},
    {"EqualizeForm", "", "Caption", "Регулировка баланса частот (эквалайзер)", "Frequency equalizer"},
    {"EqualizeForm", "Label4", "Caption", "Регулируемый диапазон от ", "Equalize range from "},
    {"EqualizeForm", "Label5", "Caption", "до", "to"},
    {"EqualizeForm", "Label6", "Caption", "Гц", "Hz"},
    {"EqualizeForm", "SetRangeBtn", "Caption", "Установить диапазон", "Set range"},
    {"InsertSilenceForm", "", "Caption", "Вставка тишины", "Silence"},
    {"InsertSilenceForm", "Label1", "Caption", "Длительность тишины:", "Silence length:"},
    {"InsertSilenceForm", "Label2", "Caption", "мс", "ms"},
    {"MixFilesForm", "", "Caption", "Смешение аудиофайлов", "Mixing"},
    {"MixFilesForm", "GroupBox1", "Caption", "Параметры нового проекта", "New project settings"},
    {"MixFilesForm", "Label1", "Caption", "Число аудиоканалов:", "Number of channels:"},
    {"MixFilesForm", "Label2", "Caption", "Частота дискретизации:", "Samplerate:"},
    {"MixFilesForm", "Label3", "Caption", "Четкость:", "Bit resolution:"},
    {"MixFilesForm", "Label4", "Caption", "кнл.", "chnl."},
    {"MixFilesForm", "Label5", "Caption", "Гц", "Hz"},
    {"MixFilesForm", "Label6", "Caption", "бит", "bit"},
    {"MixFilesForm", "GroupBox2", "Caption", "Смешиваемые файлы", "Files to mix"},
    {"MP3SettingsForm", "", "Caption", "Настройка параметров MP3 формата", "MP3 settings"},
    {"MP3SettingsForm", "Label1", "Caption", "Стереорежим:", "Stereomode:"},
    {"MP3SettingsForm", "Label2", "Caption", "Тип битрейта:", "Bitrate type:"},
    {"MP3SettingsForm", "Label3", "Caption", "Битрейт:", "Bitrate:"},
    {"MP3SettingsForm", "BitBtn2", "Caption", "Отмена", "Cancel"},
    {"SoundFileSettingsForm", "", "Caption", "Параметры сохранения", "Save settings"},
    {"SoundFileSettingsForm", "Label1", "Caption", "Степень сжатия FLAC (0–8):", "FLAC compression level (0–8):"},
    {"SoundFileSettingsForm", "Label2", "Caption",
     "Качество Ogg Vorbis и Opus (0–10):", "Ogg Vorbis and Opus quality (0–10):"},
    {"SoundFileSettingsForm", "Label3", "Caption",
     "Битрейт M4A (AAC), кбит/с (16–320):", "M4A (AAC) bitrate, kbit/s (16–320):"},
    {"SoundFileSettingsForm", "BitBtn2", "Caption", "Отмена", "Cancel"},
    {"TagsForm", "", "Caption", "Свойства файла", "File properties"},
    {"TagsForm", "Label1", "Caption", "Название:", "Title:"},
    {"TagsForm", "Label2", "Caption", "Исполнитель:", "Artist:"},
    {"TagsForm", "Label3", "Caption", "Альбом:", "Album:"},
    {"TagsForm", "Label4", "Caption", "Год:", "Year:"},
    {"TagsForm", "Label5", "Caption", "Номер дорожки:", "Track:"},
    {"TagsForm", "Label6", "Caption", "Жанр:", "Genre:"},
    {"TagsForm", "Label7", "Caption", "Комментарий:", "Comment:"},
    {"TagsForm", "Label8", "Caption", "Обложка:", "Cover:"},
    {"TagsForm", "CoverBtn", "Caption", "Выбрать..", "Choose.."},
    {"TagsForm", "NoCoverBtn", "Caption", "Убрать", "Remove"},
    {"TagsForm", "BitBtn2", "Caption", "Отмена", "Cancel"},
    {"MultSpectraForm", "", "Caption", "Сужение/растяжение спектра частот", "Stretch frequency spectrum"},
    {"MultSpectraForm", "Label1", "Caption", "Коэффициент растяжения:", "Stretch ratio:"},
    {"NewProjectForm", "", "Caption", "Параметры нового проекта", "New project settings"},
    {"NewProjectForm", "Label1", "Caption", "Число аудиоканалов:", "Number of channels:"},
    {"NewProjectForm", "Label2", "Caption", "Частота дискретизации:", "Samplerate:"},
    {"NewProjectForm", "Label3", "Caption", "Гц", "Hz"},
    {"NewProjectForm", "Label4", "Caption", "Четкость:", "Bit resolution:"},
    {"NewProjectForm", "Label5", "Caption", "бит", "bit"},
    {"NewProjectForm", "BitBtn2", "Caption", "Отмена", "Cancel"},
    {"OffsetSpectraForm", "", "Caption", "Сдвиг частотного спектра", "Offset frequency spectra"},
    {"OffsetSpectraForm", "Label1", "Caption", "Сдвинуть на ", "Shift by "},
    {"OffsetSpectraForm", "Label2", "Caption", "Гц ", "Hz "},
    {"LoudnessForm", "", "Caption", "Нормализация громкости", "Loudness normalize"},
    {"LoudnessForm", "Label1", "Caption", "Интегральная громкость (−23 EBU R128, −16 подкасты, −14 потоковые службы):",
     "Integrated loudness (−23 EBU R128, −16 podcasts, −14 streaming):"},
    {"LoudnessForm", "Label2", "Caption", "LUFS", "LUFS"},
    {"LoudnessForm", "Label3", "Caption", "Потолок истинного пика:", "True-peak ceiling:"},
    {"LoudnessForm", "Label4", "Caption", "дБTP", "dBTP"},
    {"DenoiseForm", "", "Caption", "Подавление шума", "Noise reduction"},
    {"DenoiseForm", "Label1", "Caption", "Подавление:", "Reduction:"},
    {"DenoiseForm", "Label2", "Caption", "дБ", "dB"},
    {"DenoiseForm", "Label3", "Caption", "Чувствительность:", "Sensitivity:"},
    {"DenoiseForm", "Label4", "Caption", "дБ", "dB"},
    {"DenoiseForm", "Label5", "Caption", "Сглаживание по частоте:", "Frequency smoothing:"},
    {"DenoiseForm", "Label6", "Caption", "полос", "bands"},
    {"DenoiseForm", "ResidueCB", "Caption", "Остаток (то, что убирается)", "Residue (what is taken away)"},
    {"RoomReverbForm", "", "Caption", "Реверберация помещения", "Room reverb"},
    {"RoomReverbForm", "Label1", "Caption", "Размер помещения:", "Room size:"},
    {"RoomReverbForm", "Label2", "Caption", "%", "%"},
    {"RoomReverbForm", "Label3", "Caption", "Заглушение высоких:", "Damping:"},
    {"RoomReverbForm", "Label4", "Caption", "%", "%"},
    {"RoomReverbForm", "Label5", "Caption", "Доля обработанного:", "Wet:"},
    {"RoomReverbForm", "Label6", "Caption", "%", "%"},
    {"RoomReverbForm", "Label7", "Caption", "Задержка отражений:", "Pre-delay:"},
    {"RoomReverbForm", "Label8", "Caption", "мс", "ms"},
    {"RoomReverbForm", "Label9", "Caption", "Ширина стерео:", "Stereo width:"},
    {"RoomReverbForm", "Label10", "Caption", "%", "%"},
    {"RevebrationForm", "", "Caption", "Добавление реверберации", "Reverberation"},
    {"RevebrationForm", "Label1", "Caption", "Количество отражений:", "Number of reflections:"},
    {"RevebrationForm", "Label2", "Caption", "Задержка сигнала:", "Delay:"},
    {"RevebrationForm", "Label3", "Caption", "Громкость отражения:", "Volume of reflection:"},
    {"RevebrationForm", "Label4", "Caption", "миллисекунд", "milliseconds"},
    {"RevebrationForm", "Label5", "Caption", "% от последнего", "%"},
    {"RoundSoundForm", "", "Caption", "Вращение каналов", "Rotation of sound"},
    {"RoundSoundForm", "Label1", "Caption", "Длительность оборота:", "Period of rotation:"},
    {"RoundSoundForm", "Label2", "Caption", "Направление вращения:", "Direction of rotation:"},
    {"RoundSoundForm", "Label3", "Caption", "с", "s"},
    {"SampleRateChangeForm", "", "Caption", "Изменение частоты дискретизации", "Samplerate"},
    {"SampleRateChangeForm", "Label1", "Caption", "Гц", "Hz"},
    {"SampleRateChangeForm", "BitBtn2", "Caption", "Отмена", "Cancel"},
    {"SelDelSpectraForm", "", "Caption", "Выделение/удаление диапазона частот", "Frequency filter"},
    {"SelDelSpectraForm", "RB1", "Caption", "Выделить", "Allocate"},
    {"SelDelSpectraForm", "RB2", "Caption", "Удалить диапазон частот", "Delete frequency spectra"},
    {"SelDelSpectraForm", "Label1", "Caption", "с ", "  "},
    {"SelDelSpectraForm", "Label2", "Caption", "по", "to"},
    {"SelDelSpectraForm", "Label3", "Caption", "Гц", "Hz"},
    {"SetSpeedForm", "", "Caption", "Изменение темпа звучания", "Change speed"},
    {"SetSpeedForm", "Label1", "Caption", "Установить скорость звучания", "Set speed"},
    {"SetSpeedForm", "Label2", "Caption", "% от текущей", "% of current"},
    {"SetSpeedForm", "Label3", "Caption", "Алгоритм:", "Algorithm:"},
    {"SetSpeedForm", "GlideCB", "Caption", "Плавное изменение темпа", "Smooth change of speed"},
    {"SettingsForm", "", "Caption", "Общие настройки", "General settings"},
    {"SettingsForm", "Label1", "Caption", "Максимальное число откатов на один файл:", "Maximum undo steps per file:"},
    {"SettingsForm", "Label2", "Caption", "Язык программы:", "Interface language:"},
    {"SettingsForm", "Label3", "Caption", "Спектральные кадры:", "Spectral frames:"},
    {"SettingsForm", "Label4", "Caption", "Алгоритмы:", "Algorithms:"},
    {"SettingsForm", "Label5", "Caption", "Дизеринг при понижении разрядности:", "Dither when the depth goes down:"},
    {"SettingsForm", "Label6", "Caption",
     "Место на диске под историю отмены, МиБ:", "Disk space for the undo history, MiB:"},
    {"SettingsForm", "SelectFolderBtn", "Caption", "Обзор", "Browse"},
    {"SettingsForm", "FolderNameEdit", "Caption", "Папка для временных файлов", "Temp folder"},
    {"SettingsForm", "BitBtn2", "Caption", "Отмена", "Cancel"},
    {"ProcessForm", "CancelBtn", "Caption", "Отмена", "Cancel"},
    {"SetVolumeForm", "", "Caption", "Изменение уровня громкости", "Volume level"},
    {"SetVolumeForm", "Label1", "Caption", "Уровень громкости", "Set volume level"},
    {"SetVolumeForm", "Label2", "Caption", "% от текущего", "% of current"},
    {"SpectraAnalysForm", "", "Caption", "Анализ частотного спектра", "Frequency spectrum analysis"},
    {"SpectraAnalysForm", "Label1", "Caption", "Размер окна БПФ:", "FFT window size:"},
    {"SpectraAnalysForm", "OkButton", "Caption", "Произвести анализ", "Analyse"},
    {"SpectraAnalysForm", "Label2", "Caption", "Шкала:", "Scale:"},
    {"StatisticForm", "", "Caption", "Статистика", "General analysis"},
    {"VersionInfoForm", "", "Caption", "Информация о новой версии", "New version"},
    {"VersionInfoForm", "OkBtn", "Caption", "ОК", "OK"},
    // The document window's fixed texts, applied in this order.
    {"ChildForm", "Label1", "Caption", "Обрабатываемый канал:", "Channel to process:"},
    {"ChildForm", "Label2", "Caption", "Параметры файла:", "File characteristics:"},
    {"ChildForm", "Label3", "Caption", "Текущая позиция:", "Current position:"},
    {"ChildForm", "PlayBtn", "Hint", "Начать воспроизведение", "Play"},
    {"ChildForm", "PlayViewBtn", "Hint", "Воспроизвести до конца видимой зоны", "Play to the end of the visible zone"},
    {"ChildForm", "StopBtn", "Hint", "Стоп", "Stop"},
    {"ChildForm", "RecordBtn", "Hint", "Начать запись с текущей позиции", "Record from the current position"},
    {"ChildForm", "SetMarkerBtn", "Hint", "Установить границу выделения", "Set border of selection"},
    {"ChildForm", "DelMarkerBtn", "Hint", "Убрать границы выделения", "Remove borders of selection"},
    {"ChildForm", "ToBeginBtn", "Caption", "Н", "S"},
    {"ChildForm", "ToBeginBtn", "Hint", "В начало", "Go to start"},
    {"ChildForm", "ToEndBtn", "Caption", "К", "F"},
    {"ChildForm", "ToEndBtn", "Hint", "В конец", "Go to finish"},
    {"ChildForm", "LeftBtn", "Hint", "Назад на заданный интервал", "Back by the set interval"},
    {"ChildForm", "RightBtn", "Hint", "Вперед на заданный интервал", "Forward by the set interval"},
    {"ChildForm", "IntervalEdit", "Hint", "Заданный интервал в миллисекундах", "Interval in milliseconds"},
    {"ChildForm", "Z_plusBtn", "Hint", "Увеличить масштаб", "Zoom in"},
    {"ChildForm", "Z_minusBtn", "Hint", "Уменьшить масштаб", "Zoom out"},
    {"ChildForm", "Z_SelBtn", "Hint", "Масштаб по выделенному", "Zoom to selection"},
    {"ChildForm", "Z_allBtn", "Hint", "Уместить в окно", "Fit to window"},
    {"ChildForm", "Z_1_1Btn", "Hint", "Максимальный масштаб", "Maximum zoom"},
    {"MixFilesForm", "OkBtn", "Caption", "ОК", "ОК"},
    {"CreateFreqForm", "OkBtn", "Caption", "ОК", "ОК"},
    {"CreateNoiseForm", "OkBtn", "Caption", "ОК", "ОК"},
    // An operation's own texts (its runner caption, menu item, tool button hint
    // and batch-tool help) are registered by its unit in src/core/ops.
    {"BatchTool", "dither", "Caption",
     "дизеринг следующих понижений разрядности: нет, TPDF (по умолчанию) или с формированием шума",
     "dither of later depth reductions: none, TPDF (the default) or noise-shaped"},
    {"FadeForm", "", "Caption", "Плавное изменение громкости", "Fade"},
    {"FadeForm", "Label1", "Caption", "Кривая:", "Curve:"},
    {"NormalizeForm", "", "Caption", "Нормализация", "Normalize"},
    {"NormalizeForm", "Label1", "Caption", "Пиковый уровень:", "Peak level:"},
    {"NormalizeForm", "Label2", "Caption", "дБ", "dB"},
    {"NormalizeForm", "EachCB", "Caption", "Каждый канал по своему пику", "Each channel on its own"},
    {"NormalizeForm", "TruePeakCB", "Caption", "Истинный пик (между отсчётами), дБTP",
     "True peak (between samples), dBTP"},
    // The batch tool's help of its own commands (ranges follow where they have one).
    {"BatchTool", "new", "Caption", "пустой проект", "an empty project"},
    {"BatchTool", "open", "Caption",
     "открыть звуковой файл или звуковую дорожку видео (тип узнаётся по содержимому, не по имени); - читает "
     "стандартный ввод",
     "open a sound file or a video's sound track (known by what it holds, not by its name); - reads standard input"},
    {"BatchTool", "close", "Caption", "закрыть активный документ (несохранённые изменения теряются)",
     "close the active document (unsaved changes are dropped)"},
    {"BatchTool", "save", "Caption",
     "сохранить документ как PATH (.wav, .mp3, .flac, .ogg, .opus, .aiff или .m4a) вместе с его тегами; документ "
     "получает это имя; - пишет в стандартный вывод",
     "save the document as PATH (.wav, .mp3, .flac, .ogg, .opus, .aiff or .m4a) with its tags; it takes that name; - "
     "writes standard output"},
    {"BatchTool", "type", "Caption", "тип, в котором save - пишет стандартный вывод (по умолчанию wav)",
     "the type save - writes to standard output (default wav)"},
    {"BatchTool", "save-selection", "Caption", "сохранить выделенное (или всё) выбранного канала",
     "save the selection (or all) of the chosen channel"},
    {"BatchTool", "mp3", "Caption",
     "настройки следующих сохранений в MP3: кбит/с из предлагаемых при частоте документа (cbr), качество 0…9 (vbr); "
     "по умолчанию joint cbr 160 (96 ниже 32000 Гц)",
     "settings of later MP3 saves: kbit/s offered at the rate (cbr), quality 0…9 (vbr); default joint cbr 160 "
     "(96 below 32000 Hz)"},
    {"BatchTool", "flac", "Caption", "уровень сжатия 0…8 следующих сохранений в FLAC; по умолчанию 5",
     "compression level 0…8 of later FLAC saves; default 5"},
    {"BatchTool", "quality", "Caption", "качество 0…10 следующих сохранений в Ogg Vorbis и Opus; по умолчанию 5",
     "quality 0…10 of later Ogg Vorbis and Opus saves; default 5"},
    {"BatchTool", "aac", "Caption", "битрейт 16…320 кбит/с следующих сохранений в M4A (AAC); по умолчанию 192",
     "bitrate 16…320 kbit/s of later M4A (AAC) saves; default 192"},
    {"BatchTool", "tags", "Caption", "теги документа строками КЛЮЧ=ЗНАЧЕНИЕ (и PICTURE=тип MIME байты)",
     "the document's tags as KEY=VALUE lines (and PICTURE=type MIME bytes)"},
    {"BatchTool", "tag", "Caption", "задать тег (tag KEY VALUE или tag KEY=VALUE); tag KEY удаляет его",
     "set a tag (tag KEY VALUE or tag KEY=VALUE); tag KEY removes it"},
    {"BatchTool", "cover", "Caption", "обложка документа из файла JPEG, PNG, GIF, BMP или WebP",
     "the document's cover from a JPEG, PNG, GIF, BMP or WebP file"},
    {"BatchTool", "join", "Caption", "все открытые документы по порядку открытия — в новый проект",
     "every open document, in the order opened, into a new project"},
    {"BatchTool", "mix", "Caption", "все открытые документы, смешанные в новый проект",
     "every open document mixed into a new project"},
    {"BatchTool", "info", "Caption", "строка свойств, позиция, выделение и курсор",
     "properties line, position read-out, selection and cursor"},
    {"BatchTool", "channel", "Caption", "канал, который обрабатывают операции, N = 1 … число каналов",
     "channel that operations process, N = 1 … channel count"},
    {"BatchTool", "cursor", "Caption", "переместить курсор (0 … длина − 1)", "move the cursor (0 … length − 1)"},
    {"BatchTool", "select", "Caption", "выделить отсчёты START … END включительно",
     "select samples START … END, both inclusive"},
    {"BatchTool", "deselect", "Caption", "снять границы выделения", "remove the selection borders"},
    {"BatchTool", "insert-file", "Caption", "вставить звуковой файл (из тех, что берёт open) в позицию курсора",
     "insert an audio file (as open takes) at the cursor"},
    {"BatchTool", "plugins", "Caption",
     "перечислить установленные плагины LV2 и LADSPA: URI или ladspa:ID, название, входы и выходы, регуляторы",
     "list the installed LV2 and LADSPA plugins: URI or ladspa:ID, name, audio ports, controls"},
    {"BatchTool", "plugin", "Caption",
     "применить плагин (URI, ladspa:ID или метка LADSPA) к выделенному (или всему) в выбранном канале; "
     "PORT=VALUE задаёт регулятор, preset=NAME — предустановку плагина",
     "apply a plugin (URI, ladspa:ID or LADSPA label) to the selection (or all) of the chosen channel; "
     "PORT=VALUE sets a control, preset=NAME one of the plugin's presets"},
    {"BatchTool", "play", "Caption",
     "проиграть выбранный канал (или все) от курсора до конца и дождаться; курсор остаётся на месте",
     "play the chosen channel (or all) from the cursor to the end and wait; the cursor stays"},
    {"BatchTool", "record", "Caption",
     "записать с позиции курсора в выбранный канал (или во все), поверх и с удлинением; затем курсор возвращается в 0",
     "record from the cursor into the chosen channel (or all), overwriting and lengthening; the cursor then returns to "
     "0"},
};

}  // namespace

// Starts from None and changes it only on an exact match, so an unrecognised code is not an error
// here; callers can detect it with IsKnownLanguage. The code must point to a terminated string,
// because strcmp reads it without a null check. A further language needs a line here as well as a
// branch in Code and a case in Pick.
TLang::TLang(const char* code) : Id(None) {
    // The comparison covers the whole string and is case-sensitive: "RUS" sets Rus, while "rus" or
    // "RUSSIAN" matches neither test and leaves None in place.
    if (std::strcmp(code, "RUS") == 0) Id = Rus;
    // Needs no else, since one string cannot equal both codes and so at most one of the two
    // assignments runs.
    if (std::strcmp(code, "ENG") == 0) Id = Eng;
}

// The reverse of the constructor for the two known languages: a TLang built from "ENG" gives "ENG"
// back. What comes back is a string literal, so it lives as long as the program and the caller
// must not free or change it.
const char* TLang::Code() const {
    // The tests run from left to right and the last string catches whatever is neither Rus nor
    // Eng, so the result is never a null pointer and can go straight into a std::string or strcmp.
    return Id == Rus ? "RUS" : Id == Eng ? "ENG" : "";
}

// Chooses by language alone and does not touch the row list, so calling it does not close the list
// to further registrations. The result is a string of its own, which the caller may keep or change
// without affecting the text passed in.
std::string Pick(TLang lang, const TBiText& text) {
    // There is no fallback from one language to the other: the side that matches the language is
    // returned as it stands, even when that text is blank.
    switch (lang.Value()) {
        case TLang::Rus:
            return text.Rus;
        case TLang::Eng:
            return text.Eng;
        // Reached for None, and for any language value added later without a case of its own. Such
        // a language would show blank texts rather than fail, and the default label also keeps
        // compilers from warning about the forgotten case.
        default:
            return {};
    }
}

// Tells an unrecognised language code apart from a recognised one whose text happens to be blank;
// the result of Pick alone cannot show that difference.
bool IsKnownLanguage(TLang lang) {
    // Tests against None instead of listing the languages, so a new language counts as known as
    // soon as the constructor can produce it.
    return lang != TLang::None;
}

namespace {

// Keeps the rows and the flag that closes them in one object, so both come into being together and
// a registration can check the flag on the very list it is about to extend. Being in an unnamed
// namespace, the type can be reached only by the functions of this unit, which is what lets them
// enforce the rule.
struct TAllRows {
    // The sq:: prefix is needed because the member has the same name as the table: inside the
    // struct a plain Rows would mean the vector being initialised, not the array. The two
    // iterators copy the whole table, so the built-in rows take the first places in their written
    // order, and the vector can then grow, which the array could not.
    std::vector<TCatalogueRow> Rows{std::begin(sq::Rows), std::end(sq::Rows)};
    // Goes from false to true once, in UsedRows, and is not reset. While it is false the vector
    // may still grow and move its elements; once it is true the addresses of the rows are fixed.
    bool Used = false;
};

// Gives access to the list without closing it, which is why the registration constructor calls
// this and not UsedRows. Code that hands rows to callers outside this unit has to go through
// UsedRows instead, or a later registration could move the rows those callers hold.
TAllRows& AllRows() {
    // A local static is built on the first call, so a registration object in another unit can use
    // the list during start-up, whatever order the units are initialised in. A namespace-scope
    // object might not be constructed yet at that point. The built-in table is copied at that same
    // moment, so it too has to be ready before run-time initialisation begins; a row type that
    // needed a constructor to run would lose that guarantee.
    static TAllRows all;
    return all;
}

// Closes the list and returns it. The assignment sits in the initialiser of a local static, so it
// runs exactly once, and the language makes other threads that arrive meanwhile wait until it has
// finished. That orders the readers among themselves only: registrations take no lock, so they
// must be over before any thread starts to look up texts. The cast to void just keeps the compiler
// quiet about a variable that exists for its side effect.
const std::vector<TCatalogueRow>& UsedRows() {
    // Complete once the first text is looked up (by whichever thread comes first).
    static const bool used = (AllRows().Used = true);
    (void)used;
    // From here on the vector no longer changes, so readers can walk it at the same time without a
    // lock, and the reference remains good until static objects are destroyed at program exit.
    return AllRows().Rows;
}

}  // namespace

// Meant to run during start-up, as the constructor of a static object in the unit that owns the
// texts. The order in which different units are initialised is not fixed by the language, so the
// order of their blocks in the list must not matter to anyone; within one registration the rows
// keep the order given.
TCatalogueRegistration::TCatalogueRegistration(std::initializer_list<TCatalogueRow> rows) {
    // Uses AllRows because asking for UsedRows here would set the flag and make the check below
    // throw on the very first registration.
    TAllRows& all = AllRows();
    // The check comes before the insertion, so a refused registration leaves the list as it was.
    // Inserting after a look-up could reallocate the vector and leave dangling the row pointers
    // and spans already given out. If the throw happens while a static object is being
    // initialised, nothing can catch it and the program terminates, so a static initialiser that
    // reads the catalogue too early shows up at once.
    if (all.Used) throw std::logic_error("catalogue rows added after the first look-up");
    // Appends copies, so the initializer list need not outlive the constructor. With n rows
    // present, a registration of two puts them at indexes n and n + 1, behind the built-in table.
    // Keys are not compared with those already present, so a repeated key is stored as well, but
    // FindCatalogueRow keeps returning the earlier row.
    all.Rows.insert(all.Rows.end(), rows.begin(), rows.end());
}

// Gives every row in list order, built-in ones first, for callers that go through the texts rather
// than ask for one. Merely calling it counts as the first look-up and closes the list, even if the
// span is never read.
std::span<const TCatalogueRow> Catalogue() {
    // The span refers to the vector's own elements and copies nothing. That is sound only because
    // the list is closed before the span is made.
    return UsedRows();
}

// Compares all three parts exactly, because none is unique alone: Label1 occurs in many forms, and
// ToBeginBtn of ChildForm has both a Caption row and a Hint row. Asking for ("ChildForm",
// "ToBeginBtn", "Hint") passes over the Caption row, which fails on the property, and returns the
// next one. The pointer leads into the shared list, so the caller must not free it and may keep
// it.
const TCatalogueRow* FindCatalogueRow(const std::string& form, const std::string& control,
                                      const std::string& property) {
    // A linear scan in which the first match wins, so a built-in row takes precedence over a
    // registered one with the same key. The loop variable has to be a reference: its address is
    // returned, and the address of a copy would dangle as soon as the loop ended.
    for (const TCatalogueRow& row : UsedRows())
        if (form == row.Form && control == row.Control && property == row.Property) return &row;
    // A missing key is an ordinary result, not an exception, so callers have to test the pointer
    // before reading a text from it. The search also closes the list when it finds nothing, so
    // probing for a row before its unit has registered makes that registration fail.
    return nullptr;
}

}  // namespace sq
