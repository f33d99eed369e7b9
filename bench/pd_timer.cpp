// The timer of the benchmark inside Pd, loaded with -lib vxbench:
//   [vxbench GROUPS ROUNDS MS]
// On "start" it runs ROUNDS rounds; in each, the groups take turns, one at a
// time switched on (a float to the receive name "vxb-K", which a [switch~]
// in group K's subpatch takes) for MS milliseconds of Pd's logical time.
// Round r starts at group r modulo GROUPS, so no group always follows the
// same one. For every turn it posts
//   vxbench ROUND GROUP CPU_SECONDS SAMPLES
// with the thread's CPU time over the turn and the samples Pd computed in
// it, then "vxbench done", and quits Pd.
extern "C" {
#include <m_pd.h>
}

#include <time.h>

namespace {

template <class R, class F> R pd_routine(F* f) {
    return reinterpret_cast<R>(reinterpret_cast<void (*)()>(f));
}

t_class* timer_class = nullptr;

struct vxbench_timer {
    t_object obj;
    t_clock* clock;
    int groups;     // groups taking turns
    int rounds;     // rounds to run
    double turn_ms; // logical time of one turn
    int round;      // current round
    int turn;       // turns done in the current round
    int on;         // group switched on, -1 if none
    double cpu_start;
    double logical_start;
};

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void switch_group(int group, int on) {
    char name[32];
    snprintf(name, sizeof name, "vxb-%d", group);
    t_symbol* s = gensym(name);
    if (s->s_thing) pd_float(s->s_thing, t_float(on));
}

void begin_turn(vxbench_timer* x) {
    x->on = (x->round + x->turn) % x->groups;
    switch_group(x->on, 1);
    x->logical_start = clock_getlogicaltime();
    x->cpu_start = thread_cpu_seconds();
    clock_delay(x->clock, x->turn_ms);
}

void end_turn(vxbench_timer* x) {
    const double cpu = thread_cpu_seconds() - x->cpu_start;
    const double samples = clock_gettimesince(x->logical_start) * sys_getsr() / 1000.0;
    switch_group(x->on, 0);
    post("vxbench %d %d %.9f %.0f", x->round, x->on, cpu, samples);
}

void timer_tick(vxbench_timer* x) {
    end_turn(x);
    if (++x->turn == x->groups) {
        x->turn = 0;
        if (++x->round == x->rounds) {
            post("vxbench done");
            t_symbol* pd = gensym("pd");
            if (pd->s_thing) pd_typedmess(pd->s_thing, gensym("quit"), 0, nullptr);
            return;
        }
    }
    begin_turn(x);
}

void timer_start(vxbench_timer* x) {
    x->round = 0;
    x->turn = 0;
    for (int g = 0; g < x->groups; ++g)
        switch_group(g, 0);
    begin_turn(x);
}

void* timer_new(t_floatarg groups, t_floatarg rounds, t_floatarg ms) {
    auto* x = reinterpret_cast<vxbench_timer*>(pd_new(timer_class));
    x->clock = clock_new(x, pd_routine<t_method>(timer_tick));
    x->groups = groups >= 1 ? int(groups) : 1;
    x->rounds = rounds >= 1 ? int(rounds) : 1;
    x->turn_ms = ms > 0 ? double(ms) : 1000.0;
    x->round = x->turn = 0;
    x->on = -1;
    x->cpu_start = x->logical_start = 0;
    return x;
}

void timer_free(vxbench_timer* x) {
    clock_free(x->clock);
}

} // namespace

extern "C" __attribute__((visibility("default"))) void vxbench_setup(void) {
    timer_class = class_new(gensym("vxbench"), pd_routine<t_newmethod>(timer_new),
                            pd_routine<t_method>(timer_free), sizeof(vxbench_timer), CLASS_DEFAULT,
                            A_DEFFLOAT, A_DEFFLOAT, A_DEFFLOAT, 0);
    class_addmethod(timer_class, pd_routine<t_method>(timer_start), gensym("start"), A_NULL);
}
