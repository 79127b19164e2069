// 10,000 settings files of random, short, long and patterned content beside the test
// executable: each loads without a fault and exactly as the record rules say (checked
// against an oracle worked out from the layout, shared with the native fuzz target).
#include "settings/settings_file.h"
#include "settings/settings_store.h"
#include "settings_record_oracle.h"
#include "framework/handle.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRandomFiles = 7000;
constexpr uint8_t kRunningByte = 0xA7; // what the program holds; a load must not change it

bool WriteFileContent(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    DWORD written = 0;
    return ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr) &&
           written == bytes.size();
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < bytes.size() && i < 64; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    if (bytes.size() > 64)
        text += "... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

class SettingsFilesRobustTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = SettingsFilePath();
        ::DeleteFileW(path.c_str());
    }
    void TearDown() override {
        ::DeleteFileW(path.c_str());
        ::RemoveDirectoryW(path.c_str());
    }

    // Writes the content, loads it, and compares what a save would write with the oracle.
    // Returns false (after reporting) on the first mismatch, to keep the output short.
    bool LoadsAsTheRulesSay(const std::vector<uint8_t>& content) {
        if (!WriteFileContent(path, content)) {
            ADD_FAILURE() << "cannot write the settings file";
            return false;
        }
        SetRunning(kRunningByte);
        SettingsRecord read;
        // One attempt: the full read tries a short file again for about 100 ms, which
        // thousands of short files here cannot afford; what is decoded is the same.
        if (ReadSettingsFileOnce(read) != SettingsFileRead::Read) {
            ADD_FAILURE() << "an existing file did not open: " << Hex(content);
            return false;
        }
        const uint8_t expectedRunning = content.size() > 41 ? content[41] : 0;
        if (read.RunningByte() != expectedRunning) {
            ADD_FAILURE() << "running byte read as " << int(read.RunningByte()) << ": "
                          << Hex(content);
            return false;
        }
        ApplySettingsRecord(read);
        const SettingsRecord saved = CollectSettingsRecord();
        const record_oracle::Bytes expected =
            record_oracle::Canonical(content.data(), content.size(), kRunningByte);
        const int at = record_oracle::FirstDifference(expected.data(), saved.bytes.data());
        if (at >= 0) {
            ADD_FAILURE() << "byte " << at << " saved as " << int(saved.bytes[at])
                          << ", the rules say " << int(expected[at]) << "; file " << Hex(content);
            return false;
        }
        return true;
    }

    std::wstring path;
};

std::vector<uint8_t> Filled(size_t size, uint8_t value) { return std::vector<uint8_t>(size, value); }

std::vector<uint8_t> WithInt32(std::vector<uint8_t> bytes, size_t offset, int32_t value) {
    record_oracle::PutInt32(&bytes[offset], value);
    return bytes;
}

std::vector<uint8_t> WithDoubleBits(std::vector<uint8_t> bytes, uint64_t bits) {
    for (int i = 0; i < 8; ++i)
        bytes[32 + i] = static_cast<uint8_t>(bits >> (8 * i));
    return bytes;
}

} // namespace

TEST_F(SettingsFilesRobustTest, RandomFilesOfEverySizeLoadAsTheRecordRulesSay) {
    std::mt19937 random(20240607);
    std::uniform_int_distribution<int> byte(0, 255);
    // Mostly near the record's size, where the rules change; some far longer.
    std::uniform_int_distribution<int> nearSize(0, 96);
    std::uniform_int_distribution<int> farSize(97, 70000);
    for (int i = 0; i < kRandomFiles; ++i) {
        const size_t size = (i % 10 == 9) ? farSize(random) : nearSize(random);
        std::vector<uint8_t> content(size);
        // Some files of small values only, so booleans are often exactly 0 or 1.
        const bool small = i % 3 == 0;
        for (uint8_t& b : content)
            b = static_cast<uint8_t>(small ? byte(random) % 3 : byte(random));
        if (!LoadsAsTheRulesSay(content))
            return;
    }
}

