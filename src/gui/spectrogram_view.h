#pragma once

#include <QImage>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "lang/catalogue.h"
#include "store/audio_stream.h"
#include "view/spectrogram.h"

namespace sq {

/** What a document window shows in its wave box. */
enum class TWaveViewMode { Wave, Spectrogram, Both };

/** What one set of spectrogram images was built for. */
struct TSpectrogramKey {
    uint32_t Start = 0, Length = 0;
    int Width = 0, Height = 0;
    uint16_t Channels = 0;
    TSpectrogramSettings Settings;
    /** Moves on whenever the samples may have changed (an operation, a recording). */
    uint64_t Generation = 0;
    bool operator==(const TSpectrogramKey&) const = default;
};

/**
 * Builds a window's spectrogram images on a thread of its own, one image per
 * channel, so the window never waits for them: a request for another range,
 * size or setting cancels the running build and starts the new one; the
 * finished build calls Ready (on the builder thread), and the window repaints.
 * UI thread, except Ready.
 */
class TSpectrogramBuilder {
public:
    explicit TSpectrogramBuilder(std::function<void()> ready) : Ready(std::move(ready)) {}
    ~TSpectrogramBuilder() { Stop(); }
    TSpectrogramBuilder(const TSpectrogramBuilder&) = delete;
    TSpectrogramBuilder& operator=(const TSpectrogramBuilder&) = delete;

    /** The images for `key` when they are built (true), else the last ones
     *  built (empty at first) while a build for `key` runs (false). */
    bool Images(TAudioStream& stream, const TSpectrogramKey& key, std::vector<QImage>& images);
    /** Cancels and joins a running build; what was built stays until the next request. */
    void Stop();
    /** The samples may have changed: the next request builds anew. Stops a running build. */
    void Invalidate();
    uint64_t Generation() const { return Gen; }
    /** A build is running (tests wait for it to end). */
    bool Running() const { return Busy.load(); }
    /** Images shown so far (the benchmark tells the first from the last). */
    int ShownCount() const { return Shown.load(); }

private:
    std::function<void()> Ready;
    std::thread Worker;
    std::atomic<bool> Cancel{false};
    std::atomic<bool> Busy{false};
    std::atomic<int> Shown{0};
    /** The coarse spectrogram of the stream, for views over many frames per
     *  pixel; only the build thread touches it, and Invalidate once that
     *  thread has ended. */
    TSpectrogramCache Cache;
    bool HaveCache = false;
    TSpectrogramImage Image;
    std::mutex Lock;  // guards Built and BuiltKey
    std::vector<QImage> Built;
    TSpectrogramKey BuiltKey;
    bool HaveBuilt = false;
    TSpectrogramKey Requested;
    bool HaveRequested = false;
    uint64_t Gen = 0;
};

}  // namespace sq

class QDialog;
class QWidget;

namespace sq {

/** The View menu's texts in `lang` (items found by name under `main`). */
void ApplyViewMenuTexts(QWidget& main, TLang lang);
/** The dB range dialog over `settings`; true when the user pressed OK (settings changed). */
bool AskSpectrogramRange(QWidget* parent, TLang lang, TSpectrogramSettings& settings,
                         const std::function<bool(QDialog&)>& exec);

}  // namespace sq
