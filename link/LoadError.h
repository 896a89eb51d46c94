#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What the user is told when the system's loader refuses the library. The binding gathers the
// facts on the platform it runs on; the words are built here from the facts alone, so every
// case, Windows' included, can be checked on any platform.
namespace TravenoldCom {

// The facts of one failed load. Every text here is data: the loader's reason may itself hold
// "%1" and the like, and is never used as a format.
struct LoadFailure {
    QString fileName;         // the name handed to the loader, bare or a path
    QString reason;           // the loader's own words, as the system gave them
    quint32 code = 0;         // Windows: the system's error code
    int programBits = 0;      // this program's word size: 32 or 64
    QString foundAt;          // the file the loader would take, when a searched place has one
    int libraryBits = 0;      // that file's word size from its header; 0 when unknown
    QString programFolder;    // the folder of the running program
    QString systemFolder;     // Windows: the system folder
    QString simulatorAt;      // Windows: the simulated controller in the program's folder's
                              // simulator folder, when it is there (the zip, or an install
                              // with the Simulator feature)
    QStringList pathFolders;  // Linux: the folders of LD_LIBRARY_PATH
    QString privateFolder;    // Linux: where an install keeps our library
};

// The system's error codes the Windows message speaks of in its own words.
constexpr quint32 kWindowsFileNotFound = 2;
constexpr quint32 kWindowsPathNotFound = 3;
constexpr quint32 kWindowsModuleNotFound = 126;
constexpr quint32 kWindowsBadExeFormat = 193;

// The word size (32 or 64) of an executable or library from the first bytes of its file, a
// Windows (PE) or a Linux (ELF) image; 0 when the bytes are neither or name another machine.
int imageBits(const QByteArray& head);

// True when the loader searches its folders for `fileName`, false when it takes it as a path.
bool isBareName(const QString& fileName, bool windows);

QString windowsLoadMessage(const LoadFailure& failure);
QString linuxLoadMessage(const LoadFailure& failure);

}  // namespace TravenoldCom
