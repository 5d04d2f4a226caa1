/*
 * Collects the user's choices for joining or mixing documents, for the encoders and for the name
 * of a saved file. The join and mix dialogs share one base class, which keeps a vector of document
 * pointers in step with the rows of a list widget. The MP3 and sound file dialogs take a settings
 * struct through FormShow and give it back through Store, so the caller decides whether the edits
 * are kept. The save dialog ties the position of its filter to the save type and corrects the
 * typed name before Qt checks it.
 */
#include "gui/dialogs/file_forms.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include "gui/dialogs/effect_forms.h"
#include "gui/language.h"
#include "lang/texts.h"
#include "shell/editor.h"

namespace sq {

namespace {

// Offers the listed Values or, when there are none, each whole number from Min to Max inclusive;
// Min 1 and Max 3 give 1, 2, 3. The number is also stored as item data, which the form's getters
// read instead of the text. Default has to be one of the entries: otherwise findData returns -1,
// nothing is selected and the getters read 0.
QComboBox* NumberBox(QWidget* parent, const char* name, const TParameter& p, int w) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->resize(w, 22);
    for (int64_t v : p.Values) box->addItem(QString::number(v), QVariant::fromValue<qlonglong>(v));
    if (p.Values.empty())
        for (int64_t v = p.Min; v <= p.Max; ++v) box->addItem(QString::number(v), QVariant::fromValue<qlonglong>(v));
    box->setCurrentIndex(box->findData(QVariant::fromValue<qlonglong>(p.Default)));
    return box;
}

// The object name matters beyond styling: Arrange finds these labels again by name, so a renamed
// label would make its findChild return null.
QLabel* GroupLabel(QWidget* parent, const char* name, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

}  // namespace

// Creates the controls but does not lay them out; each derived constructor calls Arrange itself
// after setting its title. The ordered flag decides whether the rows can be moved and which text
// the OK button gets.
TFilesForm::TFilesForm(QWidget* parent, const char* formName, bool ordered)
    : TFormBase(parent, formName, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    DesignWidth = 420;
    DesignHeight = 330;
    WantsCancel = true;
    GroupBox1 = new QGroupBox(Initial("GroupBox1"), this);
    GroupBox1->setObjectName("GroupBox1");
    ChnBox = NumberBox(GroupBox1, "ChnBox", Param("ChnBox"), 50);
    HzBox = NumberBox(GroupBox1, "HzBox", Param("HzBox"), 80);
    BitBox = NumberBox(GroupBox1, "BitBox", Param("BitBox"), 50);
    GroupLabel(GroupBox1, "Label1", Initial("Label1"));
    GroupLabel(GroupBox1, "Label2", Initial("Label2"));
    GroupLabel(GroupBox1, "Label3", Initial("Label3"));
    GroupLabel(GroupBox1, "Label4", Initial("Label4"));
    GroupLabel(GroupBox1, "Label5", Initial("Label5"));
    GroupLabel(GroupBox1, "Label6", Initial("Label6"));
    GroupBox2 = new QGroupBox(Initial("GroupBox2"), this);
    GroupBox2->setObjectName("GroupBox2");
    ListBox = new QListWidget(GroupBox2);
    ListBox->setObjectName("ListBox");
    auto button = [&](const char* name, const char* text) {
        auto* b = new QPushButton(Q(text), GroupBox2);
        b->setObjectName(name);
        b->resize(32, 25);
        return b;
    };
    // Without ordered both pointers keep their null initial value, and Arrange skips them.
    if (ordered) {
        UpButton = button("UpButton", "▲");
        DownButton = button("DownButton", "▼");
        connect(UpButton, &QPushButton::clicked, this, &TFilesForm::UpButtonClick);
        connect(DownButton, &QPushButton::clicked, this, &TFilesForm::DownButtonClick);
    }
    DelButton = button("DelButton", "✕");
    connect(DelButton, &QPushButton::clicked, this, &TFilesForm::DelButtonClick);
    // The join dialog's button reads "OK" in Latin letters, the mix dialog's in Cyrillic.
    AddButton("OkBtn", ordered ? "OK" : nullptr, 0, 0, 80, true);
}

// Works from size hints, so it fits whatever texts the labels hold at the time. Each row has a
// caption, a box and a unit, with the boxes lined up after the widest caption.
void TFilesForm::Arrange() {
    int captionWidth = 0;
    for (const char* n : {"Label1", "Label2", "Label3"})
        captionWidth = std::max(captionWidth, GroupBox1->findChild<QLabel*>(n)->sizeHint().width());
    int right = 0;
    const char* units[] = {"Label4", "Label5", "Label6"};
    const char* captions[] = {"Label1", "Label2", "Label3"};
    QComboBox* boxes[] = {ChnBox, HzBox, BitBox};
    for (int i = 0; i < 3; ++i) {
        // The rows start at 22, 50 and 78. Labels sit 3 pixels lower than the box so that their
        // text lines up with the box's.
        const int y = 22 + i * 28;
        auto* c = GroupBox1->findChild<QLabel*>(captions[i]);
        c->setGeometry(10, y + 3, captionWidth, c->sizeHint().height());
        boxes[i]->move(10 + captionWidth + 8, y);
        auto* u = GroupBox1->findChild<QLabel*>(units[i]);
        u->resize(u->sizeHint());
        u->move(boxes[i]->x() + boxes[i]->width() + 6, y + 3);
        right = std::max(right, u->x() + u->width());
    }
    // The unit positions are relative to the group box, which starts at 10 and is 20 narrower than
    // the window. With right at 400 the window becomes 440 wide and the group box 420, leaving 20
    // free after the longest unit.
    const int width = std::max(DesignWidth, right + 40);
    GroupBox1->setGeometry(10, 8, width - 20, 22 + 3 * 28 + 6);
    // The first group is 22 + 84 + 6 = 112 high, so the second starts at 8 + 112 + 8 = 128.
    const int top = GroupBox1->y() + GroupBox1->height() + 8;
    GroupBox2->setGeometry(10, top, width - 20, 150);
    ListBox->setGeometry(10, 22, GroupBox2->width() - 60, 118);
    // Only buttons that exist use up a slot: with all three they stand at 22, 53 and 84, while a
    // lone delete button takes 22.
    int by = 22;
    for (QPushButton* b : {UpButton, DownButton, DelButton})
        if (b) {
            b->move(GroupBox2->width() - 42, by);
            by += 31;
        }
    auto* ok = findChild<QPushButton*>("OkBtn");
    const int y = top + GroupBox2->height() + 8;
    PlaceOkCancel(width, y);
    setFixedSize(width, y + ok->height() + 10);
}

// Row i of the widget must stand for List[i], so both vectors need the same length and order. List
// copies the pointers only; the documents must outlive its use.
void TFilesForm::SetDocuments(const std::vector<TDocument*>& documents, const std::vector<std::string>& captions) {
    List = documents;
    ListBox->clear();
    for (const std::string& c : captions) ListBox->addItem(Q(c));
    Show(0);
}

// The count check also protects std::clamp, whose upper bound would be -1, below the lower one,
// for an empty list.
void TFilesForm::Show(int selected) {
    if (ListBox->count() > 0) ListBox->setCurrentRow(std::clamp(selected, 0, ListBox->count() - 1));
}

// The vector and the widget are changed together, and the index returned for the vector is used
// for the row as well. The first row, or no selection (-1), leaves both alone.
void TFilesForm::UpButtonClick() {
    const int i = ListBox->currentRow();
    if (i <= 0) return;
    const int to = MoveEntryUp(List, i);
    // takeItem hands the item over without deleting it and insertItem gives it back to the widget,
    // so the same item is reused.
    QListWidgetItem* item = ListBox->takeItem(i);
    ListBox->insertItem(to, item);
    ListBox->setCurrentRow(to);
}

void TFilesForm::DownButtonClick() {
    const int i = ListBox->currentRow();
    // With four rows, row 3 is the last and cannot go lower; -1 means nothing is selected.
    if (i < 0 || i >= ListBox->count() - 1) return;
    const int to = MoveEntryDown(List, i);
    QListWidgetItem* item = ListBox->takeItem(i);
    ListBox->insertItem(to, item);
    ListBox->setCurrentRow(to);
}

// Keeps at least two entries: with three rows one can go, with two the click does nothing.
void TFilesForm::DelButtonClick() {
    const int i = ListBox->currentRow();
    if (ListBox->count() < 3 || i < 0) return;
    const int next = DeleteEntry(List, i);
    // After takeItem the widget no longer owns the item, so it has to be deleted here.
    delete ListBox->takeItem(i);
    ListBox->setCurrentRow(next);
}

// The three getters read the number stored with the selected item and narrow it to the type the
// editor's Join and Mix calls are given.
uint16_t TFilesForm::Channels() const {
    return static_cast<uint16_t>(ChnBox->currentData().toLongLong());
}
uint32_t TFilesForm::SampleRate() const {
    return static_cast<uint32_t>(HzBox->currentData().toLongLong());
}
uint16_t TFilesForm::Bits() const {
    return static_cast<uint16_t>(BitBox->currentData().toLongLong());
}

TConnectFilesForm::TConnectFilesForm(QWidget* parent) : TFilesForm(parent, "ConnectFilesForm", true) {
    setWindowTitle(Initial(""));
    // The base constructor leaves the layout undone, so without this call the controls would stay
    // where they were created.
    Arrange();
}

TMixFilesForm::TMixFilesForm(QWidget* parent) : TFilesForm(parent, "MixFilesForm", false) {
    setWindowTitle(Initial(""));
    Arrange();
}

// ---------------------------------------------------------------- MP3 settings

TMP3SettingsForm::TMP3SettingsForm(QWidget* parent)
    : TFormBase(parent, "MP3SettingsForm", Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(Initial(""));
    DesignWidth = 330;
    DesignHeight = 120;
    auto box = [&](const char* name, int w) {
        auto* b = new QComboBox(this);
        b->setObjectName(name);
        b->resize(w, 22);
        return b;
    };
    StereoModeBox = box("StereoModeBox", 150);
    for (const TBiText& item : Param("StereoModeBox").Items) StereoModeBox->addItem(Q(item.Rus));
    AddRow("Label1", nullptr, StereoModeBox);
    ByteRateTypeBox = box("ByteRateTypeBox", 150);
    for (const TBiText& item : Param("ByteRateTypeBox").Items) ByteRateTypeBox->addItem(Q(item.Rus));
    AddRow("Label2", nullptr, ByteRateTypeBox);
    ByteRateBox = box("ByteRateBox", 150);
    AddRow("Label3", nullptr, ByteRateBox);
    ButtonColumn.push_back(AddButton("BitBtn1", "OK", 0, 0, 75, true));
    CancelBtn = AddButton("BitBtn2", nullptr, 0, 0, 75, false);
    ButtonColumn.push_back(CancelBtn);
    // FormCreate: the list's first position is the default's.
    State.BitrateIndex = static_cast<int>(Param("ByteRateBox").Default);
    State.StereoMode = static_cast<int>(Param("StereoModeBox").Default);
    State.BitrateType = static_cast<int>(Param("ByteRateTypeBox").Default);
    FormShow(State);
    connect(ByteRateTypeBox, &QComboBox::currentIndexChanged, this, [this](int type) {
        if (!Filling) ByteRateTypeBoxChange(type);
    });
    // Keeps State in step with the user's choice. The index is -1 when the box is emptied, which
    // must not be stored.
    connect(ByteRateBox, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (!Filling && i >= 0) State.BitrateIndex = i;
    });
    Arrange();
}

