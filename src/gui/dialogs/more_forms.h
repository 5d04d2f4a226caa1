#pragma once

#include <QObject>
#include <QUrl>
#include <functional>
#include <string>
#include <vector>

#include "lang/catalogue.h"

namespace sq {

class TMainForm;
class TParamForm;
class TNyquistForm;
class TParameterForm;
class TChangeBitsForm;
class TEqualizeForm;
class TSelDelSpectraForm;
class TCreateFreqForm;
class TCreateNoiseForm;
class TConnectFilesForm;
class TMixFilesForm;
class TFilesForm;
class TMP3SettingsForm;
class TSoundFileSettingsForm;
class TTagsForm;
class TStatisticForm;
class TSpectraAnalysForm;
class TAboutForm;
class TVersionInfoForm;
class THelpForm;
class THistoryForm;

/**
 * The effect, file, analysis, help and about windows of the main window,
 * created once with it and kept. The operation records' items find their
 * dialogs by form name; this wires the items with commands of their own (by
 * the items' names), gives the MP3 settings dialog to the save commands, adds
 * the keyboard shortcuts, and follows the interface language. UI thread.
 */
class TMoreForms : public QObject {
    Q_OBJECT
public:
    explicit TMoreForms(TMainForm& main);
    void ApplyLanguage(TLang lang);

    void ConnectFilesMIClick();
    void MixFilesMIClick();
    void FreqAnalysMIClick();
    void AllAnalysMIClick();
    void HelpMIClick();
    void AboutMIClick();
    void NewVersionMIClick();
    /** File → Properties: the active document's tags, edited in place. */
    void FilePropertiesMIClick();
    void HistoryMIClick();

    THistoryForm* HistoryForm;
    /** The dialogs built from their operations' parameter lines, one per
     *  dialog an operation record names and no window here draws itself. */
    std::vector<TParameterForm*> ParameterForms;
    TChangeBitsForm* ChangeBitsForm;
    TEqualizeForm* EqualizeForm;
    TSelDelSpectraForm* SelDelSpectraForm;
    TCreateFreqForm* CreateFreqForm;
    TCreateNoiseForm* CreateNoiseForm;
    TConnectFilesForm* ConnectFilesForm;
    TMixFilesForm* MixFilesForm;
    TMP3SettingsForm* MP3SettingsForm;
    TSoundFileSettingsForm* SoundFileSettingsForm;
    TTagsForm* TagsForm;
    TStatisticForm* StatisticForm;
    TSpectraAnalysForm* SpectraAnalysForm;
    TAboutForm* AboutForm;
    TVersionInfoForm* VersionInfoForm;
    /** Where the last help file was written (tests look at it). */
    QString HelpPath;
    /** The folder the help file goes under; empty: the per-user data folder. */
    QString HelpBase;
    /** The editor's own help window, for a desktop that cannot show the guide. */
    THelpForm* HelpForm;
    /** Hands a file or link to the desktop; false when no program took it. */
    std::function<bool(const QUrl&)> OpenUrl;

private:
    void Combine(TFilesForm& form, bool join);
    TMainForm& Main;
};

}  // namespace sq
