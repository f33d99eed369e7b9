// The texts of creation arguments, attributes, controls and messages that
// every generator shows (tools/docs/texts.h).
#include "tools/docs/texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using nlohmann::json;

// An entry of docs/classes.json and the text every generator shows for it.
TEST(DocTexts, ArgumentsAndAttributesReadAsOneLine) {
    const struct {
        const char* entry;
        const char* text;
    } cases[] = {
        // type, default and unit: the unit follows the default
        {R"({"name": "density", "type": "float", "default": 0, "unit": "impulses/s",
             "description": "mean rate"})",
         "density (float, default 0 impulses/s): mean rate"},
        // a range of both ends before the default; a fraction as it is written
        {R"({"name": "ampscale", "type": "float32", "min": 0, "max": 1, "default": 0.5,
             "description": "factor"})",
         "ampscale (float32, 0 to 1, default 0.5): factor"},
        // a lower bound only; 440.0 without its zero; no description, no colon
        {R"({"name": "minfreq", "type": "float32", "min": 1, "default": 440.0, "unit": "Hz"})",
         "minfreq (float32, at least 1, default 440 Hz)"},
        // an upper bound only
        {R"({"name": "k", "type": "long", "max": 7, "description": "count"})",
         "k (long, at most 7): count"},
        // a whole number in full, another number in six digits
        {R"({"name": "n", "type": "long", "default": 2000000})", "n (long, default 2000000)"},
        {R"({"name": "f", "type": "float", "default": 2000000.5})", "f (float, default 2e+06)"},
        // nothing but a name and a type
        {R"({"name": "any", "type": "list", "optional": true})", "any (list)"},
        {R"({"name": "rate", "unit": "Hz"})", "rate (Hz)"},
        {R"({"name": "bare", "description": "only a meaning"})", "bare: only a meaning"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vxtool::param_text(vxtool::param_of(json::parse(c.entry))), c.text) << c.entry;
}

// A control of a help patch has no type: its range and unit alone.
TEST(DocTexts, ControlsAndHostRanges) {
    EXPECT_EQ(vxtool::param_text(
                  {"freq", "", vxtool::range_text(20.0, 2000.0), "", "Hz", "the frequency"}),
              "freq (20 to 2000 Hz): the frequency");
    EXPECT_EQ(vxtool::param_head({"mode", "char", "", "1", "", "ignored"}),
              "mode (char, default 1)");
    EXPECT_EQ(vxtool::range_text(-1.5, 2.25), "-1.5 to 2.25");
    EXPECT_EQ(vxtool::range_text(0.0, std::nullopt), "at least 0");
    EXPECT_EQ(vxtool::range_text(std::nullopt, 3.0), "at most 3");
    EXPECT_EQ(vxtool::range_text(std::nullopt, std::nullopt), "");
}

TEST(DocTexts, MessagesAndDefaultNotes) {
    EXPECT_EQ(vxtool::message_text(json::parse(
                  R"({"name": "float", "inlet": 1, "args": "number", "description": "sets it"})")),
              "float number (inlet 1): sets it");
    // no inlet named: the left one
    EXPECT_EQ(vxtool::message_text(json::parse(R"({"name": "seed", "description": "restarts"})")),
              "seed (inlet 0): restarts");
    EXPECT_EQ(vxtool::default_note("0.5", "factor"), "default 0.5: factor");
    EXPECT_EQ(vxtool::default_note("3", ""), "default 3");
}

} // namespace
