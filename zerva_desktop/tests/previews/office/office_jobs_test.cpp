/*
 * Unit tests of the office job registry and the conversion slot, called directly without any
 * converter. Registry wraps a shared OfficeJobs and turns register_office_job into either a live
 * OfficeJob or its refusal text, and a job stays registered while its OfficeJob lives. The tests
 * cover the id format, the limit of eight registered jobs, refusal after shutdown, and the ring of
 * cancels remembered for ids not yet registered. They also cover the single running record and the
 * first-come order in which ConversionSlot grants its one permit.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "commands/previews/office/conversion_slot.hpp"
#include "commands/previews/office/office_job.hpp"
#include "commands/previews/office/office_messages.hpp"

namespace zerva::desktop {
namespace {

std::string id_of(char fill, size_t length = 32)
{
    return std::string(length, fill);
}

TEST(OfficeJobId, Rules)
{
    struct Case {
        std::string id;
        bool valid;
    };
    // The length must be 32 to 64 bytes. An underscore, a space or non-ASCII bytes are refused
    // even at 32 bytes, while lower- and upper-case letters, digits and hyphens pass.
    std::vector<Case> cases = {
        { id_of('a', 31), false },
        { id_of('a', 32), true },
        { id_of('Z', 64), true },
        { id_of('0', 65), false },
        { id_of('a', 31) + "_", false },
        { id_of('a', 31) + " ", false },
        { id_of('a', 30) + "\xC3\xA9", false },
        { "", false },
        { "abc-DEF-0123456789-abcdefghijklmnop", true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_valid_office_job_id(c.id), c.valid) << c.id;
}

TEST(OfficeJobId, DefaultIdIs38BytesAndValid)
{
    auto id = make_default_office_job_id(12345, 0);
    // The first argument is padded to 10 digits and the second to 20, giving 7 + 10 + 1 + 20 = 38
    // bytes.
    EXPECT_EQ(id, "native-0000012345-00000000000000000000");
    EXPECT_EQ(id.size(), 38u);
    EXPECT_TRUE(is_valid_office_job_id(id));
    // A different second argument gives a different id.
    EXPECT_NE(make_default_office_job_id(12345, 1), id);
}

struct Registry {
    std::shared_ptr<OfficeJobs> jobs = std::make_shared<OfficeJobs>();
    // add() expects success, while refusal() returns the error text, or "registered" if the id was
    // accepted.
    OfficeJob add(std::string const& id)
    {
        auto job = register_office_job(jobs, id);
        EXPECT_TRUE(job) << (job ? "" : job.error().display());
        return std::move(*job);
    }
    std::string refusal(std::string const& id)
    {
        auto job = register_office_job(jobs, id);
        return job ? std::string("registered") : job.error().display();
    }
};

TEST(OfficeJobs, RegistrationRefusals)
{
    Registry r;
    auto first = r.add(id_of('a'));
    EXPECT_EQ(r.refusal(id_of('a')), office_text::JOB_ID_IN_USE);
    EXPECT_FALSE(is_office_job_cancelled(first)) << "a refused duplicate must not disturb the first";

    std::vector<OfficeJob> more;
    // Seven more ids fill the registry to eight jobs, so the next id is refused as too many.
    for (char c = 'b'; c < 'b' + 7; ++c)
        more.push_back(r.add(id_of(c)));
    EXPECT_EQ(r.refusal(id_of('x')), office_text::TOO_MANY_JOBS);
    // Destroying one OfficeJob frees its place.
    more.pop_back();
    auto accepted = r.add(id_of('x'));

    // Shutdown cancels every registered job and returns 0 because no converter ran; registration
    // stays closed afterwards.
    EXPECT_EQ(shut_down_office_jobs(*r.jobs, std::chrono::milliseconds(0)), 0u) << "no converter ran";
    EXPECT_TRUE(is_office_job_cancelled(first));
    EXPECT_TRUE(is_office_job_cancelled(accepted));
    EXPECT_EQ(r.refusal(id_of('y')), office_text::SHUTTING_DOWN);
}

TEST(OfficeJobs, PreCancelRing)
{
    Registry r;
    // An id with no job returns false and is remembered only once.
    EXPECT_FALSE(cancel_office_job(*r.jobs, id_of('a')));
    EXPECT_FALSE(cancel_office_job(*r.jobs, id_of('a')));
    EXPECT_EQ(r.jobs->pre_cancelled.size(), 1u) << "a second cancel adds nothing";
    {
        auto job = r.add(id_of('a'));
        EXPECT_TRUE(is_office_job_cancelled(job)) << "a remembered cancel cancels the job that registers";
        EXPECT_TRUE(r.jobs->pre_cancelled.empty()) << "and is consumed";
    }
    {
        auto job = r.add(id_of('a'));
        EXPECT_FALSE(is_office_job_cancelled(job)) << "consumed once";
        EXPECT_TRUE(cancel_office_job(*r.jobs, id_of('a')));
        EXPECT_TRUE(is_office_job_cancelled(job));
    }
    EXPECT_TRUE(r.jobs->pre_cancelled.empty()) << "a cancel that reached a job is not remembered";

    // A cancel after the job finished is remembered for the next one.
    EXPECT_FALSE(cancel_office_job(*r.jobs, id_of('a')));
    // 128 more remembered ids fill the ring and push out the oldest, id_of('a'), so the next job
    // under that id is not cancelled.
    for (int i = 0; i < 128; ++i)
        EXPECT_FALSE(cancel_office_job(*r.jobs, fmt::format("{:032}", i)));
    EXPECT_EQ(r.jobs->pre_cancelled.size(), 128u);
    auto pushed_out = r.add(id_of('a'));
    EXPECT_FALSE(is_office_job_cancelled(pushed_out)) << "129 newer ids push the oldest out";
}

TEST(OfficeJobs, ReleaseForgetsTheIdAndWakesWaiters)
{
    Registry r;
    int woken = 0;
    CancelSignal::Subscription wait;
    {
        auto job = r.add(id_of('a'));
        auto now = job.cancel_signal().read();
        // The subscription is taken at the current version, so the callback fires on the next
        // change, which the end of the job's scope brings.
        wait = job.cancel_signal().wake_on_change(now.version, [&] { ++woken; });
        EXPECT_EQ(woken, 0);
    }
    EXPECT_EQ(woken, 1);
    EXPECT_TRUE(r.jobs->jobs.empty());
    auto again = r.add(id_of('a'));
    EXPECT_FALSE(is_office_job_cancelled(again));
}

TEST(OfficeJobs, RunningRecord)
{
    Registry r;
    auto a = r.add(id_of('a'));
    auto b = r.add(id_of('b'));
    // Only one job may hold the running record; another is refused while it is set.
    ASSERT_TRUE(set_running_office_job(a, {}));
    EXPECT_EQ(set_running_office_job(b, {}).error().display(), office_text::CONVERSION_RUNNING);
    clear_running_conversion(b);
    EXPECT_TRUE(r.jobs->running.has_value()) << "another job's clear changes nothing";
    clear_running_conversion(a);
    EXPECT_FALSE(r.jobs->running.has_value());

    // A cancelled job cannot become running, and after shutdown no job can.
    ASSERT_TRUE(cancel_office_job(*r.jobs, id_of('b')));
    EXPECT_EQ(set_running_office_job(b, {}).error().display(), office_text::CANCELLED);
    (void)shut_down_office_jobs(*r.jobs, std::chrono::milliseconds(0));
    EXPECT_EQ(set_running_office_job(a, {}).error().display(), office_text::CANCELLED);
    EXPECT_FALSE(r.jobs->running.has_value());
}

TEST(ConversionSlot, FirstComeFirstServedAndGivingUpAPlace)
{
    ConversionSlot slot;
    std::vector<int> woken;
    // The first request is granted at once and its callback runs immediately; later requests
    // queue.
    auto first = slot.request([&] { woken.push_back(1); });
    auto second = slot.request([&] { woken.push_back(2); });
    auto third = slot.request([&] { woken.push_back(3); });
    auto fourth = slot.request([&] { woken.push_back(4); });
    EXPECT_EQ(woken, std::vector<int> { 1 });
    EXPECT_FALSE(second.take()) << "the second waits";
    EXPECT_EQ(slot.waiting(), 3u);

    auto permit = first.take();
    ASSERT_TRUE(permit);
    // Dropping a waiting request removes it from the queue.
    second = {};
    EXPECT_EQ(slot.waiting(), 2u) << "a cancelled waiter leaves the queue";
    // Releasing the permit grants the slot to the next waiter, third.
    permit->reset();
    EXPECT_EQ((std::vector<int> { 1, 3 }), woken);
    // A permit granted but never taken (the cancel won) passes on.
    third = {};
    EXPECT_EQ((std::vector<int> { 1, 3, 4 }), woken);
    // fourth now holds the grant and can take the permit.
    EXPECT_TRUE(fourth.take());
}

}
}
