// The stand-in host's C++ interface: plug-in loading, object boxes,
// messages, attributes and the signal chain, on the host core, with this
// host's back-end (memory with failure injection, the console it keeps,
// the perform routines its boxes hold).
#include "host/host.h"
#include "host/platform.h"
#include "core/external/numeric.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace vxhost {

namespace {

// Callers that pass null do not want the reason. Escaping keeps a reason on one line even if a
// path or box text in it holds a newline.
void set_error(std::string* error, std::string_view text) {
    if (error) *error = vxcore::escape_controls(text);
}

using main_fn = int (*)();
using ext_main_fn = void (*)(void*);

} // namespace

// The first declaration of a name, as everywhere in the host.
const Attribute* ClassInfo::attribute(std::string_view n) const {
    for (const Attribute& a : attributes)
        if (a.name == n) return &a;
    return nullptr;
}

bool ClassInfo::has_method(std::string_view n) const {
    return std::find(methods.begin(), methods.end(), n) != methods.end();
}

// ---------------------------------------------------------------- Impl

struct Host::Impl final : vxcore::Backend {
    // Set at the end of Host's constructor. The callbacks below use it without a check, so no
    // plug-in code may run before then.
    Host* host = nullptr;
    std::map<std::string, t_class*> by_name;                    // the current class of each name
    // Entries are added and never removed while the host lives, so a class replaced by a reload
    // keeps its entry. Boxes hold plain pointers to the ClassInfo, which the unique_ptr keeps at
    // one address.
    std::map<const t_class*, std::unique_ptr<ClassInfo>> infos; // what the interface reports
    // Kept open until the host ends, because boxes made before a reload still run the code of the
    // older library.
    std::vector<void*> libraries;                               // library handles
    std::vector<std::string> temp_dirs;                         // private copies made by reloads
    std::string loading;                                        // plug-in whose main runs
    std::vector<t_class*> just_registered;                      // by the main that runs
    std::set<Box*> boxes;                                       // live boxes
    std::unique_ptr<vxcore::Core> core = std::make_unique<vxcore::Core>(*this);

    ~Impl() override;
    t_class* load(const std::string& name, const std::string& path, std::string* error);
    t_class* load_copy(const std::string& name, const std::string& original, std::string* error);
    static Box* box_of(const vxcore::Object& o) { return static_cast<Box*>(o.box); }

    // Takes a copy of the class as it stands at registration; what is added to the class later
    // does not show in its ClassInfo. A second registration of a name replaces the entry in
    // by_name, which is how a reload makes new boxes use the new class.
    void class_registered(t_class* c) override {
        auto info = std::make_unique<ClassInfo>();
        info->name = c->name;
        info->file = loading;
        info->arg_type = c->arg_type;
        info->instance_size = c->instance_size;
        info->signal_class = c->signal_class;
        info->registered = true;
        info->methods = c->method_names;
        for (const Attribute* a : c->attrs)
            info->attributes.push_back(*a);
        infos[c] = std::move(info);
        by_name[c->name] = c;
        just_registered.push_back(c);
    }
    void post(const vxcore::Object* source, bool is_error, const char* text) override {
        ConsoleLine line{source ? source->cls->name : std::string(),
                         source ? source->record : nullptr, is_error, text};
        host->console_.push_back(line);
        // The callback gets a reference into console_, which holds only until the vector grows or
        // is cleared. A callback that needs the line for longer must copy it.
        if (host->console_callback_) host->console_callback_(host->console_.back());
    }
    float sample_rate() override { return host->host_sample_rate(); }
    void perform_routine(vxcore::Object& o, const t_int* words, int count) override {
        // The list is stored whole, with the routine as its first word, and replaces any earlier
        // one: the last registration counts.
        if (Box* b = box_of(o)) b->words_.assign(words, words + count);
    }
    void perform_routine64(vxcore::Object& o, t_perfroutine64 f, long flags,
                           void* userparam) override {
        if (Box* b = box_of(o)) {
            b->routine64_ = f;
            b->flags64_ = flags;
            b->userparam64_ = userparam;
        }
    }
    // With both cleared, dsp_registered() is false and perform() returns false without calling
    // anything.
    void leave_chain(vxcore::Object& o) override {
        if (Box* b = box_of(o)) {
            b->words_.clear();
            b->routine64_ = nullptr;
        }
    }
    void* allocate_record(std::size_t size) override {
        // The flag is taken back before the allocation, so exactly one request fails.
        const bool fail = host->fail_next_alloc_;
        host->fail_next_alloc_ = false;
        void* x = fail ? nullptr : platform::aligned_block(size);
        // Fields the new routine leaves unset are not zero: a fixed pattern
        // makes reliance on them show.
        if (x) std::memset(x, 0xA5, size);
        return x;
    }
    void release_record(void* record) override { platform::aligned_release(record); }
    void* allocate_block(std::size_t size) override {
        // Counts down in the host's own field. With 2, the first two calls make it 1 and then 0
        // and succeed; the third finds 0, fails and sets -1, which means off.
        int& n = host->sysmem_failure_in_;
        if (n == 0) {
            n = -1;
            return nullptr;
        }
        if (n > 0) --n;
        return Backend::allocate_block(size);
    }
};

