// The stand-in host's C++ interface: plug-in loading, object boxes,
// messages, attributes and the signal chain.
#include "host/host_impl.h"
#include "host/platform.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace vxhost {

Host::Impl* active = nullptr;

const char* arg_type_name(ArgType t) {
    switch (t) {
    case ArgType::none:
        return "none";
    case ArgType::optional_float:
        return "optional float";
    case ArgType::long_int:
        return "long";
    case ArgType::list:
        return "list";
    }
    return "?";
}

const Attribute* ClassInfo::attribute(std::string_view n) const {
    for (const Attribute& a : attributes)
        if (a.name == n) return &a;
    return nullptr;
}

bool ClassInfo::has_method(std::string_view n) const {
    return std::find(methods.begin(), methods.end(), n) != methods.end();
}

// ---------------------------------------------------------------- atoms

Atom Atom::of_long(int64_t v) {
    return Atom{Long, v, 0, {}};
}
Atom Atom::of_float(double v) {
    return Atom{Float, 0, v, {}};
}
Atom Atom::of_symbol(std::string v) {
    return Atom{Symbol, 0, 0, std::move(v)};
}

Atom parse_atom(std::string_view w) {
    if (w.empty()) return Atom::of_symbol("");
    // An integer: optional sign, then digits only.
    size_t i = (w[0] == '-' || w[0] == '+') ? 1 : 0;
    const bool digits = i < w.size() && std::all_of(w.begin() + i, w.end(),
                                                    [](char ch) { return ch >= '0' && ch <= '9'; });
    const std::string text(w);
    if (digits) {
        int64_t v = 0;
        const char* first = text.c_str() + (text[0] == '+' ? 1 : 0);
        auto [p, ec] = std::from_chars(first, text.c_str() + text.size(), v);
        if (ec == std::errc() && p == text.c_str() + text.size()) return Atom::of_long(v);
        return Atom::of_float(std::strtod(text.c_str(), nullptr));
    }
    // A number with a point or an exponent; inf and nan words stay symbols.
    const bool numeric_start =
        std::isdigit(static_cast<unsigned char>(w[i])) ||
        (w[i] == '.' && i + 1 < w.size() && std::isdigit(static_cast<unsigned char>(w[i + 1])));
    if (numeric_start) {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (end == text.c_str() + text.size()) return Atom::of_float(v);
    }
    return Atom::of_symbol(text);
}

std::vector<Atom> parse_atoms(std::string_view text) {
    std::vector<Atom> out;
    std::istringstream in{std::string(text)};
    std::string word;
    while (in >> word)
        out.push_back(parse_atom(word));
    return out;
}

std::vector<t_atom> to_atoms(const std::vector<Atom>& atoms) {
    std::vector<t_atom> out;
    for (const Atom& a : atoms) {
        t_atom t{};
        switch (a.kind) {
        case Atom::Long:
            t.a_type = TYPE_LONG;
            t.a_w.w_long = a.l;
            break;
        case Atom::Float:
            t.a_type = TYPE_FLOAT;
            t.a_w.w_float = a.f;
            break;
        case Atom::Symbol:
            t.a_type = TYPE_SYMBOL;
            t.a_w.w_sym = gensym(a.s.c_str());
            break;
        }
        out.push_back(t);
    }
    return out;
}

Atom from_atom(const t_atom& a) {
    if (a.a_type == TYPE_LONG) return Atom::of_long(a.a_w.w_long);
    if (a.a_type == TYPE_FLOAT) return Atom::of_float(a.a_w.w_float);
    return Atom::of_symbol(a.a_w.w_sym ? a.a_w.w_sym->s_name : "");
}

