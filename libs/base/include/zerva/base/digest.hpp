/*
 * Declares SHA-256 hashing of bytes or text, either in one call or fed in pieces through
 * Sha256Hasher's update calls and closed with finish. It also declares lower-case hex and padded
 * Base64 encodings of bytes. A digest is 32 bytes, so its hex form is 64 characters.
 */
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zerva {

using Sha256Digest = std::array<uint8_t, 32>;

[[nodiscard]] Sha256Digest sha256(std::span<uint8_t const> bytes);
[[nodiscard]] Sha256Digest sha256(std::string_view bytes);
// Lower-case hexadecimal.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);
[[nodiscard]] std::string hex_lower(std::span<uint8_t const> bytes);

// Incremental hashing for streams and large files.
class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(Sha256Hasher const&) = delete;
    Sha256Hasher& operator=(Sha256Hasher const&) = delete;
    void update(std::span<uint8_t const> bytes);
    void update(std::string_view bytes);
    [[nodiscard]] Sha256Digest finish();

private:
    // Opaque hashing state that the constructor and destructor manage; copying is deleted, so two
    // hashers never hold the same pointer.
    void* m_context;
};

// Standard Base64 with padding (RFC 4648 section 4).
[[nodiscard]] std::string base64_encode(std::span<uint8_t const> bytes);
[[nodiscard]] std::string base64_encode(std::string_view bytes);

}
