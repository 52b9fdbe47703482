/*
 * Checks how program arguments turn into a parsed CommandLine, and how that line turns into the
 * one IpcMessage that stands for it. The main table sends each argument list through
 * parse_command_line with a fixed current folder, then passes the parsed result on to
 * open_request_from_args, so both steps are checked in order. Bad values fall back to defaults
 * without an error, and a line that names no file asks only for Activate. The remaining tests fix
 * the exit codes as numbers, the separate reading of the plugin description switch, and the exact
 * JSON line that answers it.
 */
#include "app/shell/command_line.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kestruneplayer::CommandLine;
using kestruneplayer::IpcMessage;
using Args = std::vector<std::string>;
using Paths = std::vector<fs::path>;

// An absolute folder that need not exist. Joining it with an absolute path gives that path alone,
// so "/abs/b.flac" stays as it is.
const fs::path CWD = "/home/u/music";

// Holds the expected result of both steps, so a row can show a field that the parser keeps but the
// request leaves out.
struct Case {
    const char* what;
    Args args;
    CommandLine line;
    IpcMessage request;
};

// Starts from a default CommandLine, so a row names only the fields its arguments change and the
// comparison still covers the others.
CommandLine with(auto&& edit) {
    CommandLine line;
    edit(line);
    return line;
}

