#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zerva::desktop {

// One permit, handed to waiters first come, first served. Waiting costs no
// thread: a request carries a waker that runs (on the thread that freed the
// permit, or on the requester's when it is free) once the permit is the
// request's; the waker only schedules the requester's next step.
class ConversionSlot {
    struct Request {
        bool granted { false };
        bool taken { false };
        std::function<void()> wake;
    };

public:
    ConversionSlot() = default;
    ConversionSlot(ConversionSlot const&) = delete;
    ConversionSlot& operator=(ConversionSlot const&) = delete;

    // Holding it is the right to convert; dropping it gives it back.
    class Permit {
    public:
        Permit() = default;
        Permit(Permit&& other) noexcept
            : m_slot(std::exchange(other.m_slot, nullptr))
        {
        }
        Permit& operator=(Permit&& other) noexcept
        {
            if (this != &other) {
                reset();
                m_slot = std::exchange(other.m_slot, nullptr);
            }
            return *this;
        }
        ~Permit() { reset(); }
        [[nodiscard]] bool held() const { return m_slot != nullptr; }
        void reset()
        {
            if (auto* slot = std::exchange(m_slot, nullptr))
                slot->give_back();
        }

    private:
        friend class ConversionSlot;
        explicit Permit(ConversionSlot* slot)
            : m_slot(slot)
        {
        }
        ConversionSlot* m_slot { nullptr };
    };

    // A place in the queue. Dropping it gives the place up, or gives back a
    // permit that was granted but never taken (a cancel that won the race).
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept
            : m_slot(std::exchange(other.m_slot, nullptr))
            , m_request(std::move(other.m_request))
        {
        }
        Ticket& operator=(Ticket&& other) noexcept
        {
            if (this != &other) {
                leave();
                m_slot = std::exchange(other.m_slot, nullptr);
                m_request = std::move(other.m_request);
            }
            return *this;
        }
        ~Ticket() { leave(); }
        // The permit once granted; nullopt while the request waits.
        [[nodiscard]] std::optional<Permit> take();

    private:
        friend class ConversionSlot;
        Ticket(ConversionSlot* slot, std::shared_ptr<Request> request)
            : m_slot(slot)
            , m_request(std::move(request))
        {
        }
        void leave();
        ConversionSlot* m_slot { nullptr };
        std::shared_ptr<Request> m_request;
    };

    [[nodiscard]] Ticket request(std::function<void()> wake);
    // Requests waiting for the permit (tests).
    [[nodiscard]] size_t waiting() const;

private:
    void give_back();

    mutable std::mutex m_lock;
    bool m_free { true };
    std::deque<std::shared_ptr<Request>> m_queue;
};

}
