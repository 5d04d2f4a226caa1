#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/analysis_text.h"
#include "dsp/fft.h"
#include "lang/catalogue.h"
#include "shell/document.h"
#include "shell/history.h"
#include "shell/parameters.h"

namespace sq {

/** What a command needs of the active document besides being open and idle. */
enum TNeeds : uint8_t {
    NeedsNothing = 0,
    /** The stream holds audio (GetLength > 0). */
    NeedsAudio = 1,
    /** The document has a restoration point. */
    NeedsUndoPoint = 2,
    /** The clipboard holds audio. */
    NeedsClipboard = 4,
    /** The document has a stream undo replaced. */
    NeedsRedoPoint = 8,
};

/** What the analyses hand to their windows. */
struct TOperationResults {
    /** The statistics window's figures and format. */
    TStatisticsReport Statistics;
    /** The averaged spectrum, FFT size div 2 + 1 bins, and the rate it was taken at. */
    std::vector<Complex> Spectrum;
    uint32_t SampleRate = 0;
};

/** A failure an operation reports with a text of its own. */
class TOperationError : public std::runtime_error {
public:
    explicit TOperationError(TBiText reason, const std::string& detail = {})
        : std::runtime_error(std::string(reason.Eng) + (detail.empty() ? "" : ": " + detail)),
          Reason(reason),
          Detail(detail) {}
    TBiText Reason;
    std::string Detail;
};

/** Everything one row works with. */
struct TOperationContext {
    TDocument& Doc;
    TAudioStream& Clipboard;
    /** The file being inserted, or the slot a selection is copied to. */
    TAudioStream* Transfer;
    /** The values by parameter line; a line without one keeps its default. */
    const TParamValues& Values;
    /** The join or mix list, in list order. */
    const std::vector<TDocument*>& Sources;
    TOperationResults& Results;
    /** Channel selector and range, worked out before the row runs. */
    int Channel = -1;
    uint32_t Start = 0, Count = 0;
};

/**
 * One operation as data: everything the runner, the menus, the tool buttons,
 * the command states, the parameter dialogs and the batch tool know of it.
 * Its texts are catalogue rows: the runner's caption under the form
 * "Operations" and the key Name, the menu item's caption under "MainForm",
 * the tool button's hint under "MainForm"/"SpeedButtonN", the batch tool's help
 * under "BatchTool" and the word.
 */
struct TOperationRecord {
    /** Catalogue key of the runner's caption (the Russian text is the
     *  operation name the runner rows use). */
    const char* Name = "";
    bool RestorePoint = false;
    /** What its command needs of the document (TNeeds bits). */
    uint8_t Needs = NeedsNothing;
    /** The menu item: its object name, the menu it goes in, and its place
     *  there (tens: the group between separators, units: the order). Null for
     *  an operation without an item of its own. */
    const char* MenuItem = nullptr;
    const char* Menu = nullptr;
    int Place = 0;
    /** The parameter dialog asked before the run (its form name), or null. */
    const char* Dialog = nullptr;
    /** The batch tool's command word, or null. */
    const char* Word = nullptr;
    /** Tool button: its number (SpeedButtonN), left edge and icon; 0: none. */
    int Button = 0;
    int ButtonX = 0;
    const char* Icon = nullptr;
    /** The windows and the batch tool run it through a command of their own
     *  (a file to choose, a list to order, results to show). */
    bool OwnCommand = false;
    /** A run that succeeds ends with the overview built anew over the whole
     *  document (join, mix and the build itself). */
    bool BuildsOverview = false;
    /** Its results become the editor's last results (the analyses). */
    bool Analysis = false;
    /** It steps through the history (undo, redo): the view comes back to the
     *  state's channel. */
    bool StepsHistory = false;
    /** The values the dialog and the batch tool ask, in the batch tool's
     *  order; filled by the registration from the operation's own lines. */
    std::vector<TParameter> Parameters = {};
    /** What the runner calls: the operation's unit takes the context's values
     *  along its lines into its own parameters and runs. */
    std::function<void(TOperationContext&)> Run = {};

    /** Its place in the runner's order, from 1. */
    int Number() const;
    /** The line of a parameter by its name; throws std::out_of_range. */
    const TParameter& Parameter(const std::string& name) const;
};

/** Adds a record to the table (an operation's registration, before main). */
void RegisterOperation(TOperationRecord record);
/** The operation names in the order the runner tests them: one list, which
 *  orders the table; every registered operation is in it. */
std::span<const char* const> RunnerOrder();
/** Every record, in the order the runner tests the operation. */
std::span<const TOperationRecord> OperationTable();
/** The record of an operation by its key ("Volume"); throws std::out_of_range. */
const TOperationRecord& Operation(const std::string& operationName);
/** The record of an operation by its key ("Volume"), or nullptr. */
const TOperationRecord* FindOperation(const std::string& operationName);
/** The record whose menu item is named so, or nullptr. */
const TOperationRecord* FindOperationByMenuItem(const std::string& item);
/** The record of a batch-tool word, or nullptr. */
const TOperationRecord* FindOperationByWord(const std::string& word);
/** The runner's caption for a record in a language, trailing blanks kept. */
std::string OperationCaption(const TOperationRecord& record, TLang lang);
std::string OperationCaption(const std::string& operationName, TLang lang);
/** The menu item's caption of a record. */
TBiText MenuCaption(const TOperationRecord& record);

}  // namespace sq
