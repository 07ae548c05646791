/*
 * Checks that vqx::CreateGuiFont follows the stock GUI font, with only the height open to the
 * caller. Each test reads the LOGFONTW of the stock font and of the created one through LogFontOf,
 * compares the fields it cares about and deletes the created font.
 */
#include <gtest/gtest.h>

#include "VqxDialogUi.h"

namespace {

LOGFONTW LogFontOf(HGDIOBJ hFont)
{
    LOGFONTW logFont = {};
    EXPECT_EQ(static_cast<int>(sizeof(logFont)), GetObjectW(hFont, sizeof(logFont), &logFont));
    return logFont;
}

struct GuiFontCase
{
    const char* name;
    // In lfHeight a negative number is a character height and a positive one a cell height, so the
    // sign must come through unchanged together with the size.
    LONG        height;
};

const GuiFontCase kGuiFontCases[] = {
    { "character height of the uninstaller's East Asian dialogs", -12 },
    { "a larger character height", -16 },
    { "a cell height", 20 },
};

TEST(DialogUi, GuiFontAtAHeightIsTheStockGuiFontAtThatHeight)
{
    const LOGFONTW stock = LogFontOf(GetStockObject(DEFAULT_GUI_FONT));
    for (const GuiFontCase& c : kGuiFontCases) {
        HFONT hFont = vqx::CreateGuiFont(c.height);
        ASSERT_NE(nullptr, hFont) << c.name;
        const LOGFONTW made = LogFontOf(hFont);
        EXPECT_EQ(c.height, made.lfHeight) << c.name;
        EXPECT_STREQ(stock.lfFaceName, made.lfFaceName) << c.name;
        EXPECT_EQ(stock.lfWeight, made.lfWeight) << c.name;
        EXPECT_EQ(stock.lfCharSet, made.lfCharSet) << c.name;
        DeleteObject(hFont);
    }
}

TEST(DialogUi, GuiFontKeepsTheStockHeightWhenNoneIsGiven)
{
    const LOGFONTW stock = LogFontOf(GetStockObject(DEFAULT_GUI_FONT));
    HFONT hFont = vqx::CreateGuiFont();
    ASSERT_NE(nullptr, hFont);
    const LOGFONTW made = LogFontOf(hFont);
    EXPECT_EQ(stock.lfHeight, made.lfHeight);
    EXPECT_STREQ(stock.lfFaceName, made.lfFaceName);
    DeleteObject(hFont);
}

} // namespace
