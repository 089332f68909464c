/*
 * Computes SHA-256 through OpenSSL's EVP interface. Sha256Hasher holds an EVP context behind the
 * opaque m_context pointer, set up for SHA-256 in the constructor and freed in the destructor.
 * update can be called any number of times before finish writes the digest. The one-shot sha256
 * functions and sha256_hex wrap that sequence.
 */
#include <zerva/base/digest.hpp>

#include <openssl/evp.h>

namespace zerva {

Sha256Hasher::Sha256Hasher()
    : m_context(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_context), EVP_sha256(), nullptr);
}

Sha256Hasher::~Sha256Hasher()
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_context));
}

void Sha256Hasher::update(std::span<uint8_t const> bytes)
{
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_context), bytes.data(), bytes.size());
}

void Sha256Hasher::update(std::string_view bytes)
{
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_context), bytes.data(), bytes.size());
}

Sha256Digest Sha256Hasher::finish()
{
    Sha256Digest digest {};
    unsigned int length = 0;
    // The byte count written to `length` is not used; the digest array is filled in place.
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_context), digest.data(), &length);
    return digest;
}

Sha256Digest sha256(std::span<uint8_t const> bytes)
{
    Sha256Hasher hasher;
    hasher.update(bytes);
    return hasher.finish();
}

Sha256Digest sha256(std::string_view bytes)
{
    Sha256Hasher hasher;
    hasher.update(bytes);
    return hasher.finish();
}

std::string hex_lower(std::span<uint8_t const> bytes)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // High nibble first, so the byte 0xA5 becomes "a5".
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 15]);
    }
    return out;
}

std::string sha256_hex(std::string_view bytes)
{
    auto digest = sha256(bytes);
    return hex_lower(digest);
}

}
