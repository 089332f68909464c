#pragma once

// A folder of a workspace root exchanged, again and again, with a link to a
// folder outside the root, while a preview reads a file of that folder: the
// policy may check the path while the folder is real and the read open it
// while the link stands there. A preview must answer with the file inside
// or refuse; it must never answer with the outside file.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "support/test_app.hpp"

namespace zerva::test {

// root/sub/<name> holds "inside <name>", outside/<name> holds
// "OUTSIDE <name>", and root/link points to outside/.
class LinkSwapTree {
public:
    explicit LinkSwapTree(std::vector<std::string> const& names)
        : m_root(std::filesystem::canonical(m_temp.path()).string() + "/root")
        , m_outside(std::filesystem::canonical(m_temp.path()).string() + "/outside")
    {
        std::filesystem::create_directories(m_root + "/sub");
        std::filesystem::create_directories(m_outside);
        for (auto const& name : names) {
            std::ofstream(m_root + "/sub/" + name, std::ios::binary) << inside_text(name);
            std::ofstream(m_outside + "/" + name, std::ios::binary) << "OUTSIDE " + name;
        }
        std::filesystem::create_directory_symlink(m_outside, m_root + "/link");
    }

    [[nodiscard]] std::string const& root() const { return m_root; }
    [[nodiscard]] std::string const& outside() const { return m_outside; }
    [[nodiscard]] std::string in_sub(std::string const& name) const { return m_root + "/sub/" + name; }
    [[nodiscard]] static std::string inside_text(std::string const& name) { return "inside " + name; }
    [[nodiscard]] static bool is_outside_text(std::string_view bytes) { return bytes.find("OUTSIDE") != std::string_view::npos; }

    // Puts the real folder back at root/sub.
    void settle() const
    {
        if (std::filesystem::is_symlink(m_root + "/sub"))
            exchange();
    }
    void exchange() const
    {
        ::renameat2(AT_FDCWD, (m_root + "/sub").c_str(), AT_FDCWD, (m_root + "/link").c_str(), RENAME_EXCHANGE);
    }

private:
    TempDir m_temp;
    std::string m_root;
    std::string m_outside;
};

// Exchanges root/sub and root/link on a thread of its own for as long as it
// lives, then leaves the real folder at root/sub.
class LinkExchanger {
public:
    explicit LinkExchanger(LinkSwapTree const& tree)
        : m_tree(tree)
        , m_thread([this] {
            while (!m_stop.load()) {
                m_tree.exchange();
                m_exchanges.fetch_add(1);
            }
        })
    {
    }
    ~LinkExchanger()
    {
        m_stop = true;
        m_thread.join();
        m_tree.settle();
    }
    [[nodiscard]] uint64_t exchanges() const { return m_exchanges.load(); }

private:
    LinkSwapTree const& m_tree;
    std::atomic<bool> m_stop { false };
    std::atomic<uint64_t> m_exchanges { 0 };
    std::thread m_thread;
};

enum class ReadOutcome { Inside, Refused, Leaked, Unexpected };

struct RaceTally {
    uint64_t inside { 0 };
    uint64_t refused { 0 };
    uint64_t leaked { 0 };
    uint64_t unexpected { 0 };
    std::string first_unexpected;
};

// One attempt of a preview: what it answered, and the answer for messages.
struct Attempt {
    ReadOutcome outcome;
    std::string answer;
};

// Runs `attempt` while the exchanger runs, until `attempts` were made or
// `budget` passed, whichever comes first.
inline RaceTally race_link_swap(LinkSwapTree const& tree, std::function<Attempt()> const& attempt, uint64_t attempts,
    std::chrono::milliseconds budget = std::chrono::seconds(5))
{
    RaceTally tally;
    LinkExchanger exchanger(tree);
    auto deadline = std::chrono::steady_clock::now() + budget;
    for (uint64_t i = 0; i < attempts && std::chrono::steady_clock::now() < deadline; ++i) {
        auto made = attempt();
        switch (made.outcome) {
        case ReadOutcome::Inside:
            ++tally.inside;
            break;
        case ReadOutcome::Refused:
            ++tally.refused;
            break;
        case ReadOutcome::Leaked:
            ++tally.leaked;
            break;
        case ReadOutcome::Unexpected:
            if (tally.unexpected++ == 0)
                tally.first_unexpected = made.answer;
            break;
        }
    }
    EXPECT_GT(exchanger.exchanges(), 0u);
    return tally;
}

// Classifies bytes answered: the inside file, or anything of the outside.
inline Attempt classify_bytes(std::string const& bytes, std::string const& inside)
{
    if (LinkSwapTree::is_outside_text(bytes))
        return { ReadOutcome::Leaked, bytes };
    return { bytes == inside ? ReadOutcome::Inside : ReadOutcome::Unexpected, bytes };
}

// A race must show both sides met (reads inside and refusals) and never the
// outside file.
inline void expect_confined(RaceTally const& tally)
{
    EXPECT_EQ(tally.leaked, 0u) << "answers with the outside file";
    EXPECT_EQ(tally.unexpected, 0u) << "first: " << tally.first_unexpected;
    EXPECT_GT(tally.inside, 0u) << "never read the file inside";
    EXPECT_GT(tally.refused, 0u) << "the link was never met";
}

}
