#include "app/desktop/links.hpp"
#include "app/desktop/registration.hpp"

#include "common/dbus_session.hpp"
#include "common/fake_file_manager.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kestruneplayer::shell;

// An upper limit, not a delay: wait_for_content returns as soon as the file has content, so only a
// failing test waits this long.
constexpr std::chrono::seconds PATIENCE{30};

// Every file under `root` with its content and mode.
struct FileState {
    std::string content;
    unsigned mode = 0;
    // Lets two Trees be compared with EXPECT_EQ, so a changed mode counts as a difference just
    // like changed content.
    bool operator==(const FileState&) const = default;
};
using Tree = std::map<std::string, FileState>;

// Keys are relative to the root and a missing root gives an empty tree, so snapshots can be
// compared as plain maps.
Tree tree_of(const fs::path& root) {
    Tree out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Directories are left out, so an empty folder that stays behind after a removal does not
        // make two snapshots differ.
        if (!e.is_regular_file()) continue;
        // The mode also carries the file type; masking with 0777 keeps just the permissions, so
        // 0100644 becomes 0644.
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        out[fs::relative(e.path(), root).string()] = {ks_test::read_file(e.path()),
                                                      static_cast<unsigned>(st.st_mode & 0777)};
    }
    return out;
}

// The file's content once it is there (empty after a long wait).
std::string wait_for_content(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        // On an error such as a missing file, file_size returns the largest uintmax_t, which is
        // greater than 0. The check of ec is what keeps a missing file from passing as one with
        // content.
        if (fs::file_size(path, ec) > 0 && !ec) return ks_test::read_file(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Running out of time is not reported here; the empty string makes the caller's comparison
    // fail.
    return {};
}

// The name goes into the shell command unquoted, so pass plain program names only.
bool has_program(const char* name) {
    return ks_test::run_command(std::string("command -v ") + name).status == 0;
}

// ASSERT_TRUE needs a void function and returns from this helper alone. The calling test carries
// on after a failed apply, with the failure recorded.
void apply_ok(const std::vector<DesktopOp>& ops, const fs::path& home) {
    const auto applied = apply_desktop_ops(ops, home);
    ASSERT_TRUE(applied.has_value()) << applied.error().display();
}

// The space in the folder name matters: the Exec lines checked below are right only if the program
// is quoted.
const fs::path EXE = "/opt/Kestrune Player/kestruneplayer";

TEST(DesktopRegistration, AddWritesTheEntryActionsAndMimeEntries) {
    ks_test::TempDir home("ks-xdg");
    const auto ops = register_ops(home.path(), EXE);
    ASSERT_TRUE(ops.has_value());
    apply_ok(*ops, home.path());

    const Tree files = tree_of(home.path());
    for (const char* name :
         {"applications/kestruneplayer.desktop", "file-manager/actions/kestruneplayer-play.desktop",
          "file-manager/actions/kestruneplayer-enqueue.desktop",
          "file-manager/actions/kestruneplayer-play-folder.desktop",
          "file-manager/actions/kestruneplayer-enqueue-folder.desktop",
          "file-manager/actions/kestruneplayer-dj.desktop",
          "file-manager/actions/kestruneplayer-deck1.desktop",
          "file-manager/actions/kestruneplayer-deck4.desktop",
          "file-manager/actions/kestruneplayer-preview.desktop",
          "kio/servicemenus/kestruneplayer.desktop",
          "kio/servicemenus/kestruneplayer-folder.desktop",
          "kio/servicemenus/kestruneplayer-dj.desktop"})
        EXPECT_TRUE(files.contains(name)) << name;

    // Looking files up with at() throws when a name is missing, which GoogleTest reports as a
    // failure of this test.
    const std::string entry = files.at("applications/kestruneplayer.desktop").content;
    // The line breaks on both sides tie the match to a whole line, so the same text inside a
    // longer line, such as the --enqueue command, cannot satisfy it.
    EXPECT_NE(entry.find("\nExec=\"/opt/Kestrune Player/kestruneplayer\" %F\n"), std::string::npos);
    EXPECT_NE(entry.find("\nMimeType=audio/mpeg;audio/flac;"), std::string::npos);
    EXPECT_NE(entry.find("\nActions=enqueue;\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=\"/opt/Kestrune Player/kestruneplayer\" --enqueue %F\n"),
              std::string::npos);
    EXPECT_EQ(files.at("applications/kestruneplayer.desktop").mode, 0644u);
    EXPECT_EQ(files.at("kio/servicemenus/kestruneplayer-dj.desktop").mode, 0755u);

    // A deck takes one file, so the action passes %f rather than %F and is limited to a selection
    // of exactly one.
    const std::string deck3 = files.at("file-manager/actions/kestruneplayer-deck3.desktop").content;
    EXPECT_NE(deck3.find("Name=Load into deck 3\n"), std::string::npos);
    EXPECT_NE(deck3.find("Exec=\"/opt/Kestrune Player/kestruneplayer\" --deck 3 %f\n"),
              std::string::npos);
    EXPECT_NE(deck3.find("SelectionCount==1\n"), std::string::npos);
    const std::string dj = files.at("file-manager/actions/kestruneplayer-dj.desktop").content;
    // One search string covering three items checks their order too: the preview follows deck 4
    // after a separator.
    EXPECT_NE(dj.find("kestruneplayer-deck4;SEPARATOR;kestruneplayer-preview;"), std::string::npos);
    const std::string kde_dj = files.at("kio/servicemenus/kestruneplayer-dj.desktop").content;
    // Here the actions are short names listed inside one file, while the file-manager menu above
    // refers to separate action files. The separator is also spelled differently.
    EXPECT_NE(kde_dj.find("Actions=deck1;deck2;deck3;deck4;_SEPARATOR_;preview;\n"),
              std::string::npos);
    EXPECT_NE(kde_dj.find("Exec=\"/opt/Kestrune Player/kestruneplayer\" --cue %f\n"),
              std::string::npos);
    const std::string folders =
        files.at("file-manager/actions/kestruneplayer-enqueue-folder.desktop").content;
    EXPECT_NE(folders.find("Name=Add folder to KestrunePlayer\n"), std::string::npos);
    EXPECT_NE(folders.find("MimeTypes=inode/directory;\n"), std::string::npos);

    // The cache is written by an external tool, so its content is checked only on machines that
    // have the tool.
    if (has_program("update-desktop-database")) {
        ASSERT_TRUE(files.contains("applications/mimeinfo.cache"));
        const std::string cache = files.at("applications/mimeinfo.cache").content;
        EXPECT_NE(cache.find("audio/mpeg=kestruneplayer.desktop;"), std::string::npos);
        EXPECT_NE(cache.find("audio/flac=kestruneplayer.desktop;"), std::string::npos);
    }
}

TEST(DesktopRegistration, TheDesktopEntryValidates) {
    if (!has_program("desktop-file-validate")) GTEST_SKIP() << "desktop-file-utils is missing";
    // An ordinary path and one full of characters that need quoting.
    for (const fs::path& exe : {EXE, fs::path("/opt/K$ `x` \"q\" \\b ;&'/kp")}) {
        // A new home for each path keeps the second entry from being checked on top of the first.
        ks_test::TempDir home("ks-xdg");
        apply_ok(*register_ops(home.path(), exe), home.path());
        const fs::path entry = home / "applications/kestruneplayer.desktop";
        const auto checked =
            ks_test::run_command("desktop-file-validate " + ks_test::sh_quote(entry.string()));
        EXPECT_EQ(checked.status, 0) << exe << "\n" << checked.output;
        // Checked apart from the exit status, so a printed error fails the test even if the
        // validator ends with 0.
        EXPECT_EQ(checked.output.find("error"), std::string::npos) << checked.output;
        // The entry reads back as the program that wrote it.
        EXPECT_EQ(registration_state(home.path(), exe), (RegistrationState{exe, true}));
    }
}

// GLib reads the entry's command back into the program and the files, also
// for a program path full of characters that need quoting.
TEST(DesktopRegistration, LaunchersStartTheProgramWithTheFiles) {
    if (!has_program("gio")) GTEST_SKIP() << "gio (libglib2.0-bin) is missing";
    ks_test::TempDir dir;
    const fs::path exe = dir / "K$ `x` \"q\" \\b ;&'" / "kestruneplayer";
    const fs::path out = dir / "argv";
    // Written aside and moved in place, so that the test never reads half.
    const std::string target = ks_test::sh_quote(out.string());
    // Each argument is printed in brackets on its own line, which makes wrong splitting visible:
    // "/m/a b.mp3" cut at the space would give [/m/a] and [b.mp3].
    ks_test::write_file(exe, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > " +
                                 target + ".tmp && mv " + target + ".tmp " + target + "\n");
    // The script must be executable, or the launcher could not start it.
    fs::permissions(exe, fs::perms::owner_all);
    ks_test::TempDir home("ks-xdg");
    apply_ok(*register_ops(home.path(), exe), home.path());
    const fs::path entry = home / "applications/kestruneplayer.desktop";
    // The single quotes stop the test's own shell from expanding $(id), so an expansion in the
    // output could only come from the launch itself.
    const auto launched = ks_test::run_command("gio launch " + ks_test::sh_quote(entry.string()) +
                                               " '/m/a b.mp3' '/m/$(id).mp3'");
    ASSERT_EQ(launched.status, 0) << launched.output;
    EXPECT_EQ(wait_for_content(out), "[/m/a b.mp3]\n[/m/$(id).mp3]\n");
}

TEST(DesktopRegistration, AddTwiceIsAddOnceAndRemoveTakesOutAllOfOurs) {
    ks_test::TempDir home("ks-xdg");
    // Another program's files in the same folders.
    ks_test::write_file(home / "applications/other.desktop",
                        "[Desktop Entry]\nType=Application\nName=Other\nExec=other %F\n"
                        "MimeType=audio/mpeg;\n");
    ks_test::write_file(home / "applications/mimeapps.list",
                        "[Default Applications]\naudio/mpeg=other.desktop\n");
    ks_test::write_file(home / "file-manager/actions/other.desktop", "[Desktop Entry]\n");
    // Running the removal before the snapshot lets a MIME cache that it leaves behind be part of
    // "before". Otherwise the cache would show up as an extra file in the comparison at the end.
    apply_ok(remove_ops(home.path()), home.path());  // settles the MIME cache
    const Tree before = tree_of(home.path());

    apply_ok(*register_ops(home.path(), EXE), home.path());
    const Tree once = tree_of(home.path());
    apply_ok(*register_ops(home.path(), EXE), home.path());
    EXPECT_EQ(tree_of(home.path()), once);
    // Guards the comparisons around it, which would also hold if registering wrote nothing.
    EXPECT_GT(once.size(), before.size());

    apply_ok(remove_ops(home.path()), home.path());
    EXPECT_EQ(tree_of(home.path()), before);
    // Looks inside the files as well as at their names, so a leftover mention in a shared file
    // such as the MIME cache is found.
    for (const auto& [name, file] : tree_of(home.path())) {
        EXPECT_EQ(name.find("kestruneplayer"), std::string::npos) << name;
        EXPECT_EQ(file.content.find("kestruneplayer"), std::string::npos) << name;
    }
    EXPECT_EQ(registration_state(home.path(), EXE), RegistrationState{});
    // Removing again, with nothing there, succeeds.
    EXPECT_TRUE(apply_desktop_ops(remove_ops(home.path()), home.path()).has_value());
}

// Only compares the two lists and applies neither, so the home folder need not exist.
TEST(DesktopRegistration, AddAndRemoveListTheSameFiles) {
    const fs::path home = "/home/u/.local/share";
    const auto added = register_ops(home, EXE);
    ASSERT_TRUE(added.has_value());
    const auto removed = remove_ops(home);
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same
    // counter.
    ASSERT_EQ(added->size(), removed.size());
    for (std::size_t i = 0; i < removed.size(); ++i)
        EXPECT_EQ(std::get<WriteFile>((*added)[i]).path, std::get<RemoveFile>(removed[i]).path);
}

TEST(DesktopRegistration, StateNamesTheRegisteredProgram) {
    ks_test::TempDir home("ks-xdg");
    EXPECT_EQ(registration_state(home.path(), EXE), RegistrationState{});
    apply_ok(*register_ops(home.path(), "/old/place/kestruneplayer"), home.path());
    // Moved since: the entry names the old copy.
    EXPECT_EQ(registration_state(home.path(), EXE),
              (RegistrationState{fs::path("/old/place/kestruneplayer"), false}));
    // Paths are compared exactly.
    EXPECT_FALSE(registration_state(home.path(), "/OLD/place/kestruneplayer").this_program);
    // Without a known path for the running program nothing can match, even though the entry does
    // name a program.
    EXPECT_FALSE(registration_state(home.path(), std::nullopt).this_program);
    // A command that does not start with a quoted program names none.
    ks_test::write_file(home / "applications/kestruneplayer.desktop",
                        "[Desktop Entry]\nExec=/old/place/kestruneplayer %F\n");
    EXPECT_EQ(registration_state(home.path(), EXE), RegistrationState{});
    ks_test::write_file(home / "applications/kestruneplayer.desktop",
                        "[Desktop Entry]\nExec=\"/unclosed %F\n");
    EXPECT_EQ(registration_state(home.path(), EXE), RegistrationState{});
}

// The refused paths are in turn relative, split by a line break that would end the Exec line, not
// valid UTF-8 (the byte 0xff does not occur in it), and containing a percent sign.
TEST(DesktopRegistration, ProgramPathsAnEntryCannotHoldAreNotAdded) {
    EXPECT_FALSE(register_ops("/h", "relative/kestruneplayer").has_value());
    EXPECT_FALSE(register_ops("/h", "/opt/line\nbreak/kp").has_value());
    EXPECT_FALSE(register_ops("/h", "/opt/\xff/kp").has_value());
    // Valid desktop-entry syntax as "%%", but GLib would not find the program.
    EXPECT_FALSE(register_ops("/h", "/opt/100%/kp").has_value());
}

TEST(DesktopRegistration, FirstFailureStopsTheList) {
    ks_test::TempDir home("ks-xdg");
    // "kio" is a file, so the service menus cannot be written.
    ks_test::write_file(home / "kio", "in the way");
    const auto applied = apply_desktop_ops(*register_ops(home.path(), EXE), home.path());
    ASSERT_FALSE(applied.has_value());
    // The reported path is that of the first service menu. This depends on the order of the list:
    // the application entry has to come before the kio files for the check below to find it
    // written.
    EXPECT_EQ(applied.error().path, home / "kio/servicemenus/kestruneplayer.desktop");
    // What ran before stays.
    EXPECT_TRUE(fs::exists(home / "applications/kestruneplayer.desktop"));
    EXPECT_TRUE(add_notice(applied).error);
    EXPECT_TRUE(add_notice(applied).text.starts_with("Could not add to the desktop: "));
    // The empty braces make a default result, which counts as success.
    EXPECT_EQ(remove_notice({}).text, "Removed from the desktop.");
    EXPECT_FALSE(remove_notice({}).error);
}

TEST(DesktopRegistration, DataHomeFromTheEnvironment) {
    {
        ks_test::EnvVar data("XDG_DATA_HOME", "/x/data");
        EXPECT_EQ(xdg_data_home(), fs::path("/x/data"));
    }
    // A relative value is treated as if the variable were not set, so the folder is derived from
    // HOME.
    ks_test::EnvVar data("XDG_DATA_HOME", "relative");
    ks_test::EnvVar home("HOME", "/home/u");
    EXPECT_EQ(xdg_data_home(), fs::path("/home/u/.local/share"));
}

TEST(Links, FileUriEncodesEverythingButPlainCharacters) {
    using kestruneplayer::file_uri;
    // The slashes stay as separators, while a literal percent sign becomes %25, so that it cannot
    // be read as the start of an escape.
    EXPECT_EQ(file_uri("/music/a b/c#%?.mp3"), "file:///music/a%20b/c%23%25%3F.mp3");
    // Escaping goes byte by byte: é is the two bytes c3 a9 in UTF-8 and becomes %C3%A9.
    EXPECT_EQ(file_uri("/x/\xc3\xa9\"$(id);'.flac"), "file:///x/%C3%A9%22%24%28id%29%3B%27.flac");
    EXPECT_EQ(file_uri("rel/a.mp3"), "file://" + (fs::current_path() / "rel/a.mp3").string());
}

TEST(Links, OnlyPlainHttpsAddressesOpen) {
    struct Row {
        const char* address;
        bool opens;
    };
    const std::vector<Row> rows = {
        {"https://example.org/a?b=c", true},
        {"https://", true},  // the bare prefix is handed on
        {"https:/", false},
        {"HTTPS://example.org", false},
        {"http://example.org", false},
        {"file:///etc/passwd", false},
        {"https://a b", false},
        {"https://example.org\t", false},
        {"https://example.org\n", false},
        {"https://ex\xc2\xa0mple", false},      // no-break space
        {"https://ex\xe3\x80\x80mple", false},  // ideographic space
        {"https://ex\xc2\x85mple", false},      // next line (a control)
        {"https://ex\x7fmple", false},
        {"https://\xff", false},
        {"", false},
    };
    for (const Row& r : rows) EXPECT_EQ(opens_as_link(r.address), r.opens) << r.address;
}

// xdg-open as the tests see it: a script that writes its arguments, one a
// line, into a file.
struct FakeXdgOpen {
    // Order matters here: log is built from dir, so dir comes first. Members are destroyed in
    // reverse, so path_env goes while the folder and path_value still exist.
    ks_test::TempDir dir{"ks-xdg-open"};
    fs::path log = dir / "log";
    std::string path_value;
    // Optional because the value can only be put together in the constructor body.
    std::optional<ks_test::EnvVar> path_env;

    FakeXdgOpen() {
        // Output is appended, so a call that should not have happened leaves its line in the log
        // beside the expected one.
        ks_test::write_file(dir / "bin/xdg-open",
                            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                                log.string() + "'\n");
        fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);
        // The fake's folder comes first so that it is found before a real xdg-open; the rest of
        // PATH stays for the other programs.
        path_value = (dir / "bin").string() + ":" + std::getenv("PATH");
        path_env.emplace("PATH", path_value.c_str());
    }
    // What the calls so far wrote, once something was written.
    std::string calls() { return wait_for_content(log); }
};

