#pragma once

#include <QFileDialog>
#include <vector>

#include "gui/dialogs.h"
#include "shell/saving.h"

class QComboBox;
class QGroupBox;
class QListWidget;

namespace sq {

class TDocument;

/** The join and mix dialogs: the new project's format and the list of open
 *  documents (references, kept in the list's order). */
class TFilesForm : public TFormBase {
    Q_OBJECT
public:
    TFilesForm(QWidget* parent, const char* formName, bool ordered);
    /** Fills the list from the documents, furthest back first; the first entry is selected. */
    void SetDocuments(const std::vector<TDocument*>& documents, const std::vector<std::string>& captions);
    void UpButtonClick();
    void DownButtonClick();
    void DelButtonClick();
    uint16_t Channels() const;
    uint32_t SampleRate() const;
    uint16_t Bits() const;

    std::vector<TDocument*> List;
    QGroupBox* GroupBox1;
    QGroupBox* GroupBox2;
    QComboBox* ChnBox;
    QComboBox* HzBox;
    QComboBox* BitBox;
    QListWidget* ListBox;
    QPushButton* UpButton = nullptr;
    QPushButton* DownButton = nullptr;
    QPushButton* DelButton;

protected:
    void Arrange() override;

private:
    void Show(int selected);
};

class TConnectFilesForm : public TFilesForm {
    Q_OBJECT
public:
    explicit TConnectFilesForm(QWidget* parent);
};

class TMixFilesForm : public TFilesForm {
    Q_OBJECT
public:
    explicit TMixFilesForm(QWidget* parent);
};

/** The MP3 settings: stereo mode, bitrate type and bitrate, kept between saves. */
class TMP3SettingsForm : public TFormBase {
    Q_OBJECT
public:
    explicit TMP3SettingsForm(QWidget* parent);
    void ApplyLanguage(TLang lang) override;
    /** The kept state, with the rate of the document being saved, into the
     *  controls; the bitrate list is rebuilt. */
    void FormShow(const TMp3Dialog& state);
    /** The controls into the kept state. */
    void Store(TMp3Dialog& state) const;
    void ByteRateTypeBoxChange(int type);

    QComboBox* StereoModeBox;
    QComboBox* ByteRateTypeBox;
    QComboBox* ByteRateBox;
    QPushButton* CancelBtn;

private:
    /** The suffixes of the quality levels follow the Cancel button's language. */
    TLang ListLanguage() const;
    void RebuildList();
    TMp3Dialog State;
    bool Filling = false;
};

/** The FLAC compression level and the Ogg Vorbis / Opus quality, kept between
 *  saves; a save shows only the line of the type being written. */
class TSoundFileSettingsForm : public TFormBase {
    Q_OBJECT
public:
    explicit TSoundFileSettingsForm(QWidget* parent);
    /** The kept settings into the controls; type ("FLAC", "OGG", "OPUS",
     *  "M4A") chooses the line enabled. */
    void FormShow(const TSoundFileSettings& state, const std::string& type);
    void Store(TSoundFileSettings& state) const;

    QSpinBox* FlacLevelEdit;
    QSpinBox* QualityEdit;
    QSpinBox* AacBitrateEdit;
};

/** The save dialog: the editor's own (non-native) file dialog, so the name box
 *  can follow a change of file type at once. Asks before overwriting. */
class TSaveDialog : public QFileDialog {
    Q_OBJECT
public:
    TSaveDialog(QWidget* parent, const QString& caption);
    /** An index of SaveTypes(): 0 "PCM", 1 "MP3", 2 "FLAC" … */
    void SelectType(int index);
    int TypeIndex() const;
    /** The type entry changed: the name box's name gets the type's extension. */
    void SaveDialogTypeChange(int index);
    /** The name box's text. */
    QString NameBoxText() const;
    void SetNameBoxText(const QString& text);
    /** The typed name takes the chosen type's extension before the dialog
     *  checks it, so the question about replacing a file, the file written
     *  and the name shown while saving are one and the same. */
    void accept() override;
};

}  // namespace sq
