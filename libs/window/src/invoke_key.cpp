/*
 * Creates and checks the per-run invoke key: 16 random bytes written as 20 Z85 characters,
 * compared in constant time over equal lengths so a partly right guess takes no less time than a
 * wrong one.
 */
#include <zerva/window/invoke_key.hpp>

#include <array>
#include <openssl/crypto.h>
#include <zerva/base/z85.hpp>
#include <zerva/os/random.hpp>

namespace zerva::window {

os::IoResult<std::string> generate_invoke_key()
{
    std::array<uint8_t, 16> bytes {};
    TRY_VOID(os::fill_random(bytes));
    return *z85_encode(bytes);
}

bool invoke_key_matches(std::string_view expected, std::string_view given)
{
    if (expected.size() != given.size())
        return false;
    return CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

}
