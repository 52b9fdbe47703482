// The warning shown before there is a window: through zenity, else kdialog,
// each given the text as one argument, else on standard error. Fake dialog
// programs on PATH record what they were given.

#include "app/shell/warning_box.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "common/shell.hpp"
#include "common/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using kestruneplayer::shell::show_warning;
using kestruneplayer::shell::WarningShownBy;

constexpr std::string_view TEXT = "Can't \"start\": $(touch pwned) <b>now</b>";

struct FakeDialogs {
    ks_test::TempDir bin{"ks-dialogs"};
    ks_test::EnvVar path{"PATH", bin.path().c_str()};

    // A dialog program that writes its arguments, one a line, and exits with
    // `status`.
    void add(const std::string& name, int status) {
        const fs::path program = bin / name;
        ks_test::write_file(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                                         ks_test::sh_quote((bin / (name + ".args")).string()) +
                                         "\nexit " + std::to_string(status) + "\n");
        ::chmod(program.c_str(), 0755);
    }
    std::string args(const std::string& name) const {
        return ks_test::read_file(bin / (name + ".args"));
    }
};

std::string shown_on(std::FILE* file) {
    std::rewind(file);
    std::string out;
    char buf[256];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) out.append(buf, n);
    return out;
}

TEST(WarningBox, ZenityGetsTheTextAsOneArgumentWithoutMarkup) {
    FakeDialogs fake;
    fake.add("zenity", 0);
    fake.add("kdialog", 0);
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(show_warning(TEXT, true, err), WarningShownBy::Zenity);
    EXPECT_EQ(fake.args("zenity"), "--warning\n--no-markup\n--title=KestrunePlayer\n--text=" +
                                       std::string(TEXT) + "\n");
    EXPECT_FALSE(fs::exists(fake.bin / "kdialog.args"));
    EXPECT_EQ(shown_on(err), "");
    std::fclose(err);
}

TEST(WarningBox, KdialogWhenZenityIsMissingOrFails) {
    for (const bool zenity_fails : {false, true}) {
        FakeDialogs fake;
        if (zenity_fails) fake.add("zenity", 255);  // no display it could open
        fake.add("kdialog", 0);
        std::FILE* err = std::tmpfile();
        EXPECT_EQ(show_warning(TEXT, true, err), WarningShownBy::Kdialog);
        EXPECT_EQ(fake.args("kdialog"),
                  "--title\nKestrunePlayer\n--sorry\n" + std::string(TEXT) + "\n");
        std::fclose(err);
    }
}

TEST(WarningBox, StandardErrorWithoutADisplayOrADialogProgram) {
    for (const bool display : {false, true}) {
        FakeDialogs fake;
        if (!display) fake.add("zenity", 0);  // there, but no display to show it on
        std::FILE* err = std::tmpfile();
        EXPECT_EQ(show_warning(TEXT, display, err), WarningShownBy::StandardError);
        EXPECT_EQ(shown_on(err), "KestrunePlayer: " + std::string(TEXT) + "\n");
        EXPECT_FALSE(fs::exists(fake.bin / "zenity.args"));
        std::fclose(err);
    }
}

}  // namespace
