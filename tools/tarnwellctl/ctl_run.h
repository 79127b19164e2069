// Carries out a parsed request against the running Tarnwell and its settings file.
#pragma once
#include "ctl_command_line.h"

namespace ctl {
// The process exit code (ExitCode).
int RunRequest(const Request& request);
} // namespace ctl
