/*
 * Supplies the shared behaviour of the program's dialogs, then the new project, settings and
 * language dialogs. A form's controls are created first and recorded as rows, loose controls or a
 * button column; ApplyLanguage then sets the texts, and Arrange measures them and sizes the
 * window, so a change of text has to be followed by a new arrangement. TParamForm adds a preview
 * whose button, restart timer and two callbacks work together: the checked state of the button
 * tells whether a preview counts as running. Controls are looked up by object name, which ties
 * those names to the catalogue and the parameter table.
 */
#include "gui/dialogs.h"

#include <QAbstractSlider>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <vector>

#include "gui/language.h"
#include "lang/texts.h"
#include "shell/preview.h"
#include "shell/settings.h"

namespace sq {

namespace {

// The size is in pixels because the forms are laid out in pixel coordinates too.
QFont ArialFont() {
    QFont f("Arial");
    f.setPixelSize(13);
    return f;
}

// Each number is kept as item data in the same variant type that findData searches for. If
// selected is not among the values, findData returns −1 and no row is chosen.
void FillNumbers(QComboBox* box, const std::vector<int64_t>& values, int64_t selected) {
    for (int64_t v : values) box->addItem(QString::number(v), QVariant::fromValue<qlonglong>(v));
    box->setCurrentIndex(box->findData(QVariant::fromValue<qlonglong>(selected)));
}

}  // namespace

// The form name is both the object name and the key for catalogue and parameter lookups, so it has
// to match the entries there.
TFormBase::TFormBase(QWidget* parent, const char* formName, Qt::WindowFlags flags)
    : QDialog(parent, flags), Form(formName) {
    setObjectName(formName);
    setFont(ArialFont());
    setModal(true);
}

// Lang changes only for a known language. The Cancel button is made here and not in the
// constructor because the OkBtn it accompanies is added by the derived form later; once CancelBtn
// is set, further calls only renew its text. All texts are set before Arrange, which measures
// them.
void TFormBase::ApplyLanguage(TLang lang) {
    if (IsKnownLanguage(lang)) Lang = lang;
    ApplyCatalogue(this, Form, lang);
    if (WantsCancel && !CancelBtn && findChild<QPushButton*>("OkBtn", Qt::FindDirectChildrenOnly)) {
        CancelBtn = new QPushButton(this);
        CancelBtn->setObjectName("CancelBtn");
        CancelBtn->resize(80, 25);
        connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    }
    if (CancelBtn) CancelBtn->setText(Q(lang, texts::CancelButton));
    if (auto* preview = findChild<QPushButton*>("PreviewBtn", Qt::FindDirectChildrenOnly)) {
        // Wide enough for both its captions, so the row never moves while it plays.
        preview->setText(Q(lang, texts::StopPreviewButton));
        const int stopWidth = preview->sizeHint().width();
        // The caption put back follows the checked state, as the language may change while a
        // preview runs.
        preview->setText(Q(lang, preview->isChecked() ? texts::StopPreviewButton : texts::PreviewButton));
        preview->setMinimumWidth(std::max(stopWidth, preview->sizeHint().width()));
    }
    // A title cut short by the window frame hides what the dialog is for.
    if (OwnWidth < 0) OwnWidth = DesignWidth;
    // OwnWidth keeps the width from before the first widening, so the form can shrink again. With
    // an own width of 300 and titles needing 420 and then 280, DesignWidth becomes 420 and then
    // 300.
    DesignWidth = std::max(OwnWidth, TitleRoom());
    Arrange();
}

int TFormBase::TitleRoom() const {
    // The desktop shows the program's name after the dialog's own title, in
    // its own font, which may run wider than the dialog's.
    QString title = windowTitle();
    const QString program = QGuiApplication::applicationDisplayName();
    // An empty title, a missing program name or a title equal to the program name is measured
    // without the suffix.
    if (!title.isEmpty() && !program.isEmpty() && title != program) title += QString::fromUtf8(" \u2014 ") + program;
    int room = 0;
    // Both fonts are measured in bold and the wider result counts, as it is not known here which
    // one the window frame uses.
    for (QFont f : {font(), QGuiApplication::font()}) {
        f.setBold(true);
        room = std::max(room, QFontMetrics(f).horizontalAdvance(title));
    }
    return room + 120;
}

// Centres the button row in width and returns the width the row needs including 10 pixels on
// either side, or 0 when there is no OkBtn. Buttons of 80, 80 and 100 make a total of 280; in a
// width of 342 the row starts at 31, and 300 is returned. If width is smaller than the total, the
// row starts left of the form, so the caller has to widen and place again.
int TFormBase::PlaceOkCancel(int width, int y) {
    QPushButton* ok = findChild<QPushButton*>("OkBtn", Qt::FindDirectChildrenOnly);
    if (!ok) return 0;
    // OK, Cancel and Preview side by side, those the form has.
    std::vector<QPushButton*> row{ok};
    if (CancelBtn) row.push_back(CancelBtn);
    if (auto* preview = findChild<QPushButton*>("PreviewBtn", Qt::FindDirectChildrenOnly)) row.push_back(preview);
    int total = 0;
    for (QPushButton* b : row) {
        // OK keeps its size and sets the height for the others, which are made wide enough for
        // their captions but at least 80 pixels.
        if (b != ok) b->resize(std::max({80, b->sizeHint().width(), b->minimumWidth()}), ok->height());
        total += b->width() + (b == ok ? 0 : 10);
    }
    int x = (width - total) / 2;
    for (QPushButton* b : row) {
        b->move(x, y);
        x += b->width() + 10;
    }
    return total + 20;
}

// Finds the text a control starts with. A label without a row of its own borrows that of the
// control it describes: FolderNameEditLabel falls back to FolderNameEdit. With neither row found,
// the result is an empty string.
QString TFormBase::Initial(const char* control, const char* property) const {
    const TCatalogueRow* row = FindCatalogueRow(Form, control, property);
    const std::string name = control;
    if (!row && name.size() > 5 && name.ends_with("Label"))
        row = FindCatalogueRow(Form, name.substr(0, name.size() - 5), property);
    return row ? Q(row->Rus) : QString();
}

// Only records the row; the labels stay at 0, 0 until Arrange places them. A null name leaves out
// that label, while a null text takes it from the catalogue through AddLabel.
void TFormBase::AddRow(const char* captionName, const char* captionRus, QWidget* control, const char* unitName,
                       const char* unitRus) {
    QLabel* caption = captionName ? AddLabel(captionName, captionRus, 0, 0) : nullptr;
    QLabel* unit = unitName ? AddLabel(unitName, unitRus, 0, 0) : nullptr;
    Rows.push_back({caption, control, unit});
}

// Lays the form out from the measured texts. The first pass finds the widest caption so that all
// controls share one left edge: a caption of 120 puts them at 138. The second pass places the rows
// and tracks the rightmost edge, then come the controls in Below, and last the buttons, either as
// a column on the right or as a row at the bottom. It runs again on each language change, so every
// step must stand repetition.
void TFormBase::Arrange() {
    int captionWidth = 0;
    for (const TRow& r : Rows)
        if (r.Caption) captionWidth = std::max(captionWidth, r.Caption->sizeHint().width());
    const int controlX = 10 + captionWidth + 8;
    int right = 0, y = 10;
    for (const TRow& r : Rows) {
        const int h = r.Control->height();
        if (r.Caption)
            r.Caption->setGeometry(10, y + (h - r.Caption->sizeHint().height()) / 2, captionWidth,
                                   r.Caption->sizeHint().height());
        r.Control->move(controlX, y);
        int end = controlX + r.Control->width();
        if (r.Unit) {
            r.Unit->setGeometry(end + 6, y + (h - r.Unit->sizeHint().height()) / 2, r.Unit->sizeHint().width(),
                                r.Unit->sizeHint().height());
            end = r.Unit->x() + r.Unit->width();
        }
        right = std::max(right, end);
        // A row takes at least 22 pixels plus a gap of 6: with controls 22 high the rows start at
        // 10, 38 and 66.
        y += std::max(h, 22) + 6;
    }
    for (QWidget* w : Below) {
        // Check boxes and radio buttons grow to fit their text; push buttons and other widgets
        // keep the size they were given. Nothing shrinks, because the present width is the lower
        // bound.
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && !qobject_cast<QPushButton*>(w))
            w->resize(std::max(w->width(), b->sizeHint().width()), w->height());
        w->move(10, y);
        right = std::max(right, 10 + w->width());
        y += w->height() + 6;
    }
    int width = std::max(DesignWidth, right + 10);
    if (!ButtonColumn.empty()) {
        // The preview button joins the column once; the search keeps a later call from adding it a
        // second time.
        if (auto* preview = findChild<QPushButton*>("PreviewBtn", Qt::FindDirectChildrenOnly);
            preview && std::find(ButtonColumn.begin(), ButtonColumn.end(), preview) == ButtonColumn.end()) {
            preview->resize(std::max(ButtonColumn[0]->width(), preview->sizeHint().width()), ButtonColumn[0]->height());
            // The whole column takes the width of the widest button, which the placement below
            // reads from ButtonColumn[0].
            for (QPushButton* b : ButtonColumn) b->resize(preview->width(), b->height());
            ButtonColumn.push_back(preview);
        }
        // The column keeps to the design's right edge until the rows reach too far. With
        // DesignWidth 342 and buttons of 72 it stands at 260; if the rows end at 280 it moves to
        // 296 and the form becomes 376 wide.
        const int bx = std::max(DesignWidth - 10 - ButtonColumn[0]->width(), right + 16);
        int by = 8;
        for (QPushButton* b : ButtonColumn) {
            b->move(bx, by);
            by += b->height() + 7;
        }
        width = std::max(DesignWidth, bx + ButtonColumn[0]->width() + 8);
        setFixedSize(width, std::max({DesignHeight, y + 4, by}));
        return;
    }
    // The first call finds out how much width the button row needs, the second centres it in the
    // width that results.
    width = std::max(width, PlaceOkCancel(width, y + 4));
    PlaceOkCancel(width, y + 4);
    // A push button under another name is centred by itself at the height of the button row.
    for (QPushButton* b : findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
        if (b->objectName() != "OkBtn" && b != CancelBtn && b->objectName() != "PreviewBtn")
            b->move((width - b->width()) / 2, y + 4);
    setFixedSize(width, std::max(DesignHeight, y + 4 + 25 + 10));
}

// The width of the first text becomes the minimum, so a later resize to a shorter text does not
// make the label narrower than that.
QLabel* TFormBase::AddLabel(const char* name, const char* rus, int x, int y) {
    auto* l = new QLabel(rus ? Q(rus) : Initial(name), this);
    l->setObjectName(name);
    l->move(x, y);
    l->adjustSize();
    l->setMinimumWidth(l->width());
    return l;
}

// Controls bear the names of their parameters, so one name finds both.
const TParameter& TFormBase::Param(const char* name) const {
    return DialogParameters(Form)[name];
}

// The range is set before the value because a spin box clamps to its current range, which is 0 to
// 99 at first: a default of 200 set too early would end up as 99.
QSpinBox* TFormBase::AddSpin(const char* name, int x, int y, int w) {
    const TParameter& p = Param(name);
    auto* s = new QSpinBox(this);
    s->setObjectName(name);
    s->setRange(static_cast<int>(p.Min), static_cast<int>(p.Max));
    s->setValue(static_cast<int>(p.Default));
    s->setGeometry(x, y, w, 22);
    return s;
}

// Any button made with ok false closes the dialog as rejected. A button with another job must have
// that connection removed, as TSettingsForm does for SelectFolderBtn.
QPushButton* TFormBase::AddButton(const char* name, const char* text, int x, int y, int w, bool ok) {
    auto* b = new QPushButton(text ? Q(text) : Initial(name), this);
    b->setObjectName(name);
    b->setGeometry(x, y, w, 25);
    if (ok) {
        b->setDefault(true);
        connect(b, &QPushButton::clicked, this, &QDialog::accept);
    } else {
        connect(b, &QPushButton::clicked, this, &QDialog::reject);
    }
    return b;
}

// Searches nested children as well and returns null when no widget has that name.
QWidget* TParamForm::Control(const std::string& line) const {
    return findChild<QWidget*>(QString::fromStdString(line));
}

// The preview exists only if at least one operation that opens this dialog can be previewed.
// Otherwise PreviewBtn and Restart are never created, which is why the other methods test for
// them.
TParamForm::TParamForm(QWidget* parent, const char* formName, int w, int h)
    : TFormBase(parent, formName, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    WantsCancel = true;
    DesignWidth = w;
    DesignHeight = h;
    setFixedSize(w, h);
    bool previewable = false;
    for (const TOperationRecord& r : OperationTable())
        if (r.Dialog && std::strcmp(r.Dialog, formName) == 0 && Previewable(r)) previewable = true;
    if (!previewable) return;
    PreviewBtn = new QPushButton(Q(texts::PreviewButton.Rus), this);
    PreviewBtn->setObjectName("PreviewBtn");
    PreviewBtn->setCheckable(true);
    // Enter still means OK.
    PreviewBtn->setAutoDefault(false);
    // The longer caption is not known beforehand, so the button is measured with one text and then
    // with the other.
    PreviewBtn->setText(Q(texts::StopPreviewButton.Rus));
    PreviewBtn->setMinimumWidth(PreviewBtn->sizeHint().width());
    PreviewBtn->setText(Q(texts::PreviewButton.Rus));
    PreviewBtn->resize(std::max({80, PreviewBtn->sizeHint().width(), PreviewBtn->minimumWidth()}), 25);
    // clicked is used instead of toggled, because it fires for the user's clicks and not for
    // setChecked; the state changes made in code therefore do not come back into PreviewClicked.
    connect(PreviewBtn, &QPushButton::clicked, this, &TParamForm::PreviewClicked);
    // A single shot that is started anew by each change: dragging a value gives one new preview,
    // 150 ms after the last change. The handler tests the button again, since the preview may have
    // ended by then.
    Restart = new QTimer(this);
    Restart->setSingleShot(true);
    Restart->setInterval(150);
    connect(Restart, &QTimer::timeout, this, [this] {
        if (!PreviewBtn->isChecked() || !StartPreview) return;
        TParamValues v;
        Fill(v);
        StartPreview(v);
    });
}

// down is the state after the click. When no StartPreview is set, the button is released again so
// that it does not claim a running preview.
void TParamForm::PreviewClicked(bool down) {
    if (!down) {
        EndPreview();
        return;
    }
    if (!StartPreview) {
        PreviewBtn->setChecked(false);
        return;
    }
    ShowPreviewRunning(true);
    TParamValues v;
    Fill(v);
    StartPreview(v);
}

// The timer is stopped first, so that a restart still pending cannot bring the preview back.
// StopPreview is called whatever the button's state was.
void TParamForm::EndPreview() {
    if (Restart) Restart->stop();
    if (PreviewBtn) ShowPreviewRunning(false);
    unsetCursor();
    if (StopPreview) StopPreview();
}

void TParamForm::ValuesChanged() {
    if (PreviewBtn && PreviewBtn->isChecked()) Restart->start();
}

void TParamForm::ShowPreviewRunning(bool running) {
    PreviewBtn->setChecked(running);
    PreviewBtn->setText(Q(Language(), running ? texts::StopPreviewButton : texts::PreviewButton));
}

void TParamForm::PreviewStateChanged(bool running, bool rendering) {
    if (!PreviewBtn) return;
    // The old preview's end is ignored while the timer counts. Releasing the button here would
    // make the timer's handler give up, and the changed values would never be heard.
    if (!running && Restart->isActive()) return;  // a restart is on its way
    ShowPreviewRunning(running);
    if (rendering)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void TParamForm::keyPressEvent(QKeyEvent* e) {
    // Esc first ends a preview; the next one closes the dialog.
    if (e->key() == Qt::Key_Escape && PreviewBtn && PreviewBtn->isChecked()) {
        EndPreview();
        e->accept();
        return;
    }
    TFormBase::keyPressEvent(e);
}

// Leaves the button alone when it lies inside the form and touches no visible direct child.
void TParamForm::PlacePreview() {
    if (!PreviewBtn) return;
    auto clashes = [this] {
        const QRect r = PreviewBtn->geometry();
        if (!rect().contains(r)) return true;
        // isVisibleTo skips controls that were hidden on purpose, without depending on the form
        // itself being on screen.
        for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w != PreviewBtn && w->isVisibleTo(this) && w->geometry().intersects(r)) return true;
        return false;
    };
    if (!clashes()) return;
    // A form laid out by hand: the button gets a row of its own at the bottom right.
    int bottom = 0;
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w != PreviewBtn && w->isVisibleTo(this)) bottom = std::max(bottom, w->geometry().bottom());
    // QRect::bottom is the last pixel row inside: with 199 as the lowest, the button starts at
    // 207, a height of 25 takes it to 231, and the form grows to at least 242.
    PreviewBtn->move(width() - 10 - PreviewBtn->width(), bottom + 8);
    setFixedSize(width(), std::max(height(), PreviewBtn->geometry().bottom() + 11));
}