namespace {

bool is_attr_name(const Atom& a) {
    return a.kind == Atom::Symbol && a.s.size() > 1 && a.s[0] == '@';
}

// Truncation toward zero that saturates instead of overflowing; NaN gives 0.
template <class I> I saturate(double v) {
    if (!(v == v)) return 0;
    if (v >= double(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
    if (v <= double(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    return I(v);
}

template <class I> I saturate_int(int64_t v) {
    return I(std::clamp<int64_t>(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max()));
}

using new_none = void* (*)();
using new_float = void* (*)(double);
using new_long = void* (*)(t_atom_long);
using new_list = void* (*)(t_symbol*, long, t_atom*);
using free_fn = void (*)(void*);
using dsp_fn = void (*)(void*, t_signal**, short*);
using assist_fn = void (*)(void*, void*, long, long, char*);
using float_fn = void (*)(void*, double);
using int_fn = void (*)(void*, t_atom_long);
using main_fn = int (*)();

// A routine handed over as `method`, called with the signature its message declares.
template <class F> F call_as(method m) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(m));
}

} // namespace

// ---------------------------------------------------------------- Impl

Host::Impl::~Impl() {
    for (t_class* c : classes)
        delete c;
    for (Attribute* a : attributes)
        delete a;
    for (void* h : libraries)
        platform::library_close(h);
    std::error_code ec;
    for (const std::string& d : temp_dirs)
        fs::remove_all(d, ec);
}

t_class* Host::Impl::load(const std::string& name, const std::string& path, std::string* error) {
    std::string why;
    void* handle = platform::library_open(path, &why);
    if (!handle) {
        if (error) *error = "cannot load plug-in " + path + ": " + why;
        return nullptr;
    }
    auto entry = reinterpret_cast<main_fn>(platform::library_symbol(handle, "main"));
    if (!entry) {
        platform::library_close(handle);
        if (error) *error = "plug-in " + path + " has no main";
        return nullptr;
    }
    libraries.push_back(handle);
    const size_t before = classes.size();
    entry();
    for (size_t i = before; i < classes.size(); ++i) {
        t_class* c = classes[i];
        c->info.file = path;
        if (c->info.name == name && c->info.registered) return c;
    }
    if (error) *error = "plug-in " + path + " does not register the class " + name;
    return nullptr;
}

t_class* Host::Impl::load_copy(const std::string& name, const std::string& original,
                               std::string* error) {
    // dlopen of a path already open returns the same image: a copy under a
    // new path gets an image, and globals, of its own.
    std::string why;
    const std::string dir = platform::make_temp_directory("vx-plugin-", &why);
    if (dir.empty()) {
        if (error) *error = "cannot make a directory for a plug-in copy: " + why;
        return nullptr;
    }
    temp_dirs.push_back(dir);
    const fs::path copy = fs::path(dir) / fs::path(original).filename();
    std::error_code ec;
    if (!fs::copy_file(original, copy, ec)) {
        if (error) *error = "cannot copy " + original + ": " + ec.message();
        return nullptr;
    }
    t_class* c = load(name, copy.string(), error);
    if (c) c->info.file = original;
    return c;
}

bool Host::Impl::apply_attr(void* object, t_class* c, const std::string& name,
                            const std::vector<Atom>& values, std::string* error) {
    const Attribute* a = nullptr;
    for (const Attribute* candidate : c->attrs)
        if (candidate->name == name) a = candidate;
    if (!a) {
        if (error) *error = c->info.name + " has no attribute " + name;
        return false;
    }
    if (values.size() != 1) {
        if (error) *error = "attribute " + name + " takes one value";
        return false;
    }
    const Atom& v = values[0];
    if (!v.is_number()) {
        if (error) *error = "attribute " + name + ": '" + v.s + "' is not a number";
        return false;
    }
    double d = v.number();
    bool clipped = false;
    if (a->use_min && d < a->min) d = a->min, clipped = true;
    if (a->use_max && d > a->max) d = a->max, clipped = true;
    char* field = static_cast<char*>(object) + a->offset;
    if (a->type == "long") {
        const int32_t value =
            (v.kind == Atom::Long && !clipped) ? saturate_int<int32_t>(v.l) : saturate<int32_t>(d);
        std::memcpy(field, &value, sizeof value);
    } else if (a->type == "float32") {
        const float value = float(d);
        std::memcpy(field, &value, sizeof value);
    } else if (a->type == "char") {
        const int8_t value =
            (v.kind == Atom::Long && !clipped) ? saturate_int<int8_t>(v.l) : saturate<int8_t>(d);
        std::memcpy(field, &value, sizeof value);
    } else {
        if (error) *error = "attribute " + name + " has the unknown type " + a->type;
        return false;
    }
    return true;
}

void Host::Impl::post(void* source, bool is_error, std::string text) {
    ConsoleLine line{{}, source, is_error, std::move(text)};
    auto it = objects.find(source);
    if (it != objects.end()) line.class_name = it->second.cls->info.name;
    host->console_.push_back(line);
    if (host->console_callback_) host->console_callback_(host->console_.back());
}

void Host::Impl::release_object(void* object) {
    objects.erase(object);
    platform::aligned_release(object);
}

bool Host::Impl::take_alloc_failure() {
    const bool fail = host->fail_next_alloc_;
    host->fail_next_alloc_ = false;
    return fail;
}

bool Host::Impl::take_sysmem_failure() {
    int& n = host->sysmem_failure_in_;
    if (n < 0) return false;
    if (n == 0) {
        n = -1;
        return true;
    }
    --n;
    return false;
}

void Host::Impl::schedule(std::vector<t_int> words) {
    if (compiling) compiling->words_ = std::move(words);
}

void Host::Impl::unschedule(void* object) {
    auto it = objects.find(object);
    if (it != objects.end() && it->second.box) it->second.box->words_.clear();
}

// ---------------------------------------------------------------- Host

std::string Host::default_plugin_dir() {
    if (const char* env = std::getenv("VX_PLUGIN_PATH"); env && *env) return env;
#ifdef VX_DEFAULT_PLUGIN_DIR
    return VX_DEFAULT_PLUGIN_DIR;
#else
    return "plugins";
#endif
}

Host::Host(std::vector<std::string> search_path) : impl_(std::make_unique<Impl>()) {
    if (active) {
        std::fprintf(stderr, "vx host: only one host may run at a time\n");
        std::abort();
    }
    // Entries may hold several directories, separated as in the system's PATH.
    for (const std::string& entry : search_path) {
        std::stringstream ss(entry);
        std::string dir;
        while (std::getline(ss, dir, platform::path_list_separator()))
            if (!dir.empty()) search_path_.push_back(dir);
    }
    impl_->host = this;
    active = impl_.get();
}

Host::~Host() {
    if (!impl_->objects.empty())
        std::fprintf(stderr, "vx host: %zu objects still exist when the host stops\n",
                     impl_->objects.size());
    impl_.reset();
    active = nullptr;
}

const ClassInfo* Host::load_class(const std::string& name, std::string* error) {
    if (auto it = impl_->by_name.find(name); it != impl_->by_name.end()) return &it->second->info;
    if (name.empty() || platform::has_dir_separator(name) || name[0] == '.') {
        if (error) *error = "no such class: '" + name + "'";
        return nullptr;
    }
    for (const std::string& dir : search_path_) {
        const fs::path path = fs::path(dir) / (name + platform::plugin_extension());
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) continue;
        // A library still resident from an earlier host in this process would
        // come back with its globals as they were: load a private copy then.
        t_class* c = nullptr;
        if (platform::library_resident(path.string())) {
            c = impl_->load_copy(name, path.string(), error);
        } else {
            c = impl_->load(name, path.string(), error);
        }
        return c ? &c->info : nullptr;
    }
    if (error) *error = "no such class: '" + name + "'";
    return nullptr;
}

bool Host::reload_class(const std::string& name, std::string* error) {
    auto it = impl_->by_name.find(name);
    if (it == impl_->by_name.end()) return load_class(name, error) != nullptr; // fresh already
    const std::string original = it->second->info.file;
    t_class* c = impl_->load_copy(name, original, error);
    return c != nullptr;
}

std::vector<std::string> Host::available_classes() const {
    std::vector<std::string> names;
    for (const std::string& dir : search_path_) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            if (e.path().extension() != platform::plugin_extension()) continue;
            std::string n = e.path().stem().string();
            if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::unique_ptr<Box> Host::create(const std::string& box_text, std::string* error) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return std::unique_ptr<Box>();
    };
    std::vector<Atom> words = parse_atoms(box_text);
    if (words.empty()) return fail("empty box text");
    if (words[0].kind != Atom::Symbol || is_attr_name(words[0]))
        return fail("box text must start with a class name: '" + box_text + "'");
    const std::string name = words[0].s;
    std::string why;
    if (!load_class(name, &why)) return fail(why);
    t_class* c = impl_->by_name.at(name);
    std::vector<Atom> args(words.begin() + 1, words.end());

