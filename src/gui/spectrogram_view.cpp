/*
 * Draws spectrogram images on a worker thread, and fills the View menu's texts and runs the dB
 * range dialog. Images hands out the last finished set under Lock and, for a new key, replaces the
 * running worker. The worker publishes images and key together, then calls Ready so the window can
 * ask again.
 */
#include "gui/spectrogram_view.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QMenu>
#include <QSpinBox>
#include <cmath>
#include <cstring>

#include "gui/language.h"
#include "lang/texts.h"

namespace sq {

bool TSpectrogramBuilder::Images(TAudioStream& stream, const TSpectrogramKey& key, std::vector<QImage>& images) {
    {
        std::lock_guard<std::mutex> g(Lock);
        // Copied even when the key differs, so the window has the old picture to show meanwhile.
        images = Built;
        if (HaveBuilt && BuiltKey == key) return true;
    }
    if (HaveRequested && Requested == key && Busy.load()) return false;
    // The old thread is joined first: assigning over a joinable std::thread ends the program, and
    // clearing Cancel early would let the old build run on. Stop also clears HaveRequested, so the
    // request is noted after it.
    Stop();
    Requested = key;
    HaveRequested = true;
    Cancel = false;
    Busy = true;
    // The key is copied but the stream is held by reference, so the stream must outlive the build.
    Worker = std::thread([this, &stream, key] {
        TThreadPool* pool = stream.Context().Pool.get();
        // Builds the images from the cache given (or from the samples) and
        // shows them; false when cancelled.
        auto build = [&](const TSpectrogramCache* cache) {
            std::vector<QImage> out;
            // Kept from build to build: fresh pages would cost more than the levels.
            TSpectrogramImage& img = Image;
            for (uint16_t ch = 0; ch < key.Channels; ++ch) {
                if (!BuildSpectrogram(stream, ch, key.Start, key.Length, key.Width, key.Height, key.Settings, Cancel,
                                      img, pool, cache))
                    return false;
                QImage q(img.Width, img.Height, QImage::Format_RGB888);
                // QImage pads each line to a multiple of four bytes: at width 5 a row has 15 bytes
                // of colour in a 16-byte line, so rows are copied one by one.
                for (int r = 0; r < img.Height; ++r)
                    std::memcpy(q.scanLine(r), img.Rgb.data() + size_t(r) * img.Width * 3, size_t(img.Width) * 3);
                out.push_back(std::move(q));
            }
            {
                std::lock_guard<std::mutex> g(Lock);
                Built = std::move(out);
                BuiltKey = key;
                HaveBuilt = true;
            }
            Shown.fetch_add(1);
            // Lock is released by now. Ready must not lead to Stop on this thread, which would
            // join itself, nor wait for the UI thread, which may be inside Stop.
            if (Ready) Ready();
            return true;
        };
        if (HaveCache && Cache.Length != stream.GetLength()) HaveCache = false;  // recorded onto since
        // A view over many frames per pixel is drawn from the coarse
        // spectrogram, made once for every later zoom and scroll; a quick
        // one of a column per pixel shows the view first.
        const bool coarse = key.Width > 0 && double(key.Length) / key.Width >= SpectrogramFrameSize;
        // Stays true when the quick cache was not made or does not cover the view, so the full
        // cache is still tried. When the quick one serves, the view is shown twice, rough and then
        // fine.
        bool done = true;
        if (!HaveCache && coarse) {
            TSpectrogramCache quick;
            if (BuildSpectrogramCache(stream, pool, Cancel, quick, SpectrogramQuickColumns) &&
                quick.Covers(key.Length, key.Width))
                done = build(&quick);
            if (done) HaveCache = BuildSpectrogramCache(stream, pool, Cancel, Cache);
            if (!HaveCache) Cache = {};
        }
        if (done && !Cancel.load()) build(HaveCache ? &Cache : nullptr);
        Busy = false;
    });
    return false;
}

void TSpectrogramBuilder::Stop() {
    Cancel = true;
    if (Worker.joinable()) Worker.join();
    Busy = false;
    HaveRequested = false;
}

// Built is kept: the next key is expected to carry the new Gen and so differ from BuiltKey, which
// leaves the old images as a stopgap.
void TSpectrogramBuilder::Invalidate() {
    Stop();
    ++Gen;
    Cache = {};
    HaveCache = false;
}

}  // namespace sq

namespace sq {

void ApplyViewMenuTexts(QWidget& main, TLang lang) {
    if (!IsKnownLanguage(lang)) return;
    if (auto* m = main.findChild<QMenu*>("ViewMenu")) m->setTitle(Q(lang, texts::ViewMenu));
    const std::pair<const char*, const TBiText*> items[] = {{"WaveViewMI", &texts::WaveViewItem},
                                                            {"SpectrogramViewMI", &texts::SpectrogramViewItem},
                                                            {"BothViewMI", &texts::BothViewItem},
                                                            {"LogFrequencyMI", &texts::LogFrequencyItem},
                                                            {"SpectrogramRangeMI", &texts::SpectrogramRangeItem},
                                                            {"VZoomInMI", &texts::VZoomInItem},
                                                            {"VZoomOutMI", &texts::VZoomOutItem},
                                                            {"VZoomNormalMI", &texts::VZoomNormalItem}};
    for (const auto& [name, text] : items)
        if (auto* a = main.findChild<QAction*>(name)) a->setText(Q(lang, *text));
}

// settings is written only after exec returns true, so a cancelled dialog leaves it untouched.
bool AskSpectrogramRange(QWidget* parent, TLang lang, TSpectrogramSettings& settings,
                         const std::function<bool(QDialog&)>& exec) {
    QDialog d(parent);
    d.setObjectName("SpectrogramRangeForm");
    d.setWindowTitle(Q(lang, texts::SpectrogramRangeTitle));
    auto* form = new QFormLayout(&d);
    auto* floor = new QSpinBox(&d);
    floor->setObjectName("FloorEdit");
    // The two ranges lie one apart so the handlers below can push: a floor of -1 still allows a
    // ceiling of 0, and a ceiling of -199 a floor of -200.
    floor->setRange(-200, -1);
    floor->setValue(static_cast<int>(std::lround(settings.MinDb)));
    auto* ceiling = new QSpinBox(&d);
    ceiling->setObjectName("CeilingEdit");
    ceiling->setRange(-199, 0);
    ceiling->setValue(static_cast<int>(std::lround(settings.MaxDb)));
    form->addRow(Q(lang, texts::SpectrogramFloor), floor);
    form->addRow(Q(lang, texts::SpectrogramCeiling), ceiling);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    // The range never closes up: the floor stays below the ceiling.
    QObject::connect(floor, &QSpinBox::valueChanged, &d, [ceiling](int v) {
        // With the ceiling at -20, a floor of -10 moves it to -9; the other handler then finds -10
        // below -9 and stops.
        if (ceiling->value() <= v) ceiling->setValue(v + 1);
    });
    QObject::connect(ceiling, &QSpinBox::valueChanged, &d, [floor](int v) {
        if (floor->value() >= v) floor->setValue(v - 1);
    });
    if (!exec(d)) return false;
    settings.MinDb = floor->value();
    settings.MaxDb = ceiling->value();
    return true;
}

}  // namespace sq
