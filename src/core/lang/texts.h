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
inline constexpr TBiText UnsupportedLayer{"MPEG Layer I и II не поддерживаются этим декодером",
                                          "MPEG Layer I and II are not supported by this decoder"};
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

/** Text of a FormatError key ("UnknownFormat" …); the key itself when unknown. */
std::string FormatErrorText(const std::string& key, const std::string& lang);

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
}  // namespace sq::texts

namespace sq::texts {
// Why a file is not opened, after "Unknown format".
inline constexpr TBiText NotAudioName{"расширение имени не принадлежит звуковому формату, который читает редактор",
                                      "the name's extension is not one of the audio types the editor reads"};
inline constexpr TBiText NotAudioContent{"содержимое не соответствует типу файла", "the content does not match the file's type"};
inline constexpr TBiText NotMp3Content{"в файле нет кадров MPEG Audio", "no MPEG audio frames in the file"};
}  // namespace sq::texts

namespace sq::texts {
// The main window's own commands and notes.
inline constexpr TBiText ExitItem{"Выход", "Exit"};
inline constexpr TBiText RecentFilesItem{"Последние файлы", "Recent files"};
inline constexpr TBiText NoRecentFiles{"(пусто)", "(empty)"};
inline constexpr TBiText SelectAllItem{"Выделить всё", "Select all"};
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
}  // namespace sq::texts
