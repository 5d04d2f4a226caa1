/*
 * Gives each test a directory of its own and produces the files it needs there. SetUp creates the
 * directory and points the context at it, and TearDown deletes it with all its contents.
 * WavBuilder collects samples in Data and assembles header, extra chunks and samples in Build; its
 * result can go straight to WriteFileBytes.
 */
#include "support/temp_folder.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "dsp/spectral_frames.h"
#include "store/audio_stream.h"

namespace sq::test {

void TempFolderTest::SetUp() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/sq-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so pattern holds the real name only after
    // this call. If it fails, the assertion leaves SetUp before Folder is set.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    Folder = pattern;
    Ctx.TempDir = NormalTempDir(pattern);
    // The reference results of the spectral effects are those of exact frames;
    // tests of smooth frames ask for them.
    Ctx.SmoothSpectralFrames = false;
}

void TempFolderTest::TearDown() {
    std::error_code ec;
    // The error_code overload reports a failed deletion through ec, which is ignored, so cleaning
    // up does not throw.
    std::filesystem::remove_all(Folder, ec);
}

// Collects ".undo" files as well as ".chl" files, without entering subfolders. The names are
// sorted because directory order is unspecified.
std::vector<std::string> TempFolderTest::ChannelFilesOnDisk() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(Folder))
        if (e.path().extension() == ".chl" || e.path().extension() == ".undo")
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened gives an empty vector, just like an empty file.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {
// Writes the low n bytes, lowest first, and drops the rest: 44100 in four bytes becomes 44 AC 00
// 00.
void Put(std::vector<uint8_t>& v, uint64_t x, int n) {
    for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
}  // namespace

void WavBuilder::AppendSample(int32_t stored) {
    // The width is rounded up to whole bytes, so 12 bits take two. A negative value keeps its
    // two's complement form: −2 at 16 bits is FE FF.
    Put(Data, static_cast<uint32_t>(stored), (Bits + 7) / 8);
}

std::vector<uint8_t> WavBuilder::Chunk(const char tag[4], const std::vector<uint8_t>& body, bool pad) {
    std::vector<uint8_t> c(tag, tag + 4);
    Put(c, body.size(), 4);
    c.insert(c.end(), body.begin(), body.end());
    // The pad byte is not counted in the size field; passing false leaves an odd chunk unpadded.
    if (pad && body.size() % 2) c.push_back(0);
    return c;
}

std::vector<uint8_t> WavBuilder::Build() const {
    const int bps = (Bits + 7) / 8;
    // An explicit BlockAlign also changes the byte rate written below.
    const int align = BlockAlign >= 0 ? BlockAlign : Channels * bps;
    std::vector<uint8_t> v;
    v.insert(v.end(), {'R', 'I', 'F', 'F'});
    Put(v, 0, 4);  // patched below
    v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put(v, 16, 4);
    Put(v, Tag, 2);
    Put(v, Channels, 2);
    Put(v, Rate, 4);
    Put(v, uint64_t(Rate) * align, 4);
    Put(v, static_cast<uint64_t>(align), 2);
    Put(v, Bits, 2);
    for (auto& c : ChunksBeforeData) v.insert(v.end(), c.begin(), c.end());
    v.insert(v.end(), {'d', 'a', 't', 'a'});
    // DataSizeField changes only the header; the samples are still written in full.
    Put(v, DataSizeField >= 0 ? static_cast<uint64_t>(DataSizeField) : Data.size(), 4);
    v.insert(v.end(), Data.begin(), Data.end());
    if (Data.size() % 2) v.push_back(0);  // RIFF pads odd-sized chunks
    // The RIFF size leaves out its own eight header bytes: two mono 16-bit samples make 48 bytes,
    // so 40 is stored.
    uint32_t riff = static_cast<uint32_t>(v.size() - 8);
    for (int i = 0; i < 4; ++i) v[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    return v;
}

}  // namespace sq::test
