// What a record names a run by: the SHA-256 of the bytes sent, against the published test vectors,
// and the UTC time text, against dates worked out by hand (leap days, the epoch, before it).
#include "engine/core/Sha256.h"
#include "engine/core/UtcTime.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct DigestCase
{
    std::string message;
    const char* digest; // FIPS 180-4's examples and NIST's short-message vectors
};

TEST (Sha256, MatchesThePublishedVectorsFedWholeAndByteByByte)
{
    const DigestCase cases[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        // 56 bytes: the padding needs a block of its own.
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
          "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
          "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1" },
        { std::string (1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };
    for (const DigestCase& c : cases)
    {
        EXPECT_EQ (Sha256::hexOf (c.message.data(), c.message.size()), c.digest) << c.message.size() << " bytes whole";
        if (c.message.size() > 1000)
            continue;
        Sha256 pieces;
        for (const char byte : c.message)
            pieces.add (&byte, 1);
        EXPECT_EQ (Sha256::hex (pieces.finish()), c.digest) << c.message.size() << " bytes one at a time";
    }
}

TEST (UtcTime, SpellsRfc3339WithMillisecondsInUtc)
{
    const std::pair<std::int64_t, const char*> cases[] = {
        { 0, "1970-01-01T00:00:00.000Z" },
        { -1, "1969-12-31T23:59:59.999Z" },
        { 951782400000, "2000-02-29T00:00:00.000Z" },
        { 1709164800123, "2024-02-29T00:00:00.123Z" },
        { 1798191902123, "2026-12-25T09:45:02.123Z" },
        { 253402300799999, "9999-12-31T23:59:59.999Z" },
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ (utcText (ms), text) << ms;
}

} // namespace
