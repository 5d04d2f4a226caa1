#include "shell/operation_table.h"

#include <algorithm>
#include <iterator>

namespace sq {

namespace {

/** The order the runner tests the operations of the design in, by name: the
 *  table is kept in this order. Operations added since go after these, by
 *  name, so a new unit needs no line here. */
constexpr const char* const Order[] = {
    "Undo",
    "CopySelection",
    "GeneralAnalysis",
    "CopyToClipboard",
    "SpectrumAnalysis",
    "Cut",
    "Paste",
    "InsertFile",
    "PasteMix",
    "PasteOver",
    "InsertSilence",
    "Delete",
    "Erase",
    "BrainWaves",
    "Rotation",
    "AddChannel",
    "DeleteChannel",
    "Speed",
    "Volume",
    "Normalize",
    "FadeIn",
    "FadeOut",
    "Reverse",
    "Echo",
    "Tone",
    "Noise",
    "Reverb",
    "Invert",
    "Equalize",
    "FilterBand",
    "OffsetSpectrum",
    "StretchSpectrum",
    "SampleRate",
    "BitDepth",
    "Join",
    "Mix",
    "BuildGraph",
    "Redo",
    "SwapChannels",
};

size_t PlaceInOrder(const char* name) {
    for (size_t i = 0; i < std::size(Order); ++i)
        if (std::string(name) == Order[i]) return i;
    return std::size(Order);
}

struct TTable {
    std::vector<TOperationRecord> Records;
    /** Set at the first look-up: the records are in order from then on. */
    bool Sorted = false;
};

TTable& Table() {
    static TTable table;
    return table;
}

const std::vector<TOperationRecord>& Records() {
    TTable& t = Table();
    // Sorted once, at the first look-up (by whichever thread comes first).
    static const bool sorted = [&t] {
        // A record beyond the design's order goes after it, by name.
        std::stable_sort(t.Records.begin(), t.Records.end(), [](const TOperationRecord& a, const TOperationRecord& b) {
            const size_t pa = PlaceInOrder(a.Name), pb = PlaceInOrder(b.Name);
            return pa != pb ? pa < pb : std::string(a.Name) < b.Name;
        });
        t.Sorted = true;
        return true;
    }();
    (void)sorted;
    return t.Records;
}

}  // namespace

void RegisterOperation(TOperationRecord record) {
    TTable& t = Table();
    // Registrations run before main, before anything looks a record up.
    if (t.Sorted) throw std::logic_error(std::string("operation registered too late: ") + record.Name);
    t.Records.push_back(std::move(record));
}

std::span<const char* const> RunnerOrder() {
    return Order;
}

int TOperationRecord::Number() const {
    return static_cast<int>(this - Records().data()) + 1;
}

// An unknown name throws and does not return null, so callers have to use names that the row
// lists.
const TParameter& TOperationRecord::Parameter(const std::string& name) const {
    for (const TParameter& p : Parameters)
        if (name == p.Name) return p;
    throw std::out_of_range("no parameter " + name + " in " + Name);
}

std::span<const TOperationRecord> OperationTable() {
    return Records();
}

const TOperationRecord& Operation(const std::string& operationName) {
    if (const TOperationRecord* r = FindOperation(operationName)) return *r;
    throw std::out_of_range("no operation " + operationName);
}

const TOperationRecord* FindOperation(const std::string& operationName) {
    for (const TOperationRecord& r : Records())
        if (operationName == r.Name) return &r;
    return nullptr;
}

// The null test comes first because rows such as BuildGraph have no menu item, and a string must
// not be compared with a null pointer.
const TOperationRecord* FindOperationByMenuItem(const std::string& item) {
    for (const TOperationRecord& r : Records())
        if (r.MenuItem && item == r.MenuItem) return &r;
    return nullptr;
}

// InsertFile, Join and Mix carry a null word and so cannot be found this way.
const TOperationRecord* FindOperationByWord(const std::string& word) {
    for (const TOperationRecord& r : Records())
        if (r.Word && word == r.Word) return &r;
    return nullptr;
}

// Falls back to the record's own name when the catalogue has no row for it, so there is still a
// caption to show.
std::string OperationCaption(const TOperationRecord& record, TLang lang) {
    const TCatalogueRow* row = FindCatalogueRow("Operations", record.Name);
    return row ? Pick(lang, {row->Rus, row->Eng}) : record.Name;
}

std::string OperationCaption(const std::string& operationName, TLang lang) {
    return OperationCaption(Operation(operationName), lang);
}

// Gives both languages at once. A record without a menu item, or whose item is not in the
// catalogue, shows its own name in both.
TBiText MenuCaption(const TOperationRecord& record) {
    const TCatalogueRow* row = record.MenuItem ? FindCatalogueRow("MainForm", record.MenuItem) : nullptr;
    return row ? TBiText{row->Rus, row->Eng} : TBiText{record.Name, record.Name};
}

}  // namespace sq
