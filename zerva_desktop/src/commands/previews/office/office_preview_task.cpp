/*
 * Drives one office preview request from the call to its single answer. OfficePreviewTask moves
 * through Starting, Engine, Slot, Converting and Done, and every step runs under m_lock. While it
 * waits for the engine check, the conversion slot or a cancel, no thread is held: subscriptions
 * and the slot ticket keep a waker that reschedules advance_locked on the runtime. The conversion
 * itself runs on the blocking pool. finish_locked answers the resolver exactly once and releases
 * the job, the subscriptions and the ticket.
 */
#include "commands/previews/office/office_preview_task.hpp"

#include <random>
#include <unistd.h>

#include "commands/workspace_files/path_policy.hpp"
#include "commands/previews/office/office_conversion.hpp"
#include "commands/previews/office/office_engine.hpp"
#include "commands/previews/office/office_error.hpp"
#include "commands/previews/office/office_job.hpp"
#include "commands/previews/office/office_messages.hpp"
#include "gate/command_answer.hpp"

namespace zerva::desktop {

namespace {

class OfficePreviewTask : public std::enable_shared_from_this<OfficePreviewTask> {
public:
    OfficePreviewTask(std::shared_ptr<OfficePreviewState> state, window::Runtime& runtime, window::Resolver resolver)
        : m_state(std::move(state))
        , m_runtime(runtime)
        , m_resolver(std::move(resolver))
        , m_coin(std::random_device {}())
    {
    }

    void start(std::string const& file_path, std::string const& allowed_root, std::optional<std::string> job_id)
    {
        // Without a caller-supplied id, one is built from the process id and the state's next
        // number.
        std::string id = job_id ? std::move(*job_id) : make_default_office_job_id(static_cast<uint64_t>(::getpid()), m_state->next_number());
        // Caller-supplied ids go through the same validation as generated ones.
        if (!is_valid_office_job_id(id))
            return finish(fail(office_error(office_text::INVALID_JOB_ID)));
        auto job = register_office_job(m_state->jobs, std::move(id));
        if (!job)
            return finish(fail(std::move(job).error()));
        // The job is stored before the document is resolved, so a failure from here on releases
        // the registration when finish_locked resets m_job.
        m_job.emplace(std::move(*job));
        auto source = resolve_allowed_target(file_path, allowed_root);
        if (!source)
            return finish(fail(std::move(source).error()));
        m_source = std::move(*source);
        if (auto cancelled = check_office_job_cancelled(*m_job); !cancelled)
            return finish(fail(std::move(cancelled).error()));
        auto& runtime = m_runtime;
        // The engine check's blocking work is handed to the runtime's blocking pool.
        m_engine = office_engine_signal(*m_state, [&runtime](std::function<void()> work) { runtime.spawn_blocking(std::move(work)); });
        std::lock_guard guard(m_lock);
        m_stage = Stage::Engine;
        advance_locked();
    }

private:
    enum class Stage { Starting, Engine, Slot, Converting, Done };
    using Outcome = CommandResult<std::vector<uint8_t>>;

    std::function<void()> waker()
    {
        // Each waker holds a shared_ptr to the task, which keeps the task alive while any
        // subscription or ticket still holds one. The wake only schedules advance_locked on the
        // runtime and does not run it in the caller.
        return [self = shared_from_this()] {
            self->m_runtime.spawn([self] {
                std::lock_guard guard(self->m_lock);
                self->advance_locked();
            });
        };
    }

    bool cancelled() const { return is_office_job_cancelled(*m_job); }

