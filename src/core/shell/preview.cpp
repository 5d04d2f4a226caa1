/*
 * Lets the user hear a few seconds of an operation's result without running it on the document. A
 * request is left in Pending for the worker thread, which copies the piece and its surroundings
 * into a scratch stream, runs the operation's record there and plays the outcome. Lock guards the
 * pending request, the generation count and the pointer to the playing stream. A new request
 * replaces a waiting one and aborts the running one. The document and record are held by pointer,
 * so they must outlive the request: stop and wait before changing or dropping them.
 */
#include "shell/preview.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "devices/playback.h"
#include "devices/transport.h"
#include "devices/wave_device.h"
#include "dsp/spectral_frames.h"
#include "lang/texts.h"
#include "shell/operation_runner.h"

namespace sq {

namespace {

/** Samples moved per read and write when the piece is copied. */
constexpr uint32_t kCopyBlock = 1u << 16;

/** The operations that work at the cursor (an insertion, a generator) rather
 *  than over the selection. */
bool WorksAtCursor(const TOperationRecord& r) {
    const std::string name = r.Name;
    return name == "InsertSilence" || name == "Tone" || name == "Noise";
}

/** A line's value: the one given, else its default; fallback for a line the
 *  record does not have. */
int64_t ValueOf(const TOperationRecord& r, const TParamValues& values, const char* name, int64_t fallback) {
    for (const TParameter& p : r.Parameters)
        if (std::strcmp(p.Name, name) == 0) {
            const auto it = values.find(p.Name);
            return it != values.end() ? it->second : p.Default;
        }
    return fallback;
}

/** How far before a sample the operation reads: the delay effects' earliest
 *  tap and a spectral frame (whose smooth neighbours start half a frame
 *  early). The frame length is the longest the spectral effects use, so a
 *  piece from the cursor also has the audio a frame reads past its end. */
uint64_t ReachBefore(const TOperationRecord& r, const TParamValues& values, uint32_t rate) {
    // Rate 0 gives no frame reach, and the delay reach below then comes to 0 as well.
    uint64_t reach = rate > 0 ? FrameLengthBase(rate) : 0;
    const std::string name = r.Name;
    int64_t taps = 0, delayMs = 0;
    if (name == "Echo") {
        taps = ValueOf(r, values, "nResponsesEdit", 0);
        delayMs = ValueOf(r, values, "ResponseDelayEdit", 0);
    } else if (name == "Reverb") {
        taps = ValueOf(r, values, "nReflectionsEdit", 0);
        delayMs = ValueOf(r, values, "ReflectionDelayEdit", 0);
    }
    // Milliseconds become samples rounded up, so the earliest tap is not cut off: 1 tap of 5 ms at
    // 11025 Hz is 55.125 samples, taken as 56.
    if (taps > 0 && delayMs > 0) reach = std::max<uint64_t>(reach, (uint64_t(taps) * delayMs * rate + 999) / 1000);
    return reach;
}

/** The document's samples [from, from + count) of every channel into dest
 *  (channels shorter than that stay so), as stored. */
void CopyPiece(TAudioStream& src, uint32_t from, uint32_t count, TAudioStream& dest, const TProgress& cancel) {
    std::vector<uint8_t> buffer(size_t(kCopyBlock) * src.BytesPerSample);
    for (uint16_t c = 0; c < src.ChannelCount; ++c) {
        const uint32_t length = src.ChannelLength(c);
        // The sum is made in 64 bits so it cannot wrap. A channel that ends before the piece
        // starts gets nothing written.
        const uint32_t end = std::min<uint64_t>(length, uint64_t(from) + count);
        for (uint32_t pos = from; pos < end;) {
            // Checked per block, so a stop during a long copy takes effect after at most 65536
            // samples.
            cancel.CheckCancel();
            const uint32_t n = std::min(kCopyBlock, end - pos);
            src.ReadRaw(c, pos, n, buffer.data());
            dest.WriteRaw(c, pos - from, n, buffer.data());
            pos += n;
        }
    }
}

}  // namespace

// RunOne passes a null Transfer and an empty source list, so operations with a command of their
// own, which may need a file or a list, are left out.
bool Previewable(const TOperationRecord& record) {
    return record.Dialog != nullptr && record.RestorePoint && !record.OwnCommand;
}

TPreviewPiece PreviewPiece(TDocument& doc, const TOperationRecord& record, const TParamValues& values,
                           uint32_t seconds) {
    TAudioStream& s = *doc.Stream;
    const uint32_t length = s.GetLength();
    const uint64_t want = uint64_t(seconds) * s.SampleRate;
    TPreviewPiece p;
    p.AtCursor = WorksAtCursor(record);
    uint64_t before = 0, after = 0;
    if (p.AtCursor) {
        p.Start = std::min(doc.View.CursorPos, length);
        // With the cursor at the end this is 0; an insertion can still produce sound there, so
        // RunOne goes on.
        p.Count = static_cast<uint32_t>(std::min<uint64_t>(want, length - p.Start));
    } else {
        const uint32_t first = std::min(doc.RangeStart(), length);
        const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(length, uint64_t(first) + doc.RangeCount()));
        uint32_t start = doc.View.SelectionSet ? first : doc.View.CursorPos;
        // The cursor at the end has nothing after it: the range from its start.
        if (start >= last) start = first;
        p.Start = start;
        // With no selection in a stream of 441000 samples at 44100 Hz, a cursor at 400000 and 3 s
        // wanted, the piece is min(132300, 41000) = 41000 samples.
        p.Count = static_cast<uint32_t>(std::min<uint64_t>(want, last - start));
        before = ReachBefore(record, values, s.SampleRate);
        // A frame's reach past the piece, and what plays after a piece the
        // operation made shorter.
        after = (s.SampleRate > 0 ? FrameLengthBase(s.SampleRate) : 0) + want;
    }
    // The lead-in stops at sample 0: with Start 10000 and a reach of 66150 the copy begins at 0,
    // and the piece lies 10000 samples into it.
    p.CopyStart = p.Start - static_cast<uint32_t>(std::min<uint64_t>(before, p.Start));
    const uint64_t copyEnd = std::min<uint64_t>(length, uint64_t(p.Start) + p.Count + after);
    p.CopyCount = static_cast<uint32_t>(copyEnd - p.CopyStart);
    return p;
}

