// The render core's guard on output files (tools/output.h) for the browser
// binding, which writes no files: every output is the caller's ("-"), and
// a file name is refused. The rest of tools/output.cpp writes files and is
// not built here.
#include "tools/output.h"

namespace vxtool {

bool check_outputs(const std::vector<std::string>&, const std::vector<NamedOutput>& outputs,
                   std::string& error) {
    for (const NamedOutput& o : outputs)
        if (o.path != "-") {
            error = o.option + " " + o.path + ": the browser writes no files";
            return false;
        }
    return true;
}

} // namespace vxtool
