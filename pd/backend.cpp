// The Pd back-end of the host core, and the calls the Pd glue makes into
// it. This half knows the host records and the core; whatever concerns Pd
// it asks of the glue through pd/bridge.h. Every host name here, and in
// the core compiled beside it, is renamed by pd/host_names.h (a forced
// include), so nothing clashes with Pd's functions of the same names.
#include "host/core/host_core.h"
#include "pd/bridge.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

extern "C" int vxpd_class_main(); // the object's main, renamed

namespace {

// Pd below the host core. Each external holds one class.
struct PdBackend final : vxcore::Backend {
    t_class* the_class = nullptr;

    void class_registered(t_class* c) override {
        if (the_class) return;
        the_class = c;
        vxpd_class_info info{};
        info.name = c->name.c_str();
        info.int_method = c->find_method("int") != nullptr;
        info.number_method = info.int_method || c->find_method("float") != nullptr;
        vxpd_glue_make_class(&info);
    }
    // Pd's console shows the class name before each line of an object.
    void post(const vxcore::Object* source, bool is_error, const char* text) override {
        const t_class* c = source ? source->cls : the_class;
        const std::string line = (c ? c->name + ": " : std::string()) + text;
        vxpd_glue_post(source ? source->box : nullptr, is_error ? 1 : 0, line.c_str());
    }
    float sample_rate() override { return vxpd_glue_samplerate(); }
    void signal_inlets(vxcore::Object& o, long count) override {
        vxpd_glue_signal_inlets(o.box, int(std::clamp(count, 0L, 64L)));
    }
    void signal_outlet(vxcore::Object& o) override { vxpd_glue_signal_outlet(o.box); }
    void perform_routine(vxcore::Object& o, const t_int* words, int count) override {
        vxpd_glue_dsp_add(o.box, words, count);
    }
    // Pd takes an object out of its chain itself when the box goes.
};

PdBackend* backend = nullptr;
vxcore::Core* core = nullptr;

// A Pd number as an atom of box text: whole numbers become longs, as the
// stand-in host reads them from text; others floats.
std::vector<vxcore::Atom> to_atoms(int argc, const vxpd_value* argv) {
    std::vector<vxcore::Atom> out;
    for (int i = 0; i < argc; ++i) {
        const vxpd_value& v = argv[i];
        if (v.is_symbol)
            out.push_back(vxcore::Atom::of_symbol(v.text ? v.text : ""));
        else if (std::floor(v.number) == v.number && std::fabs(v.number) < 9.2233720368547758e18)
            out.push_back(vxcore::Atom::of_long(int64_t(v.number)));
        else
            out.push_back(vxcore::Atom::of_float(vxcore::float_range(v.number)));
    }
    return out;
}

} // namespace

extern "C" {

int vxpd_host_load(void) {
    if (!core) {
        backend = new PdBackend;
        core = new vxcore::Core(*backend); // lives as long as the external
    }
    vxpd_class_main();
    return backend->the_class && backend->the_class->registered ? 0 : 1;
}

void* vxpd_host_new(void* box, int argc, const vxpd_value* argv) {
    std::string error;
    void* x = core->create(backend->the_class, to_atoms(argc, argv), box, &error);
    if (!x) vxpd_glue_post(nullptr, 1, error.c_str()); // the box goes at once
    return x;
}

void vxpd_host_free(void* record) {
    core->destroy(record);
}

void vxpd_host_number(void* record, int inlet, double value, int as_int) {
    core->send_number(record, inlet, value, as_int != 0, nullptr);
}

int vxpd_host_message(void* record, const char* name, int argc, const vxpd_value* argv) {
    std::string error;
    switch (core->send_message(record, name, to_atoms(argc, argv), 0, &error)) {
    case vxcore::Delivery::done:
        return 1;
    case vxcore::Delivery::unknown:
        return 0;
    case vxcore::Delivery::refused:
        vxpd_glue_post(core->object(record)->box, 1, error.c_str());
        return 1;
    }
    return 1;
}

void vxpd_host_dsp(void* record, int signal_inlets, float* const* vectors, int vector_size,
                   float sample_rate, const short* counts) {
    std::vector<t_signal> signals(size_t(signal_inlets) + 1);
    std::vector<t_signal*> records;
    for (int k = 0; k <= signal_inlets; ++k) {
        t_signal& s = signals[size_t(k)];
        s.s_n = vector_size;
        s.s_vec = vectors[k];
        s.s_sr = sample_rate;
        records.push_back(&s);
    }
    std::vector<short> count(counts, counts + signal_inlets + 1);
    core->dsp(record, records.data(), count.data());
}

} // extern "C"
