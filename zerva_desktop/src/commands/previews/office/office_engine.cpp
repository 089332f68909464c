/*
 * Finds the office converter to use and shares a single check of it across the process.
 * locate_office_engine prefers a configured root. That root is verified against dpkg's record when
 * there is one, and otherwise against the manifest and the built-in release record. Without a
 * configured root it takes the first installed candidate that find_installed_office turns up.
 * office_engine_signal runs the lookup once on a blocking runner and publishes the result through
 * an EngineSignal. office_engine_outcome turns a snapshot of that signal into the engine, an
 * error, or nothing while the check is still pending.
 */
#include "commands/previews/office/office_engine.hpp"

#include <glob.h>
#include <zerva/os/files.hpp>

#include "commands/previews/office/office_dpkg_record.hpp"
#include "commands/previews/office/office_engine_check.hpp"
#include "commands/previews/office/office_error.hpp"
#include "commands/previews/office/office_messages.hpp"

namespace zerva::desktop {

std::optional<std::string> find_installed_office(std::vector<std::string> const& candidates)
{
    for (auto const& candidate : candidates) {
        if (candidate.find('*') == std::string::npos) {
            if (os::is_regular_file(candidate))
                return candidate;
            continue;
        }
        glob_t found {};
        // With flags 0, glob returns its matches sorted. A non-zero return, no match included,
        // skips the loop, but found is freed in either case.
        if (::glob(candidate.c_str(), 0, nullptr, &found) == 0) {
            for (size_t i = 0; i < found.gl_pathc; ++i) {
                std::string path = found.gl_pathv[i];
                if (os::is_regular_file(path)) {
                    ::globfree(&found);
                    return path;
                }
            }
        }
        ::globfree(&found);
    }
    return std::nullopt;
}

CommandResult<OfficeEngine> locate_office_engine(std::optional<std::string> const& engine_root,
    std::string const& manifest_path, OfficeEngineLayout const& layout, std::vector<std::string> const& installed_candidates,
    std::string const& dpkg_folder)
{
    // A configured installation that fails its check is never replaced by
    // another one found on the system.
    if (engine_root) {
        // The distribution updates its engine on its own schedule and
        // records what it installed: that record is the one to match.
        if (auto record = read_dpkg_engine_record(dpkg_folder, *engine_root, layout.required))
            return verify_dpkg_office_engine(*engine_root, *record, layout);
        // Without dpkg's record, the built-in release record is the only reference. An empty one,
        // as in a build for a dpkg system, can verify nothing.
        if (layout.release_record.empty())
            return fail(office_error("Office 预览引擎资源缺失，请修复 Zerva 安装"));
        auto converter = TRY(verify_office_engine(*engine_root, manifest_path, layout));
        return OfficeEngine { std::move(converter), layout.release_record };
    }
    // A converter found on the system is used without verification and is paired with the built-in
    // release record.
    if (auto installed = find_installed_office(installed_candidates))
        return OfficeEngine { *installed, layout.release_record };
    return fail(office_error("页面预览引擎未准备，请运行 preview 引擎准备脚本"));
}

EngineSignal::Receiver office_engine_signal(OfficePreviewState& state, BlockingRunner const& run_blocking)
{
    // call_once lets only the first caller create the signal and start the check. Later callers,
    // concurrent ones included, get the stored receiver.
    std::call_once(state.engine_once, [&] {
        auto [sender, receiver] = EngineSignal::make(OfficeEngineStatus {});
        state.engine_status = std::move(receiver);
        auto shared_sender = std::make_shared<EngineSignal::Sender>(std::move(sender));
        // The check gets copies: it may outlive the caller's interest.
        run_blocking([root = state.engine_root, manifest = state.manifest_path, layout = state.layout,
                         candidates = state.installed_candidates, dpkg = state.dpkg_folder, shared_sender] {
            auto result = locate_office_engine(root, manifest, layout, candidates, dpkg);
            if (result)
                shared_sender->send(OfficeEngineStatus { OfficeEngineStatus::Kind::Ready, std::move(result->converter),
                    std::move(result->release_record) });
            else
                shared_sender->send(OfficeEngineStatus { OfficeEngineStatus::Kind::Failed, result.error().display(), {} });
            shared_sender->release();
        });
    });
    return state.engine_status;
}

std::optional<CommandResult<OfficeEngine>> office_engine_outcome(EngineSignal::Receiver::Snapshot const& now)
{
    using Outcome = CommandResult<OfficeEngine>;
    switch (now.value.kind) {
    case OfficeEngineStatus::Kind::Ready: return Outcome(OfficeEngine { now.value.text, now.value.release_record });
    case OfficeEngineStatus::Kind::Failed: return Outcome(fail(office_error(now.value.text)));
    case OfficeEngineStatus::Kind::Pending: break;
    }
    // A snapshot that is still Pending after its sender is gone means the check ended without
    // sending a result. It is reported as unfinished instead of leaving the caller waiting
    // forever.
    if (!now.sender_alive)
        return Outcome(fail(office_error(office_text::ENGINE_CHECK_UNFINISHED)));
    return std::nullopt;
}

}
