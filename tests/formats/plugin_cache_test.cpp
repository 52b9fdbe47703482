// The plug-in description line and the scan cache plugins.json: exact texts,
// strict reading, the scanner's fallback texts, sorting by path, staleness by
// whole seconds of last-write time, and the describing child's clean line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "formats/plugins/describe_output.hpp"
#include "formats/plugins/plugin_catalog.hpp"
#include "common/test_env.hpp"

namespace fx = ks_formats::plugins;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// The order is name, vendor, cid, categories. COMP has all four filled in.
const fx::Class COMP{"Comp", "Acme", "0123456789ABCDEF0123456789ABCDEF", "Fx|Dynamics"};
// The quotes and the backslash force escaping in the written text, and the empty cid shows that an
// empty string is still written.
const fx::Class VERB{"Verb \"Hall\"", "Ac\\me", "", "Fx"};

// The order of the two entries is that of fs::path, which compares component by component: "a"
// comes before "a-b". As plain strings they would be the other way round, because '-' sorts before
// '/'. The second modified value is 2^64 - 1, the largest 64-bit unsigned number, and must not
// pass through a signed or floating-point type.
const char* const CACHE_TEXT = R"({
  "plugins": [
    {
      "path": "/a/b.so",
      "modified": 1700000000,
      "classes": [
        {
          "name": "Comp",
          "vendor": "Acme",
          "cid": "0123456789ABCDEF0123456789ABCDEF",
          "categories": "Fx|Dynamics"
        },
        {
          "name": "Verb \"Hall\"",
          "vendor": "Ac\\me",
          "cid": "",
          "categories": "Fx"
        }
      ],
      "error": null
    },
    {
      "path": "/a-b/x.vst3",
      "modified": 18446744073709551615,
      "classes": [],
      "error": "It crashed while being opened."
    }
  ]
})";

// The same two entries as CACHE_TEXT in the same order, so both must change together.
std::vector<fx::Entry> cache_entries() {
    return {
        fx::Entry{"/a/b.so", 1700000000, {COMP, VERB}, std::nullopt},
        fx::Entry{"/a-b/x.vst3", 18446744073709551615ull, {}, "It crashed while being opened."}};
}

// A missing file gives an empty string, so a failed write shows up as a difference from the
// expected text.
std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_cache_file(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Sets access and modification time alike. The function has to return void for ASSERT_EQ to
// compile, and a failure leaves only this helper, not the calling test.
void set_mtime(const fs::path& p, time_t seconds, long nanos) {
    const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

}  // namespace

// A description must fit on one line. The line break inside the error text is therefore written as
// an escape and does not end the line.
TEST(PluginDescription, LineIsCompact) {
    EXPECT_EQ(
        fx::write_description({std::vector<fx::Class>{COMP, VERB}, std::nullopt}),
        R"({"classes":[{"name":"Comp","vendor":"Acme","cid":"0123456789ABCDEF0123456789ABCDEF","categories":"Fx|Dynamics"},{"name":"Verb \"Hall\"","vendor":"Ac\\me","cid":"","categories":"Fx"}],"error":null})");
    EXPECT_EQ(fx::write_description({std::vector<fx::Class>{}, std::nullopt}),
              R"({"classes":[],"error":null})");
    // The error text contains a closing parenthesis followed by a quote, which would end an
    // ordinary R"( literal early. The delimiter x prevents that.
    EXPECT_EQ(fx::write_description({std::nullopt, "no such file\n(2)"}),
              R"x({"classes":null,"error":"no such file\n(2)"})x");
    for (const fx::Described& d : {fx::Described{std::vector<fx::Class>{COMP}, std::nullopt},
                                   fx::Described{std::nullopt, std::string("x")}}) {
        // The added line break stands for the end of the printed line, and the reader has to
        // accept it.
        auto back = fx::read_description(fx::write_description(d) + "\n");
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, d);
    }
}

