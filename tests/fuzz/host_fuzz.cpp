// Fuzz target: box text, attribute settings, messages and signal chains
// through the stand-in host and the real plug-ins. An input is a script of
// lines; the first is the box text, each later line one action:
//   sr RATE | vs SIZE | dsp [CONNECTED...] | run COUNT | in VALUE |
//   float VALUE [INLET] | int VALUE [INLET] | attr NAME VALUE... |
//   msg NAME ARGS... | chain 32|64 | inplace 0|1 | disable 0|1
// Sizes and counts are bounded so that every input runs quickly; what is
// looked for is a crash or a sanitizer report, not particular output.
#include "host/host.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

vxhost::Host& host() {
    static vxhost::Host* h = [] {
        auto* created = new vxhost::Host();
        created->on_console([](const vxhost::ConsoleLine&) {});
        return created;
    }();
    return *h;
}

std::vector<std::string> split_lines(const uint8_t* data, size_t size) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < size && lines.size() <= 64; ++i) {
        if (data[i] == '\n')
            lines.emplace_back();
        else
            lines.back().push_back(char(data[i]));
    }
    return lines;
}

void run_script(const std::vector<std::string>& lines) {
    vxhost::Host& h = host();
    h.set_sample_rate(44100.0f);
    h.set_vector_size(64);
    h.set_chain(64);
    h.set_in_place(false);
    h.clear_console();
    std::unique_ptr<vxhost::Box> box = h.create(lines[0]);
    if (!box) return;
    bool built = false;
    for (size_t k = 1; k < lines.size(); ++k) {
        std::istringstream in(lines[k]);
        std::string op;
        in >> op;
        if (op == "sr") {
            double sr = 0;
            if (in >> sr && sr >= 1 && sr <= 768000) h.set_sample_rate(float(sr));
        } else if (op == "vs") {
            int vs = 0;
            if (in >> vs && vs >= 0 && vs <= 4096) h.set_vector_size(vs);
        } else if (op == "dsp") {
            std::vector<bool> connected;
            int c = 0;
            while (connected.size() < 4 && in >> c)
                connected.push_back(c != 0);
            box->dsp(connected);
            built = true;
        } else if (op == "run") {
            int count = 1;
            in >> count;
            if (!built) continue;
            for (int i = 0; i < count && i < 8; ++i)
                box->perform();
        } else if (op == "in") {
            double v = 0;
            in >> v;
            if (!built) continue;
            for (int s = 0; s < box->signal_inlets(); ++s)
                for (int i = 0; i < box->vector_size(); ++i)
                    box->input(s)[i] = float(v);
        } else if (op == "float" || op == "int") {
            double v = 0;
            int inlet = 0;
            in >> v >> inlet;
            if (op == "float")
                box->send_float(v, inlet);
            else
                box->send_int(int32_t(v > 2147483647.0    ? 2147483647
                                      : v < -2147483648.0 ? -2147483647 - 1
                                                          : v),
                              inlet);
        } else if (op == "attr") {
            std::string name, rest;
            in >> name;
            std::getline(in, rest);
            box->set_attr(name, vxhost::parse_atoms(rest));
        } else if (op == "msg") {
            std::string name, rest;
            in >> name;
            std::getline(in, rest);
            box->send_message(name, vxhost::parse_atoms(rest));
        } else if (op == "chain") {
            int bits = 64;
            in >> bits;
            h.set_chain(bits);
        } else if (op == "inplace") {
            int on = 0;
            in >> on;
            h.set_in_place(on != 0);
        } else if (op == "disable") {
            int d = 0;
            in >> d;
            box->set_disabled(d != 0);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    run_script(split_lines(data, size));
    return 0;
}
