// Exporting a MIDI template: the save dialog asked for, the copy byte for
// byte to the last chosen path as given, an existing file replaced, and a
// copy that fails leaving the existing file untouched with one notice in
// the system's words.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/midi_templates/template_export.hpp"
#include "common/file_size_limit.hpp"
#include "common/test_env.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = kestruneplayer::file_dialogs;
using kestruneplayer::midi_templates::copy_replacing;
using kestruneplayer::midi_templates::export_template_file;
using kestruneplayer::midi_templates::os_error_text;
using kestruneplayer::midi_templates::request_template_export;

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// The export's ports: the dialog asked for waits for the test to answer
// it, and the notices are kept.
struct TemplateWorld {
    ks_test::TempDir dir{"ks-template-export"};
    fs::path source = dir.path() / "templates" / "My Pads.ksmidi";
    // Bytes a text reader would trip over: a NUL, CR LF, a high byte.
    std::string bytes = std::string("{\"name\":\"My Pads\"}\r\n\0\xff", 23);
    struct Asked {
        files::DialogRequest request;
        files::DialogKind kind;
        files::Continuation then;
    };
    std::optional<Asked> asked;
    std::vector<std::string> notices;
    kestruneplayer::midi_templates::ExportPorts ports{
        .open_dialog =
            [this](files::DialogRequest request, files::DialogKind kind, files::Continuation then) {
                asked = Asked{std::move(request), kind, std::move(then)};
            },
        .error_notice = [this](std::string text) { notices.push_back("error: " + text); },
    };
    TemplateWorld() {
        fs::create_directories(source.parent_path());
        write_bytes(source, bytes);
    }
    const std::vector<std::string>& toasts() const { return notices; }
};

TEST(TemplateExport, TheSaveDialogProposesTheTemplatesNameAndItsAnswerIsCopied) {
    TemplateWorld w;
    request_template_export(w.ports, w.source);
    ASSERT_TRUE(w.asked);
    const files::DialogRequest& r = w.asked->request;
    EXPECT_EQ(r.title, "Export the template");
    EXPECT_EQ(r.filters, (std::vector<files::DialogFilter>{{"MIDI templates", {"ksmidi"}}}));
    EXPECT_EQ(r.file_name, "My Pads.ksmidi");
    EXPECT_FALSE(r.start_folder());
    EXPECT_EQ(w.asked->kind, files::DialogKind::SaveFile);

    // Typed without an extension: used as it is.
    const fs::path chosen = w.dir.path() / "backup" / "pads";
    fs::create_directories(chosen.parent_path());
    w.asked->then({chosen});
    EXPECT_EQ(read_bytes(chosen), w.bytes);
    EXPECT_TRUE(w.toasts().empty()) << "a successful export shows nothing";
}

TEST(TemplateExport, ACancelledDialogOrALaterPathDecide) {
    TemplateWorld w;
    const fs::path first = w.dir.path() / "first.ksmidi";
    const fs::path second = w.dir.path() / "second.ksmidi";
    export_template_file(w.ports, w.source, {});
    EXPECT_TRUE(w.toasts().empty());
    EXPECT_FALSE(fs::exists(first) || fs::exists(second));
    export_template_file(w.ports, w.source, {first, second});
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(read_bytes(second), w.bytes);
}

TEST(TemplateExport, AnExistingFileIsReplacedWholeAndALinkIsKept) {
    TemplateWorld w;
    const fs::path existing = w.dir.path() / "old.ksmidi";
    write_bytes(existing, std::string(5000, 'o'));
    const fs::path link = w.dir.path() / "link.ksmidi";
    fs::create_symlink(existing, link);
    export_template_file(w.ports, w.source, {link});
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_bytes(existing), w.bytes);
    EXPECT_TRUE(w.toasts().empty());
}

TEST(TemplateExport, AFailedCopyLeavesTheExistingFileAndSaysWhyInTheSystemsWords) {
    TemplateWorld w;
    const fs::path existing = w.dir.path() / "kept.ksmidi";
    const std::string old(3000, 'k');
    write_bytes(existing, old);

    // The template is gone: one notice, the destination untouched.
    const fs::path gone = w.dir.path() / "templates" / "gone.ksmidi";
    export_template_file(w.ports, gone, {existing});
    EXPECT_EQ(w.toasts(), (std::vector<std::string>{"error: No such file or directory (os error 2)"}));
    EXPECT_EQ(read_bytes(existing), old);

    // The destination's folder does not exist.
    w.notices.clear();
    export_template_file(w.ports, w.source, {w.dir.path() / "no such folder" / "pads.ksmidi"});
    EXPECT_EQ(w.toasts(), (std::vector<std::string>{"error: No such file or directory (os error 2)"}));
    EXPECT_FALSE(fs::exists(w.dir.path() / "no such folder"));

    // The disk fills while the copy is written (a file size limit stands in
    // for a full disk): the old file stays whole, no temporary file stays.
    w.notices.clear();
    write_bytes(w.source, std::string(64 * 1024, 't'));
    {
        ks_test::FileSizeLimit limit(4096);
        export_template_file(w.ports, w.source, {existing});
    }
    EXPECT_EQ(w.toasts(), (std::vector<std::string>{"error: " + os_error_text({EFBIG, std::generic_category()})}));
    EXPECT_EQ(read_bytes(existing), old);
    for (const auto& e : fs::directory_iterator(w.dir.path()))
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

TEST(TemplateExport, AFolderThatCannotBeWrittenIsOneNotice) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    TemplateWorld w;
    const fs::path locked = w.dir.path() / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    export_template_file(w.ports, w.source, {locked / "pads.ksmidi"});
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(w.toasts(), (std::vector<std::string>{"error: Permission denied (os error 13)"}));
    EXPECT_FALSE(fs::exists(locked / "pads.ksmidi"));
}

TEST(TemplateExport, ErrorText) {
    EXPECT_EQ(os_error_text({ENOENT, std::generic_category()}), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text({ENOSPC, std::generic_category()}), "No space left on device (os error 28)");
}

}  // namespace