// Output and exit code of a describing child become one cache entry. A fault in the output never
// drops the entry: it keeps path and time and gets an error text instead.
TEST(PluginDescription, ReadingAndTheScannersEntry) {
    struct Case {
        std::string output;
        int exit_code;
        std::vector<fx::Class> classes;
        std::optional<std::string> error;
    };
    // Leaves out cid and categories, which then read as empty strings, as comp_short expects.
    const std::string ok = R"({"classes":[{"name":"Comp","vendor":"Acme"}],"error":null})";
    const fx::Class comp_short{"Comp", "Acme", "", ""};
    // Where the output gives neither classes nor an error, the exit code picks the text: 0 means
    // the child did not say, while 3, 139 or -1 counts as a crash. White space around the object
    // is accepted, but a further line before or after it makes the whole output unreadable, even
    // though a good description is in it. A wrong type, a repeated key or a class without a vendor
    // has the same effect.
    const Case cases[] = {
        {ok + "\n", 0, {comp_short}, std::nullopt},
        {"\r\n  " + ok + " \n", 0, {comp_short}, std::nullopt},
        // Classes win over an error when both are there.
        {R"({"classes":[],"error":"ignored"})", 0, {}, std::nullopt},
        {R"({"classes":null,"error":"It is not a plug-in"})", 0, {}, "It is not a plug-in"},
        {R"({"error":"only the error"})", 0, {}, "only the error"},
        {R"({"classes":null,"error":null})", 0, {}, "It did not say what it holds."},
        {R"({"classes":null,"error":null})", 3, {}, "It crashed while being opened."},
        {"plugin v1.0 loaded\n" + ok + "\n", 0, {}, "It did not say what it holds."},
        {ok + "\nbye\n", 0, {}, "It did not say what it holds."},
        {ok + "\nbye\n", 139, {}, "It crashed while being opened."},
        {"", 0, {}, "It did not say what it holds."},
        {"", -1, {}, "It crashed while being opened."},
        {R"({"classes":[],"classes":[],"error":null})", 0, {}, "It did not say what it holds."},
        {R"({"classes":[{"name":"C"}],"error":null})", 0, {}, "It did not say what it holds."},
        {R"({"classes":"C","error":null})", 0, {}, "It did not say what it holds."},
        {R"({"classes":[],"error":5})", 0, {}, "It did not say what it holds."},
    };
    for (const Case& c : cases) {
        const fx::Entry e = fx::entry_from_description("/p/x.so", 42, c.output, c.exit_code);
        EXPECT_EQ(e.path, "/p/x.so");
        EXPECT_EQ(e.modified, 42u);
        EXPECT_EQ(e.classes, c.classes) << c.output;
        EXPECT_EQ(e.error, c.error) << c.output;
    }
}

// The writer sorts, so callers may pass entries in scan order. Reading the text back gives them in
// path order.
TEST(PluginCache, TextIsExactAndSortedByPath) {
    auto entries = cache_entries();
    std::swap(entries[0], entries[1]);  // scanned in another order
    EXPECT_EQ(fx::plugin_cache_text(entries), CACHE_TEXT);
    EXPECT_EQ(fx::plugin_cache_text({}), "{\n  \"plugins\": []\n}");
    auto back = fx::read_plugin_cache(CACHE_TEXT);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, cache_entries());
    EXPECT_EQ(fx::plugin_cache_text(*back), CACHE_TEXT);
}

