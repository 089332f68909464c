/*
 * Supplies the fixed configuration of the office preview. office_engine_layout copies the required
 * files, marks a leading part of them as critical, and adds the release record and entry.
 * office_preview_settings combines that layout with the given cache root, the manifest path in the
 * resource folder, the compiled engine root and the installed-converter candidates.
 */
#include "commands/previews/office/office_settings.hpp"

#include <zerva/os/paths.hpp>

#include "commands/previews/office/office_engine_layout.hpp"

#ifndef ZERVA_OFFICE_ENGINE_ROOT
// This is used only when the build defines no engine root of its own.
#define ZERVA_OFFICE_ENGINE_ROOT "/usr/lib/libreoffice"
#endif

namespace zerva::desktop {

OfficeEngineLayout office_engine_layout()
{
    OfficeEngineLayout layout;
    layout.release_record = std::string(office_runtime_release());
    // The first OFFICE_CRITICAL_FILE_COUNT names of OFFICE_REQUIRED_FILES are also critical, so
    // their order in that array matters.
    for (size_t i = 0; i < OFFICE_REQUIRED_FILES.size(); ++i) {
        layout.required.emplace_back(OFFICE_REQUIRED_FILES[i]);
        if (i < OFFICE_CRITICAL_FILE_COUNT)
            layout.critical.emplace_back(OFFICE_REQUIRED_FILES[i]);
    }
    layout.entry = std::string(OFFICE_ENGINE_ENTRY);
    return layout;
}

OfficePreviewSettings office_preview_settings(std::string cache_root, std::string const& resource_folder)
{
    // An engine root defined as empty at build time gives no engine_root.
    std::string_view root = ZERVA_OFFICE_ENGINE_ROOT;
    return OfficePreviewSettings {
        .cache_root = std::move(cache_root),
        .engine_root = root.empty() ? std::nullopt : std::optional<std::string>(root),
        .manifest_path = os::join_path(resource_folder, "manifest.json"),
        .layout = office_engine_layout(),
        .installed_candidates = { "/usr/lib/libreoffice/program/soffice", "/opt/libreoffice*/program/soffice" },
    };
}

}