TEST(CommandLine, TableOfArgumentsAndTheirRequests) {
    // An empty pair of braces in the third place expects a line with all its defaults. The long
    // deck number is 2^64 + 1: cut to 64 bits it would become 1, a valid deck, so overflow has to
    // be detected. The --wait-for value 4294967296 is 2^32 and would be cut to 0 in the same way,
    // which is a value that is otherwise kept.
    const std::vector<Case> cases = {
        {"nothing", {}, {}, {IpcMessage::Activate{}}},
        {"files in order, made absolute",
         {"a.mp3", "/abs/b.flac"},
         with([](CommandLine& l) {
             l.files = {CWD / "a.mp3", "/abs/b.flac"};
         }),
         {IpcMessage::Play{{CWD / "a.mp3", "/abs/b.flac"}}}},
        {"--deck 2 song.mp3",
         {"--deck", "2", "song.mp3"},
         with([](CommandLine& l) {
             // Decks count from 1 on the command line and from 0 in the field, so 2 is stored as
             // 1. The numbers 0, 5 and 9 in other rows leave the deck unset.
             l.deck = 1;
             l.files = {CWD / "song.mp3"};
         }),
         {IpcMessage::Deck{CWD / "song.mp3", 1}}},
        {"--deck +4 takes a plus sign",
         {"--deck", "+4", "a"},
         with([](CommandLine& l) {
             l.deck = 3;
             l.files = {CWD / "a"};
         }),
         {IpcMessage::Deck{CWD / "a", 3}}},
        {"--deck 0 is no deck and its number is no file",
         {"--deck", "0", "a.mp3"},
         with([](CommandLine& l) { l.files = {CWD / "a.mp3"}; }),
         {IpcMessage::Play{{CWD / "a.mp3"}}}},
        {"--deck 5", {"--deck", "5"}, {}, {IpcMessage::Activate{}}},
        {"--deck x", {"--deck", "x"}, {}, {IpcMessage::Activate{}}},
        {"--deck with an overflowing number",
         {"--deck", "18446744073709551617"},
         {},
         {IpcMessage::Activate{}}},
        {"--deck last", {"--deck"}, {}, {IpcMessage::Activate{}}},
        {"--deck --cue a.mp3: --cue is the deck number",
         {"--deck", "--cue", "a.mp3"},
         with([](CommandLine& l) { l.files = {CWD / "a.mp3"}; }),
         {IpcMessage::Play{{CWD / "a.mp3"}}}},
        {"a later --deck replaces an earlier one",
         {"--deck", "3", "--deck", "9", "a"},
         with([](CommandLine& l) { l.files = {CWD / "a"}; }),
         {IpcMessage::Play{{CWD / "a"}}}},
        {"--deck wins over --cue",
         {"--deck", "3", "--cue", "a.mp3"},
         with([](CommandLine& l) {
             // The parser keeps both switches. The choice falls in open_request_from_args, where
             // the deck comes before the cue.
             l.deck = 2;
             l.cue = true;
             l.files = {CWD / "a.mp3"};
         }),
         {IpcMessage::Deck{CWD / "a.mp3", 2}}},
        {"--cue takes the first file only",
         {"--cue", "a.mp3", "b.mp3"},
         with([](CommandLine& l) {
             // Both files stay in the parsed line; only the request is cut down to the first.
             l.cue = true;
             l.files = {CWD / "a.mp3", CWD / "b.mp3"};
         }),
         {IpcMessage::Cue{CWD / "a.mp3"}}},
        {"--enqueue and /enqueue",
         {"/enqueue", "a", "--enqueue", "b"},
         with([](CommandLine& l) {
             // The switch holds for the whole line wherever it stands, so "a" and "b" go into one
             // Enqueue in their order.
             l.enqueue = true;
             l.files = {CWD / "a", CWD / "b"};
         }),
         {IpcMessage::Enqueue{{CWD / "a", CWD / "b"}}}},
        {"--enqueue without files",
         {"--enqueue"},
         with([](CommandLine& l) { l.enqueue = true; }),
         {IpcMessage::Activate{}}},
        {"--play is accepted and does nothing", {"--play"}, {}, {IpcMessage::Activate{}}},
        {"switches match in this case only", {"--CUE", "--Enqueue"}, {}, {IpcMessage::Activate{}}},
        {"--wait-for 1234",
         {"--wait-for", "1234"},
         with([](CommandLine& l) { l.wait_for = 1234; }),
         {IpcMessage::Activate{}}},
        {"--wait-for abc consumes its argument",
         {"--wait-for", "abc"},
         {},
         {IpcMessage::Activate{}}},
        {"--wait-for above 32 bits", {"--wait-for", "4294967296"}, {}, {IpcMessage::Activate{}}},
        {"--wait-for 0 is kept (nothing to wait for)",
         {"--wait-for", "0"},
         with([](CommandLine& l) { l.wait_for = 0; }),
         {IpcMessage::Activate{}}},
        {"--smoke and --smoke-plughost",
         {"--smoke-plughost", "--smoke"},
         with([](CommandLine& l) {
             l.smoke = true;
             l.smoke_plughost = true;
         }),
         {IpcMessage::Activate{}}},
        {"unknown switches are passed over; -x and x are files",
         {"--unknown", "--", "-x", "x"},
         with([](CommandLine& l) {
             // Two dashes make a switch, even with nothing after them. One dash does not, so "-x"
             // becomes a path under the current folder.
             l.files = {CWD / "-x", CWD / "x"};
         }),
         {IpcMessage::Play{{CWD / "-x", CWD / "x"}}}},
        {"--describe-plugin is passed over in this pass; its path is a file",
         {"--describe-plugin", "/p/x.so"},
         with([](CommandLine& l) { l.files = {"/p/x.so"}; }),
         {IpcMessage::Play{{"/p/x.so"}}}},
        {"quotes stripped from both ends",
         {"\"music/a.mp3\"", "\"\"/q/b.mp3\""},
         with([](CommandLine& l) {
             // The quotes must go before the path is made absolute. With them still in front,
             // "/q/b.mp3" would not count as absolute and would be joined to the current folder.
             l.files = {CWD / "music/a.mp3", "/q/b.mp3"};
         }),
         {IpcMessage::Play{{CWD / "music/a.mp3", "/q/b.mp3"}}}},
        {"an argument that is only quotes names nothing",
         {"\"\"", ""},
         {},
         {IpcMessage::Activate{}}},
    };
    for (const Case& c : cases) {
        const CommandLine line = kestruneplayer::parse_command_line(c.args, CWD);
        EXPECT_EQ(line, c.line) << c.what;
        // The request is built from the parsed line, not from the expected one, so a parsing
        // mistake can show up in both checks.
        EXPECT_EQ(kestruneplayer::open_request_from_args(line), c.request) << c.what;
    }
}

