/*
 * Computes SHA-256 over input that arrives in pieces of any size. add gathers bytes in the 64-byte
 * pending block, and compress folds each full block into state; finish pads what is left,
 * compresses the last one or two blocks and writes state out as bytes. Between calls pendingCount
 * stays below 64, which leaves finish room for its marker byte. Nothing resets state afterwards,
 * so one object serves one message.
 */
#include "engine/core/Sha256.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr std::array<std::uint32_t, 64> roundConstants {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u
};

// Needs bits from 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
constexpr std::uint32_t rotateRight (std::uint32_t value, int bits) noexcept
{
    return (value >> bits) | (value << (32 - bits));
}
} // namespace

void Sha256::compress (const std::uint8_t* block) noexcept
{
    std::array<std::uint32_t, 64> w {};
    // Words are put together byte by byte, first byte highest, so neither the host's byte order
    // nor the block's alignment matters: 61 62 63 80 becomes 0x61626380.
    for (std::size_t i = 0; i < 16; ++i)
        w[i] = (std::uint32_t { block[4 * i] } << 24) | (std::uint32_t { block[4 * i + 1] } << 16)
               | (std::uint32_t { block[4 * i + 2] } << 8) | std::uint32_t { block[4 * i + 3] };
    // Each word draws on those 16, 15, 7 and 2 places before it, so they must be filled in rising
    // order. Sums wrap modulo 2^32, as the algorithm requires.
    for (std::size_t i = 16; i < 64; ++i)
    {
        const std::uint32_t s0 = rotateRight (w[i - 15], 7) ^ rotateRight (w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotateRight (w[i - 2], 17) ^ rotateRight (w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }

    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (std::size_t i = 0; i < 64; ++i)
    {
        const std::uint32_t s1 = rotateRight (e, 6) ^ rotateRight (e, 11) ^ rotateRight (e, 25);
        const std::uint32_t choice = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + s1 + choice + roundConstants[i] + w[i];
        const std::uint32_t s0 = rotateRight (a, 2) ^ rotateRight (a, 13) ^ rotateRight (a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + majority;
        // The variables move down one place, starting from h so that each is copied before it is
        // overwritten. t1 and t2 already hold what is needed of the old values.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Added to the earlier state, not stored over it, so that the digest depends on every block
    // before this one.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

Sha256& Sha256::add (const void* bytes, std::size_t count) noexcept
{
    const auto* in = static_cast<const std::uint8_t*> (bytes);
    totalBytes += count;
    // With 60 bytes pending and 10 given, the first pass takes 4 and compresses, and the second
    // leaves 6 pending. A count of zero changes nothing.
    while (count > 0)
    {
        const std::size_t taken = std::min (count, pending.size() - pendingCount);
        std::memcpy (pending.data() + pendingCount, in, taken);
        pendingCount += taken;
        in += taken;
        count -= taken;
        if (pendingCount == pending.size())
        {
            compress (pending.data());
            pendingCount = 0;
        }
    }
    return *this;
}

Sha256::Digest Sha256::finish() noexcept
{
    // The padding: 0x80, zeros up to 56 bytes into a block, then the length in bits, big-endian.
    const std::uint64_t bits = totalBytes * 8u;
    pending[pendingCount++] = 0x80;
    // The length needs the last 8 bytes of a block. With 55 bytes pending the marker makes 56 and
    // the length still fits; with 56 it makes 57, so this block is filled with zeros and
    // compressed, and the length goes into another.
    if (pendingCount > 56)
    {
        std::memset (pending.data() + pendingCount, 0, pending.size() - pendingCount);
        compress (pending.data());
        pendingCount = 0;
    }
    std::memset (pending.data() + pendingCount, 0, 56 - pendingCount);
    // A 3-byte message has 24 bits, so bytes 56 to 62 are zero and byte 63 is 0x18.
    for (std::size_t i = 0; i < 8; ++i)
        pending[56 + i] = static_cast<std::uint8_t> (bits >> (56 - 8 * i));
    compress (pending.data());

    Digest digest {};
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<std::uint8_t> (state[i] >> (24 - 8 * j));
    return digest;
}

std::string Sha256::hex (const Digest& digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve (digest.size() * 2);
    for (const std::uint8_t byte : digest)
    {
        // High half first, and always two digits a byte: 0x0a gives "0a".
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

std::string Sha256::hexOf (const void* bytes, std::size_t count)
{
    return hex (Sha256().add (bytes, count).finish());
}
