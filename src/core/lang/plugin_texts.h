/*
 * Holds wording only, as compile-time pairs that Pick turns into a string for one language, or
 * into an empty string for None. The initializers fill TBiText by position, Russian first and
 * English second, so swapped texts would still compile and show the wrong language. Being inline,
 * each pair is a single object however many units include it.
 */
#pragma once

// The texts of the plugin host: why a plugin could not run, and why one was
// left out of the list.

#include "lang/catalogue.h"

namespace sq::plugintexts {

// This and the reasons below are fragments, in lower case and without a full stop, so they can be
// joined after other text.
inline constexpr TBiText NotFound{"такой плагин не установлен", "no such plugin is installed"};
inline constexpr TBiText PortsDontFit{"входы и выходы плагина не подходят к выбранным каналам",
                                      "the plugin's audio inputs and outputs do not fit the selected channels"};
inline constexpr TBiText Crashed{"плагин аварийно завершился", "the plugin crashed"};
inline constexpr TBiText Hung{"плагин перестал отвечать", "the plugin stopped answering"};
inline constexpr TBiText LoadFailed{"плагин не удалось загрузить", "the plugin could not be loaded"};
inline constexpr TBiText HostMissing{"не найдена программа, в которой работают модули",
                                     "the program plugins run in was not found"};
inline constexpr TBiText UnknownControl{"у плагина нет такого регулятора", "the plugin has no such control"};
inline constexpr TBiText OutOfRange{"значение вне пределов регулятора", "the value is outside the control's range"};
inline constexpr TBiText BadValue{"значение регулятора не число", "the control's value is not a number"};
inline constexpr TBiText UnknownPreset{"у плагина нет такой предустановки", "the plugin has no such preset"};
/** Head of a failure: the plugin's name comes after, in quotes. */
inline constexpr TBiText PluginHead{"Плагин ", "Plugin "};

/** Why a plugin or a library is not in the list (TPluginNote's keys). */
inline constexpr TBiText BrokenMetadata{"описание плагина повреждено", "the plugin's description is damaged"};
inline constexpr TBiText MissingFeature{"плагину нужна возможность, которой нет у редактора",
                                        "the plugin needs a feature the editor does not offer"};
inline constexpr TBiText UnsupportedPort{"у плагина есть вход или выход неизвестного вида",
                                         "the plugin has a port of a kind the editor cannot connect"};
// Concerns a library as a whole, as ScanStopped does, whereas the three reasons above concern a
// single plugin.
inline constexpr TBiText LibraryFailed{"библиотеку плагинов не удалось загрузить",
                                       "the plugin library could not be loaded"};
inline constexpr TBiText ScanStopped{"проверка плагинов аварийно остановилась на этой библиотеке",
                                     "the plugin scan crashed in this library"};
// Ends in a space, as PluginHead does, so what is joined on needs no separator of its own.
inline constexpr TBiText NoteHead{"Пропущен ", "Skipped "};

/** The effects menu's Plugins submenu and a plugin's dialog. */
inline constexpr TBiText MenuTitle{"Плагины", "Plugins"};
// The ending is one ellipsis character, not three dots, so a comparison with "..." would not
// match.
inline constexpr TBiText Searching{"Поиск плагинов…", "Looking for plugins…"};
inline constexpr TBiText NoneFound{"Плагины не найдены", "No plugins found"};
inline constexpr TBiText OtherCategory{"Прочие", "Other"};
inline constexpr TBiText FindPlaceholder{"Найти по названию", "Find by name"};
inline constexpr TBiText PresetLabel{"Предустановка:", "Preset:"};
inline constexpr TBiText NoPreset{"(нет)", "(none)"};
inline constexpr TBiText DefaultsButton{"По умолчанию", "Defaults"};
// A complete sentence with its full stop, unlike the reasons above, so it stands alone.
inline constexpr TBiText NoControls{"У плагина нет регуляторов.", "The plugin has no controls."};

}  // namespace sq::plugintexts
