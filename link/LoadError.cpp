#include "LoadError.h"

#include <algorithm>

namespace TravenoldCom {

namespace {

// Every message is put together by concatenation: the names, paths and the loader's words it
// quotes are never read as a format, whatever they hold.

// Windows' separators whichever platform builds the text (QDir's conversion is the running
// platform's).
QString windowsPath(QString path) { return path.replace(QLatin1Char('/'), QLatin1Char('\\')); }

QString bits(int n) { return QString::number(n) + QStringLiteral("-bit"); }

QString fileNamePart(const QString& fileName, bool windows) {
    qsizetype cut = fileName.lastIndexOf(QLatin1Char('/'));
    if (windows) cut = std::max(cut, fileName.lastIndexOf(QLatin1Char('\\')));
    return fileName.mid(cut + 1);
}

// " (folder)" after a place, or nothing when the folder is not known.
QString inBrackets(const QString& folder, bool windows) {
    if (folder.isEmpty()) return {};
    return QStringLiteral(" (") + (windows ? windowsPath(folder) : folder) + QLatin1Char(')');
}

QString foundLine(const QString& foundAt, bool windows) {
    if (foundAt.isEmpty()) return {};
    return QStringLiteral("\n\nThe library found: ") + (windows ? windowsPath(foundAt) : foundAt);
}

bool bitnessMismatch(const LoadFailure& f) {
    return f.libraryBits != 0 && f.programBits != 0 && f.libraryBits != f.programBits;
}

// Whichever platform: a library of the other word size never loads, and the loader's words for
// it ("bad EXE format", "wrong ELF class") do not say what to do.
QString bitnessSentence(const LoadFailure& f, bool windows) {
    const QString name = fileNamePart(f.fileName, windows);
    QString text = name + QStringLiteral(" is a ") + bits(f.libraryBits) +
                   QStringLiteral(" library; this is the ") + bits(f.programBits) +
                   QStringLiteral(" TravenoldZR. ");
    if (!windows) {
        return text + QStringLiteral("Use a ") + bits(f.programBits) +
               QStringLiteral(" build of the library.");
    }
    // Both Windows builds are made; the one that matches the library is the other one.
    text += QStringLiteral("Use the ") +
            (f.programBits == 64 ? QStringLiteral("x86") : QStringLiteral("x64")) +
            QStringLiteral(" build, or the maker's ") + bits(f.programBits) +
            QStringLiteral(" library.");
    return text;
}

// The names the installer gives the product and the simulated controller's shortcut
// (dist/windows/TravenoldZR.wxs.in): the x86 build's say so, as both builds install side by side.
QString productName(int programBits) {
    return programBits == 32 ? QStringLiteral("TravenoldZR (x86)") : QStringLiteral("TravenoldZR");
}
QString simulatorShortcut(int programBits) {
    return programBits == 32 ? QStringLiteral("TravenoldZR (x86, simulated controller)")
                             : QStringLiteral("TravenoldZR (simulated controller)");
}

// Without hardware: what this copy of the program has. The simulated controller beside it is
// started by its own shortcut (the folder needs no one to write to it); when it is not there, an
// install adds it as a feature. Copying it into Program Files would need an administrator.
QString withoutHardware(const LoadFailure& f) {
    if (!f.simulatorAt.isEmpty()) {
        const QString path = windowsPath(f.simulatorAt);
        return QStringLiteral(
                   "To run without hardware, start the panel on the simulated "
                   "controller that came with it: TravenoldZR.exe --library \"") +
               path + QStringLiteral("\", as the Start-menu shortcut \"") +
               simulatorShortcut(f.programBits) + QStringLiteral("\" does.");
    }
    return QStringLiteral("To run without hardware, add the simulated controller (simulator\\") +
           fileNamePart(f.fileName, true) +
           QStringLiteral(
               "), which this install does not have: open the installer (.msi) again, or "
               "Modify ") +
           productName(f.programBits) +
           QStringLiteral(
               " in Apps & features, and tick it; or run msiexec /i <the .msi> "
               "ADDLOCAL=Simulator. It then has a Start-menu shortcut of its own.");
}

const QString kNamedFileOnly = QStringLiteral(
    "\n\nThere is no such file: --library loads exactly the file it names, and nothing else.");

}  // namespace

int imageBits(const QByteArray& head) {
    const auto byte = [&](qsizetype at) {
        return static_cast<quint32>(static_cast<uchar>(head[at]));
    };
    const auto u16 = [&](qsizetype at) { return byte(at) | byte(at + 1) << 8; };
    const auto u32 = [&](qsizetype at) { return u16(at) | u16(at + 2) << 16; };
    if (head.startsWith("\x7f"
                        "ELF")) {
        if (head.size() <= 4) return 0;
        return head[4] == 1 ? 32 : head[4] == 2 ? 64 : 0;
    }
    // A Windows image: the DOS header's last field gives where the PE header starts, whose
    // machine field follows its signature.
    if (!head.startsWith("MZ") || head.size() < 0x40) return 0;
    const qint64 pe = u32(0x3c);
    if (pe + 6 > head.size() || head.mid(pe, 4) != QByteArray("PE\0\0", 4)) return 0;
    switch (u16(pe + 4)) {
        case 0x014c:  // i386
            return 32;
        case 0x8664:  // x86-64
            return 64;
        default:  // another machine: its word size would not say whether it loads here
            return 0;
    }
}

bool isBareName(const QString& fileName, bool windows) {
    if (fileName.contains(QLatin1Char('/'))) return false;
    return !(windows &&
             (fileName.contains(QLatin1Char('\\')) || fileName.contains(QLatin1Char(':'))));
}

QString windowsLoadMessage(const LoadFailure& f) {
    const QString head = QStringLiteral("Cannot load the library ") + f.fileName;
    const QString code = QStringLiteral("system error ") + QString::number(f.code);

    if (f.code == kWindowsBadExeFormat) {
        // The system's text for this one holds an unfilled insert; ours says what it means.
        QString text = head + QStringLiteral(" (") + code + QStringLiteral(").\n\n");
        if (bitnessMismatch(f)) return text + bitnessSentence(f, true) + foundLine(f.foundAt, true);
        const QString file = f.foundAt.isEmpty() ? f.fileName : windowsPath(f.foundAt);
        return text + file + QStringLiteral(" is not a library that this ") + bits(f.programBits) +
               QStringLiteral(" TravenoldZR can load.");
    }

    const QString first = head + QStringLiteral(": ") +
                          (f.reason.isEmpty() ? code
                                              : f.reason + QStringLiteral(" (") +
                                                    QString::number(f.code) + QLatin1Char(')'));
    const bool notFound = f.code == kWindowsModuleNotFound || f.code == kWindowsFileNotFound ||
                          f.code == kWindowsPathNotFound;
    if (!notFound) return first + foundLine(f.foundAt, true);
    if (!f.foundAt.isEmpty()) {
        // The file is there: what is missing is a library it depends on.
        return first + QStringLiteral("\n\n") + windowsPath(f.foundAt) +
               QStringLiteral(" is there, but a library it needs is missing.");
    }
    if (!isBareName(f.fileName, true)) return first + kNamedFileOnly;
    const QString name = f.fileName;
    return first + QStringLiteral("\n\nThe program looked for it in its own folder") +
           inBrackets(f.programFolder, true) + QStringLiteral(" and in the system folder") +
           inBrackets(f.systemFolder, true) +
           QStringLiteral(", and nowhere else. Put the maker's ") + name +
           QStringLiteral(" in the program's folder. ") + withoutHardware(f);
}

QString linuxLoadMessage(const LoadFailure& f) {
    const QString first =
        QStringLiteral("Cannot load the library ") + f.fileName + QStringLiteral(": ") + f.reason;
    if (bitnessMismatch(f)) {
        return first + QStringLiteral("\n\n") + bitnessSentence(f, false) +
               foundLine(f.foundAt, false);
    }
    if (!f.foundAt.isEmpty()) return first + foundLine(f.foundAt, false);
    if (!isBareName(f.fileName, false)) return first + kNamedFileOnly;
    QString places;
    if (!f.pathFolders.isEmpty()) {
        places = QStringLiteral("in the folders of LD_LIBRARY_PATH (") +
                 f.pathFolders.join(QStringLiteral(", ")) + QStringLiteral("), ");
    }
    // The order is the loader's: LD_LIBRARY_PATH, the program's run path, the system's folders.
    return first + QStringLiteral("\n\nThe program looked for it ") + places +
           QStringLiteral("beside itself") + inBrackets(f.programFolder, false) +
           QStringLiteral(", in its private folder") + inBrackets(f.privateFolder, false) +
           QStringLiteral(
               " and in the system's library folders. The package installs the simulated "
               "controller, our stand-in for the maker's library, in that private folder: "
               "reinstall the package to bring it back. To use another build of the library, "
               "name its folder in LD_LIBRARY_PATH, or give the panel or zrctl its file "
               "with --library PATH.");
}

}  // namespace TravenoldCom
