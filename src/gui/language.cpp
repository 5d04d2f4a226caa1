/*
 * Moves texts between the translation catalogue and live Qt objects. ApplyCatalogue walks the rows
 * of one form, picks the text for the language, finds each control by object name and hands it to
 * SetControlText, which chooses the setter by the object's Qt class. ControlText is the reading
 * counterpart and tests the same classes in the same order, so a kind added to one belongs in the
 * other too.
 */
#include "gui/language.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QWidget>
#include <cstring>

namespace sq {

namespace {

QObject* FindControl(QObject* root, const char* name) {
    // findChild searches descendants only, so a row that names the root itself needs this test.
    if (root->objectName() == QLatin1String(name)) return root;
    return root->findChild<QObject*>(QLatin1String(name));
}

}  // namespace

bool SetControlText(QObject* control, const char* property, const QString& text) {
    if (std::strcmp(property, "Hint") == 0) {
        if (auto* w = qobject_cast<QWidget*>(control)) return w->setToolTip(text), true;
        if (auto* a = qobject_cast<QAction*>(control)) return a->setToolTip(text), true;
        return false;
    }
    if (auto* m = qobject_cast<QMenu*>(control)) return m->setTitle(text), true;
    if (auto* a = qobject_cast<QAction*>(control)) return a->setText(text), true;
    if (auto* l = qobject_cast<QLabel*>(control)) return l->setText(text), true;
    if (auto* b = qobject_cast<QAbstractButton*>(control)) return b->setText(text), true;
    if (auto* g = qobject_cast<QGroupBox*>(control)) return g->setTitle(text), true;
    // The edit's own text is user input, so the caption goes to a label under the same parent:
    // "GainEdit" would use "GainEditLabel".
    if (auto* e = qobject_cast<QLineEdit*>(control)) {
        if (auto* l = e->parent()->findChild<QLabel*>(e->objectName() + "Label")) return l->setText(text), true;
        return false;
    }
    return false;
}

QString ControlText(QObject* control, const char* property) {
    if (std::strcmp(property, "Hint") == 0) {
        if (auto* w = qobject_cast<QWidget*>(control)) return w->toolTip();
        if (auto* a = qobject_cast<QAction*>(control)) return a->toolTip();
        return {};
    }
    if (auto* m = qobject_cast<QMenu*>(control)) return m->title();
    if (auto* a = qobject_cast<QAction*>(control)) return a->text();
    if (auto* l = qobject_cast<QLabel*>(control)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(control)) return b->text();
    if (auto* g = qobject_cast<QGroupBox*>(control)) return g->title();
    if (auto* e = qobject_cast<QLineEdit*>(control)) {
        if (auto* l = e->parent()->findChild<QLabel*>(e->objectName() + "Label")) return l->text();
    }
    return {};
}

int ApplyCatalogue(QObject* root, const char* form, TLang lang) {
    // Zero also comes back for an unknown code, so it does not prove that texts were set.
    if (!IsKnownLanguage(lang)) return 0;
    int missing = 0;
    for (const TCatalogueRow& row : Catalogue()) {
        if (std::strcmp(row.Form, form) != 0) continue;
        const QString text = QString::fromUtf8(Pick(lang, {row.Rus, row.Eng}).c_str());
        // An empty control name marks the form's own row; it never counts as missing, even when
        // the root is no widget.
        if (row.Control[0] == '\0') {
            if (auto* w = qobject_cast<QWidget*>(root)) w->setWindowTitle(text);
            continue;
        }
        QObject* control = FindControl(root, row.Control);
        if (!control || !SetControlText(control, row.Property, text)) ++missing;
    }
    return missing;
}

}  // namespace sq
