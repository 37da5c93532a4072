#pragma once

#include <QColor>

// The colours of a message's text and of its quoted lines, which the window shows and the
// accessibility page previews. Both sets keep every colour at 4.5:1 or more against their
// background (WCAG AA for body text).
struct QuoteStyle
{
    QColor background;
    QColor text;
    QColor quote[2]; // alternating by depth: "> " lines, then "> > " lines, and so on

    static QuoteStyle standard()
    {
        return {QColor(0xfc, 0xfc, 0xfc),
                QColor(0x23, 0x26, 0x29),
                {QColor(0x1f, 0x6f, 0xa3), QColor(0x1b, 0x7a, 0x43)}};
    }

    // Black on white with saturated quote levels.
    static QuoteStyle highContrast()
    {
        return {QColor(0xff, 0xff, 0xff),
                QColor(0x00, 0x00, 0x00),
                {QColor(0x00, 0x00, 0xc0), QColor(0xa0, 0x00, 0x00)}};
    }

    static QuoteStyle forContrast(bool high) { return high ? highContrast() : standard(); }

    // The colour of a line quoted that many levels deep; the text colour at depth 0.
    QColor forDepth(int depth) const { return depth <= 0 ? text : quote[(depth - 1) % 2]; }
};
