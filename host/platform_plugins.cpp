// Where a plug-in file sits, on every system whose plug-ins are single
// files (Linux, Windows): element/CLASS.EXT. The loader of macOS bundles
// has its own (host/macho_loader.cpp).
#include "host/platform.h"

#include <filesystem>

namespace vxhost::platform {

std::string plugin_at(const std::string& element, const std::string& name) {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::path(element) / (name + plugin_extension());
    return std::filesystem::is_regular_file(path, ec) ? path.string() : std::string();
}

} // namespace vxhost::platform
