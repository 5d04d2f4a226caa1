#include "gui/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>

#include "gui/language.h"

namespace sq {

namespace {

QFont ArialFont() {
    QFont f("Arial");
    f.setPixelSize(13);
    return f;
}

void FillNumbers(QComboBox* box, const std::vector<int64_t>& values, int64_t selected) {
    for (int64_t v : values) box->addItem(QString::number(v), QVariant::fromValue<qlonglong>(v));
    box->setCurrentIndex(box->findData(QVariant::fromValue<qlonglong>(selected)));
}

}  // namespace

TFormBase::TFormBase(QWidget* parent, const char* formName, Qt::WindowFlags flags)
    : QDialog(parent, flags), Form(formName) {
    setObjectName(formName);
    setFont(ArialFont());
    setModal(true);
}

void TFormBase::ApplyLanguage(const std::string& lang) { ApplyCatalogue(this, Form, lang); }

QLabel* TFormBase::AddLabel(const char* name, const char* rus, int x, int y) {
    auto* l = new QLabel(Q(rus), this);
    l->setObjectName(name);
    l->move(x, y);
    l->adjustSize();
    l->setMinimumWidth(l->width());
    return l;
}

const TParameter& TFormBase::Param(const char* name) const { return DialogParameters(Form)[name]; }

QSpinBox* TFormBase::AddSpin(const char* name, int x, int y, int w) {
    const TParameter& p = Param(name);
    auto* s = new QSpinBox(this);
    s->setObjectName(name);
    s->setRange(static_cast<int>(p.Min), static_cast<int>(p.Max));
    s->setValue(static_cast<int>(p.Default));
    s->setGeometry(x, y, w, 22);
    return s;
}

QPushButton* TFormBase::AddButton(const char* name, const char* text, int x, int y, int w, bool ok) {
    auto* b = new QPushButton(Q(text), this);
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

TParamForm::TParamForm(QWidget* parent, const char* formName, int w, int h)
    : TFormBase(parent, formName, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setFixedSize(w, h);
}

TInsertSilenceForm::TInsertSilenceForm(QWidget* parent) : TParamForm(parent, "InsertSilenceForm", 260, 84) {
    setWindowTitle(Q("Вставка тишины"));
    AddLabel("Label1", "Длительность тишины:", 10, 14);
    LongEdit = AddSpin("LongEdit", 150, 10, 64);
    AddLabel("Label2", "мс", 220, 14);
    AddButton("OkBtn", "OK", 90, 48, 80, true);
}

void TInsertSilenceForm::Fill(TOperationParams& p) const { p.SilenceMs = LongEdit->value(); }

TSetSpeedForm::TSetSpeedForm(QWidget* parent) : TParamForm(parent, "SetSpeedForm", 330, 150) {
    setWindowTitle(Q("Изменение темпа звучания"));
    AddLabel("Label1", "Установить скорость звучания", 10, 14);
    SpeedEdit = AddSpin("SpeedEdit", 200, 10, 60);
    AddLabel("Label2", "% от текущей", 265, 14);
    AddLabel("Label3", "Алгоритм:", 10, 46);
    AlgBox = new QComboBox(this);
    AlgBox->setObjectName("AlgBox");
    AlgBox->setGeometry(90, 42, 230, 22);
    for (const TBiText& item : Param("AlgBox").Items) AlgBox->addItem(Q(item.Rus));
    AlgBox->setCurrentIndex(static_cast<int>(Param("AlgBox").Default));
    GlideCB = new QCheckBox(Q("Плавное изменение темпа"), this);
    GlideCB->setObjectName("GlideCB");
    GlideCB->setGeometry(10, 76, 300, 20);
    GlideCB->setChecked(Param("GlideCB").Default != 0);
    AddButton("OkBtn", "OK", 125, 112, 80, true);
}

void TSetSpeedForm::ApplyLanguage(const std::string& lang) {
    TFormBase::ApplyLanguage(lang);
    const auto& items = Param("AlgBox").Items;
    for (int i = 0; i < AlgBox->count() && i < static_cast<int>(items.size()); ++i)
        if (IsKnownLanguage(lang)) AlgBox->setItemText(i, Q(lang, items[i]));
}

void TSetSpeedForm::Fill(TOperationParams& p) const {
    p.SpeedPercent = SpeedEdit->value();
    p.SpeedAlgorithm = AlgBox->currentIndex();
    p.Glide = GlideCB->isChecked();
}

TSetVolumeForm::TSetVolumeForm(QWidget* parent) : TParamForm(parent, "SetVolumeForm", 300, 84) {
    setWindowTitle(Q("Изменение уровня громкости"));
    AddLabel("Label1", "Уровень громкости", 10, 14);
    VolumeEdit = AddSpin("VolumeEdit", 140, 10, 60);
    AddLabel("Label2", "% от текущего", 205, 14);
    AddButton("OkBtn", "OK", 110, 48, 80, true);
}

void TSetVolumeForm::Fill(TOperationParams& p) const { p.VolumePercent = VolumeEdit->value(); }

TAddEchoForm::TAddEchoForm(QWidget* parent) : TParamForm(parent, "AddEchoForm", 360, 140) {
    setWindowTitle(Q("Добавление эха"));
    AddLabel("Label1", "Число откликов:", 10, 14);
    nResponsesEdit = AddSpin("nResponsesEdit", 190, 10, 60);
    AddLabel("Label2", "Задержка между откликами:", 10, 42);
    ResponseDelayEdit = AddSpin("ResponseDelayEdit", 190, 38, 60);
    AddLabel("Label4", "миллисекунд", 255, 42);
    AddLabel("Label3", "Громкость отклика:", 10, 70);
    ResponseVolumeEdit = AddSpin("ResponseVolumeEdit", 190, 66, 60);
    AddLabel("Label5", "% от последнего", 255, 70);
    AddButton("OkBtn", "OK", 140, 104, 80, true);
}

void TAddEchoForm::Fill(TOperationParams& p) const {
    p.EchoTaps = nResponsesEdit->value();
    p.EchoDelayMs = ResponseDelayEdit->value();
    p.EchoPercent = ResponseVolumeEdit->value();
}

TRevebrationForm::TRevebrationForm(QWidget* parent) : TParamForm(parent, "RevebrationForm", 360, 140) {
    setWindowTitle(Q("Добавление ревебрации"));
    AddLabel("Label1", "Количество отражений:", 10, 14);
    nReflectionsEdit = AddSpin("nReflectionsEdit", 190, 10, 60);
    AddLabel("Label2", "Задержка сигнала:", 10, 42);
    ReflectionDelayEdit = AddSpin("ReflectionDelayEdit", 190, 38, 60);
    AddLabel("Label4", "миллисекунд", 255, 42);
    AddLabel("Label3", "Громкость отражения:", 10, 70);
    ReflectionVolumeEdit = AddSpin("ReflectionVolumeEdit", 190, 66, 60);
    AddLabel("Label5", "% от последнего", 255, 70);
    AddButton("OkBtn", "OK", 140, 104, 80, true);
}

void TRevebrationForm::Fill(TOperationParams& p) const {
    p.ReverbTaps = nReflectionsEdit->value();
    p.ReverbDelayMs = ReflectionDelayEdit->value();
    p.ReverbPercent = ReflectionVolumeEdit->value();
}

TNewProjectForm::TNewProjectForm(QWidget* parent)
    : TFormBase(parent, "NewProjectForm", Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(Q("Параметры нового проекта"));
    setFixedSize(342, 113);
    AddLabel("Label1", "Число аудиоканалов:", 10, 12);
    nChannelsEdit = AddSpin("nChannelsEdit", 170, 8, 50);
    AddLabel("Label2", "Частота дискретизации:", 10, 40);
    SamplesPerSecCB = new QComboBox(this);
    SamplesPerSecCB->setObjectName("SamplesPerSecCB");
    SamplesPerSecCB->setGeometry(170, 36, 80, 22);
    FillNumbers(SamplesPerSecCB, Param("SamplesPerSecCB").Values, Param("SamplesPerSecCB").Default);
    AddLabel("Label3", "Гц", 255, 40);
    AddLabel("Label4", "Четкость:", 10, 68);
    nBitsCB = new QComboBox(this);
    nBitsCB->setObjectName("nBitsCB");
    nBitsCB->setGeometry(170, 64, 50, 22);
    FillNumbers(nBitsCB, Param("nBitsCB").Values, Param("nBitsCB").Default);
    AddLabel("Label5", "бит", 225, 68);
    AddButton("BitBtn1", "OK", 262, 8, 72, true);
    AddButton("BitBtn2", "Отмена", 262, 40, 72, false);
}

void TNewProjectForm::accept() {
    Channels = static_cast<uint16_t>(nChannelsEdit->value());
    SampleRate = static_cast<uint32_t>(SamplesPerSecCB->currentData().toLongLong());
    Bits = static_cast<uint16_t>(nBitsCB->currentData().toLongLong());
    QDialog::accept();
}

TSettingsForm::TSettingsForm(QWidget* parent)
    : TFormBase(parent, "SettingsForm", Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(Q("Общие настройки"));
    setFixedSize(517, 151);
    auto* folderLabel = AddLabel("FolderNameEditLabel", "Папка для временных файлов", 10, 8);
    (void)folderLabel;
    FolderNameEdit = new QLineEdit(this);
    FolderNameEdit->setObjectName("FolderNameEdit");
    FolderNameEdit->setReadOnly(true);
    FolderNameEdit->setGeometry(10, 26, 400, 22);
    SelectFolderBtn = AddButton("SelectFolderBtn", "Обзор", 420, 25, 85, false);
    disconnect(SelectFolderBtn, nullptr, this, nullptr);
    AddLabel("Label2", "Язык программы:", 10, 62);
    LangBox = new QComboBox(this);
    LangBox->setObjectName("LangBox");
    LangBox->setGeometry(140, 58, 100, 22);
    LangBox->addItems({"Russian", "English"});
    AddLabel("Label1", "Максимальное число откатов на один файл:", 10, 92);
    nUndosEdit = AddSpin("nUndosEdit", 310, 88, 50);
    nUndosEdit->findChild<QLineEdit*>()->setReadOnly(true);
    AddButton("BitBtn1", "OK", 330, 118, 85, true);
    CancelBtn = AddButton("BitBtn2", "Отмена", 420, 118, 85, false);
}

void TSettingsForm::ApplyLanguage(const std::string& lang) { TFormBase::ApplyLanguage(lang); }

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
    connect(RussianBtn, &QPushButton::clicked, this, [this] { Answer = "RUS"; accept(); });
    connect(EnglishBtn, &QPushButton::clicked, this, [this] { Answer = "ENG"; accept(); });
}

void TSetLangForm::paintEvent(QPaintEvent* e) {
    QDialog::paintEvent(e);
    QPainter p(this);
    p.setPen(Qt::black);
    p.drawRect(0, 0, width() - 1, height() - 1);
}

}  // namespace sq
