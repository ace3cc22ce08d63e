/*
 * Draws progress as one line of text, with the count capped at the total and both shares rounded
 * down.
 */
#include "cli/ProgressBar.h"

#include <algorithm>

std::string ProgressBar::render (std::uint32_t current, std::uint32_t total, int width)
{
    const std::uint32_t done = std::min (current, total);
    // Multiplies in 64 bits before dividing: 120 of 240 at width 10 fills 1200 / 240 = 5 cells. A
    // total of 0 draws an empty bar; `width` must not be negative.
    const int filled =
        total == 0 ? 0
                   : static_cast<int> (static_cast<std::uint64_t> (done) * static_cast<std::uint64_t> (width) / total);
    const int percent = total == 0 ? 0 : static_cast<int> (static_cast<std::uint64_t> (done) * 100u / total);

    std::string text = "[" + std::string (static_cast<std::size_t> (filled), '#')
                       + std::string (static_cast<std::size_t> (width - filled), '.') + "] ";
    const std::string number = std::to_string (percent);
    text += std::string (3 - std::min<std::size_t> (3, number.size()), ' ') + number + "% (" + std::to_string (done)
            + "/" + std::to_string (total) + ")";
    return text;
}