TEST(PluginCache, ReadingRules) {
    // Ends inside an open entry, so each case supplies the remaining keys and closes the entry,
    // the list and the object.
    const std::string entry_head = R"({"plugins": [{"path": "/p.so", "modified": 1, )";
    struct Case {
        std::string text;
        bool reads;
    };
    // An entry needs path, modified and classes, and a class needs name and vendor; error, cid and
    // categories may be absent. Null is accepted for error but not for cid. Unknown keys are
    // skipped without looking for duplicates inside their values. "Error" with a capital is such a
    // key, so its number does no harm. Unlike the whole document, a class may not be given as an
    // array.
    const Case cases[] = {
        {CACHE_TEXT, true},
        {std::string(CACHE_TEXT) + "\n\n", true},
        {std::string(CACHE_TEXT) + "\n{}", false},
        {"\xEF\xBB\xBF" + std::string(CACHE_TEXT), false},
        {"{}", false},
        {R"({"plugins": null})", false},
        {R"({"plugins": [], "plugins": []})", false},
        {R"({"plugins": [], "later": {"x": 1, "x": 2}})", true},
        {entry_head + R"("classes": [], "error": null}]})", true},
        {entry_head + R"("classes": []}]})", true},
        {entry_head + R"("error": null}]})", false},
        {R"({"plugins": [{"modified": 1, "classes": []}]})", false},
        {R"({"plugins": [{"path": "/p.so", "classes": []}]})", false},
        {R"({"plugins": [{"path": "/p.so", "modified": "1", "classes": []}]})", false},
        {R"({"plugins": [{"path": "/p.so", "modified": -1, "classes": []}]})", false},
        {R"({"plugins": [{"path": "/p.so", "modified": 1.5, "classes": []}]})", false},
        {R"({"plugins": [{"path": 5, "modified": 1, "classes": []}]})", false},
        {entry_head + R"("classes": [{"name": "N", "vendor": "V"}]}]})", true},
        {entry_head + R"("classes": [{"name": "N"}]}]})", false},
        {entry_head + R"("classes": [{"vendor": "V"}]}]})", false},
        {entry_head + R"("classes": [{"name": "N", "vendor": "V", "cid": null}]}]})", false},
        {entry_head + R"("classes": [{"name": "N", "vendor": "V", "name": "M"}]}]})", false},
        {entry_head + R"("classes": [["N", "V"]]}]})", false},
        {entry_head + R"("classes": [], "Error": 7}]})", true},
    };
    for (const Case& c : cases) EXPECT_EQ(bool(fx::read_plugin_cache(c.text)), c.reads) << c.text;
}

// The document may also be an array holding the entry list as its one
// element: it reads the same entries as the object form.
TEST(PluginCache, TheArrayFormReadsTheSameEntries) {
    const std::string list =
        R"([{"path": "/p.so", "modified": 1, "classes": [{"name": "N", "vendor": "V"}], "error": null}])";
    const auto as_object = fx::read_plugin_cache(R"({"plugins": )" + list + "}");
    const auto as_array = fx::read_plugin_cache("[" + list + "]");
    ASSERT_TRUE(as_object);
    ASSERT_TRUE(as_array);
    ASSERT_EQ(as_array->size(), 1u);
    EXPECT_EQ(*as_array, *as_object);
    // Exactly one element is needed: an empty array lacks the list, and a second element after it
    // is refused.
    EXPECT_FALSE(fx::read_plugin_cache("[]"));
    EXPECT_FALSE(fx::read_plugin_cache("[" + list + ", 1]"));
}

// Callers cannot tell a missing file from a damaged one, since both give an empty list. One bad
// entry, here without modified and classes, discards the whole file, not just itself.
TEST(PluginCache, LoadGivesNothingForAnyFault) {
    ks_test::TempDir dir;
    EXPECT_TRUE(fx::load_plugin_cache(dir.path()).empty());  // no file yet
    write_cache_file(dir / "plugins.json", CACHE_TEXT);
    EXPECT_EQ(fx::load_plugin_cache(dir.path()), cache_entries());
    for (const std::string& bad :
         {std::string("not json"), "\xEF\xBB\xBF" + std::string(CACHE_TEXT),
          std::string(R"({"plugins": [{"path": "/p"}]})")}) {
        write_cache_file(dir / "plugins.json", bad);
        EXPECT_TRUE(fx::load_plugin_cache(dir.path()).empty()) << bad;
    }
}

