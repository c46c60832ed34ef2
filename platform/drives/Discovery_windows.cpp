// Windows lists its own drives (LiveVolume): nothing is discovered here.
#include "platform/drives/Discovery.h"

namespace platform::discovery {

std::vector<Volume> KernelVolumes(const std::string &, const std::string &, const std::string &) { return {}; }
const char *OpenedHow(const Volume &) { return "direct"; }
void SetServiceFinder(Finder) {}
std::vector<Volume> Discover() { return {}; }
bool Discovering() { return false; }

} // namespace platform::discovery
