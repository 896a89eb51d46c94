// --library takes only a path that names one file wherever the program was started from, in
// Windows' sense of an absolute path, and hands the loader exactly that file.
#include <gtest/gtest.h>

#include "app/LibraryOption.h"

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
        const QByteArray loaded = libraryFileName(QString::fromLatin1(c.path), error);
        if (c.loaded) {
            EXPECT_EQ(loaded, QByteArray(c.loaded));
            EXPECT_TRUE(error.isEmpty());
        } else {
            EXPECT_TRUE(loaded.isEmpty()) << loaded.constData();
            EXPECT_TRUE(error.contains(QStringLiteral("absolute"))) << error.toStdString();
        }
    }
}

}  // namespace
