// The stand-in host's C++ interface: plug-in loading, object boxes,
// messages, attributes and the signal chain.
#include "host/host_impl.h"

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

std::string escape_controls(std::string_view text) {
    std::string out;
    for (char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        if (u >= 0x20 && u != 0x7f) {
            out += ch;
            continue;
        }
        if (ch == '\n')
            out += "\\n";
        else if (ch == '\t')
            out += "\\t";
        else if (ch == '\r')
            out += "\\r";
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", unsigned(u));
            out += hex;
        }
    }
    return out;
}

void set_error(std::string* error, std::string_view text) {
    if (error) *error = escape_controls(text);
}

// The first declaration of a name, as everywhere in the host.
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
    // Beyond the float range it is the largest float of its sign.
    const bool numeric_start =
        i < w.size() &&
        (std::isdigit(static_cast<unsigned char>(w[i])) ||
         (w[i] == '.' && i + 1 < w.size() && std::isdigit(static_cast<unsigned char>(w[i + 1]))));
    if (numeric_start) {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (end == text.c_str() + text.size()) return Atom::of_float(float_range(v));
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
            t.a_w.w_long = saturate_int<t_atom_long>(a.l);
            break;
        case Atom::Float:
            t.a_type = TYPE_FLOAT;
            t.a_w.w_float = t_atom_float(float_range(a.f));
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

using new_none = void* (*)();
using new_float = void* (*)(double);
using new_long = void* (*)(t_atom_long);
using new_list = void* (*)(t_symbol*, long, t_atom*);
using free_fn = void (*)(void*);
using dsp_fn = void (*)(void*, t_signal**, short*);
using dsp64_fn = void (*)(void*, t_object*, short*, double, long, long);
using none_fn = void (*)(void*);
using symbol_fn = void (*)(void*, t_symbol*);
using list_fn = void (*)(void*, t_symbol*, long, t_atom*);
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
        set_error(error, "cannot load plug-in " + path + ": " + why);
        return nullptr;
    }
    auto entry = reinterpret_cast<main_fn>(platform::library_symbol(handle, "main"));
    if (!entry) {
        platform::library_close(handle);
        set_error(error, "plug-in " + path + " has no main");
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
    set_error(error, "plug-in " + path + " does not register the class " + name);
    return nullptr;
}

t_class* Host::Impl::load_copy(const std::string& name, const std::string& original,
                               std::string* error) {
    // dlopen of a path already open returns the same image: a copy under a
    // new path gets an image, and globals, of its own.
    std::string why;
    const std::string dir = platform::make_temp_dir("vx-plugin-", &why);
    if (dir.empty()) {
        set_error(error, "cannot make a directory for a plug-in copy: " + why);
        return nullptr;
    }
    temp_dirs.push_back(dir);
    const fs::path copy = fs::path(dir) / fs::path(original).filename();
    std::error_code ec;
    if (!fs::copy_file(original, copy, ec)) {
        set_error(error, "cannot copy " + original + ": " + ec.message());
        return nullptr;
    }
    t_class* c = load(name, copy.string(), error);
    if (c) c->info.file = original;
    return c;
}

Attribute* find_attribute(t_class* c, std::string_view name) {
    if (!c) return nullptr;
    for (Attribute* a : c->attrs)
        if (a->name == name) return a;
    return nullptr;
}

const Attribute* check_attr(t_class* c, const std::string& name, const std::vector<Atom>& values,
                            std::string* error) {
    const Attribute* a = find_attribute(c, name);
    if (!a) {
        set_error(error, c->info.name + " has no attribute " + name);
        return nullptr;
    }
    if (a->type != "long" && a->type != "float32" && a->type != "char") {
        set_error(error, "attribute " + name + " has the unknown type " + a->type);
        return nullptr;
    }
    if (values.size() != 1) {
        set_error(error, "attribute " + name + " takes one value");
        return nullptr;
    }
    if (!values[0].is_number()) {
        set_error(error, "attribute " + name + ": '" + values[0].s + "' is not a number");
        return nullptr;
    }
    return a;
}