TLang TMP3SettingsForm::ListLanguage() const {
    return Language();
}

// Filling must be set before clear: emptying the box and adding its first item both change the
// current index. With row 5 selected, the handler would otherwise store 0 in State before
// setCurrentIndex reads it.
void TMP3SettingsForm::RebuildList() {
    Filling = true;
    State.RebuildList();
    ByteRateBox->clear();
    for (const std::string& item : State.BitrateItems(ListLanguage())) ByteRateBox->addItem(Q(item));
    ByteRateBox->setCurrentIndex(State.BitrateIndex);
    Filling = false;
}

void TMP3SettingsForm::FormShow(const TMp3Dialog& state) {
    State = state;
    // Without the flag, selecting the bitrate type would run ByteRateTypeBoxChange, which would
    // replace the index just received with the row left from the previous showing.
    Filling = true;
    StereoModeBox->setCurrentIndex(State.StereoMode);
    ByteRateTypeBox->setCurrentIndex(State.BitrateType);
    Filling = false;
    RebuildList();
}

// Starts from State to carry over the fields that have no control, then lets the boxes win. The
// stereo mode in particular is not tracked in State while the dialog is open.
void TMP3SettingsForm::Store(TMp3Dialog& state) const {
    state = State;
    state.StereoMode = StereoModeBox->currentIndex();
    state.BitrateType = ByteRateTypeBox->currentIndex();
    state.BitrateIndex = ByteRateBox->currentIndex();
}

