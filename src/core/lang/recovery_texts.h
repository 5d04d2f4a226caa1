#pragma once

#include "lang/catalogue.h"

/** The question asked at start about documents a previous run left behind. */
namespace sq::recoverytexts {
inline constexpr TBiText Title{"Восстановление документов", "Document recovery"};
/** Followed by the documents' names, one a line, and then Choices. */
inline constexpr TBiText Question{"Редактор в прошлый раз завершился, не закрыв эти изменённые документы:",
                                  "The editor last ended without closing these modified documents:"};
inline constexpr TBiText Choices{
    "Да — открыть их снова (как изменённые документы).\n"
    "Нет — удалить их.\n"
    "Отмена — решить при следующем запуске.",
    "Yes: open them again (as modified documents).\n"
    "No: delete them.\n"
    "Cancel: decide at the next start."};
/** After the quoted document name; the reason follows. */
inline constexpr TBiText Failed{" не удалось восстановить: ", " could not be recovered: "};
/** Reasons a channel file named by a manifest is refused; its path follows. */
inline constexpr TBiText OutsideSession{"файл канала лежит вне папок завершившейся программы",
                                        "the channel file lies outside the ended program's folders"};
inline constexpr TBiText NotPlainFile{"файл канала не является обычным файлом этого пользователя",
                                      "the channel file is not a plain file of this user"};
inline constexpr TBiText SharedFile{
    "у файла канала есть и другие имена (жёсткие ссылки): его изменение изменило бы и их",
    "the channel file has other names as well (hard links): changing it would change them too"};
inline constexpr TBiText DamagedBlocks{"карта блоков файла канала выходит за его конец",
                                       "the channel file's block map reaches past its end"};
/** After a recovered document's name, when not every step of its undo
 *  history came back: the steps that did, OutOf, those there were, StepsEnd. */
inline constexpr TBiText HistoryPartly{" — история отмен восстановлена не полностью: шагов ",
                                       ": the undo history came back only in part: "};
inline constexpr TBiText OutOf{" из ", " of "};
inline constexpr TBiText StepsEnd{
    " (для остальных нет целых файлов: они повреждены, утрачены или не были записаны полностью).",
    " steps (the others have no whole files: damaged, missing, or never written out in full)."};
}  // namespace sq::recoverytexts