// Writes a checked value through the attribute's clip filter and type.
static void store_attr(void* object, const Attribute& a, const Atom& v) {
    double d = float_range(v.number());
    bool clipped = false;
    if (a.use_min && d < a.min) d = a.min, clipped = true;
    if (a.use_max && d > a.max) d = a.max, clipped = true;
    char* field = static_cast<char*>(object) + a.offset;
    const bool exact = v.kind == Atom::Long && !clipped; // an integer kept as it is
    if (a.type == "long") {
        const int32_t value = exact ? saturate_int<int32_t>(v.l) : saturate_trunc<int32_t>(d);
        std::memcpy(field, &value, sizeof value);
    } else if (a.type == "float32") {
        const float value = float(d);
        std::memcpy(field, &value, sizeof value);
    } else if (a.type == "char") {
        const int8_t value = exact ? saturate_int<int8_t>(v.l) : saturate_trunc<int8_t>(d);
        std::memcpy(field, &value, sizeof value);
    }
}

bool Host::Impl::apply_attr(void* object, t_class* c, const std::string& name,
                            const std::vector<Atom>& values, std::string* error) {
    const Attribute* a = check_attr(c, name, values, error);
    if (!a) return false;
    store_attr(object, *a, values[0]);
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
    // The 64-bit chain takes 64-bit routines only.
    if (compiling && !compiling64) compiling->words_ = std::move(words);
}

void Host::Impl::schedule64(void*, t_perfroutine64 f, long flags, void* userparam) {
    if (!compiling || !compiling64) return;
    compiling->routine64_ = f;
    compiling->flags64_ = flags;
    compiling->userparam64_ = userparam;
}

void Host::Impl::unschedule(void* object) {
    auto it = objects.find(object);
    if (it == objects.end() || !it->second.box) return;
    it->second.box->words_.clear();
    it->second.box->routine64_ = nullptr;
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
    // Boxes still alive lose their objects now, while the plug-in code is
    // loaded: each free routine runs, and the box is left empty.
    while (!impl_->objects.empty()) {
        auto it = impl_->objects.begin();
        void* x = it->first;
        Box* box = it->second.box;
        if (box) {
            box->free_object();
            box->host_ = nullptr;
        } else {
            impl_->release_object(x);
        }
    }
    impl_.reset();
    active = nullptr;
}

