// What the user reads when the library does not load: the messages for both platforms from their
// facts, the word size read from a file's header, and the binding gathering the facts itself.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cctype>
#include <ostream>
#include <string>

#include "link/LoadError.h"
#include "link/TravenoldComBinding.h"

using TravenoldCom::LoadFailure;

namespace {

// Each fragment must be in the message, after the one before it; none of the absent ones may be.
void expectMessage(const QString& message, const QStringList& inOrder, const QStringList& absent) {
    // The search position. It moves past the end of each fragment found, so two fragments can't
    // match the same characters and a fragment that appears only earlier in the message counts as
    // missing.
    qsizetype from = 0;
    for (const QString& part : inOrder) {
        const qsizetype at = message.indexOf(part, from);
        // A miss is recorded without ending the test, so one run reports each fragment that is
        // wrong, together with the full message.
        EXPECT_NE(at, -1) << "missing or out of order: " << part.toStdString() << "\nin:\n"
                          << message.toStdString();
        // After a miss the position stays where it was. Advancing from -1 would restart the search
        // near the beginning and let later fragments pass out of order.
        if (at != -1) from = at + part.size();
    }
    for (const QString& part : absent) {
        // Absent fragments are looked for in the whole message, wherever the ordered ones matched,
        // and with case sensitivity.
        EXPECT_FALSE(message.contains(part))
            << "should not hold: " << part.toStdString() << "\nin:\n"
            << message.toStdString();
    }
}

// The base facts for the Windows cases: a bare file name, a 64-bit program and nothing found.
// Fields not set here keep the defaults of LoadFailure, and a case that needs a found file, a
// simulator or another word size changes its own copy.
LoadFailure windowsFailure(quint32 code, const QString& reason) {
    LoadFailure f;
    f.fileName = QStringLiteral("TravenoldCom.dll");
    f.reason = reason;
    f.code = code;
    f.programBits = 64;
    // Folders go in with forward slashes while the expected messages hold backslashes, so these
    // cases also check that paths are converted to the Windows form.
    f.programFolder = QStringLiteral("C:/Program Files/TravenoldZR");
    f.systemFolder = QStringLiteral("C:/windows/system32");
    return f;
}

// The Linux counterpart of windowsFailure. It sets no code, since the expected Linux messages
// carry only the loader's words, and it gives a private folder where Windows has a system folder.
LoadFailure linuxFailure(const QString& reason) {
    LoadFailure f;
    f.fileName = QStringLiteral("libTravenoldCom.so");
    f.reason = reason;
    f.programBits = 64;
    f.programFolder = QStringLiteral("/usr/bin");
    f.privateFolder = QStringLiteral("/usr/lib/x86_64-linux-gnu/TravenoldZR");
    return f;
}

// One row of the message tables. The rows are written as positional aggregates, so reordering
// these fields means changing each row and the return in wrongBitness.
struct MessageCase {
    // Serves as the failure label and, through caseName, as the test name. It must stay unique
    // within its suite after the substitution there, because gtest rejects duplicate parameter
    // names. The Windows and Linux suites may share a text, as they do for the --library path with
    // no file.
    const char* what;
    LoadFailure failure;
    // Chooses the message function at run time rather than by platform, so the texts for both
    // systems are tested wherever the tests are built.
    bool windows;
    QStringList inOrder;
    QStringList absent;
};

// What gtest prints of a case that fails.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.what; }

// Needs no state of its own: each case carries its facts and expectations in the parameter.
class LoadMessage : public testing::TestWithParam<MessageCase> {};

// The case's description as a test name.
std::string caseName(const testing::TestParamInfo<MessageCase>& info) {
    std::string name = info.param.what;
    for (char& c : name) {
        // gtest allows no spaces or punctuation in a parameter name, so "a 32-bit library" becomes
        // "a_32_bit_library". The cast matters because isalnum is undefined for negative char
        // values.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

TEST_P(LoadMessage, SaysWhatHappenedAndWhatToDo) {
    const MessageCase& c = GetParam();
    const QString message = c.windows ? TravenoldCom::windowsLoadMessage(c.failure)
                                      : TravenoldCom::linuxLoadMessage(c.failure);
    expectMessage(message, c.inOrder, c.absent);
}

// The system's texts for a wrong image hold an unfilled insert, under Windows and Wine alike.
const QString kWineBadFormat = QStringLiteral("Bad EXE format for %1.");
const QString kWindowsBadFormat = QStringLiteral("%1 is not a valid Win32 application.");
// Has no insert, unlike the two texts above, so the cases using it expect it word for word in the
// message.
const QString kNotFound = QStringLiteral("The specified module could not be found.");

// Builds a Windows case for a file that was found but is the wrong kind of image. A libraryBits of
// 0 stands for a word size that could not be read, and the message must then avoid calling the
// library 32-bit or 64-bit.
MessageCase wrongBitness(const char* what, int programBits, int libraryBits, const QString& reason,
                         const QString& fileName, const QStringList& inOrder) {
    // This constant is the code that the first case expects to read as "system error 193".
    LoadFailure f = windowsFailure(TravenoldCom::kWindowsBadExeFormat, reason);
    f.fileName = fileName;
    f.programBits = programBits;
    f.libraryBits = libraryBits;
    f.foundAt = QStringLiteral("C:/Tools/ZR/TravenoldCom.dll");
    // The absent list demands that the system's text is dropped altogether: neither the reason
    // itself nor a stray percent sign from its unfilled insert may reach the user.
    return {what, f, true, inOrder, {QStringLiteral("%"), reason}};
}

// Takes the facts by value and returns the changed copy, so a case can adjust a base failure
// inside an initializer. The change is a plain function pointer, so a lambda passed here can't
// capture anything.
LoadFailure with(LoadFailure f, void (*change)(LoadFailure&)) {
    change(f);
    return f;
}

// Fragments are kept to the parts that matter, with the absent lists guarding against advice meant
// for another situation. In the code 1114 case, the system's "%1" must survive: if the reason were
// used as a template, filling in the code would give "Routine 1114 failed", which is why "1114
// failed" is listed as absent.
INSTANTIATE_TEST_SUITE_P(
    Windows, LoadMessage,
    testing::Values(
        wrongBitness("a 32-bit library beside the 64-bit program", 64, 32, kWineBadFormat,
                     QStringLiteral("TravenoldCom.dll"),
                     {"Cannot load the library TravenoldCom.dll (system error 193).",
                      "TravenoldCom.dll is a 32-bit library; this is the 64-bit TravenoldZR. Use "
                      "the x86 build, or the maker's 64-bit library.",
                      "C:\\Tools\\ZR\\TravenoldCom.dll"}),
        wrongBitness("a 64-bit library beside the 32-bit program", 32, 64, kWindowsBadFormat,
                     QStringLiteral("TravenoldCom.dll"),
                     {"TravenoldCom.dll is a 64-bit library; this is the 32-bit TravenoldZR. Use "
                      "the x64 build, or the maker's 32-bit library."}),
        wrongBitness("a library named by its path says the file's name", 64, 32, kWindowsBadFormat,
                     QStringLiteral("C:\\Tools\\ZR\\TravenoldCom.dll"),
                     {"Cannot load the library C:\\Tools\\ZR\\TravenoldCom.dll",
                      "\n\nTravenoldCom.dll is a 32-bit library;"}),
        wrongBitness("an image of unknown word size is not called 32- or 64-bit", 64, 0,
                     kWineBadFormat, QStringLiteral("TravenoldCom.dll"),
                     {"C:\\Tools\\ZR\\TravenoldCom.dll is not a library that this 64-bit "
                      "TravenoldZR can load."}),
        MessageCase{"missing: the places searched, and the simulated controller",
                    windowsFailure(126, kNotFound),
                    true,
                    {"Cannot load the library TravenoldCom.dll: " + kNotFound + " (126)",
                     "looked for it in its own folder (C:\\Program Files\\TravenoldZR)",
                     "and in the system folder (C:\\windows\\system32), and nowhere else.",
                     "Put the maker's TravenoldCom.dll in the program's folder.",
                     "To run without hardware, add the simulated controller "
                     "(simulator\\TravenoldCom.dll), which this install does not have:",
                     "Modify TravenoldZR in Apps & features", "ADDLOCAL=Simulator"},
                    {"32-bit", "--library", "copy", "(x86"}},
        MessageCase{"missing, with the simulated controller installed: how to start on it",
                    with(windowsFailure(126, kNotFound),
                         [](LoadFailure& f) {
                             // With a simulator path known, the message must give the command that
                             // starts it, and the ADDLOCAL instructions for installing it must
                             // disappear.
                             f.simulatorAt =
                                 "C:/Program Files/TravenoldZR/simulator/"
                                 "TravenoldCom.dll";
                         }),
                    true,
                    {"and nowhere else. Put the maker's TravenoldCom.dll in the program's folder.",
                     "To run without hardware, start the panel on the simulated controller that "
                     "came with it: TravenoldZR.exe --library \"C:\\Program "
                     "Files\\TravenoldZR\\simulator\\TravenoldCom.dll\", as the Start-menu "
                     "shortcut \"TravenoldZR (simulated controller)\" does."},
                    {"ADDLOCAL", "copy", "(x86"}},
        MessageCase{
            "the x86 build names its own product and shortcut",
            with(windowsFailure(126, kNotFound), [](LoadFailure& f) { f.programBits = 32; }),
            true,
            {"Modify TravenoldZR (x86) in Apps & features", "ADDLOCAL=Simulator"},
            {"64-bit", "32-bit"}},
        MessageCase{"the x86 build's simulated controller",
                    with(windowsFailure(126, kNotFound),
                         [](LoadFailure& f) {
                             // A 32-bit program changes the shortcut named in the advice to the
                             // x86 one, even though the failure has nothing to do with word size.
                             f.programBits = 32;
                             f.simulatorAt = "D:/ZR/simulator/TravenoldCom.dll";
                         }),
                    true,
                    {"--library \"D:\\ZR\\simulator\\TravenoldCom.dll\"",
                     "shortcut \"TravenoldZR (x86, simulated controller)\" does."},
                    {"ADDLOCAL"}},
        MessageCase{"a simulated controller found says nothing for a library named by its path",
                    with(windowsFailure(3, "The system cannot find the path specified."),
                         [](LoadFailure& f) {
                             // A full path means that no folders were searched. The simulator path
                             // set next is there to show that it's ignored in this situation.
                             f.fileName = "D:\\libs\\TravenoldCom.dll";
                             f.simulatorAt =
                                 "C:/Program Files/TravenoldZR/simulator/"
                                 "TravenoldCom.dll";
                         }),
                    true,
                    {"--library loads exactly the file it names"},
                    {"simulated controller", "ADDLOCAL"}},
        MessageCase{"there, but what it needs is not",
                    with(windowsFailure(126, kNotFound),
                         [](LoadFailure& f) {
                             // Code 126 is also what Windows reports when a dependency of the
                             // library is missing. Only the found path tells the two apart, so
                             // here the message must not list the folders searched or suggest the
                             // simulator.
                             f.foundAt = "C:/Program Files/TravenoldZR/TravenoldCom.dll";
                         }),
                    true,
                    {"(126)",
                     "C:\\Program Files\\TravenoldZR\\TravenoldCom.dll is there, but a "
                     "library it needs is missing."},
                    {"simulator", "looked for it"}},
        MessageCase{"a path given with --library that has no file",
                    with(windowsFailure(3, "The system cannot find the path specified."),
                         [](LoadFailure& f) { f.fileName = "D:\\libs\\TravenoldCom.dll"; }),
                    true,
                    {"Cannot load the library D:\\libs\\TravenoldCom.dll: The system cannot find "
                     "the path specified. (3)",
                     "There is no such file: --library loads exactly the file it names"},
                    {"looked for it", "simulator"}},
        MessageCase{"any other failure: the system's words as they are, inserts and all",
                    windowsFailure(1114, "Routine %1 failed %2."),
                    true,
                    {"Cannot load the library TravenoldCom.dll: Routine %1 failed %2. (1114)"},
                    {"looked for it", "1114 failed", "simulator"}},
        MessageCase{"no words from the system: the code alone",
                    windowsFailure(1114, {}),
                    true,
                    {"Cannot load the library TravenoldCom.dll: system error 1114"},
                    {"()"}}),
    caseName);

// The same checks for the Linux wording. Unlike the Windows cases for a wrong image, the loader's
// own text stays in the message, since it already names the file and the fault.
INSTANTIATE_TEST_SUITE_P(
    Linux, LoadMessage,
    testing::Values(
        MessageCase{
            "missing: LD_LIBRARY_PATH, the run path, the package's stand-in",
            with(linuxFailure("libTravenoldCom.so: cannot open shared object file: No such "
                              "file or directory"),
                 [](LoadFailure& f) {
                     // Two folders, so the case also checks that they are listed in order and
                     // joined by a comma and a space.
                     f.pathFolders = QStringList{"/opt/a", "/opt/b"};
                 }),
            false,
            {"Cannot load the library libTravenoldCom.so: libTravenoldCom.so: cannot open "
             "shared object file: No such file or directory",
             "in the folders of LD_LIBRARY_PATH (/opt/a, /opt/b), ", "beside itself (/usr/bin), ",
             "in its private folder (/usr/lib/x86_64-linux-gnu/TravenoldZR)",
             "and in the system's library folders.", "reinstall the package",
             "name its folder in LD_LIBRARY_PATH", "--library PATH"},
            {"simulator\\", "system32", ".dll"}},
        MessageCase{"missing with no LD_LIBRARY_PATH set",
                    linuxFailure("cannot open"),
                    false,
                    {"looked for it beside itself (/usr/bin)"},
                    {"folders of LD_LIBRARY_PATH ("}},
        MessageCase{"a 32-bit library found by the 64-bit program",
                    with(linuxFailure("/opt/a/libTravenoldCom.so: wrong ELF class: ELFCLASS32"),
                         [](LoadFailure& f) {
                             // The word size is given as a fact beside the loader's text, and the
                             // expected advice is for a 64-bit build, without the x86 and x64
                             // names used on Windows.
                             f.libraryBits = 32;
                             f.foundAt = "/opt/a/libTravenoldCom.so";
                         }),
                    false,
                    {"wrong ELF class",
                     "libTravenoldCom.so is a 32-bit library; this is the 64-bit TravenoldZR. Use "
                     "a 64-bit build of the library.",
                     "The library found: /opt/a/libTravenoldCom.so"},
                    {"x86", "looked for it"}},
        MessageCase{"a path given with --library that has no file",
                    with(linuxFailure("cannot open"),
                         [](LoadFailure& f) { f.fileName = "/opt/x/libTravenoldCom.so"; }),
                    false,
                    {"Cannot load the library /opt/x/libTravenoldCom.so: cannot open",
                     "--library loads exactly the file it names"},
                    {"looked for it"}},
        MessageCase{"the loader's words are data",
                    linuxFailure("odd %1 %2 text"),
                    false,
                    {"Cannot load the library libTravenoldCom.so: odd %1 %2 text"},
                    {}}),
    caseName);

// A DOS header pointing at a PE header at 0x80 for `machine`.
QByteArray peImage(quint16 machine) {
    // Zero filled, so each header field not written below reads as zero.
    QByteArray image(0x100, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    // The four bytes at 0x3c hold the offset of the PE header, low byte first. Setting the first
    // to 0x80 and leaving the rest zero gives the offset 0x80.
    image[0x3c] = '\x80';
    // The length is passed explicitly because the signature contains null bytes, at which a plain
    // C string would end.
    image.replace(0x80, 4, QByteArray("PE\0\0", 4));
    // The machine field follows the four signature bytes, low byte first: 0x8664 is stored as 0x64
    // at 0x84 and 0x86 at 0x85.
    image[0x84] = static_cast<char>(machine & 0xff);
    image[0x85] = static_cast<char>(machine >> 8);
    return image;
}

// The start of an ELF file with nothing filled in beyond the magic and the class. That is enough
// for reading the word size, and also for the loader to refuse it as the wrong class.
QByteArray elfImage(char wordClass) {
    QByteArray image(64, '\0');
    // The literal is split after \x7f because E is a hexadecimal digit: written together, the
    // escape would take it in as well.
    image.replace(0, 4,
                  "\x7f"
                  "ELF");
    // Byte 4 of an ELF file is its class: 1 for 32-bit, 2 for 64-bit. Other values must give no
    // word size.
    image[4] = wordClass;
    return image;
}

TEST(ImageBits, ReadsTheWordSizeFromTheHeader) {
    // Zero is the expected answer whenever the size can't be told. The truncated row keeps 0x84
    // bytes, ending right after the PE signature and before the machine field. The far offset
    // reads as 0x7fffffff, where adding even a few bytes would overflow a signed 32-bit integer.
    // The text file starts with MZ but is too short to reach 0x3c.
    const struct {
        const char* what;
        QByteArray head;
        int bits;
    } cases[] = {
        {"PE for i386", peImage(0x014c), 32},
        {"PE for x86-64", peImage(0x8664), 64},
        {"PE for another machine", peImage(0xaa64), 0},
        {"ELF, 32-bit", elfImage(1), 32},
        {"ELF, 64-bit", elfImage(2), 64},
        {"ELF of no class", elfImage(0), 0},
        {"a DOS header whose PE header lies past the bytes read", peImage(0x8664).left(0x84), 0},
        {"a DOS header without a PE signature", peImage(0x8664).replace(0x80, 2, "NE"), 0},
        {"a DOS header pointing far away", peImage(0x8664).replace(0x3c, 4, "\xff\xff\xff\x7f"), 0},
        {"a text file", QByteArray("MZ is not enough"), 0},
        {"nothing", QByteArray(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TravenoldCom::imageBits(c.head), c.bits) << c.what;
    }
    // And a real one: the stand-in built for this platform.
    QFile library(QStringLiteral(TRAVENOLDCOM_LIBRARY_FILE));
    // Stops here on failure, since an unopened file would yield no bytes and the next check would
    // then blame the header reader.
    ASSERT_TRUE(library.open(QIODevice::ReadOnly));
    EXPECT_EQ(TravenoldCom::imageBits(library.read(4096)), static_cast<int>(sizeof(void*) * 8));
}

// The second argument selects Windows rules or Linux rules, so both sets are checked on either
// system.
TEST(ImageBits, BareNamesAreSearchedForPathsAreNot) {
    EXPECT_TRUE(TravenoldCom::isBareName("TravenoldCom.dll", true));
    EXPECT_TRUE(TravenoldCom::isBareName("libTravenoldCom.so", false));
    EXPECT_FALSE(TravenoldCom::isBareName("D:\\x\\TravenoldCom.dll", true));
    // There is no slash here, but the drive letter and colon alone already make it a path under
    // Windows rules.
    EXPECT_FALSE(TravenoldCom::isBareName("D:TravenoldCom.dll", true));
    EXPECT_FALSE(TravenoldCom::isBareName("//server/share/TravenoldCom.dll", true));
    EXPECT_FALSE(TravenoldCom::isBareName("/opt/libTravenoldCom.so", false));
    // A backslash is an ordinary character of a Linux file name.
    EXPECT_TRUE(TravenoldCom::isBareName("odd\\name.so", false));
}

// The binding gathers the facts itself: where it looked, and what the file it found is.
TEST(BindingLoadFailure, AMissingLibraryNamesThePlacesSearched) {
    TravenoldCom::Api api;
    QString error;
    // A name that no folder should hold, used unchanged on both systems. It also shows that the
    // message repeats the name asked for, not the usual library name.
    EXPECT_FALSE(TravenoldCom::load("TravenoldComMissing.lib", api, error));
    // Set by the build. It must be the folder this test runs from, because the binding reports the
    // folder of the running program.
    const QString bin = QStringLiteral(TEST_PROGRAM_FOLDER);
#if defined(_WIN32)
    // Wine shows the build tree on its Z: drive.
    expectMessage(
        error,
        {"TravenoldComMissing.lib", "(126)",
         "its own folder (Z:" + QDir::toNativeSeparators(bin) + ")",
         "the system folder (C:\\windows\\system32)", "simulator\\TravenoldComMissing.lib"},
        {"%"});
#else
    // The private folder is expected relative to the program's folder with ".." resolved: from
    // /usr/bin, a setting of lib/x would read /usr/lib/x.
    expectMessage(
        error,
        {"TravenoldComMissing.lib", "beside itself (" + bin + ")",
         "in its private folder (" + QDir::cleanPath(bin + "/../" TRAVENOLDZR_PRIVATE_LIBDIR) + ")",
         "--library PATH"},
        {});
#endif
}

#if !defined(_WIN32)
// Uses the real loader on a file made on the spot, so the binding has to find the file and read
// its header by itself.
TEST(BindingLoadFailure, ALibraryOfTheOtherWordSizeIsCalledSo) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("libTravenoldCom.so"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const bool is64 = sizeof(void*) == 8;
    // Writes the class opposite to this program's: 1, a 32-bit image, when pointers are 8 bytes,
    // otherwise 2.
    file.write(elfImage(is64 ? 1 : 2));
    // Closing flushes the bytes to disk. Without it, the loader could open a file that is still
    // empty and fail for another reason.
    file.close();

    TravenoldCom::Api api;
    QString error;
    // Encodes the path the way the file system expects. The temporary byte array lives until the
    // call returns, so the pointer stays valid throughout it.
    EXPECT_FALSE(TravenoldCom::load(QFile::encodeName(path).constData(), api, error));
    // The library is named by a path that does exist, so the message must report the word size and
    // must not claim that the file is missing.
    expectMessage(error,
                  {"Cannot load the library " + path,
                   is64 ? "is a 32-bit library; this is the 64-bit TravenoldZR"
                        : "is a 64-bit library; this is the 32-bit TravenoldZR",
                   "The library found: " + path},
                  {"There is no such file"});

    // A file that is no library at all: the loader's words, no word size made up.
    QFile text(path);
    // Replaces the ELF header with 14 bytes of text, so nothing is left from which a word size
    // could be read.
    ASSERT_TRUE(text.open(QIODevice::WriteOnly | QIODevice::Truncate));
    text.write("not a library\n");
    text.close();
    // The same error string is passed again. The new message has to replace the old one, or the
    // "-bit" wording from the first load would still be found below.
    EXPECT_FALSE(TravenoldCom::load(QFile::encodeName(path).constData(), api, error));
    expectMessage(error, {"Cannot load the library " + path, "The library found: " + path},
                  {"-bit", "There is no such file"});
}
#endif

}  // namespace