void TMP3SettingsForm::ByteRateTypeBoxChange(int type) {
    // The current row is saved before the type changes, since ChangeBitrateType works on State and
    // the box is then refilled from it.
    State.BitrateIndex = ByteRateBox->currentIndex();
    State.ChangeBitrateType(type);
    Filling = true;
    ByteRateBox->clear();
    for (const std::string& item : State.BitrateItems(ListLanguage())) ByteRateBox->addItem(Q(item));
    ByteRateBox->setCurrentIndex(State.BitrateIndex);
    Filling = false;
}

// The bitrate row is read back before RebuildList empties the box, so the rebuild starts from the
// row now shown.
void TMP3SettingsForm::ApplyLanguage(TLang lang) {
    TFormBase::ApplyLanguage(lang);
    ApplyItems(ByteRateTypeBox, Param("ByteRateTypeBox"), lang);
    State.BitrateIndex = ByteRateBox->currentIndex();
    RebuildList();
}

// ---------------------------------------------------------------- FLAC, Ogg Vorbis and Opus settings

TSoundFileSettingsForm::TSoundFileSettingsForm(QWidget* parent)
    : TFormBase(parent, "SoundFileSettingsForm", Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(Initial(""));
    DesignWidth = 300;
    DesignHeight = 120;
    // The range is set before the value because a spin box limits values to its range, and its
    // default maximum is 99: a bitrate of 128 would be cut to 99.
    auto spin = [&](const char* name, int top, int value) {
        auto* b = new QSpinBox(this);
        b->setObjectName(name);
        b->setRange(0, top);
        b->setValue(value);
        b->resize(60, 22);
        return b;
    };
    const TSoundFileSettings defaults;
    FlacLevelEdit = spin("FlacLevelEdit", 8, defaults.FlacLevel);
    AddRow("Label1", nullptr, FlacLevelEdit);
    QualityEdit = spin("QualityEdit", 10, defaults.Quality);
    AddRow("Label2", nullptr, QualityEdit);
    AacBitrateEdit = spin("AacBitrateEdit", 320, defaults.AacBitrate);
    // Raises the lower bound from the 0 set by the helper; a smaller value passed to setValue
    // later becomes 16.
    AacBitrateEdit->setMinimum(16);
    AddRow("Label3", nullptr, AacBitrateEdit);
    ButtonColumn.push_back(AddButton("BitBtn1", "OK", 0, 0, 75, true));
    ButtonColumn.push_back(AddButton("BitBtn2", nullptr, 0, 0, 75, false));
    Arrange();
}

