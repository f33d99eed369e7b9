// The processor's model name as the system reports it, printed with every
// benchmark's results.
#pragma once

#include <fstream>
#include <string>

namespace vxbench {

inline std::string cpu_model() {
    std::ifstream f("/proc/cpuinfo");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("model name", 0) == 0) {
            const size_t colon = line.find(':');
            if (colon != std::string::npos) return line.substr(colon + 2);
        }
    return "unknown CPU";
}

} // namespace vxbench
