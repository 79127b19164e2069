// Text to the standard streams: wide characters on a console, UTF-8 into files and pipes.
#pragma once
#include <string>

namespace ctl {
void WriteOut(const std::wstring& text);
void WriteErr(const std::wstring& text);
} // namespace ctl