// All three values are loaded whatever the type, so that Store can return them all. Any type other
// than "FLAC" and "M4A" falls to the quality row, and the other rows are disabled, not hidden.
void TSoundFileSettingsForm::FormShow(const TSoundFileSettings& state, const std::string& type) {
    FlacLevelEdit->setValue(state.FlacLevel);
    QualityEdit->setValue(state.Quality);
    AacBitrateEdit->setValue(state.AacBitrate);
    QSpinBox* own = type == "FLAC" ? FlacLevelEdit : type == "M4A" ? AacBitrateEdit : QualityEdit;
    for (const TRow& r : Rows) {
        const bool show = r.Control == own;
        r.Control->setEnabled(show);
        if (r.Caption) r.Caption->setEnabled(show);
    }
    // Comes after the loop, since a disabled control cannot take the focus.
    own->setFocus();
}

// Writes the disabled rows too; they still hold what FormShow loaded, so settings of the other
// types survive.
void TSoundFileSettingsForm::Store(TSoundFileSettings& state) const {
    state.FlacLevel = FlacLevelEdit->value();
    state.Quality = QualityEdit->value();
    state.AacBitrate = AacBitrateEdit->value();
}

// ---------------------------------------------------------------- save dialog

TSaveDialog::TSaveDialog(QWidget* parent, const QString& caption) : QFileDialog(parent, caption) {
    setObjectName("SaveDialog");
    // Set before the other properties, as Qt asks. The name box is looked up among Qt's own child
    // widgets, which a native dialog would not have.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    // The filters keep the order of SaveTypes(), so a filter's position doubles as its type index
    // in SelectType and TypeIndex.
    QStringList filters;
    for (const TSaveType& t : SaveTypes()) filters << Q(t.Filter);
    setNameFilters(filters);
    setSizeGripEnabled(true);
    connect(this, &QFileDialog::filterSelected, this,
            [this](const QString& f) { SaveDialogTypeChange(nameFilters().indexOf(f)); });
}

