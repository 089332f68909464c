// The office converter's manifest reader. A manifest it reads, written
// again as JSON, reads as the same manifest; a refusal has a message.

#include <fuzz_check.hpp>
#include <zerva/base/json.hpp>

#include "commands/previews/office/office_manifest.hpp"

using namespace zerva::desktop;
using zerva::OrderedJson;

namespace {

// Writes each field under a fixed key, and each file as an object of path, size and sha256, in
// manifest order; the reader must accept the result.
std::string rendered(OfficeManifest const& manifest)
{
    OrderedJson files = OrderedJson::array();
    for (auto const& file : manifest.files)
        files.push_back({ { "path", file.path }, { "size", file.size }, { "sha256", file.sha256 } });
    OrderedJson root = {
        { "schemaVersion", manifest.schema_version },
        { "provider", manifest.provider },
        { "version", manifest.version },
        { "buildId", manifest.build_id },
        { "entry", manifest.entry },
        { "files", files },
    };
    return zerva::to_json_text(root);
}

// Compares field by field, with the files matched in the same order; a reordered file list counts
// as different.
bool same(OfficeManifest const& a, OfficeManifest const& b)
{
    if (a.schema_version != b.schema_version || a.provider != b.provider || a.version != b.version || a.build_id != b.build_id
        || a.entry != b.entry || a.files.size() != b.files.size())
        return false;
    for (size_t i = 0; i < a.files.size(); ++i) {
        if (a.files[i].path != b.files[i].path || a.files[i].size != b.files[i].size || a.files[i].sha256 != b.files[i].sha256)
            return false;
    }
    return true;
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    auto manifest = parse_office_manifest(zerva::fuzz::as_text(data, size));
    if (!manifest) {
        FUZZ_CHECK(!manifest.error().empty());
        return 0;
    }
    // A manifest that was read once must read again from its rendered form and match exactly; a
    // refusal must carry a message.
    auto again = parse_office_manifest(rendered(*manifest));
    FUZZ_CHECK(again && same(*again, *manifest));
    return 0;
}