    // Attribute settings: each name must be declared and take one number.
    size_t first_attr = args.size();
    for (size_t i = 0; i < args.size(); ++i)
        if (is_attr_name(args[i])) {
            first_attr = i;
            break;
        }
    for (size_t i = first_attr; i < args.size();) {
        if (!is_attr_name(args[i]))
            return fail("malformed attribute setting near '" + args[i].s + "'");
        const std::string attr = args[i].s.substr(1);
        const Attribute* a = nullptr;
        for (const Attribute* candidate : c->attrs)
            if (candidate->name == attr) a = candidate;
        if (!a) return fail(name + " has no attribute " + attr);
        size_t j = i + 1;
        while (j < args.size() && !is_attr_name(args[j]))
            ++j;
        if (j - i - 1 != 1) return fail("attribute " + attr + " takes one value");
        if (!args[i + 1].is_number())
            return fail("attribute " + attr + ": '" + args[i + 1].s + "' is not a number");
        i = j;
    }
    if (c->info.arg_type != ArgType::list && first_attr < args.size() && c->attrs.empty())
        return fail(name + " has no attributes");
    if (c->info.arg_type == ArgType::optional_float || c->info.arg_type == ArgType::long_int) {
        if (first_attr > 0 && !args[0].is_number())
            return fail(name + ": argument '" + args[0].s + "' is not a number");
    }

