// The file dialog's filter line: each type's pattern shown once.
#include "shell/QtPrompts.h"

#include <gtest/gtest.h>

TEST(FileFilter, EachPatternIsShownOnce) {
    struct Case {
        // Pipe-separated label and pattern pairs: "A(*.a)|*.a|B|*.b" holds two entries.
        const char* filter;
        // Entries joined by ";;"; a label already showing its pattern stays as is, otherwise "
        // (pattern)" is appended.
        const char* shown;
    } cases[] = {
        {"PresetExportFile(*.sDsp)|*.sDsp", "PresetExportFile(*.sDsp)"},
        {"MemoryExportFile(*.ept)|*.ept", "MemoryExportFile(*.ept)"},
        {"Trace|*.trace", "Trace (*.trace)"},
        {"A(*.a)|*.a|B|*.b", "A(*.a);;B (*.b)"},
    };
    // The streamed filter names the failing case.
    for (const Case& c : cases)
        EXPECT_EQ(QtPrompts::toQtFilter(c.filter).toStdString(), c.shown) << c.filter;
}