TEST(PluginCache, SaveWritesThroughItsTemporaryFile) {
    ks_test::TempDir dir;
    // A leftover temporary file must neither stop the save nor end up in the result, and it has to
    // be gone afterwards.
    write_cache_file(dir / "plugins.json.tmp", "left by a crash");
    fx::save_plugin_cache(dir.path(), cache_entries());
    EXPECT_EQ(file_text(dir / "plugins.json"), CACHE_TEXT);
    EXPECT_FALSE(fs::exists(dir / "plugins.json.tmp"));

    // A path that JSON cannot carry is left out and named; the others are
    // written all the same.
    auto bad = cache_entries();
    // The byte 0xFF never occurs in valid UTF-8, so this path has no JSON string form, although a
    // POSIX file name may contain it.
    bad.push_back(fx::Entry{"/p/\xFF.so", 1, {}, std::nullopt});
    std::vector<fs::path> skipped;
    // The text equals CACHE_TEXT without a trace of the dropped entry, and the optional second
    // argument collects its path.
    EXPECT_EQ(fx::plugin_cache_text(bad, &skipped), CACHE_TEXT);
    EXPECT_EQ(skipped, std::vector<fs::path>{"/p/\xFF.so"});
    // Old content goes in first, so that the comparison below proves this save wrote the file and
    // not the earlier one.
    write_cache_file(dir / "plugins.json", "older");
    EXPECT_EQ(fx::save_plugin_cache(dir.path(), bad), std::vector<fs::path>{"/p/\xFF.so"});
    EXPECT_EQ(file_text(dir / "plugins.json"), CACHE_TEXT);

    // A folder that cannot be written: no report, nothing breaks.
    fx::save_plugin_cache(dir / "missing", cache_entries());
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(PluginCatalog, UnknownKeysAreDroppedAtTheNextSave) {
    ks_test::TempDir dir;
    // /z.so appears twice, and the later entry with modified 4 must win over 3. "note" and "v" are
    // unknown keys that are lost on saving. Entries without an error key come out with an explicit
    // null.
    write_cache_file(dir / "plugins.json",
                     R"({"plugins": [{"path": "/z.so", "modified": 3, "classes": [], "note": [1]},
                               {"path": "/y.so", "modified": 2, "classes": [], "error": "old"},
                               {"path": "/z.so", "modified": 4, "classes": []}], "v": 2})");
    fx::PluginCatalog catalog;
    catalog.load(dir.path());
    catalog.save(dir.path());
    EXPECT_EQ(file_text(dir / "plugins.json"),
              "{\n"
              "  \"plugins\": [\n"
              "    {\n"
              "      \"path\": \"/y.so\",\n"
              "      \"modified\": 2,\n"
              "      \"classes\": [],\n"
              "      \"error\": \"old\"\n"
              "    },\n"
              "    {\n"
              "      \"path\": \"/z.so\",\n"
              "      \"modified\": 4,\n"
              "      \"classes\": [],\n"
              "      \"error\": null\n"
              "    }\n"
              "  ]\n"
              "}");
}

