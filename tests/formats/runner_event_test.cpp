// Runner events: the ten kinds read from their lines in any key order, and
// every line that is not an event.
#include <gtest/gtest.h>

#include <string>

#include "formats/stems/runner_event.hpp"

namespace run = ks_formats::stems::run;

// A line passes when it parses and the event equals the expected one. Unknown keys such as
// `sources` are skipped whatever they hold, even an object that repeats a key. For `done` this
// covers `text` too, which may then appear twice. The keys `midi` and `lyrics` of a check may be
// missing and count as false.
TEST(RunnerEvent, Events) {
    struct Case {
        std::string line;
        run::RunnerEvent event;
    };
    // The large numbers mark the ends of the ranges: a download counts up to 18446744073709551615,
    // the largest 64-bit value, and a run number up to 4294967295, the largest 32-bit one. The
    // next number up is refused in each case, as the other test shows.
    const Case cases[] = {
        {R"({"event": "stage", "text": "Reading the track"})", run::Stage{"Reading the track"}},
        {R"({"text": "Reading the track", "event": "stage"})", run::Stage{"Reading the track"}},
        {R"({"event": "stage", "text": "x"})"
         "  \t\r\n",
         run::Stage{"x"}},
        {R"({"event": "download", "done": 4294967296, "total": 18446744073709551615})",
         run::Download{4294967296ull, 18446744073709551615ull}},
        {R"({"event": "start", "runs": 2, "device": "cuda", "sources": ["drums", "bass", "other", "vocals"]})",
         run::Start{2, "cuda"}},
        {R"({"event": "start", "runs": 1, "device": ""})", run::Start{1, ""}},
        {R"({"event": "progress", "run": 1, "done": 3, "total": 10})", run::Progress{1, 3, 10}},
        {R"({"event": "progress", "run": 4294967295, "done": 0, "total": 0})",
         run::Progress{4294967295u, 0, 0}},
        {R"({"event": "file", "stem": "vocals", "path": "/s/Song (vocals).wav"})",
         run::File{"vocals", "/s/Song (vocals).wav"}},
        {R"({"event": "midi", "path": "/s/Song.mid"})", run::Midi{"/s/Song.mid"}},
        {R"({"event": "lyrics", "path": "/s/Song (Lyrics).json"})",
         run::Lyrics{"/s/Song (Lyrics).json"}},
        {R"({"event": "check", "torch": "2.3.1", "cuda": true, "device": "RTX"})",
         run::Check{"2.3.1", true, "RTX", false, false}},
        {R"({"event": "check", "torch": "2.3.1", "cuda": false, "device": "CPU", "midi": true, "lyrics": true})",
         run::Check{"2.3.1", false, "CPU", true, true}},
        {R"({"event": "error", "text": "Out of memory"})", run::Error{"Out of memory"}},
        {R"({"event": "done"})", run::Done{}},
        {R"({"event": "done", "anything": [1, 2]})", run::Done{}},
        {R"({"event": "done", "text": 5, "text": null})", run::Done{}},
        {R"({"event": "stage", "text": "x", "other": {"a": 1, "a": 2}})", run::Stage{"x"}},
        // The array form: the tag, then the kind's values in order.
        {R"(["progress", 1, 3, 10])", run::Progress{1, 3, 10}},
        {R"(["check", "2.1", true, "CPU"])", run::Check{"2.1", true, "CPU", false, false}},
        {R"(["check", "2.1", true, "CPU", true])", run::Check{"2.1", true, "CPU", true, false}},
        {R"(["done"])", run::Done{}},
    };
    for (const Case& c : cases) {
        auto e = run::parse_runner_event(c.line);
        // The check has to stop the test before the event is dereferenced below.
        ASSERT_TRUE(e) << c.line << ": " << e.error().display();
        EXPECT_EQ(*e, c.event) << c.line;
    }
}

// Only the refusal is checked, not its message.
TEST(RunnerEvent, LinesThatAreNotEvents) {
    // From the top: output that is not JSON, JSON without a usable tag, a tag given twice (even
    // with the same value), text after the event, missing values, and values of the wrong type.
    // Whole numbers must be written as such, so 3.0 and 1e0 are refused although they equal 3 and
    // 1. An optional key may be missing but not null. In the array form only the trailing optional
    // values may be left out, and an extra one is refused. The last two lines hold a byte that is
    // not UTF-8 and a raw line break inside a string.
    const std::string not_events[] = {
        "",
        "   ",
        "Downloading: 100%|##########| 80.2M/80.2M [00:04<00:00, 19.5MB/s]",
        R"("done")",
        "5",
        "null",
        "[]",
        R"({})",
        R"({"text": "x"})",
        R"({"event": "Stage", "text": "x"})",
        R"({"event": "finished"})",
        R"({"event": 3})",
        R"({"event": null})",
        R"({"event": "stage", "event": "done"})",
        R"({"event": "done", "event": "done"})",
        R"({"event": "stage", "text": "x"} y)",
        R"({"event": "stage", "text": "x"}{"event": "done"})",
        R"({"event": "stage"})",
        R"({"event": "progress", "run": 1, "done": 3})",
        R"({"event": "progress", "run": 1, "done": 3.0, "total": 10})",
        R"({"event": "progress", "run": 4294967296, "done": 3, "total": 10})",
        R"({"event": "progress", "run": -1, "done": 3, "total": 10})",
        R"({"event": "progress", "run": 1e0, "done": 3, "total": 10})",
        R"({"event": "progress", "run": "1", "done": 3, "total": 10})",
        R"({"event": "download", "done": 1, "total": 18446744073709551616})",
        R"({"event": "check", "torch": "2", "device": "CPU"})",
        R"({"event": "check", "torch": "2", "cuda": 1, "device": "CPU"})",
        R"({"event": "check", "torch": "2", "cuda": true, "device": "CPU", "midi": null})",
        R"({"event": "error", "text": null})",
        R"({"event": "file", "stem": "a", "stem": "b", "path": "/p"})",
        R"({"event": "file", "stem": "a"})",
        R"({"event": "midi", "path": 7})",
        R"(["progress", 1, 3])",
        R"(["check", "2.1", true])",
        R"(["progress", 1, 3, 10, 11])",
        R"([3, 1])",
        "{\"event\": \"stage\", \"text\": \"\xFF\"}",
        "{\"event\": \"stage\", \"text\": \"a\nb\"}",
    };
    // EXPECT keeps the loop going, so one run reports each line that was wrongly taken for an
    // event.
    for (const std::string& line : not_events) EXPECT_FALSE(run::parse_runner_event(line)) << line;
}
