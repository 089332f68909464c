/*
 * Repeatedly polls a test condition every 10 ms until it holds or a steady-clock deadline passes.
 */
#pragma once

#include <chrono>
#include <thread>

namespace zerva::test {

// Polls `predicate` until it holds or `timeout` passes.
template<typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (predicate())
            return true;
        // Checked after the predicate, so a zero timeout still tries it once.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}