// The first showing is when a derived form's constructor is certain to have made its controls.
// Watching lets the connections happen once, as a second round would double every signal, while
// the placement is checked at each showing. Controls added after the first showing are not
// watched.
void TParamForm::showEvent(QShowEvent* e) {
    PlacePreview();
    TFormBase::showEvent(e);
    if (Watching || !PreviewBtn) return;
    Watching = true;
    // Every control that holds a value restarts a running preview.
    for (auto* w : findChildren<QSpinBox*>()) connect(w, &QSpinBox::valueChanged, this, &TParamForm::ValuesChanged);
    for (auto* w : findChildren<QComboBox*>())
        connect(w, &QComboBox::currentIndexChanged, this, &TParamForm::ValuesChanged);
    for (auto* w : findChildren<QAbstractButton*>())
        if (w != PreviewBtn && w->isCheckable())
            connect(w, &QAbstractButton::toggled, this, &TParamForm::ValuesChanged);
    for (auto* w : findChildren<QAbstractSlider*>())
        connect(w, &QAbstractSlider::valueChanged, this, &TParamForm::ValuesChanged);
    for (auto* w : findChildren<QLineEdit*>()) connect(w, &QLineEdit::textChanged, this, &TParamForm::ValuesChanged);
}

// QDialog's accept and reject both pass through here, so a running preview ends whichever way the
// dialog is closed.
void TParamForm::done(int r) {
    if (PreviewBtn && PreviewBtn->isChecked()) EndPreview();
    TFormBase::done(r);
}

