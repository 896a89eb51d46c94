// --library (the panel's and zrctl's) takes only a path that names one file wherever the program
// was started from, in Windows' sense of an absolute path, and hands the loader exactly that file,
// whatever the code page: the loader takes it wide.
#include <gtest/gtest.h>

#include "link/LibraryOption.h"

namespace {

struct Case {
    const char* path;
    const char* loaded;  // null: refused
};

TEST(LibraryOption, TakesOnlyAbsolutePathsAndNamesTheFileExactly) {
    const Case cases[] = {
        {"C:\\Program Files\\TravenoldZR\\simulator\\TravenoldCom.dll",
         "C:\\Program Files\\TravenoldZR\\simulator\\TravenoldCom.dll"},
        {"c:/sim/TravenoldCom.dll", "c:\\sim\\TravenoldCom.dll"},
        // Outside code page 1252: the loader takes the name wide.
        {"C:\\\u041b\u0430\u0431 ZR\\TravenoldCom.dll",
         "C:\\\u041b\u0430\u0431 ZR\\TravenoldCom.dll"},
        {"\\\\server\\share\\TravenoldCom.dll", "\\\\server\\share\\TravenoldCom.dll"},
        // No extension: the loader would add ".dll" but for the trailing dot.
        {"C:\\sim\\TravenoldCom", "C:\\sim\\TravenoldCom."},
        {"TravenoldCom.dll", nullptr},
        {"simulator\\TravenoldCom.dll", nullptr},
        {"..\\TravenoldCom.dll", nullptr},
        {"\\sim\\TravenoldCom.dll", nullptr},  // the current drive's
        {"C:sim\\TravenoldCom.dll", nullptr},  // that drive's current folder
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        QString error;
        const QString loaded = libraryFileName(QString::fromUtf8(c.path), error);
        if (c.loaded) {
            EXPECT_EQ(loaded, QString::fromUtf8(c.loaded));
            EXPECT_TRUE(error.isEmpty());
        } else {
            EXPECT_TRUE(loaded.isEmpty()) << loaded.toStdString();
            EXPECT_TRUE(error.contains(QStringLiteral("absolute"))) << error.toStdString();
        }
    }
}

}  // namespace