// The preview has a context, and so a progress, of its own: cancelling it leaves the source
// context's work alone. Source is kept by reference and must outlive this object. The thread
// starts in the body, once the members are initialised.
TPreview::TPreview(TContext& source) : Source(source) {
    Ctx.Pool = source.Pool;
    Thread = std::thread([this] { Loop(); });
}

// Quit is set under Lock so the worker cannot miss it between testing its condition and going to
// sleep. The join waits for a running preview to unwind, which may still call OnChange, so what
// that uses must still exist. Not to be called from the worker thread, which cannot join itself.
TPreview::~TPreview() {
    {
        std::lock_guard<std::mutex> g(Lock);
        Quit = true;
        Pending.reset();
        AbortLocked();
    }
    Wake.notify_all();
    Thread.join();
}

void TPreview::Start(TDocument& doc, const TOperationRecord& record, const TParamValues& values, uint32_t seconds,
                     TLang lang) {
    // The document's own playback gives way; it would share the device.
    RequestStop(doc.Stream->PlayState);
    {
        std::lock_guard<std::mutex> g(Lock);
        // Zero seconds are raised to 1, so a piece is never empty merely for lack of time.
        Pending = TRequest{&doc, &record, values, std::max<uint32_t>(1, seconds), lang};
        // Marks the running request as outdated even at the moment when its rendering is done but
        // Playing is not yet set.
        ++Generation;
        AbortLocked();
    }
    Wake.notify_all();
}

void TPreview::Stop() {
    std::lock_guard<std::mutex> g(Lock);
    Pending.reset();
    ++Generation;
    AbortLocked();
}

// Must not be called from OnChange while rendering or playing is reported: that runs on the
// worker, which would wait for itself to finish.
void TPreview::StopAndWait() {
    Stop();
    WaitIdle(-1);
}