// The places of 0, 0 are provisional. Arrange has to come last, when the rows and the button
// column are complete, and stacks the two buttons to the right of the rows.
TNewProjectForm::TNewProjectForm(QWidget* parent)
    : TFormBase(parent, "NewProjectForm", Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(Initial(""));
    DesignWidth = 342;
    DesignHeight = 113;
    setFixedSize(342, 113);
    nChannelsEdit = AddSpin("nChannelsEdit", 0, 0, 50);
    AddRow("Label1", nullptr, nChannelsEdit);
    SamplesPerSecCB = new QComboBox(this);
    SamplesPerSecCB->setObjectName("SamplesPerSecCB");
    SamplesPerSecCB->resize(80, 22);
    FillNumbers(SamplesPerSecCB, Param("SamplesPerSecCB").Values, Param("SamplesPerSecCB").Default);
    AddRow("Label2", nullptr, SamplesPerSecCB, "Label3", nullptr);
    nBitsCB = new QComboBox(this);
    nBitsCB->setObjectName("nBitsCB");
    nBitsCB->resize(50, 22);
    FillNumbers(nBitsCB, Param("nBitsCB").Values, Param("nBitsCB").Default);
    AddRow("Label4", nullptr, nBitsCB, "Label5", nullptr);
    ButtonColumn.push_back(AddButton("BitBtn1", "OK", 0, 0, 72, true));
    ButtonColumn.push_back(AddButton("BitBtn2", nullptr, 0, 0, 72, false));
    Arrange();
}