    // Each wait tests both of its outcomes whenever the task wakes, in an
    // order chosen by a coin, so neither side can starve the other.
    void advance_locked()
    {
        if (m_stage == Stage::Engine) {
            // A fresh coin per wake decides whether cancel or engine progress is tested first.
            bool cancel_first = m_coin() & 1;
            if (cancel_first && cancelled())
                return finish_locked(fail(office_error(office_text::CANCELLED)));
            auto now = m_engine.read();
            // An empty outcome means the engine check is still pending.
            if (auto outcome = office_engine_outcome(now)) {
                if (!*outcome)
                    return finish_locked(fail(std::move(*outcome).error()));
                m_engine_found = std::move(**outcome);
                m_engine_wake.cancel();
                m_stage = Stage::Slot;
                // After the engine is found, the slot is requested, and control falls through to
                // the Slot stage in the same call.
                m_ticket = m_state->conversion_slot.request(waker());
            } else if (!cancel_first && cancelled()) {
                return finish_locked(fail(office_error(office_text::CANCELLED)));
            } else {
                // The task subscribes from the version it just read and also watches the cancel
                // signal. Either change wakes the task, which then runs this check again.
                m_engine_wake = m_engine.wake_on_change(now.version, waker());
                watch_cancel();
                return;
            }
        }
        if (m_stage == Stage::Slot) {
            bool cancel_first = m_coin() & 1;
            if (cancel_first && cancelled())
                return finish_locked(fail(office_error(office_text::CANCELLED)));
            // take yields nothing until the slot is granted to this ticket.
            auto permit = m_ticket.take();
            if (!permit) {
                if (cancelled())
                    return finish_locked(fail(office_error(office_text::CANCELLED)));
                watch_cancel();
                return;
            }
            // On this return the granted permit goes out of scope, so a job cancelled at the last
            // moment does not keep the slot.
            if (cancelled())
                return finish_locked(fail(office_error(office_text::CANCELLED)));
            m_stage = Stage::Converting;
            // Once converting, the cancel is no longer watched here. The conversion is given the
            // job itself.
            m_cancel_wake.cancel();
            convert(std::move(*permit));
        }
    }

    void watch_cancel()
    {
        auto now = m_job->cancel_signal().read();
        m_cancel_wake = m_job->cancel_signal().wake_on_change(now.version, waker());
    }

    void convert(ConversionSlot::Permit permit)
    {
        // The permit is released by reset as soon as conversion ends and before m_lock is taken,
        // so the next waiting task can get the slot while this one answers.
        auto held = std::make_shared<ConversionSlot::Permit>(std::move(permit));
        m_runtime.spawn_blocking([self = shared_from_this(), held] {
            // The conversion runs without m_lock held.
            auto converted = convert_office_document(self->m_source, self->m_engine_found, *self->m_state, *self->m_job);
            held->reset();
            std::lock_guard guard(self->m_lock);
            self->finish_locked(std::move(converted));
        });
    }

    void finish(Outcome outcome)
    {
        std::lock_guard guard(m_lock);
        finish_locked(std::move(outcome));
    }

    void finish_locked(Outcome outcome)
    {
        // Only the first outcome is answered. Later calls, such as a stale wake or a conversion
        // finishing after a cancel, do nothing, and advance_locked ignores the Done stage.
        if (m_stage == Stage::Done)
            return;
        m_stage = Stage::Done;
        m_engine_wake.cancel();
        m_cancel_wake.cancel();
        m_ticket = {};
        // Resetting the job runs OfficeJob's destructor, which removes it from the registry and
        // clears any running record it owns.
        m_job.reset();
        answer(m_resolver, std::move(outcome));
    }

    std::shared_ptr<OfficePreviewState> m_state;
    window::Runtime& m_runtime;
    window::Resolver m_resolver;
    // The coin is seeded once per task from std::random_device.
    std::minstd_rand m_coin;
    std::mutex m_lock;
    Stage m_stage { Stage::Starting };
    std::optional<OfficeJob> m_job;
    AllowedPath m_source;
    OfficeEngine m_engine_found;
    EngineSignal::Receiver m_engine;
    EngineSignal::Subscription m_engine_wake;
    CancelSignal::Subscription m_cancel_wake;
    ConversionSlot::Ticket m_ticket;
};

}

void run_office_preview(std::shared_ptr<OfficePreviewState> state, window::Runtime& runtime, window::Resolver resolver,
    std::string file_path, std::string allowed_root, std::optional<std::string> job_id)
{
    // After start returns, the task stays alive only through the closures that hold it.
    auto task = std::make_shared<OfficePreviewTask>(std::move(state), runtime, std::move(resolver));
    task->start(file_path, allowed_root, std::move(job_id));
}

}
