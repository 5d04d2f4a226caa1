#pragma once

#include <cstdint>
#include <vector>

#include "shell/operation_table.h"

/** What the operations that place audio at the cursor or take it out share:
 *  the room a channel has, the selection of what was written, the length of
 *  a source at the document's rate. */
namespace sq {

/** The furthest a channel reaches: 32-bit sample positions. */
inline constexpr uint64_t MaxSamples = 0xFFFFFFFFu;

/** Refuses an insertion that would take a channel past the 32-bit sample positions. */
void CheckRoom(TOperationContext& c, uint64_t position, uint64_t count, bool inserting);
/** Selects the run a paste or insertion wrote; nothing is selected when the
 *  source shrank to no samples at this rate. */
void SelectWritten(TOperationContext& c, uint32_t written);
/** Samples the source gives at the document's rate (the paste's own count). */
uint64_t ConvertedLength(TAudioStream& source, uint32_t docRate);
/** Pastes source at the cursor: mode 0 inserts, 1 overwrites, 2 mixes. */
void PasteAtCursor(TOperationContext& c, TAudioStream& source, int mode);
/** After a cut or delete: cursor to the old selection's start, no selection. */
void AfterRemoval(TOperationContext& c);
/** The samples a generator writes for seconds, checked for room (paste mode 1 inserts). */
uint32_t GeneratedLength(TOperationContext& c, uint32_t seconds, int pasteMode);
/** The file being inserted or the slot a copy goes to; a fault when none was handed. */
TAudioStream& TransferOf(TOperationContext& c);

/** A generator's paste modes, in the dialogs and the batch tool. */
std::vector<TBiText> PasteModeItems();
std::vector<TWordValue> PasteModeWords();

}  // namespace sq
