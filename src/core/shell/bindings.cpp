#include "shell/bindings.h"

#include "dsp/amplitude.h"
#include "dsp/delay.h"
#include "dsp/speed_rate_depth.h"
#include "dsp/spectral_filters.h"
#include "dsp/stereo.h"
#include "dsp/synthesis.h"
#include "formats/mp3.h"

namespace sq {

namespace {

TEffectFunctions BindEffects() {
    TEffectFunctions f;
    f.FadeIn = FadeIn;
    f.FadeOut = FadeOut;
    f.Reverse = Reverse;
    f.Normalize = Normalize;
    f.Invert = Invert;
    f.SetVolume = SetVolume;
    f.AddEcho = AddEcho;
    f.AddReverberation = AddReverberation;
    f.ChangeSpeed = ChangeSpeed;
    f.StretchSpectrum = StretchSpectrum;
    f.ChangeSampleRate = ChangeSampleRate;
    f.ChangeBitDepth = ChangeBitDepth;
    f.Equalize = Equalize;
    f.FilterBand = FilterBand;
    f.OffsetSpectrum = OffsetSpectrum;
    f.AddBrainWaves = AddBrainWaves;
    f.AddRotation = AddRotation;
    f.GenerateTone = GenerateTone;
    f.GenerateNoise = GenerateNoise;
    f.GetStatistics = GetStatistics;
    f.AnalyzeSpectrum = AnalyzeSpectrum;
    return f;
}

TFormatFunctions BindFormats() {
    TFormatFunctions f;
    f.IsMp3File = IsMp3File;
    f.LoadMp3 = [](const std::string& path, TAudioStream& stream) {
        TMP3 reader(path);
        reader.LoadInto(stream);
        return reader.LoadNotes();
    };
    f.SaveMp3 = SaveMp3;
    return f;
}

}  // namespace

TEffectFunctions& Effects() {
    static TEffectFunctions functions = BindEffects();
    return functions;
}

TFormatFunctions& Formats() {
    static TFormatFunctions functions = BindFormats();
    return functions;
}

}  // namespace sq