TEST(Links, OpenLinkHandsTheAddressToXdgOpenAlone) {
    FakeXdgOpen xdg;
    // The refused addresses go first, so the exact comparison of the log below also covers them.
    for (const char* refused : {"http://example.org", "https://a b", "HTTPS://x"})
        open_link(refused);
    // ${IFS} stands in for a space, which would get the address refused. It therefore passes the
    // check, yet would create a file if a shell ever evaluated it.
    open_link("https://example.org/$(touch${IFS}pwned);x");
    EXPECT_EQ(xdg.calls(), "https://example.org/$(touch${IFS}pwned);x\n");
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(Links, RevealAsksTheFileManagerWithTheItemsUri) {
    // The bus has to run before the fake file manager is created on it.
    ks_test::DbusSession bus;
    ASSERT_TRUE(bus.running());
    ks_test::FakeFileManager manager;
    const fs::path item = "/music/it's \"here\"; $(id)/a b.mp3";
    EXPECT_EQ(kestruneplayer::reveal_path(item), kestruneplayer::RevealRoute::FileManager);
    // One call carrying one URI: that of the item itself, not of its folder.
    EXPECT_EQ(manager.calls(1),
              (std::vector<std::vector<std::string>>{{kestruneplayer::file_uri(item)}}));

    // The same through the thread of its own.
    kestruneplayer::reveal_in_explorer("/music/b.mp3");
    EXPECT_EQ(manager.calls(2).back(), std::vector<std::string>{"file:///music/b.mp3"});
}

// An xdg-open that hands the folder to a program and waits for it is left
// running with that program (stopping it would close the window it opened);
// one that fails is a failed reveal.
TEST(Links, RevealLeavesAnXdgOpenThatHandedOverRunningAndReportsOneThatFailed) {
    ks_test::DbusSession bus;  // a bus without a file manager
    ASSERT_TRUE(bus.running());
    ks_test::TempDir dir{"ks-xdg-open-waits"};
    fs::create_directories(dir / "bin");
    const fs::path pid_file = dir / "pid";
    // The script records the process id of its background sleep and then waits, so xdg-open is
    // still running when reveal_path has to return.
    ks_test::write_file(dir / "bin/xdg-open", "#!/bin/sh\nsleep 600 &\necho $! > '" +
                                                  pid_file.string() + "'\nwait\n");
    fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);
    const std::string path_value = (dir / "bin").string() + ":" + std::getenv("PATH");
    {
        ks_test::EnvVar path_env("PATH", path_value.c_str());
        EXPECT_EQ(kestruneplayer::reveal_path("/music/album/a.mp3"),
                  kestruneplayer::RevealRoute::XdgOpen);
    }
    // If the file never gets content, atoi turns the empty string into 0. The assertion below must
    // stop the test then, since kill with process id 0 would signal the test's own process group.
    const pid_t shown = std::atoi(wait_for_content(pid_file).c_str());
    ASSERT_GT(shown, 0);
    // Signal 0 delivers nothing; it only asks whether the process exists.
    EXPECT_EQ(::kill(shown, 0), 0) << "the program xdg-open started still runs";
    ::kill(shown, SIGKILL);

    // Replaces the script at the same path, so the PATH value built earlier still leads to it.
    ks_test::write_file(dir / "bin/xdg-open", "#!/bin/sh\nexit 3\n");
    fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);
    ks_test::EnvVar path_env("PATH", path_value.c_str());
    EXPECT_EQ(kestruneplayer::reveal_path("/music/album/a.mp3"), kestruneplayer::RevealRoute::Failed);
}

