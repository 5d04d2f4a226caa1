#pragma once

// A plugin applied to a range of a document. The plugin runs in the helper
// process; the range streams through it in blocks of 32-bit floats (constant
// memory), each channel group through a helper of its own, in parallel. The
// results wait in channel files of their own until every group has finished,
// so a plugin that crashes, hangs or is cancelled leaves the document as it
// was; only then are they written over the range.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "plugins/plugin_info.h"
#include "store/audio_stream.h"

namespace sq {

/** Control values by port index. */
using TPluginControls = std::vector<std::pair<uint32_t, float>>;

/**
 * "PORT=VALUE" words (a port's symbol, name or number; "preset=LABEL" or a
 * preset's URI names a preset the plugin ships) checked against the plugin:
 * throws TPluginError for a control it does not have, a value that is not a
 * number or lies outside the control's range at sampleRate, a preset it does
 * not ship.
 */
TPluginControls PluginControls(const TPluginInfo& plugin, const std::vector<std::string>& words, uint32_t sampleRate,
                               std::string* preset);

struct TPluginOptions {
    /** The helper program; empty: PluginHostPath(). */
    std::string Host;
    /** How long the helper may take to load the plugin or to answer one block. */
    int TimeoutMs = 30000;
    /** Whether the output after the range's end (a reverberation's or an
     *  echo's tail) is kept: the plugin runs on silence until its output
     *  stays below −90 dBFS for QuietSeconds, for at most TailSeconds. */
    bool KeepTail = true;
    double TailSeconds = 30;
    double QuietSeconds = 2;
    uint32_t Block = 4096;
};

/** How the selected channels meet the plugin's audio ports: Inputs[g] are
 *  the channels (relative to the first selected) group g reads, Outputs[g]
 *  those it writes. Empty when they do not fit: a mono plugin takes each
 *  channel alone, a plugin of n inputs and n outputs n channels at a time, a
 *  plugin of one input and two outputs each pair (its two channels mixed). */
struct TChannelGroups {
    std::vector<std::vector<uint16_t>> Inputs, Outputs;
};
TChannelGroups PluginChannelGroups(const TPluginInfo& plugin, uint16_t channels);

/**
 * Runs plugin over samples Start … Start + Count − 1 of the channels Channel
 * selects (−1 all) with the control values given (the rest at their
 * defaults) and the preset (a URI, or empty). Latency the plugin reports is
 * taken out, so the result lines up with the original; a tail is mixed into
 * what follows the range and grows the document where it runs past its end.
 * Results come back at the document's depth, dithered as the context
 * chooses where it is 8 or 16 bits. Returns how many samples the document
 * grew by. Throws TPluginError (channels that do not fit, a plugin that
 * cannot load, crashes or stops answering), TCancelled; the document is
 * unchanged unless it returns.
 */
uint32_t ApplyPlugin(TAudioStream& Stream, int Channel, uint32_t Start, uint32_t Count, const TPluginInfo& Plugin,
                     const TPluginControls& Controls, const std::string& Preset, const TPluginOptions& Options = {});

}  // namespace sq
