// The stand-in host: loads plug-in files, registers their classes, creates
// object boxes from box text, delivers messages and attribute settings,
// builds the signal chain and runs perform routines vector by vector.
// This is the interface the tests, the benchmarks and the vx tool use.
#pragma once

#include "core/external/host_api.h"
#include "host/core/host_core.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vxhost {

// Values, attributes and argument types are the host core's.
using vxcore::arg_type_name;
using vxcore::ArgType;
using vxcore::Atom;
using vxcore::Attribute;
using vxcore::parse_atom;
using vxcore::parse_atoms;

struct ClassInfo {
    std::string name;
    std::string file; // the plug-in it came from
    ArgType arg_type = ArgType::none;
    long instance_size = 0;
    bool signal_class = false;         // class_dspinit was called
    bool registered = false;           // class_register in "box" was called
    std::vector<std::string> methods;  // in the order added
    std::vector<Attribute> attributes; // in the order declared
    const Attribute* attribute(std::string_view name) const;
    bool has_method(std::string_view name) const;
};

struct ConsoleLine {
    std::string class_name; // class of the writing object; empty for the host itself
    const void* source;     // the instance that wrote the line
    bool is_error;          // object_error rather than object_post
    std::string text;
};

class Box;

class Host {
  public:
    // `search_path`: directories searched for CLASS.mxe, in order.
    explicit Host(std::vector<std::string> search_path = {default_plugin_dir()});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The plug-in directory of this build, or $VX_PLUGIN_PATH when set.
    static std::string default_plugin_dir();

    // The chain's rate: what the dsp methods receive.
    void set_sample_rate(float sr) { sample_rate_ = sr; }
    float sample_rate() const { return sample_rate_; }
    // The host's own rate, what sys_getsr answers; it differs from the
    // chain's inside a resampled subpatch. 0 (the default): the chain's.
    void set_host_sample_rate(float sr) { host_sample_rate_ = sr; }
    float host_sample_rate() const {
        return host_sample_rate_ > 0 ? host_sample_rate_ : sample_rate_;
    }
    void set_vector_size(int n) { vector_size_ = n; }
    int vector_size() const { return vector_size_; }
    // The signal chain dsp() builds: 64 (the default) calls a class's dsp64
    // method where it has one, and its dsp method otherwise; 32 always calls
    // dsp. Any other value is taken as 64.
    void set_chain(int bits) { chain_ = bits == 32 ? 32 : 64; }
    int chain() const { return chain_; }
    // In place: each outlet shares the vector of the object's last signal
    // inlet, where it has signal inlets, as hosts may arrange.
    void set_in_place(bool on) { in_place_ = on; }
    bool in_place() const { return in_place_; }
    // The entry points a plug-in is loaded through, called in this order;
    // each must be exported. Empty (the default): ext_main where the plug-in
    // exports it, main otherwise, as current hosts look for them.
    void set_entry_points(std::vector<std::string> names) { entry_points_ = std::move(names); }
    const std::vector<std::string>& entry_points() const { return entry_points_; }

    // Finds and loads the class's plug-in on first use; null with a reason
    // when there is no such class.
    const ClassInfo* load_class(const std::string& name, std::string* error = nullptr);
    // Loads the plug-in afresh, so that its globals start at their initial
    // values. Existing boxes keep the code they were made with.
    bool reload_class(const std::string& name, std::string* error = nullptr);
    // Class names of the plug-in files on the search path, sorted.
    std::vector<std::string> available_classes() const;

    // Creates an object box from its text, for example "vx.dust~ 50" or
    // "vx.gendy1~ 12 @ampdist 3". Null with a reason when the text names no
    // class, is malformed, sets an unknown attribute, or the new routine fails.
    std::unique_ptr<Box> create(const std::string& box_text, std::string* error = nullptr);

    // Makes the next object_alloc return null.
    void fail_next_alloc() { fail_next_alloc_ = true; }
    // Lets the next `successes` sysmem_newptr calls succeed and makes the
    // one after them return null; a negative count turns this off.
    void fail_sysmem_after(int successes) { sysmem_failure_in_ = successes; }

    const std::vector<ConsoleLine>& console() const { return console_; }
    void clear_console() { console_.clear(); }
    // Called for each console line as it is written.
    void on_console(std::function<void(const ConsoleLine&)> f) { console_callback_ = std::move(f); }

    struct Impl; // the host core and this host's back-end below it

  private:
    friend class Box;
    std::vector<std::string> search_path_;
    float sample_rate_ = 44100.0f;
    float host_sample_rate_ = 0.0f;
    int vector_size_ = 64;
    int chain_ = 64;
    bool in_place_ = false;
    std::vector<std::string> entry_points_; // empty: ext_main, else main
    bool fail_next_alloc_ = false;
    int sysmem_failure_in_ = -1;
    std::vector<ConsoleLine> console_;
    std::function<void(const ConsoleLine&)> console_callback_;
    std::unique_ptr<Impl> impl_;
};