// An index outside the list yields an empty filter string from value() instead of an out-of-range
// access.
void TSaveDialog::SelectType(int index) {
    selectNameFilter(nameFilters().value(index));
}

// A filter that is not found gives -1, which is raised to 0, the first type.
int TSaveDialog::TypeIndex() const {
    return std::max(0, static_cast<int>(nameFilters().indexOf(selectedNameFilter())));
}

// Relies on the object name Qt gives the line edit inside its dialog. If there is none the result
// is empty, and accept then goes straight to Qt's handling.
QString TSaveDialog::NameBoxText() const {
    auto* edit = findChild<QLineEdit*>("fileNameEdit");
    return edit ? edit->text() : QString();
}

void TSaveDialog::SetNameBoxText(const QString& text) {
    if (auto* edit = findChild<QLineEdit*>("fileNameEdit")) edit->setText(text);
}

void TSaveDialog::accept() {
    const QString typed = NameBoxText();
    // An empty name or an existing folder is left to QFileDialog, which opens a typed folder
    // rather than saving to it.
    if (!typed.isEmpty() && !QFileInfo(directory(), typed).isDir()) {
        const QFileInfo t(typed);
        // A typed extension of a type the editor writes wins over the filter shown.
        const std::string typedType = TypeFromExtension(t.fileName().toStdString());
        if (!typedType.empty() && SaveTypeCode(TypeIndex()) != typedType) SelectType(SaveTypeIndex(typedType));
        // TypeIndex is read again here, after a possible SelectType, so the extension matches the
        // filter now selected.
        const QString forced = Q(ForceExtension(t.fileName().toStdString(), SaveTypeCode(TypeIndex())));
        // QFileInfo reports "." for a bare name, which then stays bare; "sub/take" keeps its
        // "sub/", and a typed "./" is kept too.
        SetNameBoxText(t.path() == "." && !typed.startsWith("./") ? forced : t.path() + "/" + forced);
        // A file the name box's completion picked in the list would win over the typed name.
        for (QAbstractItemView* v : findChildren<QAbstractItemView*>())
            if (v->selectionModel()) v->selectionModel()->clearSelection();
    }
    QFileDialog::accept();
}

void TSaveDialog::SaveDialogTypeChange(int index) {
    const std::string type = SaveTypeCode(index);
    const QString current = NameBoxText();
    // An empty name box stays empty; a typed folder is dropped from the name.
    if (current.isEmpty()) return;
    // "music/take" is reduced to "take", while "music/" has no file name and the box is left as it
    // is.
    const QString name = QFileInfo(current).fileName();
    if (name.isEmpty()) return;
    SetNameBoxText(Q(ForceExtension(name.toStdString(), type)));
}

}  // namespace sq
