#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/context.h"
#include "store/paged_file.h"
#include "store/undo_log.h"

namespace sq {

/** Full scale of every sample value passed between parts of the program. */
inline constexpr uint32_t SampleFullScale = 2147483647u;

/** How many samples a paste of length samples at sourceRate writes at
 *  destRate (the design's stepping; equal rates copy sample for sample). */
uint64_t PastedLength(uint32_t sourceRate, uint32_t destRate, uint32_t length);

/** Start and stop protocol of playback and recording. */
enum class TransportState : uint8_t { Stopped, Starting, Starting2, Started, Stopping };
/** "stopped", "starting", "starting2", "started", "stopping". */
const char* TransportStateName(TransportState s);

/** Stored value → full scale, for a container of bytesPerSample bytes (1–4). */
int32_t ScaleFromStored(int32_t stored, uint16_t bytesPerSample);
/** Full scale → stored value; the exact inverse of ScaleFromStored on every
 *  value it produces, so a sample read and written back keeps its bits. */
int32_t ScaleToStored(int32_t value, uint16_t bytesPerSample);

/** Stored little-endian samples of BytesPerSample bytes (8-bit signed) → full
 *  scale, exactly ScaleFromStored of each, in blocks (a shift and two
 *  comparisons per sample). Other widths than 1–4 read as 0. */
void UnpackSamples(const void* Raw, uint32_t Count, uint16_t BytesPerSample, int32_t* Dst);
/** Full scale → stored samples, exactly ScaleToStored of each, in blocks (a
 *  shift and a carry from the low bits instead of a division). */
void PackSamples(const int32_t* Src, uint32_t Count, uint16_t BytesPerSample, void* Raw);

/**
 * The multichannel audio of a document, a restoration point, the clipboard or
 * a transfer slot. Each channel is a headerless temporary file of little-endian
 * two's-complement samples of BytesPerSample bytes (8-bit stored signed),
 * reached through a TFile; no channel is ever held in memory as a whole.
 *
 * Samples enter and leave on the full scale SampleFullScale. Long operations use
 * the block calls; ReadSample/WriteSample serve single samples.
 * A stream is used by one editing thread at a time; playback, recording and the
 * overview builder may read concurrently (each channel file serialises its calls).
 */
class TAudioStream {
public:
    /** A stream of channelCount empty channels whose files go to the context's
     *  folder; the stream keeps the context for its progress, cancel flag,
     *  random generator and pool. */
    explicit TAudioStream(TContext& context, uint16_t channelCount = 0, uint32_t sampleRate = 0,
                          uint16_t bitsPerSample = 0);
    /** Deletes every channel and its file. */
    ~TAudioStream();
    TAudioStream(const TAudioStream&) = delete;
    TAudioStream& operator=(const TAudioStream&) = delete;

    uint16_t ChannelCount = 0;
    uint32_t SampleRate = 0;
    uint16_t BitsPerSample = 0;
    /** Speaker positions of the channels as a WAV's channel mask names them
     *  (bit 0 front left …); 0 when the file named none. */
    uint32_t ChannelMask = 0;
    uint16_t BytesPerSample = 0;
    int64_t SampleModulus = 1;
    std::atomic<uint32_t> Position{0};
    std::atomic<TransportState> PlayState{TransportState::Stopped};
    std::atomic<TransportState> RecordState{TransportState::Stopped};
    std::array<std::atomic<int32_t>, 128> PeakLevels{};
    std::vector<std::unique_ptr<TFile>> ChannelFiles;
    std::vector<std::string> ChannelFileNames;

    /** The context the stream was made with. */
    TContext& Context() const { return *Ctx; }

    /** Appends one empty channel, claiming the first free "<n>.chl" in the context's TempDir
     *  atomically. Throws the creation error, leaving the stream unchanged. */
    void AddChannel();
    /** Closes the channel's file and deletes it (a failed delete is ignored).
     *  Under an undo log the log keeps the file instead. */
    void DeleteChannel(uint16_t channel);
    /** Before a change that rewrites the whole channel, under an undo log: the
     *  channel's file goes to the log as it is, and a new file that reads
     *  from it until each page is first written takes its place, so keeping
     *  the old state costs no copy. False, doing nothing, where that does not
     *  apply (no log, 8-bit samples, a file still read from the one it was
     *  opened from). */
    bool ServeAfresh(uint16_t channel);
    /** Puts file in the channel's place (a replay of ServeAfresh); the file
     *  taken out goes to the log, or is deleted without one. */
    void ReplaceChannel(uint16_t channel, std::unique_ptr<TFile> file, std::string name);
    /** other's channel files take the places of this stream's, one for one
     *  (other is left with none); the files they replace go to the undo log,
     *  or are deleted without one. */
    void TakeChannelsOf(TAudioStream& other);
    /** Takes a channel file back in at index (an undo of its deletion). */
    void InsertChannel(uint16_t index, std::unique_ptr<TFile> file, std::string name);
    /** Every change of this stream's channels from now on goes to log
     *  (TUndoLog) first: bytes, lengths, channels added and deleted. Null
     *  stops it. */
    void SetUndoLog(TUndoLog* log);
    TUndoLog* UndoLog() const { return Log; }
    void DeleteAllChannels();
    void UpdateSampleWidth();