// A negative timeout waits without limit; otherwise false means the time ran out with a request
// still running or waiting.
bool TPreview::WaitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> g(Lock);
    const auto idle = [this] { return !Busy && !Pending; };
    if (timeoutMs < 0) {
        Idle.wait(g, idle);
        return true;
    }
    return Idle.wait_for(g, std::chrono::milliseconds(timeoutMs), idle);
}

TPreviewPiece TPreview::LastPiece() const {
    std::lock_guard<std::mutex> g(Lock);
    return Piece;
}

uint64_t TPreview::LastFrames() const {
    std::lock_guard<std::mutex> g(Lock);
    return Frames;
}

// The caller holds Lock. Rendering and playback are stopped by different means, and either may be
// under way, so both are asked.
void TPreview::AbortLocked() {
    Ctx.Progress.Cancel();
    if (Playing) RequestStop(Playing->PlayState);
}

// The caller holds Lock, under which Generation and Quit change.
bool TPreview::Current(uint64_t generation) {
    return generation == Generation && !Quit;
}

// Runs on the worker and must be called without Lock, so that OnChange may call Start, Stop or
// LastPiece without a deadlock. The state is stored first, so the callback already sees it.
void TPreview::SetState(TPreviewState s, const std::string& failure) {
    CurrentState.store(s);
    if (OnChange) OnChange(s, failure);
}

void TPreview::Loop() {
    std::unique_lock<std::mutex> g(Lock);
    for (;;) {
        Wake.wait(g, [this] { return Quit || Pending.has_value(); });
        if (Quit) break;
        const TRequest request = std::move(*Pending);
        Pending.reset();
        // Read under the same lock as the request, so the two belong together.
        const uint64_t generation = Generation;
        Busy = true;
        // Cleared before unlocking: done later, it could wipe out the cancel of a Stop that came
        // in between.
        Ctx.Progress.ClearCancel();
        g.unlock();
        RunOne(request, generation);
        g.lock();
        Busy = false;
        // Idle is reported only when nothing waits. When another request has arrived, the loop
        // goes straight on to it, and a failure of the replaced one is dropped unreported.
        if (!Pending) {
            g.unlock();
            SetState(TPreviewState::Idle, LastFailure);
            g.lock();
        }
        LastFailure.clear();
        Idle.notify_all();
    }
}