TEST(CommandLine, RelativePathsStayRelativeWithoutACurrentFolder) {
    const Args args{"a.mp3", "/b.mp3"};
    // Without a current folder there is nothing to join to; the files are kept as typed.
    EXPECT_EQ(kestruneplayer::parse_command_line(args, std::nullopt).files,
              (Paths{"a.mp3", "/b.mp3"}));
}

TEST(CommandLine, ExitCodes) {
    using kestruneplayer::exit_status;
    using kestruneplayer::ExitCode;
    // The calling process sees these numbers, so they are written out here. Reordering the enum
    // must not change them.
    EXPECT_EQ(exit_status(ExitCode::Ok), 0);
    EXPECT_EQ(exit_status(ExitCode::Failed), 1);
    EXPECT_EQ(exit_status(ExitCode::AlreadyRunning), 2);
    EXPECT_EQ(exit_status(ExitCode::PluginHostFailed), 3);
}

TEST(DescribePlugin, ArgumentsAfterTheFirstSwitch) {
    using kestruneplayer::describe_plugin_args;
    using kestruneplayer::DescribePluginArgs;
    using kestruneplayer::PluginFormatArg;
    struct Row {
        Args args;
        std::optional<DescribePluginArgs> want;
    };
    // The path is returned as given, quotes included, unlike the files in the table above. The
    // format word counts only in capitals: "vst3" gives a path without a format, not a failure.
    // The first switch wins over a second one, and a switch without a path gives nullopt.
    const std::vector<Row> rows = {
        {{"--describe-plugin", "x.so"}, DescribePluginArgs{"x.so", std::nullopt}},
        {{"--describe-plugin", "\"rel/x.vst3\"", "VST3"},
         DescribePluginArgs{"\"rel/x.vst3\"", PluginFormatArg::Vst3}},
        {{"--smoke", "--describe-plugin", "x.so", "VST2", "--describe-plugin", "y"},
         DescribePluginArgs{"x.so", PluginFormatArg::Vst2}},
        {{"--describe-plugin", "x.so", "vst3"}, DescribePluginArgs{"x.so", std::nullopt}},
        {{"--describe-plugin"}, std::nullopt},
        {{"a.mp3"}, std::nullopt},
    };
    for (const Row& r : rows) EXPECT_EQ(describe_plugin_args(r.args), r.want);
}

TEST(DescribePlugin, LineIsExactJsonWithTwoKeys) {
    using kestruneplayer::describe_plugin_line;
    using kestruneplayer::DescribedClass;
    using kestruneplayer::DescribeOutcome;

    // Both keys are present in each outcome and the one that does not apply is null. A plugin file
    // without classes is a success, so it gives an empty array and not null.
    EXPECT_EQ(describe_plugin_line(DescribeOutcome(std::unexpected("cannot open the file: gone"))),
              R"({"classes":null,"error":"cannot open the file: gone"})");
    EXPECT_EQ(describe_plugin_line(DescribeOutcome(std::vector<DescribedClass>{})),
              R"({"classes":[],"error":null})");

    // The strings hold a quote, a backslash, a tab, a newline and a control character, each of
    // which JSON must escape. An unescaped newline would also split the answer in two. The É is
    // expected to pass through as it is.
    const std::vector<DescribedClass> classes = {
        {"Delay \"X\"", "V\\endor", "0123456789ABCDEF0123456789ABCDEF", "Fx|Delay"},
        {"Tab\tNew\nline\x01", "Éco", "", ""},
    };
    const std::string line = describe_plugin_line(classes);
    EXPECT_EQ(line, R"({"classes":[{"name":"Delay \"X\"","vendor":"V\\endor",)"
                    R"("cid":"0123456789ABCDEF0123456789ABCDEF","categories":"Fx|Delay"},)"
                    R"({"name":"Tab\tNew\nline\u0001","vendor":"Éco","cid":"","categories":""}],)"
                    R"("error":null})");
    // Any JSON reader reads it back.
    const auto doc = nlohmann::json::parse(line);
    EXPECT_EQ(doc["classes"][1]["name"], "Tab\tNew\nline\x01");
    // Bytes that are not UTF-8 do not break the line.
    const std::string broken = describe_plugin_line(DescribeOutcome(std::unexpected("bad \xff")));
    EXPECT_TRUE(nlohmann::json::accept(broken));
}

}  // namespace