Host::Impl::~Impl() {
    core.reset(); // classes and attributes go before the code that made them
    for (void* h : libraries)
        platform::library_close(h);
    // The copies go after the libraries are closed, since some systems refuse to delete a file
    // that is loaded. The error_code form of remove_all reports a failure without throwing, and
    // the destructor ignores it.
    std::error_code ec;
    for (const std::string& d : temp_dirs)
        fs::remove_all(d, ec);
}

// Opens the library, checks its entry points, runs them, and then looks for `name` among the
// classes that registered meanwhile through class_registered. Returns null with a reason on
// failure.
t_class* Host::Impl::load(const std::string& name, const std::string& path, std::string* error) {
    std::string why;
    void* handle = platform::library_open(path, &why);
    if (!handle) {
        set_error(error, "cannot load plug-in " + path + ": " + why);
        return nullptr;
    }
    std::vector<std::string> entries = host->entry_points();
    if (entries.empty())
        entries = {platform::library_symbol(handle, "ext_main") ? "ext_main" : "main"};
    // Every entry point is looked up before one is called, so a missing name is found while the
    // library can still be closed with nothing registered.
    for (const std::string& e : entries) {
        if (!platform::library_symbol(handle, e.c_str())) {
            platform::library_close(handle);
            set_error(error, "plug-in " + path + " has no " + e);
            return nullptr;
        }
    }
    // Recorded before the calls: once an entry point has run, registered classes may point into
    // the library, so it stays open even if the wanted class is not found below.
    libraries.push_back(handle);
    loading = path;
    just_registered.clear();
    for (const std::string& e : entries) {
        void* entry = platform::library_symbol(handle, e.c_str());
        // The name alone selects the signature: "main" takes no argument, and each other entry
        // point gets one null pointer.
        if (e == "main")
            reinterpret_cast<main_fn>(entry)();
        else
            reinterpret_cast<ext_main_fn>(entry)(nullptr);
    }
    loading.clear();
    t_class* found = nullptr;
    for (t_class* c : just_registered) {
        // A plug-in may register classes under other names too; they do not count as an error
        // here.
        if (c->name != name) continue;
        if (found) {
            set_error(error,
                      "plug-in " + path + " registers the class " + name + " more than once");
            return nullptr;
        }
        found = c;
    }
    if (!found) set_error(error, "plug-in " + path + " does not register the class " + name);
    return found;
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
    // Noted before the copy is made, so the directory is removed at the end even if copying or
    // loading fails.
    temp_dirs.push_back(dir);
    const fs::path copy = fs::path(dir) / fs::path(original).filename();
    std::error_code ec;
    if (!fs::copy_file(original, copy, ec)) {
        set_error(error, "cannot copy " + original + ": " + ec.message());
        return nullptr;
    }
    t_class* c = load(name, copy.string(), error);
    // load() recorded the path of the copy. Putting the original back makes the next reload_class
    // read the original file and not this copy.
    if (c) infos.at(c)->file = original;
    return c;
}

// ---------------------------------------------------------------- Host

std::string Host::default_plugin_dir() {
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("VX_PLUGIN_PATH"); env && *env) return env;
#ifdef VX_DEFAULT_PLUGIN_DIR
    return VX_DEFAULT_PLUGIN_DIR;
#else
    return "plugins";
#endif
}

// The one host the plug-ins talk to: a second would take over their calls.
static std::unique_ptr<Host::Impl> make_impl() {
    if (vxcore::Core::active()) {
        std::fprintf(stderr, "vx host: only one host may run at a time\n");
        std::abort();
    }
    return std::make_unique<Host::Impl>();
}

