#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "store/context.h"

namespace sq::test {

/** A fresh folder per test, and a context whose channel files go there. */
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    /** Path of a file inside the folder. */
    std::string Path(const std::string& name) const { return (Folder / name).string(); }
    /** Names of the ".chl" files in the folder. */
    std::vector<std::string> ChannelFilesOnDisk() const;

    std::filesystem::path Folder;
    TContext Ctx;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

/** Builds WAV files byte by byte, so a test can shape every header field. */
struct WavBuilder {
    uint16_t Channels = 1;
    uint32_t Rate = 44100;
    uint16_t Bits = 16;
    uint16_t Tag = 1;
    int BlockAlign = -1;                                 // −1: channels × bytes per sample
    std::vector<std::vector<uint8_t>> ChunksBeforeData;  // whole chunks, header included
    std::vector<uint8_t> Data;
    int64_t DataSizeField = -1;  // −1: Data.size()

    void AppendSample(int32_t stored);  // little-endian, bytes per sample wide
    std::vector<uint8_t> Build() const;
    static std::vector<uint8_t> Chunk(const char tag[4], const std::vector<uint8_t>& body, bool pad = true);
};

}  // namespace sq::test
