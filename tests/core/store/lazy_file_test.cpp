// Channel files served in place from an interleaved source file: every call
// of TFile must give the same bytes as a plain file holding the channel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "store/lazy_source.h"
#include "store/paged_file.h"
#include "support/temp_folder.h"

namespace sq {
namespace {

class LazyFileTest : public test::TempFolderTest {
protected:
    /** A source of random samples behind a header of junk; returns the stored
     *  bytes of channel `channel` as a channel file keeps them. */
    std::shared_ptr<TLazySource> MakeSource(const TSourceLayout& layout, uint16_t channel, std::vector<uint8_t>& run,
                                            uint32_t seed = 7) {
        std::mt19937 rng(seed);
        std::vector<uint8_t> bytes(layout.DataPos + size_t(layout.Frames) * layout.FrameBytes + 5);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        SourcePath = Path("source.bin");
        test::WriteFileBytes(SourcePath, bytes);
        run.clear();
        for (uint32_t f = 0; f < layout.Frames; ++f)
            for (uint16_t k = 0; k < layout.BytesPerSample; ++k) {
                const uint8_t b =
                    bytes[layout.DataPos + size_t(f) * layout.FrameBytes + size_t(channel) * layout.BytesPerSample + k];
                run.push_back(layout.BytesPerSample == 1 ? static_cast<uint8_t>(b ^ 0x80) : b);
            }
        const int fd = ::open(SourcePath.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        auto source = std::make_shared<TLazySource>(fd, SourcePath, layout);
        ::close(fd);  // the source keeps a descriptor of its own
        return source;
    }
    static std::vector<uint8_t> ReadAll(TFile& f) {
        std::vector<uint8_t> v(f.GetSize());
        if (!v.empty()) f.ReadBytes(v.data(), 0, v.size());
        return v;
    }
    std::string SourcePath;
};

struct TLayoutCase {
    uint16_t Channels, Bps;
    uint32_t FrameBytes;
    uint16_t Channel;
};

// A random mix of reads, writes, inserts, removals, copies and flushes on a
// lazily served file and on a plain file holding the same bytes: after every
// step both read the same, and so do the copies made on the way.
TEST_F(LazyFileTest, EveryCallMatchesAPlainFile) {
    const TLayoutCase cases[] = {{1, 1, 1, 0}, {2, 2, 4, 1}, {3, 3, 9, 2}, {2, 4, 8, 0}, {2, 2, 6, 1}};
    for (const TLayoutCase& c : cases) {
        SCOPED_TRACE("channels " + std::to_string(c.Channels) + " bytes " + std::to_string(c.Bps));
        TSourceLayout layout;
        layout.DataPos = 37;
        layout.Channels = c.Channels;
        layout.BytesPerSample = c.Bps;
        layout.FrameBytes = c.FrameBytes;
        layout.Frames = static_cast<uint32_t>((5 * TFile::PageSize + 1234) / c.Bps);
        std::vector<uint8_t> run;
        auto source = MakeSource(layout, c.Channel, run);
        auto lazy = TFile::CreateNew(Path("lazy.chl"));
        auto plain = TFile::CreateNew(Path("plain.chl"));
        lazy->ServeFrom(source, c.Channel);
        plain->WriteBytes(run.data(), 0, run.size());
        ASSERT_EQ(ReadAll(*lazy), run);
        ASSERT_EQ(lazy->UnfilledBytes(), run.size());

        std::mt19937 rng(c.Bps * 100 + c.Channels);
        struct TCopy {
            std::unique_ptr<TFile> File;
            std::vector<uint8_t> Expected;
        };
        std::vector<TCopy> copies;
        auto pick = [&](uint64_t limit) { return limit == 0 ? 0 : uint64_t(rng() % limit); };
        for (int step = 0; step < 120; ++step) {
            const uint64_t size = plain->GetSize();
            // Small runs inside a page, runs across page borders and long ones.
            const uint64_t len =
                std::vector<uint64_t>{1, 3, 700, TFile::PageSize + 5, 3 * TFile::WindowSize / 2}[rng() % 5];
            const uint64_t at = pick(size + 100);
            std::vector<uint8_t> data(len);
            for (auto& b : data) b = static_cast<uint8_t>(rng());
            switch (rng() % 6) {
                case 0: {
                    std::vector<uint8_t> a(len), b(len);
                    lazy->ReadBytes(a.data(), at, len);
                    plain->ReadBytes(b.data(), at, len);
                    ASSERT_EQ(a, b) << "step " << step;
                    break;
                }
                case 1:
                    lazy->WriteBytes(data.data(), at, len);
                    plain->WriteBytes(data.data(), at, len);
                    break;
                case 2:
                    lazy->InsertBytes(at, len);
                    plain->InsertBytes(at, len);
                    break;
                case 3:
                    lazy->RemoveBytes(at, len);
                    plain->RemoveBytes(at, len);
                    break;
                case 4: {
                    // From a page border (served from the source as well) or from anywhere.
                    const uint64_t from = rng() % 2 ? pick(size / TFile::PageSize + 1) * TFile::PageSize : at;
                    TCopy copy{TFile::CreateNew(Path("copy" + std::to_string(copies.size()) + ".chl")), {}};
                    copy.File->CopyFrom(*lazy, from, len * 3, 0);
                    copy.Expected.resize(len * 3);
                    plain->ReadBytes(copy.Expected.data(), from, len * 3);
                    ASSERT_EQ(ReadAll(*copy.File), copy.Expected) << "step " << step;
                    copies.push_back(std::move(copy));
                    break;
                }
                default:
                    if (rng() % 2)
                        lazy->Flush();
                    else
                        lazy->ReleaseWindows();
            }
            ASSERT_EQ(lazy->GetSize(), plain->GetSize()) << "step " << step;
        }
        ASSERT_EQ(ReadAll(*lazy), ReadAll(*plain));
        for (TCopy& copy : copies) EXPECT_EQ(ReadAll(*copy.File), copy.Expected);
        // Filled whole, the file no longer needs its source.
        lazy->FillAll();
        EXPECT_EQ(lazy->UnfilledBytes(), 0u);
        test::WriteFileBytes(SourcePath, {1, 2, 3});
        EXPECT_EQ(ReadAll(*lazy), ReadAll(*plain));
    }
}

// Another program writes into the source: a byte not yet copied is never
// read from it (the read throws), a write that needs the rest of its page
// changes nothing, and what was written before stays readable.
TEST_F(LazyFileTest, ChangedSourceIsRefusedAndWrittenPagesStay) {
    TSourceLayout layout;
    layout.DataPos = 44;
    layout.Channels = 2;
    layout.BytesPerSample = 2;
    layout.FrameBytes = 4;
    layout.Frames = 40 * TFile::PageSize / 2;  // beyond what one window holds
    std::vector<uint8_t> run;
    auto source = MakeSource(layout, 0, run);
    auto file = TFile::CreateNew(Path("a.chl"));
    file->ServeFrom(source, 0);
    std::vector<uint8_t> page(TFile::PageSize, 0x5A);
    file->WriteBytes(page.data(), 0, page.size());
    file->Flush();

    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the clock's grain
    const int fd = ::open(SourcePath.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const uint8_t x = 1;
    ASSERT_EQ(::pwrite(fd, &x, 1, 100000), 1);  // same size, new contents
    ::close(fd);

    std::vector<uint8_t> buf(10);
    EXPECT_THROW(file->ReadBytes(buf.data(), 33 * TFile::PageSize, buf.size()), TSourceChanged);
    EXPECT_THROW(file->WriteBytes(buf.data(), 32 * TFile::PageSize + 7, buf.size()), TSourceChanged);
    EXPECT_THROW(file->FillAll(), TSourceChanged);
    std::vector<uint8_t> first(TFile::PageSize);
    file->ReadBytes(first.data(), 0, first.size());
    EXPECT_EQ(first, page);
    EXPECT_EQ(file->GetSize(), run.size());

    // Cut short: refused as well.
    ASSERT_EQ(::truncate(SourcePath.c_str(), 1000), 0);
    EXPECT_THROW(file->ReadBytes(buf.data(), 33 * TFile::PageSize, buf.size()), TSourceChanged);
}

// Renamed or deleted, the source is still read through its open descriptor.
TEST_F(LazyFileTest, RenamedOrDeletedSourceStillServes) {
    TSourceLayout layout;
    layout.DataPos = 0;
    layout.Channels = 3;
    layout.BytesPerSample = 3;
    layout.FrameBytes = 9;
    layout.Frames = 50000;
    std::vector<uint8_t> run;
    auto source = MakeSource(layout, 1, run);
    auto file = TFile::CreateNew(Path("a.chl"));
    file->ServeFrom(source, 1);
    ASSERT_EQ(::rename(SourcePath.c_str(), Path("moved.bin").c_str()), 0);
    test::WriteFileBytes(SourcePath, std::vector<uint8_t>(10, 0));  // a new file at the old name
    ASSERT_EQ(ReadAll(*file), run);
    ASSERT_EQ(::unlink(Path("moved.bin").c_str()), 0);
    ASSERT_EQ(ReadAll(*file), run);
}

// The channels of a source read side by side share what is read for each:
// threads reading every channel of a 3-channel 16-bit and a 2-channel 24-bit
// file at random places, at once, each get exactly their channel's bytes.
TEST_F(LazyFileTest, ChannelsReadSideBySideGetTheirOwnBytes) {
    for (const TSourceLayout& layout :
         {TSourceLayout{36, 700'000, 3, 2, 6, {}}, TSourceLayout{11, 400'000, 2, 3, 6, {}}}) {
        std::vector<std::vector<uint8_t>> runs(layout.Channels);
        std::shared_ptr<TLazySource> source;
        for (uint16_t c = 0; c < layout.Channels; ++c) source = MakeSource(layout, c, runs[c]);
        std::vector<std::thread> readers;
        std::vector<int> wrong(layout.Channels * 2, 0);
        for (int t = 0; t < layout.Channels * 2; ++t)
            readers.emplace_back([&, t] {
                const auto ch = static_cast<uint16_t>(t % layout.Channels);
                const std::vector<uint8_t>& want = runs[ch];
                std::mt19937 rng(100 + t);
                std::vector<uint8_t> got;
                for (int i = 0; i < 60; ++i) {
                    // Whole runs in step with the other readers, or odd bytes anywhere.
                    const uint64_t at = i % 2 ? rng() % want.size() : (uint64_t(i / 2) << 20) % want.size();
                    const uint64_t n = std::min<uint64_t>(want.size() - at, i % 2 ? rng() % 300'000 + 1 : 1 << 20);
                    got.assign(n, 0);
                    source->ReadChannel(ch, at, n, got.data());
                    if (!std::equal(got.begin(), got.end(), want.begin() + static_cast<std::ptrdiff_t>(at))) ++wrong[t];
                }
            });
        for (auto& r : readers) r.join();
        EXPECT_EQ(wrong, std::vector<int>(layout.Channels * 2, 0)) << layout.Channels << " channels";
    }
}

// A map recorded on bytes still read from the source reads as if it had been
// written: at any offset and length (a read may begin inside a sample), in
// copies sharing the source from a page border or copied byte by byte, and
// once filled, on disk. Mapped bytes are no longer the source's; a range with
// a written page or another map is refused.
TEST_F(LazyFileTest, MappedBytesReadAsIfWritten) {
    const TSourceLayout layout{41, 200'003, 2, 3, 6, {}};  // data at, frames, channels, bytes, frame bytes
    std::vector<uint8_t> run;
    auto source = MakeSource(layout, 1, run);
    auto file = TFile::CreateNew(Path("a.chl"));
    file->ServeFrom(source, 1);
    // Each sample's bytes turn by its value and its index in the range.
    auto map = [](uint8_t salt) {
        return [salt](uint64_t index, uint8_t* raw, uint32_t n) {
            for (uint32_t j = 0; j < n; ++j)
                for (int k = 0; k < 3; ++k)
                    raw[3 * j + k] =
                        static_cast<uint8_t>(raw[3 * j + k] * 3 + (index + j) * salt + raw[3 * j + (k + 1) % 3]);
        };
    };
    std::vector<uint8_t> expected = run;
    auto apply = [&](uint64_t from, uint64_t bytes, uint8_t salt) {
        map(salt)(0, expected.data() + from, static_cast<uint32_t>(bytes / 3));
    };
    // A range across page borders and a short one inside a page.
    ASSERT_TRUE(file->MapSource(3 * 1000, 3 * 100'000, 3, map(7)));
    apply(3 * 1000, 3 * 100'000, 7);
    ASSERT_TRUE(file->MapSource(3 * 150'000, 3 * 10, 3, map(11)));
    apply(3 * 150'000, 3 * 10, 11);
    EXPECT_FALSE(file->MapSource(3 * 100'000, 3 * 2000, 3, map(1)));    // overlaps the first
    EXPECT_FALSE(file->MapSource(3 * 160'000 + 1, 3 * 10, 3, map(1)));  // not on a sample border
    uint16_t ch;
    uint64_t at;
    EXPECT_EQ(file->SourceOf(3 * 99'000, 3 * 5000, ch, at), nullptr);
    EXPECT_NE(file->SourceOf(3 * 110'000, 3 * 5000, ch, at), nullptr);
    ASSERT_EQ(ReadAll(*file), expected);
    std::mt19937 rng(5);
    for (int i = 0; i < 300; ++i) {
        const uint64_t from = rng() % expected.size(), len = 1 + rng() % (i % 2 ? 7 : 300'000);
        std::vector<uint8_t> got(len);
        file->ReadBytes(got.data(), from, len);
        const uint64_t inside = std::min<uint64_t>(len, expected.size() - from);
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + inside, expected.begin() + from)) << from << " " << len;
    }
    // Copies: from a page border (sharing the source and its maps) and not.
    for (uint64_t from : {uint64_t(0), TFile::PageSize, uint64_t(3 * 999 + 2)}) {
        auto copy = TFile::CreateNew(Path("copy" + std::to_string(from) + ".chl"));
        copy->CopyFrom(*file, from, 3 * 120'000, 0);
        ASSERT_EQ(ReadAll(*copy), std::vector<uint8_t>(expected.begin() + from, expected.begin() + from + 3 * 120'000));
    }
    // A write into a mapped page keeps the rest of the page mapped; a page
    // written takes no map.
    const uint8_t three[3] = {1, 2, 3};
    for (uint64_t sample : {50'000, 120'000}) {
        file->WriteBytes(three, 3 * sample, 3);
        std::copy(three, three + 3, expected.begin() + 3 * sample);
    }
    EXPECT_FALSE(file->MapSource(3 * 119'000, 3 * 2000, 3, map(1), true));
    ASSERT_EQ(ReadAll(*file), expected);
    // Filled, the file holds the mapped bytes without its source.
    file->FillAll();
    test::WriteFileBytes(SourcePath, {1, 2, 3});
    EXPECT_EQ(ReadAll(*file), expected);
}

}  // namespace
}  // namespace sq