// The results are copied before the dialog closes, so they are ready when the caller resumes; a
// cancelled dialog leaves them unchanged. A box without a current row would give 0.
void TNewProjectForm::accept() {
    Channels = static_cast<uint16_t>(nChannelsEdit->value());
    SampleRate = static_cast<uint32_t>(SamplesPerSecCB->currentData().toLongLong());
    Bits = static_cast<uint16_t>(nBitsCB->currentData().toLongLong());
    QDialog::accept();
}

// This form is laid out by hand and overrides Arrange, so its rows do not go through AddRow.
// ApplyLanguage rewrites the list items by position, so their order here and there must agree.
TSettingsForm::TSettingsForm(QWidget* parent)
    : TFormBase(parent, "SettingsForm", Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(Initial(""));
    setFixedSize(517, 271);
    auto* folderLabel = AddLabel("FolderNameEditLabel", nullptr, 10, 8);
    (void)folderLabel;
    FolderNameEdit = new QLineEdit(this);
    FolderNameEdit->setObjectName("FolderNameEdit");
    FolderNameEdit->setReadOnly(true);
    FolderNameEdit->setGeometry(10, 26, 400, 22);
    SelectFolderBtn = AddButton("SelectFolderBtn", nullptr, 420, 25, 85, false);
    // Removes the reject connection made by AddButton; otherwise choosing a folder would close the
    // dialog.
    disconnect(SelectFolderBtn, nullptr, this, nullptr);
    AddLabel("Label2", nullptr, 10, 62);
    LangBox = new QComboBox(this);
    LangBox->setObjectName("LangBox");
    LangBox->setGeometry(140, 58, 100, 22);
    LangBox->addItems({Q(texts::RussianLanguage.Rus), Q(texts::EnglishLanguage.Rus)});
    AddLabel("Label1", nullptr, 10, 92);
    nUndosEdit = AddSpin("nUndosEdit", 310, 88, 50);
    AddLabel("Label3", nullptr, 10, 122);
    FramesBox = new QComboBox(this);
    FramesBox->setObjectName("FramesBox");
    FramesBox->setGeometry(140, 118, 100, 22);
    FramesBox->addItems({Q(texts::ExactFrames.Rus), Q(texts::SmoothFrames.Rus)});
    AddLabel("Label4", nullptr, 10, 152);
    AlgorithmsBox = new QComboBox(this);
    AlgorithmsBox->setObjectName("AlgorithmsBox");
    AlgorithmsBox->setGeometry(140, 148, 180, 22);
    AlgorithmsBox->addItems({Q(texts::BestAlgorithms.Rus), Q(texts::ExactAlgorithms.Rus)});
    AddLabel("Label5", nullptr, 10, 182);
    DitherBox = new QComboBox(this);
    DitherBox->setObjectName("DitherBox");
    DitherBox->setGeometry(140, 178, 220, 22);
    DitherBox->addItems({Q(texts::NoDither.Rus), Q(texts::TpdfDither.Rus), Q(texts::ShapedDither.Rus)});
    AddLabel("Label6", nullptr, 10, 212);
    HistoryEdit = new QSpinBox(this);
    HistoryEdit->setObjectName("HistoryEdit");
    HistoryEdit->setRange(1, static_cast<int>(MaxHistoryBudgetMiB));
    HistoryEdit->setValue(static_cast<int>(DefaultHistoryBudgetMiB));
    HistoryEdit->setGeometry(310, 208, 80, 22);
    AddButton("BitBtn1", "OK", 330, 238, 85, true);
    CancelBtn = AddButton("BitBtn2", nullptr, 420, 238, 85, false);
    Arrange();
}