TEST(Links, RevealWithoutAFileManagerOpensTheFolder) {
    ks_test::DbusSession bus;  // a bus without a file manager
    ASSERT_TRUE(bus.running());
    FakeXdgOpen xdg;
    ks_test::TempDir dir;
    const fs::path folder = dir / "it's \"odd\"; $(touch pwned) `touch pwned2`";
    fs::create_directories(folder);
    // The track itself does not exist; xdg-open is given its parent folder, as a plain path rather
    // than a URI.
    EXPECT_EQ(kestruneplayer::reveal_path(folder / "a.mp3"), kestruneplayer::RevealRoute::XdgOpen);
    EXPECT_EQ(xdg.calls(), folder.string() + "\n");
    EXPECT_FALSE(fs::exists("pwned"));
    // A command run from the folder name could leave its file in the working directory or in the
    // temporary one, so both are checked.
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
}

// No file manager on the bus and an xdg-open that finds no program for
// folders (it ends with status 3, as the real one does): the reveal fails and
// its thread hands over the notice, which names the folder.
TEST(Links, RevealThatNoFileManagerAnswersHandsOverANotice) {
    ks_test::DbusSession bus;
    ASSERT_TRUE(bus.running());
    ks_test::TempDir dir{"ks-no-file-manager"};
    fs::create_directories(dir / "bin");
    ks_test::write_file(dir / "bin/xdg-open", "#!/bin/sh\nexit 3\n");
    fs::permissions(dir / "bin/xdg-open", fs::perms::owner_all);
    const std::string path_value = (dir / "bin").string() + ":" + std::getenv("PATH");
    ks_test::EnvVar path_env("PATH", path_value.c_str());
    // Calling it directly first shows that this setup fails, so the notice below can be put down
    // to the failed reveal.
    EXPECT_EQ(kestruneplayer::reveal_path("/music/album/a.mp3"), kestruneplayer::RevealRoute::Failed);

    // A promise accepts one value, so this relies on the notice being handed over once.
    std::promise<std::string> notice;
    kestruneplayer::reveal_in_explorer("/music/album/b.mp3", [&notice](std::string text) {
        notice.set_value(std::move(text));
    });
    // Taking the future after the thread has started loses nothing, as the promise keeps a value
    // that was set earlier.
    auto told = notice.get_future();
    // Has to be an assertion: get() would block without limit if no notice came.
    ASSERT_EQ(told.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(told.get(), "No file manager answered. The file is in /music/album");
}

}  // namespace
