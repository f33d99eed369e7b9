// Box texts with the verdict every host gives them: the stand-in host
// (host_test.cpp, in-process) and Pd (pd_test.cpp, through the Pd renderer)
// run this one table, so that the two cannot drift apart again. Each text
// is one Pd reads as the stand-in host does (no "5.0", "+5", "inf").
#pragma once

struct BoxTextCase {
    const char* text;
    const char* refusal; // a part of the reason; null where the box is made
};

inline constexpr BoxTextCase box_text_cases[] = {
    // Made: arguments as each class takes them, settings it declares.
    {"vx.dust~ 50", nullptr},
    {"vx.dust~ 50 60", nullptr},       // words after the one argument are not read
    {"vx.whitenoise~ 5 foo", nullptr}, // a class without arguments ignores them
    {"vx.clipnoise~ foo 3", nullptr},  // a list it does not read
    {"vx.mantissamask~ 8", nullptr},
    {"vx.logistic~ 3.5 2000", nullptr},
    {"vx.gendy1~ 5 @ampdist 2 @durdist 3", nullptr},
    {"vx.gendy3~ @ampdist 99 @freq 1e30", nullptr}, // through the clip filters
    {"vx.range~ 1 2 foo @high 3", nullptr},         // plain words before settings
    {"vx.range~ @low -2 @high 3 @mode 1", nullptr},
    {"vx.weaklynonlinear~ @freq 220 @alpha 0.5", nullptr},
    // Refused: a setting the class cannot take.
    {"vx.range~ @nope 1", "no attribute nope"},
    {"vx.range~ @ 5", "no attribute name after '@'"},
    {"vx.range~ @low 1 @", "no attribute name after '@'"},
    {"vx.range~ @low", "takes one value"},
    {"vx.range~ @low 1 2", "takes one value"},
    {"vx.range~ @low abc", "not a number"},
    {"vx.gendy1~ 12 @ampdist", "takes one value"},
    {"vx.dust~ @density 3", "has no attributes"},
    {"vx.whitenoise~ @low 3", "has no attributes"},
    {"vx.clipnoise~ @low 3", "has no attributes"},
    {"vx.logistic~ 3 @foo 1", "has no attributes"},
    // Refused: a creation argument that must be a number and is not.
    {"vx.dust~ abc", "'abc' is not a number"},
    {"vx.mantissamask~ abc", "'abc' is not a number"},
    {"vx.lfnoise0~ fast", "'fast' is not a number"},
    {"vx.dust~ 0x10", "'0x10' is not a number"}, // numbers are decimal only
    {"vx.range~ @low 1e", "not a number"},
};