    int32_t ReadSample(uint16_t channel, uint32_t position);
    void WriteSample(uint16_t channel, uint32_t position, int32_t value);
    /** Length in samples: the longest channel. */
    uint32_t GetLength();
    /** Length of one channel in samples. */
    uint32_t ChannelLength(uint16_t channel);

    /** Block calls on the full scale; positions past the channel's end read 0,
     *  writing past it extends the channel. */
    void ReadBlock(uint16_t channel, uint32_t position, uint32_t count, int32_t* dst);
    void WriteBlock(uint16_t channel, uint32_t position, uint32_t count, const int32_t* src);
    /** Block calls on the stored bytes (count samples of BytesPerSample bytes). */
    void ReadRaw(uint16_t channel, uint32_t position, uint32_t count, void* dst);
    void WriteRaw(uint16_t channel, uint32_t position, uint32_t count, const void* src);
    /** ReadRaw for a reader that takes each byte once, in long runs: where
     *  the channel file still serves them in place from the file it was
     *  opened from, straight from there, past the file's windows (which it
     *  would otherwise fill only to copy from). */
    void ReadRawOnce(uint16_t channel, uint32_t position, uint32_t count, void* dst);
    /** WriteRaw straight to the channel file, past a pass sink that holds the
     *  last pass's output (IPassSink::Write). */
    void WriteStored(uint16_t channel, uint32_t position, uint32_t count, const void* src);

    // Editing primitives. Channel −1 selects every channel; any other value that one.

    /** Dest becomes a stream of this format holding the selected channels'
     *  samples Start … Start+Count−1 (past a channel's end: zeros). */
    void CopyRange(int Channel, uint32_t Start, uint32_t Count, TAudioStream& Dest);
    void DeleteRange(int Channel, uint32_t Start, uint32_t Count);
    void EraseRange(int Channel, uint32_t Start, uint32_t Count);
    void InsertSilence(int Channel, uint32_t Position, uint32_t Count);
    /** Writes Source at Position converted to this rate: Mode 0 inserts, 1
     *  overwrites, 2 averages with what is there. Returns the number of samples
     *  written per channel (the run a caller selects afterwards). */
    uint32_t PasteFrom(int Channel, uint32_t Position, int Mode, TAudioStream& Source);
    /** Adds Source's samples divided by Divisor to what is there. Returns the
     *  number of samples written per channel. */
    uint32_t MixIn(int Channel, uint32_t Position, uint8_t Divisor, TAudioStream& Source);

    /** Says to the context's pass sink (TContext::PassSink: a reader may
     *  follow the running operation) that the pass about to run writes the
     *  final result of the selected channels over [Start, Start + Count),
     *  reporting each finished stretch with IPassSink::Done, and that the stream keeps its shape meanwhile (its
     *  length becoming at least Start + Count). Only for an operation's last
     *  writing pass. */
    void BeginLastPass(int Channel, uint32_t Start, uint32_t Count);

    /** Called after DeleteRange, InsertSilence or an inserting PasteFrom
     *  changed every channel at once: Delta samples inserted at Position
     *  (Delta > 0), or -Delta deleted from there. What names positions in the
     *  sound beside it (a WAV's cue points) moves with it. */
    std::function<void(uint32_t Position, int64_t Delta)> Reshaped;

    /** Lowest and highest channel a selector names. */
    void SelectedChannels(int Channel, uint16_t& first, uint16_t& last) const;

private:
    std::unique_ptr<TFile> ClaimFile(std::string& name);
    TContext* Ctx;
    TUndoLog* Log = nullptr;
    uint32_t StepTo(int Channel, uint32_t Position, int Mode, uint8_t Divisor, TAudioStream& Source, bool insert);
};

}  // namespace sq
