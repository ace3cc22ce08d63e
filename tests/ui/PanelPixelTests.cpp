/*
 * Renders the panel, or a log by itself, into an image and checks the pixels. Text is located by
 * brightness: inkBounds returns the box around the bright pixels, and the tests compare that box
 * with the row where the text belongs. Ranges are used instead of exact glyph positions, which
 * leaves room for differences in font rendering. The panel tests check exact background colours
 * and the relative brightness of the buttons.
 */
#include "support/PanelDriver.h"
#include "ui/CommandComponent.h"
#include "ui/MainContentComponent.h"

#include <gtest/gtest.h>

namespace
{
using testsupport::findButton;

// Bounding box of the pixels brighter than a threshold, in image coordinates.
juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Rectangle<int> area, float minBrightness = 0.5f)
{
    // The limits start inside out, so the first bright pixel sets all four. For an area 500 wide
    // starting at 0, left starts at 500 and right at -1; if nothing is bright, right stays below
    // left and the result is empty.
    int left = area.getRight(), top = area.getBottom(), right = area.getX() - 1, bottom = area.getY() - 1;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getBrightness() >= minBrightness)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }

    if (right < left)
        return {};

    // right and bottom are the last bright pixels themselves, hence the + 1: ink from x 10 to x 13
    // is 4 wide.
    return { left, top, right - left + 1, bottom - top + 1 };
}

float maxBrightness (const juce::Image& image, juce::Rectangle<int> area)
{
    float brightest = 0.0f;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            brightest = juce::jmax (brightest, image.getPixelAt (x, y).getBrightness());
    return brightest;
}

juce::Image snapshot (juce::Component& component)
{
    // Scale 1 keeps one image pixel per component unit, so component coordinates can be used
    // directly on the image.
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

juce::Image renderLog (const juce::StringArray& lines)
{
    CommandComponent log;
    // The same size as the log has inside the panel, so rows found here match those on screen.
    log.setSize (500, 200);
    for (const auto& line : lines)
        log.addLine (line);
    return snapshot (log);
}

// Both are fully opaque, because comparing colours compares alpha as well.
const juce::Colour black (0xFF000000);
const juce::Colour darkGrey (0xFF555555);
} // namespace

TEST (PanelPixels, DarkGreyPanelAroundABlackLogBox)
{
    MainContentComponent panel;
    const auto image = snapshot (panel);

    EXPECT_EQ (image.getPixelAt (5, 5), darkGrey);
    EXPECT_EQ (image.getPixelAt (595, 395), darkGrey);
    // One pixel outside the log's top left corner. The next check, (550, 350), is the first pixel
    // past the opposite corner, as 50 + 500 and 150 + 200 are exclusive ends.
    EXPECT_EQ (image.getPixelAt (49, 149), darkGrey);
    EXPECT_EQ (image.getPixelAt (550, 350), darkGrey);

    // The log box spans (50, 150) to (550, 350) and, while empty, is black corner to corner.
    for (auto [x, y] : { std::pair { 50, 150 }, { 549, 150 }, { 50, 349 }, { 549, 349 }, { 300, 250 } })
        EXPECT_EQ (image.getPixelAt (x, y), black) << x << "," << y;
}

TEST (PanelPixels, EmptyLogIsAllBlack)
{
    const auto image = renderLog ({});
    // The low threshold also catches faint marks: a channel value of 3 out of 255 is about 0.012
    // and would already count as ink.
    EXPECT_TRUE (inkBounds (image, image.getBounds(), 0.01f).isEmpty());
}

TEST (PanelPixels, EachRowRestsOnTheBottomOfItsBoxAtTheLeft)
{
    for (int row = 0; row < CommandComponent::maxLines; ++row)
    {
        SCOPED_TRACE (row);
        juce::StringArray lines;
        for (int i = 0; i < row; ++i)
            lines.add ({}); // empty rows draw nothing, so only the tested row leaves ink
        lines.add ("HHHH");

        const auto image = renderLog (lines);
        const auto ink = inkBounds (image, image.getBounds());
        // Rows start 18 apart but their boxes are 20 high, so neighbours overlap by 2 pixels. Row
        // 0 spans 8 to 28 and row 1 spans 26 to 46.
        const int boxTop = 8 + 18 * row;

        ASSERT_FALSE (ink.isEmpty());
        EXPECT_GE (ink.getY(), boxTop);
        EXPECT_LE (ink.getBottom(), boxTop + 20);
        // Capitals sit on the baseline, a descent above the box's bottom: in the lower part of the box.
        EXPECT_GE (ink.getBottom(), boxTop + 12);
        EXPECT_GE (ink.getX(), 10);
        EXPECT_LE (ink.getX(), 13);
    }
}

TEST (PanelPixels, FullLogShowsNewestLineInTheLastBox)
{
    // Only the eleventh line has ink, so finding any proves that the newest line is shown. Its box
    // is that of row 9: 8 + 18 * 9 = 170, down to 190.
    juce::StringArray lines;
    for (int i = 0; i < 11; ++i)
        lines.add (i == 10 ? "HHHH" : "");

    const auto image = renderLog (lines);
    const auto ink = inkBounds (image, image.getBounds());
    ASSERT_FALSE (ink.isEmpty());
    EXPECT_GE (ink.getY(), 170);
    EXPECT_LE (ink.getBottom(), 190);
}

TEST (PanelPixels, LongLinesStayOnOneLineInsideTheLog)
{
    const juce::String squeezable = juce::String::repeatedString ("Programming ", 6);    // a bit too wide
    const juce::String far = juce::String::repeatedString ("Programming progress ", 12); // far too wide
    const juce::Font font (16.0f);
    // These checks make sure that the samples suit the installed font. The row is 480 wide, from x
    // 10 to 490; the first text must overflow it yet fit at 70% width, the second must overflow
    // even then. A width of 600 shrinks to 420 and fits, while 700 shrinks only to 490 and does
    // not.
    ASSERT_GT (font.getStringWidthFloat (squeezable), 480.0f);
    ASSERT_LT (font.getStringWidthFloat (squeezable) * 0.7f, 480.0f);
    ASSERT_GT (font.getStringWidthFloat (far) * 0.7f, 480.0f);

    for (const auto& text : { squeezable, far })
    {
        const auto image = renderLog ({ text });
        const auto ink = inkBounds (image, image.getBounds());
        ASSERT_FALSE (ink.isEmpty());
        EXPECT_GE (ink.getY(), 8);
        EXPECT_LE (ink.getBottom(), 28); // nothing wrapped into the second row
        EXPECT_LE (ink.getRight(), 490);
        EXPECT_GT (ink.getRight(), 440); // squeezed or cut, it still fills the row
    }
}

TEST (PanelPixels, DisabledButtonsLookGreyedAgainstTheEnabledOne)
{
    MainContentComponent panel;
    const auto image = snapshot (panel);

    // The brightest pixel in each button's bounds is compared, so the result does not depend on
    // where the glyphs fall.
    const float connect = maxBrightness (image, findButton (panel, "Connect")->getBounds());
    const float loadFile = maxBrightness (image, findButton (panel, "Load file")->getBounds());
    const float program = maxBrightness (image, findButton (panel, "Program")->getBounds());

    // The margin of 0.15 demands a clear difference, so slight variations in rendering cannot
    // satisfy the check.
    EXPECT_GT (connect, loadFile + 0.15f);
    EXPECT_GT (connect, program + 0.15f);
}
