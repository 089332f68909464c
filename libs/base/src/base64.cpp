/*
 * Base64-encodes bytes through OpenSSL's EVP_EncodeBlock; the string_view overload reinterprets
 * its chars as bytes and forwards to the span overload.
 */
#include <zerva/base/digest.hpp>

#include <openssl/evp.h>

namespace zerva {

std::string base64_encode(std::span<uint8_t const> bytes)
{
    // Four characters per started group of three bytes, padding included: 4 bytes give (4+2)/3 = 2
    // groups, so 8 characters.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(written));
    return out;
}

std::string base64_encode(std::string_view bytes)
{
    return base64_encode(std::span<uint8_t const>(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size()));
}

}