Host::Host(std::vector<std::string> search_path) : impl_(make_impl()) {
    // Entries may hold several directories, separated as in the system's PATH.
    for (const std::string& entry : search_path) {
        // With ':' as separator the entry "a::b" adds a and b; the empty piece is dropped.
        std::stringstream ss(entry);
        std::string dir;
        while (std::getline(ss, dir, platform::path_list_separator()))
            if (!dir.empty()) search_path_.push_back(dir);
    }
    impl_->host = this;
}

Host::~Host() {
    // Boxes still alive lose their objects now, while the plug-in code is
    // loaded: each free routine runs, and the box is left empty.
    while (!impl_->boxes.empty()) {
        // free_object() erases the box from the set, so the loop takes the first one anew each
        // time instead of holding an iterator.
        Box* box = *impl_->boxes.begin();
        box->free_object();
        // Only after free_object(), which reaches the core through host_. The null pointer then
        // tells the box's destructor that there is nothing left to free.
        box->host_ = nullptr;
    }
    impl_.reset();
}

// A class already registered is answered from by_name without touching the disk. Otherwise the
// first directory that has the plug-in decides: if loading fails there, later directories are not
// tried.
const ClassInfo* Host::load_class(const std::string& name, std::string* error) {
    if (auto it = impl_->by_name.find(name); it != impl_->by_name.end())
        return impl_->infos.at(it->second).get();
    // Names such as "../x" or "a/b" are refused here, before they are joined to a search
    // directory.
    if (name.empty() || platform::has_dir_separator(name) || name[0] == '.') {
        set_error(error, "no such class: '" + name + "'");
        return nullptr;
    }
    for (const std::string& dir : search_path_) {
        const std::string path = platform::plugin_at(dir, name);
        if (path.empty()) continue;
        // A library still resident from an earlier host in this process would
        // come back with its globals as they were: load a private copy then.
        t_class* c = nullptr;
        if (platform::library_resident(path)) {
            c = impl_->load_copy(name, path, error);
        } else {
            c = impl_->load(name, path, error);
        }
        return c ? impl_->infos.at(c).get() : nullptr;
    }
    set_error(error, "no such class: '" + name + "'");
    return nullptr;
}

// The new class takes the name in by_name, and create() uses it from then on. Existing boxes keep
// their old class, ClassInfo and library.
bool Host::reload_class(const std::string& name, std::string* error) {
    auto it = impl_->by_name.find(name);
    if (it == impl_->by_name.end()) return load_class(name, error) != nullptr; // fresh already
    const std::string original = impl_->infos.at(it->second)->file;
    // A loader that maps an image of its own at every open needs no copy.
    t_class* c = platform::library_resident(original) ? impl_->load_copy(name, original, error)
                                                      : impl_->load(name, original, error);
    return c != nullptr;
}

std::vector<std::string> Host::available_classes() const {
    std::vector<std::string> names;
    for (const std::string& dir : search_path_)
        for (std::string& n : platform::plugin_classes(dir))
            if (std::find(names.begin(), names.end(), n) == names.end())
                names.push_back(std::move(n));
    std::sort(names.begin(), names.end());
    return names;
}

// The first word selects the class, which is loaded if needed, and the remaining words go to the
// core, which makes the object. Each failure returns null and passes its reason through set_error.
std::unique_ptr<Box> Host::create(const std::string& box_text, std::string* error) {
    auto fail = [&](const std::string& why) {
        set_error(error, why);
        return std::unique_ptr<Box>();
    };
    std::vector<Atom> words = parse_atoms(box_text);
    if (words.empty()) return fail("empty box text");
    // Refuses text such as "12 3", whose first word is a number, and "@a 1", whose first word is
    // an attribute.
    if (words[0].kind != Atom::Symbol || is_attr_name(words[0]))
        return fail("box text must start with a class name: '" + box_text + "'");
    const std::string name = words[0].s;
    std::string why;
    if (!load_class(name, &why)) return fail(why);
    // A successful load_class has put the name into by_name, so at() finds it.
    t_class* c = impl_->by_name.at(name);
    // Box's constructor is private; Host may call it as a friend, but make_unique could not.
    std::unique_ptr<Box> box(new Box);
    void* x =
        impl_->core->create(c, std::vector<Atom>(words.begin() + 1, words.end()), box.get(), &why);
    if (!x) return fail(why);
    // Set only once the object exists: on a failure above, host_ is still null and the destructor
    // of the box frees nothing.
    box->host_ = this;
    box->info_ = impl_->infos.at(c).get();
    box->object_ = x;
    // The set lets the host's destructor find boxes that are still alive.
    impl_->boxes.insert(box.get());
    return box;
}

