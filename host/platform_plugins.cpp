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

std::vector<std::string> plugin_classes(const std::string& element) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(element, ec))
        if (e.path().extension() == plugin_extension()) names.push_back(e.path().stem().string());
    return names;
}

} // namespace vxhost::platform
