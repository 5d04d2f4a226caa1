#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <vector>

#include "formats/tags.h"
#include "gui/dialogs.h"

namespace sq {

/**
 * File → Properties: the common fields of the document's tags (title, artist,
 * album, year, track, genre, comment) and its front cover, shown and edited.
 * Every other field and picture the file had stays as it was.
 */
class TTagsForm : public TFormBase {
    Q_OBJECT
public:
    explicit TTagsForm(QWidget* parent);
    /** The document's tags into the controls. */
    void FormShow(const TTags& tags);
    /** The controls into tags: an emptied field is removed; the cover is the
     *  front cover shown (none when removed). True when anything changed. */
    bool Store(TTags& tags) const;

    /** The common fields in the order of the lines. */
    static const std::vector<const char*>& Keys();
    std::vector<QLineEdit*> Edits;
    QLabel* CoverView;
    QPushButton* CoverBtn;
    QPushButton* NoCoverBtn;
    /** Asks for a picture file; empty when the user gives none. Replaceable for tests. */
    std::function<QString()> ChoosePicture;
    /** Tells the user why a file is not taken as the cover. */
    std::function<void(const QString&)> Report;

private:
    void ShowCover();
    void ChooseCover();
    std::vector<TTagPicture> Cover;  // the front cover shown: none or one
};

}  // namespace sq
