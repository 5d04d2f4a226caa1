#pragma once

#include <QImage>
#include <QWidget>
#include <memory>

#include "devices/playback.h"
#include "devices/recording.h"
#include "gui/spectrogram_view.h"
#include "shell/document.h"
#include "view/drawing.h"
#include "view/navigation.h"
#include "view/overview.h"

class QComboBox;
class QLabel;
class QSpinBox;
class QToolButton;

namespace sq {

class TMainForm;

/** A paint box: shows the image its window painted off-screen, in one copy,
 *  and hands mouse events to its window. */
class TPaintBox : public QWidget {
    Q_OBJECT
public:
    explicit TPaintBox(QWidget* parent);
    QImage Image;

signals:
    void MouseDown(QMouseEvent* e);
    void MouseMove(QMouseEvent* e);
    void MouseUp(QMouseEvent* e);
    void MouseDouble(QMouseEvent* e);
    void Wheel(QWheelEvent* e);
    /** A key the box did not take; the event is ignored unless a handler accepts it. */
    void KeyDown(QKeyEvent* e);
    void Resized();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override { emit MouseDown(e); }
    void mouseMoveEvent(QMouseEvent* e) override { emit MouseMove(e); }
    void mouseReleaseEvent(QMouseEvent* e) override { emit MouseUp(e); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { emit MouseDouble(e); }
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent*) override { emit Resized(); }
};

/**
 * One document window: the properties line, channel box, position read-out,
 * track strip, transport, marker, navigation and zoom buttons and the wave
 * box, over a document the editor owns. It keeps the document's overview and
 * its playback and recording threads. Geometry and every change of the view
 * come from the core; the window paints and forwards. UI thread, except
 * BuildOverviewNow.
 */
class TChildForm : public QWidget {
    Q_OBJECT
public:
    TChildForm(TMainForm& main, TDocument& doc);
    /** Stops and awaits playback and recording, joins their threads. */
    ~TChildForm() override;

    TDocument& Doc;
    TViewState& View;
    TOverview Overview;

    /** Language of the fixed texts and hints. */
    void SetChildLanguage(TLang lang);
    /** Channel box items in the window's language, all channels chosen; the
     *  overview sized to the channel count. */
    void RefreshChannelBox();
    void ShowProperties();
    void ShowPosition(const std::string& text);
    /** Builds the overview over the graph range on the calling thread,
     *  claiming the builder first. Any thread; no repaint runs meanwhile. */
    void BuildOverviewNow();
    void DrawWave();
    /** Waveform, spectrogram or both, for this document; repaints. */
    void SetViewMode(TWaveViewMode mode);
    TWaveViewMode ViewMode() const { return Mode; }
    /** The waveform's vertical magnification, clamped to 1 … MaxVerticalZoom; repaints. */
    void SetVerticalZoom(int zoom);
    int VerticalZoom() const { return View.VerticalZoom; }
    /** The spectrogram's dB range and frequency axis; repaints. */
    void SetSpectrogramSettings(const TSpectrogramSettings& settings);
    const TSpectrogramSettings& SpectrogramSettings() const { return Spectro; }
    /** Builds the spectrogram images in the background, for the view as it is. */
    TSpectrogramBuilder Spectrogram;
    /** Where the spectrogram lanes start in the wave box (the box's height
     *  when none is shown) and how high each is. */
    int SpectrogramTop() const;
    int SpectrogramLane() const;
    void DrawTrack();
    /** The time ruler over the wave box. */
    void DrawRuler();
    /** The level meters: peaks while playing or recording, empty otherwise. */
    void DrawLevels();
    /** The timer's tick of the meters: the held peaks and clip lamps move on, then they are drawn. */
    void TickLevels();
    /** The meters' held peaks and clip lamps. */
    TMeterHold Meters;
    /** Track strip, then wave box (the track box's paint event). */
    void TrackBoxPaint();
    /** Brings the visible zone to the cursor, rebuilding when due. */
    void FollowCursor();
    /** Stops playback and recording and joins their threads. */
    void StopEngines();
    /** The document is already gone: the window must not touch it again. */
    void ForgetDocument() { DocumentGone = true; }

