#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>
#include <zerva/base/json.hpp>

namespace zerva::window {

struct ResolvedJson {
    OrderedJson value;
};
struct ResolvedBytes {
    std::vector<uint8_t> bytes;
};
struct Rejected {
    OrderedJson value;
};
using InvokeAnswer = std::variant<ResolvedJson, ResolvedBytes, Rejected>;

// The text a call receives when its resolver is dropped without an answer.
inline constexpr std::string_view DROPPED_CALL_MESSAGE = "the command ended without answering";

// Answers one call exactly once. Later answers are ignored; a resolver
// destroyed before answering rejects with DROPPED_CALL_MESSAGE. Move-only;
// safe to answer from any thread (the backend moves delivery to its thread).
class Resolver {
public:
    using Responder = std::function<void(InvokeAnswer)>;

    Resolver() = default;
    explicit Resolver(Responder responder)
        : m_responder(std::make_unique<Responder>(std::move(responder)))
    {
    }
    Resolver(Resolver&&) noexcept = default;
    Resolver& operator=(Resolver&& other) noexcept
    {
        if (this != &other) {
            drop();
            m_responder = std::move(other.m_responder);
        }
        return *this;
    }
    Resolver(Resolver const&) = delete;
    Resolver& operator=(Resolver const&) = delete;
    ~Resolver() { drop(); }

    void resolve(OrderedJson value) { answer(ResolvedJson { std::move(value) }); }
    void resolve_bytes(std::vector<uint8_t> bytes) { answer(ResolvedBytes { std::move(bytes) }); }
    void reject(OrderedJson value) { answer(Rejected { std::move(value) }); }
    void reject(std::string message) { answer(Rejected { OrderedJson(std::move(message)) }); }
    void reject(char const* message) { reject(std::string(message)); }

    [[nodiscard]] bool answered() const { return !m_responder; }

    void answer(InvokeAnswer answer)
    {
        if (!m_responder)
            return;
        auto responder = std::move(m_responder);
        (*responder)(std::move(answer));
    }

private:
    void drop()
    {
        if (m_responder)
            reject(std::string(DROPPED_CALL_MESSAGE));
    }
    std::unique_ptr<Responder> m_responder;
};

}
