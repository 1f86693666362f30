#pragma once

// Which console encoding the locale variables choose, as one table: the
// first of LC_ALL, LC_CTYPE and LANG that is set and not empty decides;
// its codeset (after the dot, before any @modifier, in any letter case)
// names GBK when it is GBK, GB2312 or GB18030 (with or without a dash),
// and UTF-8 is used otherwise, also when no variable is set. The console
// layer's choice is checked against it in process (console_test.cpp), and
// the program's own output under each environment (harness_test.cpp).

#include <string>

struct LocaleCase {
    const char* name;
    const char* lcAll;  // null: not set
    const char* lcCtype;
    const char* lang;
    bool gbk;
};

inline const LocaleCase localeCases[] = {
    {"NoLocale", nullptr, nullptr, nullptr, false},
    {"LangGbk", nullptr, nullptr, "zh_CN.GBK", true},
    {"LcAllLowerCaseGbk", "zh_CN.gbk", nullptr, nullptr, true},
    {"LcAllLowerCaseGb18030", "zh_CN.gb18030", nullptr, nullptr, true},
    {"LcCtypeGb2312", nullptr, "zh_CN.GB2312", nullptr, true},
    {"LcCtypeBeforeLang", nullptr, "zh_CN.GB18030", "en_US.UTF-8", true},
    {"LangLowerCaseGb2312", nullptr, nullptr, "zh_CN.gb2312", true},
    {"Gb18030WithDash", nullptr, nullptr, "zh_CN.GB-18030", true},
    {"GbkWithModifier", nullptr, nullptr, "zh_CN.GBK@euro", true},
    {"EmptyLcAllIsSkipped", "", nullptr, "zh_CN.GBK", true},
    {"EmptyLcAllAndLcCtypeAreSkipped", "", "", "zh_TW.GBK@stroke", true},
    {"FirstSetVariableWins", "en_US.UTF-8", nullptr, "zh_CN.GBK", false},
    {"CLocaleWins", "C", nullptr, "zh_CN.GBK", false},
    {"LcAllUtf8BeforeLcCtypeGbk", "zh_CN.UTF-8", "zh_CN.GBK", nullptr, false},
    {"Utf8Chinese", nullptr, nullptr, "zh_CN.UTF-8", false},
    {"Big5", nullptr, nullptr, "zh_CN.BIG5", false},
    {"GbkNameWithoutDot", nullptr, nullptr, "GBK", false},
    {"LowerCaseGbkNameWithoutDot", nullptr, nullptr, "gbk", false},
};

// Names a test "<suite>.<test>/<case>".
struct LocaleCaseName {
    template <typename Info>
    std::string operator()(const Info& info) const
    {
        return info.param.name;
    }
};
