/*
 * Copies a template file to a place picked in a save dialog. request_template_export opens the
 * dialog and leaves export_template_file as its handler; that one calls copy_replacing and turns a
 * returned error code into a notice. No state is kept between the steps: the ports and the source
 * path travel inside the handler.
 */
#include "app/midi_templates/template_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "core/file_io.hpp"
#include "core/file_read.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"

namespace kestruneplayer::midi_templates {

namespace fs = std::filesystem;

namespace {

// Call it directly after the failed call, before anything else can change errno. In a return
// statement the code is taken before the destructor of Fd runs close.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Closes the descriptor when it goes.
struct Fd {
    // A negative value means nothing to close. An Fd must not be copied, or both copies would
    // close the same descriptor.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

void request_template_export(const ExportPorts& ports, const fs::path& template_file) {
    file_dialogs::DialogRequest request;
    request.title = std::string(ks_core::text::translate("Export the template"));
    request.place = "midi-templates";
    request.filter(std::string(ks_core::text::translate("MIDI templates")), {"ksmidi"});
    if (const auto name = ks_core::file_name_of(template_file))
        request.file_name = ks_core::path_text(fs::path(*name));
    // The handler holds copies of ports and the path, since the answer may come after this
    // function has returned.
    ports.open_dialog(std::move(request), file_dialogs::DialogKind::SaveFile,
                      [ports, template_file](file_dialogs::DialogPaths chosen) {
                          export_template_file(ports, template_file, chosen);
                      });
}

void export_template_file(const ExportPorts& ports, const fs::path& template_file,
                          const file_dialogs::DialogPaths& chosen) {
    if (chosen.empty()) return;
    if (auto copied = copy_replacing(template_file, chosen.back()); !copied) {
        // A folder, a pipe or a device in the template's place is said so.
        const std::error_code& why = copied.error();
        // copy_replacing gives these two codes for a source that is not a regular file. Another
        // failure, such as a missing template, is shown with the system's message and number.
        const bool not_a_file = why == std::errc::invalid_argument || why == std::errc::is_a_directory;
        ports.error_notice(not_a_file ? ks_core::file_io::refusal_text(why, std::string_view{}) : os_error_text(why));
    }
}

std::expected<void, std::error_code> copy_replacing(const fs::path& from, const fs::path& to) {
    // Non-blocking, so that a pipe in the template's place is not waited on;
    // only a regular file is copied.
    Fd source{::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (source.fd < 0) return std::unexpected(last_error());
    struct stat st {};
    // Asks the open descriptor, not the path, so the file checked is the one that is read even if
    // the path changes meanwhile.
    if (::fstat(source.fd, &st) != 0) return std::unexpected(last_error());
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // The flag was only needed for the open; reads of the regular file go on in blocking mode.
    if (const int flags = ::fcntl(source.fd, F_GETFL); flags >= 0) ::fcntl(source.fd, F_SETFL, flags & ~O_NONBLOCK);
    const auto target = ks_core::file_io::link_target(to);
    if (!target) return std::unexpected(target.error());
    auto pending = ks_core::file_io::PendingFile::create(*target);
    if (!pending) return std::unexpected(pending.error());
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        // A read may return fewer bytes than the buffer holds, so only n bytes are written and the
        // loop runs until 0 marks the end.
        const ssize_t n = ::read(source.fd, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the read before any data came, so it is simply tried again.
            if (errno == EINTR) continue;
            return std::unexpected(last_error());  // the pending copy is abandoned
        }
        if (auto written = pending->write({buffer.data(), static_cast<std::size_t>(n)}); !written)
            return std::unexpected(written.error());
    }
    // Reached only after the end of the source, so a partial copy never takes the destination's
    // place.
    return pending->commit();
}

std::string os_error_text(const std::error_code& error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace kestruneplayer::midi_templates