// Keeps each control in its design column unless the label before it needs more room, with a gap
// of 8. A label at 10 that is 100 wide leaves its box at 140; one 150 wide moves it to 168. The
// labels are sized first, because the positions are taken from their widths.
void TSettingsForm::Arrange() {
    for (QLabel* l : findChildren<QLabel*>()) l->resize(l->sizeHint());
    auto* langLabel = findChild<QLabel*>("Label2");
    auto* undoLabel = findChild<QLabel*>("Label1");
    auto* framesLabel = findChild<QLabel*>("Label3");
    FramesBox->move(std::max(140, framesLabel->x() + framesLabel->width() + 8), FramesBox->y());
    for (auto [box, label] : {std::pair{AlgorithmsBox, "Label4"}, std::pair{DitherBox, "Label5"}}) {
        auto* l = findChild<QLabel*>(label);
        box->move(std::max(140, l->x() + l->width() + 8), box->y());
        // The width only grows, so after a language with longer items the box stays that wide.
        box->resize(std::max(box->width(), box->sizeHint().width()), box->height());
    }
    LangBox->move(std::max(140, langLabel->x() + langLabel->width() + 8), LangBox->y());
    nUndosEdit->move(std::max(310, undoLabel->x() + undoLabel->width() + 8), nUndosEdit->y());
    auto* historyLabel = findChild<QLabel*>("Label6");
    HistoryEdit->move(std::max(310, historyLabel->x() + historyLabel->width() + 8), HistoryEdit->y());
}

