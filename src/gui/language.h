#pragma once

#include <QObject>
#include <QString>
#include <string>

#include "lang/catalogue.h"

namespace sq {

inline QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
inline QString Q(const char* s) {
    return QString::fromUtf8(s);
}
inline QString Q(TLang lang, const TBiText& text) {
    return Q(Pick(lang, text));
}

/**
 * Applies the catalogue rows of `form` for a language code to `root` and its
 * children, found by object name: the form's own row sets the window title,
 * a "Caption" row the text of a label, button, check box, group box, menu or
 * menu item, a "Hint" row the tool tip. A line edit's caption goes to the
 * label named after it with "Label" appended. A code other than "RUS" or
 * "ENG" changes nothing. Returns the number of rows that found no control.
 */
int ApplyCatalogue(QObject* root, const char* form, TLang lang);

/** Sets a control's caption or hint as the catalogue does; false when the
 *  object is of no kind that has one. */
bool SetControlText(QObject* control, const char* property, const QString& text);
/** The caption or hint a control shows now (what a row set). */
QString ControlText(QObject* control, const char* property);

}  // namespace sq
