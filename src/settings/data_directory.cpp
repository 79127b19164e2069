#include "settings/data_directory.h"

// Not built yet: the shared data directory comes with the exports.
void CreateZABRIXDirectory() {}
bool DoesZABRIXDirectoryExists() { return false; }