class Box {
  public:
    // Runs the class's free routine, then releases the instance. A box may
    // outlive its host: the host frees the object when it stops, and the box
    // is then empty (only its destructor may be called).
    ~Box();
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    void* object() const { return object_; }
    const ClassInfo& info() const { return *info_; }
    int signal_inlets() const;
    // The routine the class registered for a message, as the host holds it;
    // null when there is none. For tests that call a method directly.
    method registered_method(const std::string& name) const;
    // Inlets that take messages: the signal inlets, and at least the left one.
    int inlets() const;
    // The words of the box text after the class name (from 0) that the
    // class did not read when it was made (vxcore::Object::unread_args).
    std::vector<size_t> unread_args() const;

    // Number messages to an inlet; false with a reason when the inlet does
    // not exist or the class has no method for the message. An int goes to
    // the float method of a class without an int method, and the reverse.
    bool send_float(double v, int inlet = 0, std::string* error = nullptr);
    bool send_int(int32_t v, int inlet = 0, std::string* error = nullptr);
    // Any message by name, for example "seed" with one long, to the left
    // inlet unless `inlet` says otherwise: "float" and "int" as above, a
    // method the class registered under that name (its argument types
    // checked and converted), else an attribute of that name.
    bool send_message(const std::string& name, const std::vector<Atom>& args, int inlet = 0,
                      std::string* error = nullptr);
    // Attribute settings through the declared type and clip filter.
    bool set_attr(const std::string& name, const std::vector<Atom>& values,
                  std::string* error = nullptr);
    bool set_attr(const std::string& name, double value, std::string* error = nullptr);
    std::optional<double> get_attr(const std::string& name) const;

    // The assist text for (kind, index); the buffer starts out as `prefill`.
    std::string assist(long kind, long index, const std::string& prefill = "") const;

    // Builds the signal chain at the host's current sample rate, vector
    // size, chain and in-place setting: calls the dsp64 method (64-bit chain)
    // or the dsp method with the inlets' and the outlet's connection counts
    // (and, for dsp, their signal records). connected[k] tells whether signal
    // inlet k has a connection; missing entries are unconnected. Input
    // vectors start zeroed and are then the caller's to fill.
    void dsp(std::vector<bool> connected = {});
    bool dsp_registered() const { return !words_.empty() || routine64_; }
    int vector_size() const { return vector_size_; }
    // The chain the last dsp() built: 32 or 64.
    int chain() const { return chain_; }
    bool in_place() const { return in_place_; }
    // The caller's view of the vectors, in 32-bit floats in either chain: in
    // the 64-bit chain perform() widens the inputs on entry and narrows the
    // output on return. In place, output() is the last signal inlet's
    // vector. Each has one spare sample past the vector, carried across the
    // conversions, so that a write beyond the vector shows.
    float* input(int k) { return inputs_.at(k).data(); }
    float* output() { return output_view_; }
    // The 64-bit chain's own vectors (null in the 32-bit chain).
    double* input64(int k) { return chain_ == 64 ? inputs64_.at(k).data() : nullptr; }
    double* output64() { return chain_ == 64 ? output64_view_ : nullptr; }
    // Words registered with dsp_add, without the routine itself (32-bit chain).
    std::vector<t_int> perform_words() const;
    // The list the perform routine is called with: the routine, then its
    // words. For callers that drive the routine directly, as benchmarks do;
    // null in the 64-bit chain.
    t_int* perform_list() { return words_.empty() ? nullptr : words_.data(); }

    // Calls the perform routine once, through the float views (see input());
    // false if none is registered or a 32-bit routine did not return the
    // position after its words.
    bool perform();
    // Calls the routine on the chain's own vectors without any conversion:
    // in the 64-bit chain the caller fills input64() and reads output64().
    bool perform_direct();
    void set_disabled(bool disabled);

  private:
    friend class Host;
    friend struct Host::Impl;
    Box() = default;
    Host* host_ = nullptr;
    const ClassInfo* info_ = nullptr;
    void* object_ = nullptr;
    void call_perform64();
    void free_object();
    int vector_size_ = 0;
    int chain_ = 32;
    bool in_place_ = false;
    std::vector<bool> connected_;
    std::vector<std::vector<float>> inputs_;
    std::vector<float> output_;
    float* output_view_ = nullptr; // output_, or the last input in place
    std::vector<std::vector<double>> inputs64_;
    std::vector<double> output64_;
    double* output64_view_ = nullptr;
    std::vector<double*> ins64_, outs64_; // as perform64 receives them
    std::vector<t_signal> signals_;
    std::vector<t_int> words_;            // routine, then its words (32-bit chain)
    t_perfroutine64 routine64_ = nullptr; // registered with dsp_add64
    long flags64_ = 0;
    void* userparam64_ = nullptr;
};

} // namespace vxhost
