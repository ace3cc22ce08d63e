#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// SHA-256 (FIPS 180-4) of bytes fed in pieces, so that a record can name exactly the bytes the tool
// read, whatever reads them: the command line, the page or a test.
class Sha256 final
{
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256& add (const void* bytes, std::size_t count) noexcept;
    // The digest of everything added; the object is spent afterwards.
    Digest finish() noexcept;

    // The 64 lower-case hexadecimal digits sha256sum prints.
    static std::string hex (const Digest& digest);
    static std::string hexOf (const void* bytes, std::size_t count);

private:
    void compress (const std::uint8_t* block) noexcept;

    std::array<std::uint32_t, 8> state { 0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                         0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u };
    std::array<std::uint8_t, 64> pending {};
    std::size_t pendingCount = 0;
    std::uint64_t totalBytes = 0;
};
