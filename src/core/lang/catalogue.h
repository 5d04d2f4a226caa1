#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace sq {

/** A text in both interface languages. */
struct TBiText {
    const char* Rus;
    const char* Eng;
};

/** The text for a language code: Rus for "RUS", Eng for "ENG", empty for any
 *  other code (a routine then shows nothing). */
std::string Pick(const std::string& lang, const TBiText& text);
/** True for "RUS" and "ENG". */
bool IsKnownLanguage(const std::string& lang);

/** One fixed text of a window: the form, the control (empty for the form's own
 *  title), the property it sets ("Caption" or "Hint") and its two texts. */
struct TCatalogueRow {
    const char* Form;
    const char* Control;
    const char* Property;
    const char* Rus;
    const char* Eng;
};

/** Every fixed text of the main window and the dialogs, in the order they are
 *  applied: main menu, tool button hints, dialogs. */
std::span<const TCatalogueRow> Catalogue();
/** The row for form/control/property, or nullptr. */
const TCatalogueRow* FindCatalogueRow(const std::string& form, const std::string& control,
                                      const std::string& property = "Caption");

/** The product name shown as the application title and main window caption. */
inline constexpr TBiText ProductName{"Sonquill Про", "Sonquill Pro"};

}  // namespace sq