void TPreview::RunOne(const TRequest& r, uint64_t generation) {
    TDocument& doc = *r.Doc;
    TAudioStream& source = *doc.Stream;
    const TOperationRecord& record = *r.Record;

    // The editor's switches as they are now: the preview computes what the
    // operation would.
    Ctx.TempDir = Source.TempDir;
    Ctx.ExactAlgorithms.store(Source.ExactAlgorithms.load());
    Ctx.SmoothSpectralFrames.store(Source.SmoothSpectralFrames.load());
    Ctx.Dither.store(Source.Dither.load());
    Ctx.PlayDeviceIndex.store(Source.PlayDeviceIndex.load());
    Ctx.Random.Seed.store(Source.Random.Seed.load());
    Ctx.Tuning.QuickTransforms.store(Source.Tuning.QuickTransforms.load());
    Ctx.Tuning.QuickGuardWidening.store(Source.Tuning.QuickGuardWidening.load());
    Ctx.Tuning.DelayKernel.store(Source.Tuning.DelayKernel.load());

    // A generator's length beyond the preview's is never heard.
    TParamValues values = r.Values;
    for (const TParameter& line : record.Parameters)
        if (std::strcmp(line.Name, "LongEdit") == 0 && std::strcmp(line.Unit, "s") == 0) {
            const auto it = values.find(line.Name);
            const int64_t v = it != values.end() ? it->second : line.Default;
            // std::clamp needs its upper bound not below the lower, hence the inner max. With Min
            // 1 and a 5 s preview, 60 becomes 5; with Min 10 it becomes 10.
            values[line.Name] = std::clamp<int64_t>(v, line.Min, std::max<int64_t>(line.Min, r.Seconds));
        }

    std::string caption = OperationCaption(record, r.Lang);
    while (!caption.empty() && caption.back() == ' ') caption.pop_back();
    // An exception leaving the thread would end the process, so failures from here on become text
    // that Loop hands to OnChange; a cancel leaves none.
    try {
        {
            std::shared_ptr<TWaveBackend> backend;
            WaveBackend(Source);
            {
                // The inner scope frees the source's lock before this context's is taken, so the
                // two are not held together.
                std::lock_guard<std::mutex> g(Source.BackendLock);
                backend = Source.Backend;
            }
            std::lock_guard<std::mutex> g(Ctx.BackendLock);
            Ctx.Backend = std::move(backend);
        }
        SetState(TPreviewState::Rendering);
        const TPreviewPiece piece = PreviewPiece(doc, record, values, r.Seconds);
        {
            std::lock_guard<std::mutex> g(Lock);
            Piece = piece;
            Frames = 0;
        }
        if (piece.Count == 0 && !piece.AtCursor) return;

        auto scratch =
            std::make_unique<TAudioStream>(Ctx, source.ChannelCount, source.SampleRate, source.BitsPerSample);
        scratch->ChannelMask = source.ChannelMask;
        CopyPiece(source, piece.CopyStart, piece.CopyCount, *scratch, Ctx.Progress);
        // From here on the document is not read.

        TDocument work(std::move(scratch));
        const uint32_t at = piece.Start - piece.CopyStart;
        work.View = doc.View;
        work.View.SampleCount = work.Stream->GetLength();
        work.View.CursorPos = at;
        // The selection confines a range operation to the piece; the lead-in and tail around it
        // are there only to be read.
        work.View.MarkerSet = work.View.SelectionSet = !piece.AtCursor;
        work.View.SelStart = at;
        // SelEnd is inclusive: a start of 66150 and 132300 samples end at 198449.
        work.View.SelEnd = at + piece.Count - 1;
        work.View.Paused = false;

        TAudioStream clipboard(Ctx);
        TOperationResults results;
        const std::vector<TDocument*> sources;
        TOperationContext context{work,    clipboard,      nullptr,           values,           sources,
                                  results, work.Channel(), work.RangeStart(), work.RangeCount()};
        record.Run(context);

        TAudioStream& played = *work.Stream;
        const uint32_t length = played.GetLength();
        uint32_t from = at;
        uint64_t count = piece.Count;
        if (played.SampleRate != source.SampleRate && source.SampleRate > 0)
            from = static_cast<uint32_t>(uint64_t(at) * played.SampleRate / source.SampleRate);
        // An operation that changed the length plays what now follows the
        // piece's start, for the preview's length.
        if (piece.AtCursor || length != piece.CopyCount || played.SampleRate != source.SampleRate)
            count = std::min<uint64_t>(uint64_t(r.Seconds) * played.SampleRate, length - std::min(from, length));
        if (count == 0) return;

        played.Position.store(from);
        {
            std::lock_guard<std::mutex> g(Lock);
            // Test and publication share one lock: a Stop before this makes the generation
            // outdated, one after it finds Playing. PlayState is set before Playing, so it cannot
            // overwrite such a stop request.
            if (!Current(generation)) return;
            played.PlayState.store(TransportState::Starting2);
            Playing = &played;
        }
        SetState(TPreviewState::Playing);
        const TTransportResult result = PlayStream(played, work.Channel(), from + static_cast<uint32_t>(count) - 1);
        {
            std::lock_guard<std::mutex> g(Lock);
            // Cleared under Lock before the scratch document goes away, so AbortLocked does not
            // reach a destroyed stream.
            Playing = nullptr;
            Frames = result.Frames;
        }
        if (!result.Ok()) LastFailure = TransportMessage(TDeviceKind::Output, result, r.Lang).Text;
    } catch (const TCancelled&) {
    } catch (...) {
        // Has to be built inside the handler, since the reason is taken from the exception in
        // flight.
        LastFailure = FailureText(caption, r.Lang, texts::OperationFailed) + CurrentFailureReason(r.Lang, Ctx.TempDir);
    }
}

}  // namespace sq