// ---------------------------------------------------------------- Box

Box::~Box() {
    // host_ is null if the creation failed or the host has already gone.
    if (host_) free_object();
}

void Box::free_object() {
    // The free routine runs first, while the box is still listed and its fields are intact; only
    // then is the box emptied.
    host_->impl_->core->destroy(object_);
    host_->impl_->boxes.erase(this);
    object_ = nullptr;
    words_.clear();
    routine64_ = nullptr;
}

std::vector<size_t> Box::unread_args() const {
    const vxcore::Object* o = host_->impl_->core->object(object_);
    return o ? o->unread_args : std::vector<size_t>();
}

int Box::signal_inlets() const {
    const vxcore::Object* o = host_->impl_->core->object(object_);
    return o ? int(o->signal_inlets) : 0;
}

int Box::inlets() const {
    return std::max(1, signal_inlets());
}

// The class an instance was allocated for, kept in its header.
static t_class* class_of(const Box& b) {
    // Looking the class up by name would be wrong after a reload, when by_name holds a newer class
    // than the one this object was made with.
    return static_cast<t_class*>(static_cast<t_pxobject*>(b.object())->z_ob.o_messlist);
}

method Box::registered_method(const std::string& name) const {
    return class_of(*this)->find_method(name);
}

bool Box::send_float(double v, int inlet, std::string* error) {
    return host_->impl_->core->send_number(object_, inlet, v, false, error) ==
           vxcore::Delivery::done;
}

bool Box::send_int(int32_t v, int inlet, std::string* error) {
    // An int32_t fits a double exactly, so nothing is lost on the way; the true marks the number
    // as an integer.
    return host_->impl_->core->send_number(object_, inlet, double(v), true, error) ==
           vxcore::Delivery::done;
}

bool Box::send_message(const std::string& name, const std::vector<Atom>& args, int inlet,
                       std::string* error) {
    return host_->impl_->core->send_message(object_, name, args, inlet, error) ==
           vxcore::Delivery::done;
}

bool Box::set_attr(const std::string& name, const std::vector<Atom>& values, std::string* error) {
    return host_->impl_->core->set_attr(object_, name, values, error);
}

bool Box::set_attr(const std::string& name, double value, std::string* error) {
    return set_attr(name,
                    {std::floor(value) == value && std::fabs(value) < 9e15
                         ? Atom::of_long(int64_t(value))
                         : Atom::of_float(value)},
                    error);
}

std::optional<double> Box::get_attr(const std::string& name) const {
    double v = 0;
    if (!host_->impl_->core->get_attr(object_, name, &v)) return std::nullopt;
    return v;
}

std::string Box::assist(long kind, long index, const std::string& prefill) const {
    return host_->impl_->core->assist(object_, kind, index, prefill);
}

