/*
 * Tests the state registry and desktop::setup_app against a headless backend. The backend gets
 * path services whose local-data and resource lookups can each be made to fail. A table checks
 * where the office and media caches, the office manifest and both engine roots land for a given
 * local data folder. Further tests check that a missing resource folder stops set-up with its own
 * error after nine states, and that set-up leaves nothing on disk.
 */
#include <filesystem>
#include <gtest/gtest.h>

#include "commands/observer/preview_state.hpp"
#include "app/app_identity.hpp"
#include "app/setup_app.hpp"
#include "commands/previews/media/media_records.hpp"
#include "commands/previews/office/office_state.hpp"
#include "support/test_app.hpp"
#include <zerva/window/headless/headless_backend.hpp>

using namespace zerva;

namespace {

// Path services taking the local and resource folders from the arguments, with roaming and temp
// fixed; a nullopt makes that lookup fail with NotFound and the message "folder not found", which
// the failure test later expects.
os::PathServices fixed_paths(std::optional<std::string> local, std::optional<std::string> resource)
{
    auto missing = [] { return os::IoResult<std::string>(fail(os::IoError::with_message(os::IoErrorKind::NotFound, "folder not found"))); };
    return os::PathServices {
        .local_data_dir = [local, missing] { return local ? os::IoResult<std::string>(*local) : missing(); },
        .roaming_data_dir = [] { return os::IoResult<std::string>("/home/u/.local/share"); },
        .temp_dir = [] { return std::string("/tmp"); },
        .resource_dir = [resource, missing] { return resource ? os::IoResult<std::string>(*resource) : missing(); },
    };
}

// A type used only here, so nothing of it is in a fresh registry.
struct Marker {
    int value;
};

}

TEST(StateRegistry, FirstRegistrationWins)
{
    window::StateRegistry registry;
    EXPECT_TRUE(registry.manage(std::make_shared<Marker>(Marker { 1 })));
    // The second manage of the same type returns false and keeps the first object, so get still
    // gives 1.
    EXPECT_FALSE(registry.manage(std::make_shared<Marker>(Marker { 2 })));
    EXPECT_EQ(registry.get<Marker>().value, 1);
    // An unregistered type gives nullptr from try_get.
    EXPECT_EQ(registry.try_get<int>(), nullptr);
}

TEST(SetupApp, PreviewRootsTable)
{
    struct Case {
        std::optional<std::string> local;
        std::string office_cache, media_cache;
    };
    // Rows one and two show a trailing slash is absorbed: both give
    // ".../.cache/app.zerva.desktop/preview/office". With no local folder, row three falls back to
    // the temp dir "/tmp", without the app's folder name.
    std::vector<Case> cases = {
        { "/home/u/.cache", "/home/u/.cache/app.zerva.desktop/preview/office", "/home/u/.cache/app.zerva.desktop/preview/media" },
        { "/home/u/.cache/", "/home/u/.cache/app.zerva.desktop/preview/office", "/home/u/.cache/app.zerva.desktop/preview/media" },
        { std::nullopt, "/tmp/preview/office", "/tmp/preview/media" },
    };
    for (auto const& c : cases) {
        window::HeadlessBackend backend;
        // The resource folder is fixed at "/opt/zerva", so the manifest and media engine paths
        // below are built on it.
        window::App app(desktop::app_identity(), fixed_paths(c.local, "/opt/zerva"), backend);
        ASSERT_TRUE(desktop::setup_app(app));
        EXPECT_EQ(app.state<desktop::OfficePreviewState>().cache_root, c.office_cache);
        EXPECT_EQ(app.state<desktop::MediaState>().cache_root, c.media_cache);
        // The converter is the system's LibreOffice; its manifest ships in
        // the resource folder.
        EXPECT_EQ(app.state<desktop::OfficePreviewState>().manifest_path, "/opt/zerva/preview/office/manifest.json");
        EXPECT_EQ(app.state<desktop::OfficePreviewState>().engine_root, std::optional<std::string>("/usr/lib/libreoffice"));
        EXPECT_EQ(app.state<desktop::MediaState>().engine_root, "/opt/zerva/preview/media");
        EXPECT_EQ(app.states().size(), 12u);
    }
}

TEST(SetupApp, MissingResourceFolderFailsAfterTheFirstNineStates)
{
    window::HeadlessBackend backend;
    window::App app(desktop::app_identity(), fixed_paths("/home/u/.cache", std::nullopt), backend);
    auto result = desktop::setup_app(app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "folder not found");
    // Set-up stops partway: PreviewState is already registered, OfficePreviewState is not.
    EXPECT_EQ(app.states().size(), 9u);
    EXPECT_NE(app.states().try_get<desktop::PreviewState>(), nullptr);
    EXPECT_EQ(app.states().try_get<desktop::OfficePreviewState>(), nullptr);
}

TEST(SetupApp, CreatesNothingOnDisk)
{
    test::TempDir dir;
    window::HeadlessBackend backend;
    // Both folders are named inside the temp dir but never created; the dir staying empty shows
    // set-up only computes paths.
    window::App app(desktop::app_identity(), fixed_paths(dir.path() + "/cache", dir.path() + "/res"), backend);
    ASSERT_TRUE(desktop::setup_app(app));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