TEST_F(SettingsFilesRobustTest, PatternedFilesLoadAsTheRecordRulesSay) {
    std::vector<std::vector<uint8_t>> files;
    for (size_t size = 0; size <= 100; ++size) {
        files.push_back(Filled(size, 0x00));
        files.push_back(Filled(size, 0xFF));
        files.push_back(Filled(size, 0x80));
        files.push_back(Filled(size, 0x01));
        std::vector<uint8_t> alternating(size);
        for (size_t i = 0; i < size; ++i)
            alternating[i] = (i % 2) ? 0x55 : 0xAA;
        files.push_back(alternating);
        std::vector<uint8_t> counting(size);
        for (size_t i = 0; i < size; ++i)
            counting[i] = static_cast<uint8_t>(i);
        files.push_back(counting);
    }
    // Each whole-number field at its extremes, one at a time and all at once.
    const int32_t extremes[] = {0,          1,          -1,         INT32_MIN,  INT32_MAX,
                                16777216,   16777217,   -16777217,  2147483520, 2147483584,
                                -2147483584, 0x7FFFFFC0, 123456789};
    for (size_t offset : {size_t(8), size_t(16), size_t(20), size_t(24)}) {
        for (int32_t value : extremes) {
            files.push_back(WithInt32(Filled(48, 0), offset, value));
            files.push_back(WithInt32(Filled(48, 0xFF), offset, value));
        }
    }
    for (int32_t value : extremes) {
        std::vector<uint8_t> all = Filled(48, 1);
        for (size_t offset : {size_t(8), size_t(16), size_t(20), size_t(24)})
            all = WithInt32(all, offset, value);
        files.push_back(all);
    }
    // The double kept raw: zeros, infinities, quiet NaNs, denormals (signalling NaNs below).
    const uint64_t doubles[] = {0x0000000000000000ull, 0x8000000000000000ull,
                                0x7FF0000000000000ull, 0xFFF0000000000000ull,
                                0x7FF8000000000000ull, 0x7FF8000000000001ull,
                                0xFFFFFFFFFFFFFFFFull, 0x0000000000000001ull,
                                0x000FFFFFFFFFFFFFull, 0x7FEFFFFFFFFFFFFFull};
    for (uint64_t bits : doubles) {
        files.push_back(WithDoubleBits(Filled(48, 0), bits));
        files.push_back(WithDoubleBits(Filled(64, 0x33), bits));
    }
    // The rest up to 3,000 patterned files: one field's byte set, all others clear or set.
    for (size_t offset = 0; files.size() < 3000; offset = (offset + 1) % 48) {
        for (uint8_t value : {uint8_t(1), uint8_t(2), uint8_t(0x7F), uint8_t(0xFE)}) {
            std::vector<uint8_t> one = Filled(48, 0);
            one[offset] = value;
            files.push_back(one);
            std::vector<uint8_t> allBut = Filled(48 + offset, 0xFF);
            allBut[offset] = value;
            files.push_back(allBut);
        }
    }
    EXPECT_GE(files.size(), 3000u);
    for (const std::vector<uint8_t>& content : files)
        if (!LoadsAsTheRulesSay(content))
            return;
}

TEST_F(SettingsFilesRobustTest, SignallingNaNInTheReservedDoubleIsSavedBitForBit) {
    for (uint64_t bits : {0x7FF0000000000001ull, 0x7FF4000000000000ull, 0xFFF7FFFFFFFFFFFFull,
                          0xFFF0000000000001ull})
        EXPECT_TRUE(LoadsAsTheRulesSay(WithDoubleBits(Filled(48, 0), bits)));
}

TEST_F(SettingsFilesRobustTest, AVeryLongFileLoadsOnlyItsFirstRecord) {
    std::vector<uint8_t> content(4 * 1024 * 1024);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i * 7 + 3);
    EXPECT_TRUE(LoadsAsTheRulesSay(content));
}

TEST_F(SettingsFilesRobustTest, UnreadableSettingsLeaveTheStoreAsItIs) {
    // A file another party holds without sharing, and a folder where the file should be:
    // neither is a missing file, so a load changes nothing (a missing file loads as zeros).
    ApplySettingsRecord(SettingsRecord::FromBytes(Filled(48, 1).data(), 48));
    SetRunning(1);
    const SettingsRecord held = CollectSettingsRecord();
    ASSERT_TRUE(WriteFileContent(path, Filled(48, 0)));
    {
        UniqueHandle exclusive(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(exclusive);
        LoadSettings();
        const SettingsRecord saved = CollectSettingsRecord();
        EXPECT_EQ(record_oracle::FirstDifference(saved.bytes.data(), held.bytes.data()), -1);
    }
    ASSERT_TRUE(::DeleteFileW(path.c_str()));
    ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr));
    LoadSettings();
    const SettingsRecord saved = CollectSettingsRecord();
    EXPECT_EQ(record_oracle::FirstDifference(saved.bytes.data(), held.bytes.data()), -1);
}
