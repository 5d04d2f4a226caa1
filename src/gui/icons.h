#pragma once

#include <QIcon>
#include <QString>

namespace sq {

/**
 * The editor's glyphs, drawn here in code at 16 x 16 so they stay crisp and
 * need no files: the main window's tool buttons by their command handler
 * name ("NewFileMIClick" …), the document window's buttons by control name
 * ("PlayBtn" …) and "Tab" for the one tab image. An unknown name gives a
 * plain dot.
 */
QIcon EditorIcon(const QString& name);
/** The program's own icon (the menu entry's), at every size it is drawn in. */
QIcon ApplicationIcon();

}  // namespace sq
