// The settings files as `status` shows them. No Windows calls.
#pragma once
#include "ctl_fields.h"
#include "settings/settings_policy.h"
#include "settings/smart_settings_text.h"
#include <cstdint>
#include <string>
#include <vector>

namespace ctl {

// One line a field, in record order: name, value as Tarnwell loads it, and a note where
// the raw value says more (a switch byte other than 0 or 1, a delay that means a default).
// A field the policy sets shows the policy's value, "policy" and its registry value, then
// what the file says.
std::vector<std::wstring> DescribeRecord(const std::vector<uint8_t>& bytes,
                                         const SettingsPolicy& policy = {});
// Empty for a 48-byte file; else what Tarnwell makes of the length.
std::wstring DescribeRecordSize(size_t size);

// Smart mode's keys as Tarnwell takes them from the text of "tarnwell-smart.ini" (empty for a
// missing file), one line a key with the line it comes from, then every line Tarnwell
// cannot use. A key the policy sets is shown as DescribeRecord shows a field.
// A smart mode field as the parsed file gives it, and the number of the line that counts for
// it (0: none, the default).
FieldValue SmartFieldValue(const SmartSettingsText& parsed, const Field& field, size_t& line);

std::vector<std::wstring> DescribeSmartSettingsFile(const std::string& text,
                                                    const SettingsPolicy& policy = {});

} // namespace ctl