const ClassInfo* Host::load_class(const std::string& name, std::string* error) {
    if (auto it = impl_->by_name.find(name); it != impl_->by_name.end()) return &it->second->info;
    if (name.empty() || platform::has_dir_separator(name) || name[0] == '.') {
        set_error(error, "no such class: '" + name + "'");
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
    set_error(error, "no such class: '" + name + "'");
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
    auto fail = [&](const std::string& why) {
        set_error(error, why);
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
    // The host counts arguments in a short.
    if (args.size() > size_t(SHRT_MAX))
        return fail(name + ": box text has " + std::to_string(args.size()) +
                    " arguments; the host takes at most " + std::to_string(SHRT_MAX) +
                    " arguments");

    // Attribute settings, checked as attr_args_process will apply them, so
    // that a bad one refuses the box before the new routine runs.
    size_t first_attr = args.size();
    for (size_t i = 0; i < args.size(); ++i)
        if (is_attr_name(args[i])) {
            first_attr = i;
            break;
        }
    for (size_t i = first_attr; i < args.size();) {
        if (!is_attr_name(args[i]))
            return fail("malformed attribute setting near '" + args[i].s + "'");
        size_t j = i + 1;
        while (j < args.size() && !is_attr_name(args[j]))
            ++j;
        const std::vector<Atom> values(args.begin() + long(i) + 1, args.begin() + long(j));
        if (!check_attr(c, args[i].s.substr(1), values, &why)) return fail(why);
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
        x = call_as<new_float>(c->new_routine)(first_attr > 0 ? float_range(args[0].number())
                                                              : 0.0);
        break;
    case ArgType::long_int: {
        t_atom_long v = 0;
        if (first_attr > 0)
            v = args[0].kind == Atom::Long ? saturate_int<t_atom_long>(args[0].l)
                                           : saturate_trunc<t_atom_long>(args[0].f);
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
    if (host_) free_object();
}

void Box::free_object() {
    Host::Impl* impl = host_->impl_.get();
    auto it = impl->objects.find(object_);
    if (it != impl->objects.end()) {
        t_class* c = it->second.cls;
        if (c->free_routine) call_as<free_fn>(c->free_routine)(object_);
        impl->release_object(object_);
    }
    object_ = nullptr;
    words_.clear();
    routine64_ = nullptr;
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
    return static_cast<t_class*>(static_cast<t_pxobject*>(b.object())->z_ob.o_messlist);
}

method Box::registered_method(const std::string& name) const {
    const t_class* c = class_of(*this);
    auto m = c->methods.find(name);
    return m == c->methods.end() ? nullptr : m->second;
}

// Delivers a number to an inlet: to the method named `first`, else converted
// to the other number method; `proxy_getinlet` answers `inlet` meanwhile.
bool Box::deliver(int inlet, const char* first, double v, std::string* error) {
    if (inlet < 0 || inlet >= inlets()) {
        set_error(error, info_->name + " has no inlet " + std::to_string(inlet));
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
        set_error(error, info_->name + " does not understand " + first);
        return false;
    }
    Host::Impl* impl = host_->impl_.get();
    impl->current_inlet = inlet;
    if (use_float)
        call_as<float_fn>(m->second)(object_, float_range(v));
    else
        call_as<int_fn>(m->second)(object_, t_atom_long(saturate_trunc<int32_t>(v)));
    impl->current_inlet = 0;
    return true;
}

bool Box::send_float(double v, int inlet, std::string* error) {
    return deliver(inlet, "float", v, error);
}

bool Box::send_int(int32_t v, int inlet, std::string* error) {
    return deliver(inlet, "int", double(v), error);
}

bool Box::send_message(const std::string& name, const std::vector<Atom>& args, int inlet,
                       std::string* error) {
    auto fail = [&](const std::string& why) {
        set_error(error, why);
        return false;
    };
    if (name == "float" || name == "int") {
        if (args.size() != 1 || !args[0].is_number()) return fail(name + " takes one number");
        if (name == "int" && args[0].kind == Atom::Long)
            return deliver(inlet, "int", double(saturate_int<int32_t>(args[0].l)), error);
        return deliver(inlet, name.c_str(), args[0].number(), error);
    }
    if (inlet < 0 || inlet >= inlets())
        return fail(info_->name + " has no inlet " + std::to_string(inlet));
    t_class* c = class_of(*this);
    auto m = c->methods.find(name);
    static const std::vector<long> no_types;
    auto t = c->method_types.find(name);
    const std::vector<long>& types = t == c->method_types.end() ? no_types : t->second;
    const bool callable = m != c->methods.end() && !(types.size() == 1 && types[0] == TYPE_PRIVATE);
    if (!callable) {
        if (info_->attribute(name)) return set_attr(name, args, error);
        return fail(info_->name + " does not understand " + name);
    }
    const bool list = types.size() == 1 && types[0] == TYPE_LIST;
    if (!list) {
        // The host calls methods of no argument or of one long, float or symbol.
        if (types.size() > 1 || (types.size() == 1 && types[0] != TYPE_LONG &&
                                 types[0] != TYPE_FLOAT && types[0] != TYPE_SYMBOL))
            return fail(name + ": the host cannot call this method");
        if (args.size() != types.size())
            return fail(name + " takes " + std::to_string(types.size()) + " argument" +
                        (types.size() == 1 ? "" : "s"));
        if (!types.empty() && types[0] == TYPE_SYMBOL && args[0].kind != Atom::Symbol)
            return fail(name + " takes a symbol");
        if (!types.empty() && types[0] != TYPE_SYMBOL && !args[0].is_number())
            return fail(name + ": '" + args[0].s + "' is not a number");
    }
    Host::Impl* impl = host_->impl_.get();
    impl->current_inlet = inlet;
    if (list) {
        std::vector<t_atom> atoms = to_atoms(args);
        call_as<list_fn>(m->second)(object_, gensym(name.c_str()), long(atoms.size()),
                                    atoms.empty() ? nullptr : atoms.data());
    } else if (types.empty()) {
        call_as<none_fn>(m->second)(object_);
    } else if (types[0] == TYPE_LONG) {
        call_as<int_fn>(m->second)(object_, args[0].kind == Atom::Long
                                                ? saturate_int<t_atom_long>(args[0].l)
                                                : saturate_trunc<t_atom_long>(args[0].f));
    } else if (types[0] == TYPE_FLOAT) {
        call_as<float_fn>(m->second)(object_, float_range(args[0].number()));
    } else {
        call_as<symbol_fn>(m->second)(object_, gensym(args[0].s.c_str()));
    }
    impl->current_inlet = 0;
    return true;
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
    t_class* c = class_of(*this);
    auto dsp64 = c->methods.find("dsp64");
    vector_size_ = n;
    chain_ = host_->chain() == 64 && dsp64 != c->methods.end() ? 64 : 32;
    in_place_ = host_->in_place() && ins > 0;
    connected_.assign(size_t(ins), false);
    for (int k = 0; k < ins && k < int(connected.size()); ++k)
        connected_[size_t(k)] = connected[size_t(k)];

    // One spare sample past the end of every vector, to see that nothing writes there.
    inputs_.assign(size_t(ins), std::vector<float>(size_t(n) + 1, 0.0f));
    output_.assign(size_t(n) + 1, 0.0f);
    output_view_ = in_place_ ? inputs_.back().data() : output_.data();
    inputs64_.clear();
    output64_.clear();
    output64_view_ = nullptr;
    ins64_.clear();
    outs64_.clear();
    signals_.clear();
    std::vector<short> counts;
    for (int k = 0; k < ins; ++k)
        counts.push_back(connected_[size_t(k)] ? 1 : 0);
    counts.push_back(1);

    words_.clear();
    routine64_ = nullptr;
    flags64_ = 0;
    userparam64_ = nullptr;
    Host::Impl* impl = host_->impl_.get();
    if (chain_ == 64) {
        inputs64_.assign(size_t(ins), std::vector<double>(size_t(n) + 1, 0.0));
        output64_.assign(size_t(n) + 1, 0.0);
        output64_view_ = in_place_ ? inputs64_.back().data() : output64_.data();
        for (auto& v : inputs64_)
            ins64_.push_back(v.data());
        outs64_.push_back(output64_view_);
        impl->compiling = this;
        impl->compiling64 = true;
        call_as<dsp64_fn>(dsp64->second)(object_, impl->chain(), counts.data(), double(sr), long(n),
                                         0L);
        impl->compiling64 = false;
        impl->compiling = nullptr;
        return;
    }
    for (int k = 0; k < ins; ++k)
        signals_.push_back(t_signal{n, inputs_[size_t(k)].data(), sr});
    signals_.push_back(t_signal{n, output_view_, sr});
    std::vector<t_signal*> records;
    for (t_signal& s : signals_)
        records.push_back(&s);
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

namespace {

// A double sample as a float; beyond the float range it becomes an infinity
// of its sign, as IEEE rounding gives, without an undefined conversion.
float narrow_sample(double v) {
    if (std::fabs(v) > double(std::numeric_limits<float>::max()) && std::isfinite(v))
        return v > 0 ? std::numeric_limits<float>::infinity()
                     : -std::numeric_limits<float>::infinity();
    return float(v);
}

} // namespace

void Box::call_perform64() {
    routine64_(static_cast<t_object*>(object_), host_->impl_->chain(), ins64_.data(),
               long(ins64_.size()), outs64_.data(), long(outs64_.size()), long(vector_size_),
               flags64_, userparam64_);
}

bool Box::perform() {
    // In place, an unconnected last inlet gets its zero vector back.
    if (in_place_ && !connected_.back())
        std::fill(inputs_.back().begin(), inputs_.back().begin() + vector_size_, 0.0f);
    if (chain_ == 32) {
        if (words_.empty()) return false;
        auto routine = reinterpret_cast<t_perfroutine>(words_[0]);
        t_int* end = routine(words_.data());
        return end == words_.data() + words_.size();
    }
    if (!routine64_) return false;
    // The float views, spare samples included, widened on entry and narrowed
    // on return; an output sample the routine leaves alone keeps its value.
    const size_t m = size_t(vector_size_) + 1;
    for (size_t k = 0; k < inputs_.size(); ++k)
        std::copy(inputs_[k].begin(), inputs_[k].end(), inputs64_[k].begin());
    if (!in_place_) std::copy(output_view_, output_view_ + m, output64_view_);
    call_perform64();
    for (size_t i = 0; i < m; ++i)
        output_view_[i] = narrow_sample(output64_view_[i]);
    return true;
}

bool Box::perform_direct() {
    if (chain_ == 32) return perform();
    if (!routine64_) return false;
    call_perform64();
    return true;
}

void Box::set_disabled(bool disabled) {
    static_cast<t_pxobject*>(object_)->z_disabled = disabled ? 1 : 0;
}

} // namespace vxhost
