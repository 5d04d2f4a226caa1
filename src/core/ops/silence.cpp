/*
 * Registers inserting silence at the cursor. InsertSilence turns milliseconds into samples, checks
 * the room, inserts and then selects the new run. The check has to precede the insertion, so that
 * a refusal leaves the stream as it was.
 */
#include "ops/placing.h"
#include "ops/unit.h"

namespace sq {

namespace {

struct TSilenceParams {
    uint32_t Ms = 1000;
};

void InsertSilence(TOperationContext& c, const TSilenceParams& p) {
    // Floating point keeps parts of a second: 1500 ms at 44100 Hz gives 66150 samples, where whole
    // division would drop the half second.
    const uint32_t n =
        static_cast<uint32_t>(RoundEven(static_cast<long double>(p.Ms) / 1000.0L * c.Doc.Stream->SampleRate));
    CheckRoom(c, c.Doc.View.CursorPos, n, true);
    c.Doc.Stream->InsertSilence(c.Channel, c.Doc.View.CursorPos, n);
    // n can round to 0 at a very low rate; SelectWritten then clears the selection.
    SelectWritten(c, n);
}

const TRegistration reg{{.Name = "InsertSilence",
                         .RestorePoint = true,
                         .MenuItem = "InsertSilenceMI",
                         .Menu = "N2",
                         .Place = 34,
                         .Dialog = "InsertSilenceForm",
                         .Word = "silence",
                         .Button = 10,
                         .ButtonX = 263,
                         .Icon = "InsertSilenceMIClick"},
                        TLines<TSilenceParams>{Labelled(
                            Line("LongEdit", 1, 30000, 1000, "ms", &TSilenceParams::Ms, "MS"), "Label1", "Label2")},
                        InsertSilence};

const TCatalogueRegistration texts{
    {"Operations", "InsertSilence", "Caption", "Вставка тишины", "Inserting silence"},
    {"MainForm", "InsertSilenceMI", "Caption", "Вставить тишину", "Paste silence"},
    {"MainForm", "SpeedButton10", "Hint", "Вставить тишину", "Insert silence"},
    {"BatchTool", "silence", "Caption", "вставить тишину в позицию курсора", "insert silence at the cursor"},
};

}  // namespace

}  // namespace sq
