#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/editor.h"
#include "support/temp_folder.h"

namespace sq::test {

/** Answers the runner at once and records what it was asked. */
class TRecordingHost : public IRunnerHost {
public:
    std::vector<std::string> Captions, Messages;
    int ChannelBoxRefreshes = 0, OverviewBuilds = 0, PropertiesShown = 0, ProgressClosed = 0;
    /** Called with each caption as it is set (a test may cancel there). */
    std::function<void(const std::string&)> OnCaption;

    void SetCaption(const std::string& c) override {
        Captions.push_back(c);
        if (OnCaption) OnCaption(c);
    }
    void RefreshChannelBox(TDocument&) override { ++ChannelBoxRefreshes; }
    void BuildOverview(TDocument&) override { ++OverviewBuilds; }
    void ShowProperties(TDocument&) override { ++PropertiesShown; }
    void CloseProgress(TDocument*) override { ++ProgressClosed; }
    void ShowMessage(const std::string& m) override { Messages.push_back(m); }
};

/** Distinct 16-bit content per channel: channel c, sample i. */
inline int32_t Reference(uint16_t c, uint32_t i) {
    return ScaleFromStored(static_cast<int16_t>((i * (c + 3) * 2654435761u) >> 17), 2);
}

inline std::vector<int32_t> ReadChannel(TAudioStream& s, uint16_t c) {
    std::vector<int32_t> v(s.ChannelLength(c));
    if (!v.empty()) s.ReadBlock(c, 0, static_cast<uint32_t>(v.size()), v.data());
    return v;
}

inline void Fill(TAudioStream& s, uint32_t n) {
    std::vector<int32_t> v(n);
    for (uint16_t c = 0; c < s.ChannelCount; ++c) {
        for (uint32_t i = 0; i < n; ++i) v[i] = Reference(c, i);
        s.WriteBlock(c, 0, n, v.data());
    }
}

/** An editor over a fresh channel-file folder, English texts. */
class EditorTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        Editor.Context.TempDir = Ctx.TempDir;
        Editor.Context.SmoothSpectralFrames = false;
        Editor.Settings.Lang = "ENG";
    }
    void TearDown() override {
        while (Editor.Active()) Editor.Close();
        Editor.Clipboard.reset();
        TempFolderTest::TearDown();
    }
    /** A new document holding n reference samples per channel. */
    TDocument& Document(uint16_t channels, uint32_t rate, uint32_t n, uint16_t bits = 16) {
        TDocument* d = Editor.NewProject(channels, rate, bits);
        EXPECT_NE(d, nullptr);
        Fill(*d->Stream, n);
        d->View.SampleCount = n;
        ResetViews(d->View);
        return *d;
    }
    std::vector<std::vector<int32_t>> Contents(TAudioStream& s) {
        std::vector<std::vector<int32_t>> v;
        for (uint16_t c = 0; c < s.ChannelCount; ++c) v.push_back(ReadChannel(s, c));
        return v;
    }

    TRecordingHost Host;
    TEditor Editor{Host};
};

}  // namespace sq::test
