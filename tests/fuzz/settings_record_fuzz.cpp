// libFuzzer target over the settings record codec: any file content loads without a fault,
// saves back in its canonical form, and a canonical record survives a load and a save.
#include "settings/settings_record.h"
#include "settings/settings_store.h"
#include "settings_record_oracle.h"
#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void Fail(const char* what, int offset, const uint8_t* expected,
                       const uint8_t* actual) {
    std::fprintf(stderr, "settings record: %s at byte %d (expected %02x, got %02x)\n", what,
                 offset, expected[offset], actual[offset]);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The running byte is never loaded: a save writes what the program holds, so vary it
    // from the input's tail and check that a load leaves it alone.
    const uint8_t running = size > kSettingsRecordSize ? data[kSettingsRecordSize] : 0x5A;
    SetRunning(running);

    ApplySettingsRecord(SettingsRecord::FromBytes(data, size));
    const SettingsRecord saved = CollectSettingsRecord();
    const record_oracle::Bytes expected = record_oracle::Canonical(data, size, running);
    if (int at = record_oracle::FirstDifference(expected.data(), saved.bytes.data()); at >= 0)
        Fail("load and save differ from the record rules", at, expected.data(),
             saved.bytes.data());

    ApplySettingsRecord(saved);
    const SettingsRecord again = CollectSettingsRecord();
    if (int at = record_oracle::FirstDifference(saved.bytes.data(), again.bytes.data()); at >= 0)
        Fail("a saved record changes when loaded and saved again", at, saved.bytes.data(),
             again.bytes.data());
    return 0;
}