    impl_->last_alloc = nullptr;
    void* x = nullptr;
    switch (c->info.arg_type) {
    case ArgType::none:
        x = call_as<new_none>(c->new_routine)();
        break;
    case ArgType::optional_float:
        x = call_as<new_float>(c->new_routine)(first_attr > 0 ? args[0].number() : 0.0);
        break;
    case ArgType::long_int: {
        t_atom_long v = 0;
        if (first_attr > 0)
            v = args[0].kind == Atom::Long ? args[0].l : saturate<t_atom_long>(args[0].f);
        x = call_as<new_long>(c->new_routine)(v);
        break;
    }
    case ArgType::list: {
        std::vector<t_atom> atoms = to_atoms(args);
        x = call_as<new_list>(c->new_routine)(gensym(name.c_str()), long(atoms.size()),
                                              atoms.empty() ? nullptr : atoms.data());
        break;
    }
    }
    if (!x) {
        // An instance allocated before the new routine gave up is the host's to release.
        if (impl_->last_alloc) impl_->release_object(impl_->last_alloc);
        impl_->last_alloc = nullptr;
        return fail(name + ": the object could not be created");
    }
    impl_->last_alloc = nullptr;
    auto it = impl_->objects.find(x);
    if (it == impl_->objects.end())
        return fail(name + ": the new routine returned an unknown object");
    std::unique_ptr<Box> box(new Box);
    box->host_ = this;
    box->info_ = &c->info;
    box->object_ = x;
    it->second.box = box.get();
    return box;
}

// ---------------------------------------------------------------- Box

Box::~Box() {
    Host::Impl* impl = host_->impl_.get();
    auto it = impl->objects.find(object_);
    if (it == impl->objects.end()) return;
    t_class* c = it->second.cls;
    if (c->free_routine) call_as<free_fn>(c->free_routine)(object_);
    impl->release_object(object_);
}

int Box::signal_inlets() const {
    auto& objects = host_->impl_->objects;
    auto it = objects.find(object_);
    return it == objects.end() ? 0 : int(it->second.signal_inlets);
}

int Box::inlets() const {
    return std::max(1, signal_inlets());
}

// The class an instance was allocated for, kept in its header.
static t_class* class_of(const Box& b) {
    return static_cast<t_class*>(static_cast<t_pxobject*>(b.object())->host_class);
}

