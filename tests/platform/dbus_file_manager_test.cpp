/*
 * Sends show_items over a session bus to a fake file manager and checks that the URIs arrive as
 * given. Then it checks that a bus with no file manager on it, and an address where no bus
 * listens, both come back as errors.
 */
#include "platform/dbus/file_manager.hpp"

#include "common/dbus_session.hpp"
#include "common/fake_file_manager.hpp"
#include "common/test_env.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Uris = std::vector<std::string>;
using ks_platform::dbus::show_items;

constexpr std::chrono::seconds PATIENCE{30};

TEST(DbusFileManager, ShowItemsReachesTheFileManager) {
    ks_test::DbusSession bus;
    ASSERT_TRUE(bus.running());
    ks_test::FakeFileManager manager;
    const Uris uris = {"file:///music/a%20b.mp3"};
    const auto shown = show_items(uris, PATIENCE);
    ASSERT_TRUE(shown.has_value()) << shown.error().name << ": " << shown.error().message;
    EXPECT_EQ(manager.calls(1), std::vector<Uris>{uris});
}

TEST(DbusFileManager, NoFileManagerOrNoBusIsAnError) {
    {
        ks_test::DbusSession bus;
        ASSERT_TRUE(bus.running());
        const auto shown = show_items(Uris{"file:///x"}, PATIENCE);
        ASSERT_FALSE(shown.has_value());
        EXPECT_EQ(shown.error().name, "org.freedesktop.DBus.Error.ServiceUnknown");
    }
    ks_test::TempDir dir;
    // The address names a socket path in a fresh folder where nothing was made, so here the
    // connection itself fails, not the lookup of a file manager.
    const std::string nowhere = "unix:path=" + (dir / "none").string();
    ks_test::EnvVar address("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str());
    EXPECT_FALSE(show_items(Uris{"file:///x"}, PATIENCE).has_value());
}

}  // namespace
