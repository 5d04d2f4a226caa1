/*
 * Shows a document's common tags and one picture for editing, then writes back what differs.
 * FormShow must load the same tags that Store later receives, since Store finds edits by comparing
 * the controls with them. Cover holds the picture between those calls; ChooseCover and the remove
 * button change it there, so the tags stay untouched until Store.
 */
#include "gui/dialogs/tags_form.h"

#include <QFile>
#include <QFileInfo>
#include <QPixmap>

#include "gui/language.h"
#include "lang/texts.h"

namespace sq {

// The position of a key links it to the labels and edits arrays in the constructor and to Edits,
// so a new key needs an entry at the same place in both arrays.
const std::vector<const char*>& TTagsForm::Keys() {
    static const std::vector<const char*> keys = {"TITLE",       "ARTIST", "ALBUM",  "DATE",
                                                  "TRACKNUMBER", "GENRE",  "COMMENT"};
    return keys;
}

TTagsForm::TTagsForm(QWidget* parent)
    : TFormBase(parent, "TagsForm", Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(Initial(""));
    DesignWidth = 420;
    DesignHeight = 330;
    static const char* const labels[] = {"Label1", "Label2", "Label3", "Label4", "Label5", "Label6", "Label7"};
    static const char* const edits[] = {"TitleEdit", "ArtistEdit", "AlbumEdit",  "DateEdit",
                                        "TrackEdit", "GenreEdit",  "CommentEdit"};
    for (size_t i = 0; i < Keys().size(); ++i) {
        auto* e = new QLineEdit(this);
        e->setObjectName(edits[i]);
        e->resize(260, 22);
        Edits.push_back(e);
        AddRow(labels[i], nullptr, e);
    }
    CoverView = new QLabel(this);
    CoverView->setObjectName("CoverView");
    CoverView->resize(96, 96);
    CoverView->setFrameShape(QFrame::Box);
    CoverView->setAlignment(Qt::AlignCenter);
    AddRow("Label8", nullptr, CoverView);
    CoverBtn = AddButton("CoverBtn", nullptr, 0, 0, 100, false);
    NoCoverBtn = AddButton("NoCoverBtn", nullptr, 0, 0, 100, false);
    // OK and Cancel head the column although the two cover buttons are created before them.
    ButtonColumn.push_back(AddButton("BitBtn1", "OK", 0, 0, 100, true));
    ButtonColumn.push_back(AddButton("BitBtn2", nullptr, 0, 0, 100, false));
    ButtonColumn.push_back(CoverBtn);
    ButtonColumn.push_back(NoCoverBtn);
    connect(CoverBtn, &QPushButton::clicked, this, [this] { ChooseCover(); });
    connect(NoCoverBtn, &QPushButton::clicked, this, [this] {
        Cover.clear();
        ShowCover();
    });
    Arrange();
}

// The first picture of type 3, the front cover, wins; without one the first picture stands in.
// Types 0, 3, 3 show the second picture, and a lone type 4 is shown itself.
void TTagsForm::FormShow(const TTags& tags) {
    for (size_t i = 0; i < Keys().size(); ++i) Edits[i]->setText(QString::fromStdString(tags.Get(Keys()[i])));
    Cover.clear();
    for (const TTagPicture& p : tags.Pictures)
        if (p.Type == 3) {
            Cover.push_back(p);
            break;
        }
    if (Cover.empty() && !tags.Pictures.empty()) Cover.push_back(tags.Pictures.front());
    ShowCover();
    Edits.front()->setFocus();
}

// Data that cannot be decoded leaves the view blank, yet the remove button stays enabled because
// it follows Cover, not the pixmap. The picture is fitted into 92 by 92, so 200 by 100 becomes 92
// by 46.
void TTagsForm::ShowCover() {
    QPixmap pixmap;
    if (!Cover.empty()) pixmap.loadFromData(Cover.front().Data.data(), static_cast<uint>(Cover.front().Data.size()));
    CoverView->setPixmap(pixmap.isNull() ? QPixmap()
                                         : pixmap.scaled(CoverView->size() - QSize(4, 4), Qt::KeepAspectRatio,
                                                         Qt::SmoothTransformation));
    NoCoverBtn->setEnabled(!Cover.empty());
}

void TTagsForm::ChooseCover() {
    const QString path = ChoosePicture ? ChoosePicture() : QString();
    if (path.isEmpty()) return;
    QFile f(path);
    TTagPicture p;
    // The limit is 16777216 bytes, inclusive. A larger or unopened file leaves Data empty and goes
    // through the same type test below.
    if (f.open(QIODevice::ReadOnly) && f.size() <= (16 << 20)) {
        const QByteArray bytes = f.readAll();
        p.Data.assign(bytes.begin(), bytes.end());
    }
    // The type is taken from the bytes, not from the file name. If none is found, the method
    // returns before Cover is touched and the previous picture stays.
    p.Mime = PictureMime(p.Data);
    if (p.Mime.empty()) {
        const QString name = QFileInfo(path).fileName();
        if (Report)
            Report((Language() == TLang::Rus ? "«" + name + "»" : "\"" + name + "\"") +
                   Q(Language(), mainformtexts::CoverFailed) + Q(Language(), mainformtexts::NotAPicture));
        return;
    }
    Cover = {p};
    ShowCover();
}

bool TTagsForm::Store(TTags& tags) const {
    const TTags before = tags;
    for (size_t i = 0; i < Keys().size(); ++i) {
        // The text is trimmed before comparing, so a stored value with outer spaces counts as
        // edited.
        const std::string value = Edits[i]->text().trimmed().toStdString();
        // An unedited field keeps all its values; an edited one becomes the line's.
        if (value != tags.Get(Keys()[i])) tags.Set(Keys()[i], value);
    }
    auto& list = tags.Pictures;
    const TTagPicture* shown = Cover.empty() ? nullptr : &Cover.front();
    // This repeats FormShow's choice, type 3 first and otherwise the front picture; the two must
    // agree, or Store would replace a picture the user never saw.
    const auto old = std::find_if(list.begin(), list.end(), [](const TTagPicture& p) { return p.Type == 3; });
    const TTagPicture* was = old != list.end() ? &*old : (list.empty() ? nullptr : &list.front());
    // An equal pair, or none on both sides, leaves the list and its order alone. Otherwise the old
    // picture goes and the shown one, if there is one, is put first.
    if (!(shown && was && *shown == *was) && (shown || was)) {
        // Erasing comes before inserting, since an insertion may move the elements that was points
        // to. The shown pointer refers to Cover and is not affected.
        if (was) list.erase(list.begin() + (was - list.data()));
        if (shown) list.insert(list.begin(), *shown);
    }
    return tags.Fields != before.Fields || tags.Pictures != before.Pictures;
}

}  // namespace sq