// Delivers a number to an inlet: to the method named `first`, else converted
// to the other number method; `proxy_getinlet` answers `inlet` meanwhile.
bool Box::deliver(int inlet, const char* first, double v, std::string* error) {
    if (inlet < 0 || inlet >= inlets()) {
        if (error) *error = info_->name + " has no inlet " + std::to_string(inlet);
        return false;
    }
    t_class* c = class_of(*this);
    const bool as_float = std::strcmp(first, "float") == 0;
    auto m = c->methods.find(first);
    bool use_float = as_float;
    if (m == c->methods.end()) {
        m = c->methods.find(as_float ? "int" : "float");
        use_float = !as_float;
    }
    if (m == c->methods.end()) {
        if (error) *error = info_->name + " does not understand " + first;
        return false;
    }
    Host::Impl* impl = host_->impl_.get();
    impl->current_inlet = inlet;
    if (use_float)
        call_as<float_fn>(m->second)(object_, v);
    else
        call_as<int_fn>(m->second)(object_, t_atom_long(saturate<int32_t>(v)));
    impl->current_inlet = 0;
    return true;
}

bool Box::send_float(double v, int inlet, std::string* error) {
    return deliver(inlet, "float", v, error);
}

bool Box::send_int(int32_t v, int inlet, std::string* error) {
    return deliver(inlet, "int", double(v), error);
}

bool Box::set_attr(const std::string& name, const std::vector<Atom>& values, std::string* error) {
    return host_->impl_->apply_attr(object_, class_of(*this), name, values, error);
}

bool Box::set_attr(const std::string& name, double value, std::string* error) {
    return set_attr(name,
                    {std::floor(value) == value && std::fabs(value) < 9e15
                         ? Atom::of_long(int64_t(value))
                         : Atom::of_float(value)},
                    error);
}

std::optional<double> Box::get_attr(const std::string& name) const {
    const Attribute* a = info_->attribute(name);
    if (!a) return std::nullopt;
    const char* field = static_cast<const char*>(object_) + a->offset;
    if (a->type == "long") {
        int32_t v;
        std::memcpy(&v, field, sizeof v);
        return double(v);
    }
    if (a->type == "float32") {
        float v;
        std::memcpy(&v, field, sizeof v);
        return double(v);
    }
    if (a->type == "char") {
        int8_t v;
        std::memcpy(&v, field, sizeof v);
        return double(v);
    }
    return std::nullopt;
}

std::string Box::assist(long kind, long index, const std::string& prefill) const {
    char buffer[ASSIST_TEXT_MAX] = {};
    std::snprintf(buffer, sizeof buffer, "%s", prefill.c_str());
    t_class* c = class_of(*this);
    if (auto m = c->methods.find("assist"); m != c->methods.end())
        call_as<assist_fn>(m->second)(object_, nullptr, kind, index, buffer);
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

void Box::dsp(std::vector<bool> connected) {
    const int n = std::max(0, host_->vector_size());
    const float sr = host_->sample_rate();
    const int ins = signal_inlets();
    vector_size_ = n;
    // One spare sample past the end of every vector, to see that nothing writes there.
    inputs_.assign(size_t(ins), std::vector<float>(size_t(n) + 1, 0.0f));
    output_.assign(size_t(n) + 1, 0.0f);
    signals_.clear();
    for (int k = 0; k < ins; ++k)
        signals_.push_back(t_signal{n, inputs_[size_t(k)].data(), sr});
    signals_.push_back(t_signal{n, output_.data(), sr});
    std::vector<t_signal*> records;
    for (t_signal& s : signals_)
        records.push_back(&s);
    std::vector<short> counts;
    for (int k = 0; k < ins; ++k)
        counts.push_back(k < int(connected.size()) && connected[size_t(k)] ? 1 : 0);
    counts.push_back(1);

    words_.clear();
    t_class* c = class_of(*this);
    Host::Impl* impl = host_->impl_.get();
    if (auto m = c->methods.find("dsp"); m != c->methods.end()) {
        impl->compiling = this;
        call_as<dsp_fn>(m->second)(object_, records.data(), counts.data());
        impl->compiling = nullptr;
    }
}

std::vector<t_int> Box::perform_words() const {
    if (words_.empty()) return {};
    return std::vector<t_int>(words_.begin() + 1, words_.end());
}

bool Box::perform() {
    if (words_.empty()) return false;
    auto routine = reinterpret_cast<t_perfroutine>(words_[0]);
    t_int* end = routine(words_.data());
    return end == words_.data() + words_.size();
}

void Box::set_disabled(bool disabled) {
    static_cast<t_pxobject*>(object_)->disabled = disabled ? 1 : 0;
}

} // namespace vxhost