    /** The timer's transport branches. */
    void StartPlayThread(int channel);
    void StartRecordThread(int channel);

    // Controls, by the names the catalogue and the tests use.
    QLabel *Label1, *Label2, *Label3, *AudioPropertiesLB, *TimePositionLabel;
    QComboBox* CurrentChannelBox;
    TPaintBox *TrackBox, *WaveBox, *RulerBox, *LevelBox;
    QToolButton *PlayBtn, *PlayViewBtn, *StopBtn, *RecordBtn, *SetMarkerBtn, *DelMarkerBtn, *ToBeginBtn, *LeftBtn,
        *RightBtn, *ToEndBtn, *Z_plusBtn, *Z_minusBtn, *Z_SelBtn, *Z_allBtn, *Z_1_1Btn;
    QSpinBox* IntervalEdit;

    // Handlers.
    void PlayBtnClick();
    void PlayViewBtnClick();
    /** Space: the selection when there is one, else from the cursor to the end. */
    void PlaySelectionOrAll();
    /** Shift+Space: the selection, else the visible zone, over and over until stopped. */
    void PlayLoopClick();
    /** P: pauses a running playback; a paused one goes on at the same sample. */
    void PauseClick();
    void StopBtnClick();
    void RecordBtnClick();
    void SetMarkerBtnClick();
    void DelMarkerBtnClick();
    void ToBeginBtnClick();
    void ToEndBtnClick();
    void LeftBtnClick();
    void RightBtnClick();
    void Z_plusBtnClick();
    void Z_minusBtnClick();
    void Z_SelBtnClick();
    void Z_allBtnClick();
    void Z_1_1BtnClick();
    void CurrentChannelBoxChange(int index);
    void TrackBoxMouseDown(QMouseEvent* e);
    void TrackBoxMouseMove(QMouseEvent* e);
    void TrackBoxMouseUp(QMouseEvent* e);
    void WaveBoxMouseDown(QMouseEvent* e);
    void WaveBoxMouseMove(QMouseEvent* e);
    void WaveBoxMouseUp(QMouseEvent* e);
    void WaveBoxDoubleClick(QMouseEvent* e);
    /** Wheel scrolls, Ctrl+wheel zooms around the pointer. */
    void WaveBoxWheel(QWheelEvent* e);
    /** Arrows, Home and End move the cursor; with Shift they extend the selection. */
    void WaveBoxKey(QKeyEvent* e);
    /** Ctrl+A. */
    void SelectAll();
    /** Carries out a zoom command: rebuild under the progress window, wave box, track strip. */
    void ApplyZoom(const TViewCommand& c);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    QToolButton* SpeedButton(const char* name, int x);
    TTransport Transport() const { return TransportOf(*Doc.Stream); }
    /** Asks for playback of from..to (looping when loop) with the cursor at from; false when idle was not. */
    bool StartRange(uint32_t from, uint32_t to, bool loop, bool viewMode);
    /** Carries out what a cursor or selection command asked for. */
    void Apply(const TViewCommand& c);
    void PlayFinished(const TTransportResult& r, bool viewMode);
    void RecordFinished(const TTransportResult& r);

    TMainForm& Main;
    /** Wheel turns not yet worth a whole notch (touchpads send small steps). */
    int WheelRest = 0;
    std::unique_ptr<TPlayThread> PlayThread;
    std::unique_ptr<TRecordThread> RecordThread;
    bool FillingChannelBox = false;
    bool DocumentGone = false;
    TWaveViewMode Mode = TWaveViewMode::Wave;
    TSpectrogramSettings Spectro;
    /** Paints the spectrogram lanes (stale ones stretched while a build runs) and their scales. */
    void PaintSpectrogram(QImage& image);
};

}  // namespace sq
