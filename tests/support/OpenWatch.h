#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#include <unistd.h>
#endif

// Tells whether anything in the system opened one file since the watch began: markup that asks
// for a picture makes the widget showing it open the picture's file.
class OpenWatch {
  public:
    explicit OpenWatch(const QString& path) {
#ifdef Q_OS_LINUX
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) watch_ = inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_OPEN);
#else
        Q_UNUSED(path);
#endif
    }
    ~OpenWatch() {
#ifdef Q_OS_LINUX
        if (fd_ >= 0) close(fd_);
#endif
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // Where the system cannot tell (not Linux), a test skips this check.
    bool available() const { return watch_ >= 0; }
    bool opened() const {
#ifdef Q_OS_LINUX
        alignas(inotify_event) char events[4096];
        return fd_ >= 0 && read(fd_, events, sizeof events) > 0;
#else
        return false;
#endif
    }

  private:
    int fd_ = -1;
    int watch_ = -1;
};
