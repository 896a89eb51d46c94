#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

// Points HOME and XDG_CONFIG_HOME into a folder of the test's own for as long as it lives, so the
// desktop's folders (Documents and the like) are read from there, and puts them back after.
class HomeOfItsOwn {
  public:
    explicit HomeOfItsOwn(const QString& home) {
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/config")));
    }
    ~HomeOfItsOwn() {
        qputenv("HOME", home_);
        if (hadConfig_) {
            qputenv("XDG_CONFIG_HOME", config_);
        } else {
            qunsetenv("XDG_CONFIG_HOME");
        }
    }
    HomeOfItsOwn(const HomeOfItsOwn&) = delete;
    HomeOfItsOwn& operator=(const HomeOfItsOwn&) = delete;

  private:
    QByteArray home_ = qgetenv("HOME"), config_ = qgetenv("XDG_CONFIG_HOME");
    bool hadConfig_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
};