// Sizes all vectors anew, drops the old routine and then has the core call the class's method,
// which registers a routine through perform_routine or perform_routine64. Pointers obtained
// earlier from input(), output() or their 64-bit forms must be fetched again afterwards.
void Box::dsp(std::vector<bool> connected) {
    const int n = std::max(0, host_->vector_size());
    const float sr = host_->sample_rate();
    const int ins = signal_inlets();
    vector_size_ = n;
    chain_ = host_->chain() == 64 && vxcore::Core::has_dsp64(class_of(*this)) ? 64 : 32;
    // Sharing needs an inlet to share with; without this test, back() below would be called on an
    // empty vector.
    in_place_ = host_->in_place() && ins > 0;
    connected_.assign(size_t(ins), false);
    // Entries of `connected` beyond the signal inlets are ignored.
    for (int k = 0; k < ins && k < int(connected.size()); ++k)
        connected_[size_t(k)] = connected[size_t(k)];

    // One spare sample past the end of every vector, to see that nothing writes there.
    inputs_.assign(size_t(ins), std::vector<float>(size_t(n) + 1, 0.0f));
    output_.assign(size_t(n) + 1, 0.0f);
    // The views are plain pointers into the vectors, so they are set only after the vectors have
    // their final size.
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
    // The last count is the outlet's, which is always given as connected. Two inlets with only the
    // first connected give 1, 0, 1.
    counts.push_back(1);

    // Cleared before the class's method runs, so a class that registers nothing ends up with no
    // routine instead of the previous one.
    words_.clear();
    routine64_ = nullptr;
    flags64_ = 0;
    userparam64_ = nullptr;
    vxcore::Core& core = *host_->impl_->core;
    if (chain_ == 64) {
        // These come on top of the float vectors, which exist in both chains because input() and
        // output() always show floats.
        inputs64_.assign(size_t(ins), std::vector<double>(size_t(n) + 1, 0.0));
        output64_.assign(size_t(n) + 1, 0.0);
        output64_view_ = in_place_ ? inputs64_.back().data() : output64_.data();
        // Taken by reference, since ins64_ must point into the stored vectors and not into copies
        // that end with the loop.
        for (auto& v : inputs64_)
            ins64_.push_back(v.data());
        outs64_.push_back(output64_view_);
        core.dsp64(object_, counts.data(), double(sr), long(n));
        return;
    }
    // The records with the fields the objects read; the host's own links stay empty.
    auto record = [&](t_sample* vec) {
        t_signal s{};
        s.s_n = n;
        s.s_vec = vec;
        s.s_sr = sr;
        return s;
    };
    for (int k = 0; k < ins; ++k)
        signals_.push_back(record(inputs_[size_t(k)].data()));
    // In place, this record and that of the last inlet are separate but have the same s_vec.
    signals_.push_back(record(output_view_));
    std::vector<t_signal*> records;
    // The addresses are taken only now that signals_ is complete; a push_back could have moved the
    // records.
    for (t_signal& s : signals_)
        records.push_back(&s);
    core.dsp(object_, records.data(), counts.data());
}

std::vector<t_int> Box::perform_words() const {
    if (words_.empty()) return {};
    // The first word is the routine itself and is left out.
    return std::vector<t_int>(words_.begin() + 1, words_.end());
}

namespace {

// A double sample as a float; beyond the float range it becomes an infinity
// of its sign, as IEEE rounding gives, without an undefined conversion.
float narrow_sample(double v) {
    // 1e39 becomes an infinity here, where float_range would clip it to the largest float. NaN and
    // infinities go through the cast below.
    if (std::fabs(v) > double(std::numeric_limits<float>::max()) && std::isfinite(v))
        return v > 0 ? std::numeric_limits<float>::infinity()
                     : -std::numeric_limits<float>::infinity();
    return float(v);
}

} // namespace

// Needs routine64_ and the vectors of the 64-bit chain; both callers test for the routine first.
void Box::call_perform64() {
    routine64_(static_cast<t_object*>(object_), host_->impl_->core->chain_object(), ins64_.data(),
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
        // A perform routine returns the position after its own words. With three words the list
        // has four entries, so the result must be data() + 4.
        return end == words_.data() + words_.size();
    }
    if (!routine64_) return false;
    // The float views, spare samples included, widened on entry and narrowed
    // on return; an output sample the routine leaves alone keeps its value.
    const size_t m = size_t(vector_size_) + 1;
    for (size_t k = 0; k < inputs_.size(); ++k)
        std::copy(inputs_[k].begin(), inputs_[k].end(), inputs64_[k].begin());
    // In place, the output is the last input, which the loop above has already copied.
    if (!in_place_) std::copy(output_view_, output_view_ + m, output64_view_);
    call_perform64();
    // In place, this writes back into the last input's float vector. The other inputs are not
    // copied back, so changes that the routine makes to them stay in the 64-bit vectors.
    for (size_t i = 0; i < m; ++i)
        output_view_[i] = narrow_sample(output64_view_[i]);
    return true;
}

// The 32-bit chain has no conversion to leave out, so it takes the usual path. In the 64-bit chain
// an unconnected last inlet is not cleared here: in place, the caller must refill it before each
// call.
bool Box::perform_direct() {
    if (chain_ == 32) return perform();
    if (!routine64_) return false;
    call_perform64();
    return true;
}

void Box::set_disabled(bool disabled) {
    // This sets only the flag. perform() still calls the routine, so it has an effect only where
    // the routine itself looks at z_disabled.
    static_cast<t_pxobject*>(object_)->z_disabled = disabled ? 1 : 0;
}

} // namespace vxhost
