// vxrender: the renderer of the Windows builds, where the vx tool is not
// built; on Linux it is built too, so that both systems render through the
// same code. It is `vx render` without plotting and without Pd: the same
// render core (tools/render.h), options, sources, messages and output. It
// loads the plug-ins from its own directory first, then from the host's
// default directory, or from $VX_PLUGIN_PATH alone.
#include "tools/interrupt.h"
#include "tools/output.h"
#include "tools/render.h"

#include "host/host.h"
#include "host/platform.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    vxtool::guard_standard_descriptors();
    vxtool::install_interrupt_handlers();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(vxtool::render_usage("vxrender").c_str(), stderr);
        return 2;
    }
    vxtool::RenderSetup setup;
    setup.program = "vxrender";
    setup.plugin_path = {vxhost::platform::executable_directory(),
                         vxhost::Host::default_plugin_dir()};
    if (const char* env = std::getenv("VX_PLUGIN_PATH"); env && *env) setup.plugin_path = {env};
    return vxtool::render_command("vxrender", args, setup);
}