TEST(PluginCatalog, AnEntryCountsOnlyWhileTheFileKeepsItsSecond) {
    ks_test::TempDir dir;
    const fs::path plugin = dir / "comp.so";
    write_cache_file(plugin, "x");
    // 0.9 s past the second: the fraction is cut off, not rounded up to 1700000001.
    set_mtime(plugin, 1700000000, 900'000'000);
    EXPECT_EQ(fx::modified_seconds(plugin), 1700000000u);

    fx::PluginCatalog catalog;
    EXPECT_EQ(catalog.cached(plugin), nullptr);
    // The entry carries the time as it was when described. cached() compares it with the file's
    // present time, so the test only has to touch the file to make the entry stale.
    catalog.put(fx::Entry{plugin, 1700000000, {COMP}, std::nullopt});
    const fx::Entry* hit = catalog.cached(plugin);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->classes, std::vector<fx::Class>{COMP});
    // The same file named through a doubled separator is the same path.
    EXPECT_NE(catalog.cached(fs::path(dir.path().string() + "//comp.so")), nullptr);

    set_mtime(plugin, 1700000000, 100);  // another fraction of the same second
    EXPECT_NE(catalog.cached(plugin), nullptr);
    set_mtime(plugin, 1700000001, 0);
    EXPECT_EQ(catalog.cached(plugin), nullptr);
    // One nanosecond before the stored second is already another whole second. An older time makes
    // the entry stale just as a newer one does, as the test is for equality, not for age.
    set_mtime(plugin, 1699999999, 999'999'999);
    EXPECT_EQ(catalog.cached(plugin), nullptr);

    // A file whose time cannot be read counts as 0.
    EXPECT_EQ(fx::modified_seconds(dir / "gone.so"), 0u);
    // The stored 0 equals the 0 read for a missing file, so this entry counts as current.
    catalog.put(fx::Entry{dir / "gone.so", 0, {}, std::string("It did not say what it holds.")});
    EXPECT_NE(catalog.cached(dir / "gone.so"), nullptr);
    // A time before 1970 also becomes 0. Converted directly to an unsigned number, -5 would turn
    // into a huge value.
    set_mtime(plugin, -5, 0);
    EXPECT_EQ(fx::modified_seconds(plugin), 0u);

    // A later entry of the same path replaces the earlier one.
    catalog.put(fx::Entry{plugin, 7, {}, std::nullopt});
    // Two remain: the replaced entry for the plug-in and the one for gone.so.
    EXPECT_EQ(catalog.entries().size(), 2u);
}

// The describing child prints its line on the standard output it had, while
// whatever the plug-in prints on standard output goes to standard error.
TEST(PluginDescription, ChildKeepsItsLineCleanOfPluginOutput) {
    // One pipe for each stream, so the test can see which of the two a piece of output went to.
    int out_pipe[2], err_pipe[2];
    ASSERT_EQ(::pipe(out_pipe), 0);
    ASSERT_EQ(::pipe(err_pipe), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        // The three writes take different ways out: the C library's buffer, the C++ stream and the
        // bare descriptor. Redirecting only a stream object would miss the last one, and text
        // still buffered when standard output is restored would land in front of the description.
        const int code = fx::print_description([] {
            std::printf("plugin: printf while loading\n");
            std::cout << "plugin: cout while loading" << std::endl;
            (void)::write(STDOUT_FILENO, "plugin: raw write\n", 18);
            return fx::Described{std::vector<fx::Class>{COMP}, std::nullopt};
        });
        // _exit does not flush stdio buffers, so this has to come first. _exit itself is needed
        // because a normal exit in the forked child would run the exit handlers inherited from the
        // test program.
        std::fflush(nullptr);
        ::_exit(code);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // Reads until end of file, which arrives only once every write end is closed. That is why the
    // parent closes its own copies just above.
    auto drain = [](int fd) {
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        return s;
    };
    // Standard error is read only after standard output has ended, so what the child prints there
    // has to fit into the pipe's buffer.
    const std::string out = drain(out_pipe[0]);
    const std::string err = drain(err_pipe[0]);
    int status = 0;
    // Waiting comes after the reading, since a child blocked on a full pipe would never exit.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Equality, not a substring: a single stray character from the plug-in would make the line
    // unreadable for the scanner.
    EXPECT_EQ(out, fx::write_description({std::vector<fx::Class>{COMP}, std::nullopt}) + "\n");
    EXPECT_THAT(err, HasSubstr("plugin: printf while loading"));
    EXPECT_THAT(err, HasSubstr("plugin: cout while loading"));
    EXPECT_THAT(err, HasSubstr("plugin: raw write"));
    // Passes the captured bytes on to the scanner's side, which shows that both ends agree on the
    // format.
    const fx::Entry e = fx::entry_from_description("/p.so", 1, out, 0);
    EXPECT_EQ(e.classes, std::vector<fx::Class>{COMP});
}
