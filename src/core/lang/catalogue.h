#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

namespace sq {

/** A text in both interface languages. */
struct TBiText {
    const char* Rus;
    const char* Eng;
};

/**
 * The interface language. Codes ("RUS", "ENG", as the settings store them and
 * the batch tool takes them) are read once where they come in; any other code
 * is None, a language without texts (a routine then shows nothing).
 */
class TLang {
public:
    enum TId : uint8_t { None, Rus, Eng };
    constexpr TLang(TId id = None) : Id(id) {}
    /** From a language code. */
    TLang(const char* code);
    TLang(const std::string& code) : TLang(code.c_str()) {}
    constexpr TId Value() const { return Id; }
    constexpr bool operator==(const TLang&) const = default;
    /** "RUS", "ENG", or empty for None. */
    const char* Code() const;

private:
    TId Id;
};

/** The text in a language: Rus, Eng, or empty for None. */
std::string Pick(TLang lang, const TBiText& text);
/** True for Russian and English. */
bool IsKnownLanguage(TLang lang);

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

/** Rows a unit above this folder adds to the catalogue (an operation's own
 *  texts), as a static object of that unit: they join the catalogue before
 *  main, after its own rows. */
class TCatalogueRegistration {
public:
    TCatalogueRegistration(std::initializer_list<TCatalogueRow> rows);
};

/** The product name shown as the application title and main window caption. */
inline constexpr TBiText ProductName{"Sonquill Про", "Sonquill Pro"};

}  // namespace sq