// Replaces the base version without calling it, so the window is not widened for its title. Item
// texts are changed in place, which keeps the current choices; clearing and refilling the lists
// would lose them.
void TSettingsForm::ApplyLanguage(TLang lang) {
    ApplyCatalogue(this, Form, lang);
    if (IsKnownLanguage(lang)) {
        // What the folder chooser and the language list speak follows too.
        Lang = lang;
        LangBox->setItemText(0, Q(lang, texts::RussianLanguage));
        LangBox->setItemText(1, Q(lang, texts::EnglishLanguage));
        FramesBox->setItemText(0, Q(lang, texts::ExactFrames));
        FramesBox->setItemText(1, Q(lang, texts::SmoothFrames));
        AlgorithmsBox->setItemText(0, Q(lang, texts::BestAlgorithms));
        AlgorithmsBox->setItemText(1, Q(lang, texts::ExactAlgorithms));
        DitherBox->setItemText(0, Q(lang, texts::NoDither));
        DitherBox->setItemText(1, Q(lang, texts::TpdfDither));
        DitherBox->setItemText(2, Q(lang, texts::ShapedDither));
    }
    Arrange();
}

// The captions are fixed and do not come from the catalogue. Each button sets Answer before
// accept, so the caller finds it when the dialog returns; a dialog dismissed otherwise leaves
// Answer untouched.
TSetLangForm::TSetLangForm(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName("SetLangForm");
    setFixedSize(127, 117);
    setModal(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(255, 251, 240));
    setPalette(pal);
    setAutoFillBackground(true);
    auto* title = new QLabel("Language", this);
    title->setObjectName("Label1");
    QFont f("Arial");
    f.setPixelSize(13);
    f.setBold(true);
    title->setFont(f);
    title->setStyleSheet("color: rgb(0, 0, 128);");
    title->setAlignment(Qt::AlignCenter);
    title->setGeometry(0, 10, 127, 20);
    RussianBtn = new QPushButton("Russian", this);
    RussianBtn->setObjectName("RussianBtn");
    RussianBtn->setGeometry(16, 40, 95, 27);
    EnglishBtn = new QPushButton("English ", this);
    EnglishBtn->setObjectName("EnglishBtn");
    EnglishBtn->setGeometry(16, 76, 95, 27);
    connect(RussianBtn, &QPushButton::clicked, this, [this] {
        Answer = "RUS";
        accept();
    });
    connect(EnglishBtn, &QPushButton::clicked, this, [this] {
        Answer = "ENG";
        accept();
    });
}

void TSetLangForm::paintEvent(QPaintEvent* e) {
    QDialog::paintEvent(e);
    QPainter p(this);
    p.setPen(Qt::black);
    // A one-pixel outline reaches one pixel beyond the given size, so 126 by 116 puts the right
    // and bottom edges on the last pixels of the 127 by 117 form. The window is frameless and has
    // no other border.
    p.drawRect(0, 0, width() - 1, height() - 1);
}

}  // namespace sq
