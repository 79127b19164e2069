// The directory of the program's own executable, without a trailing separator.
#pragma once
#include <string>

// Static buffer owned by the function: callers copy it at once. Empty until a lookup works.
const wchar_t* GetModuleDirectory();

// Pure helper: the part of path before its last '\\' or '/', or an empty string.
std::wstring DirectoryOfPath(const std::wstring& path);
