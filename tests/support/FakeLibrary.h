#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link/TravenoldComBinding.h"

// An in-process stand-in for the library: six C functions over one scripted controller, with
// every call, frame and reply recorded in order. Installing it puts it in place of the library.
class FakeLibrary {
  public:
    FakeLibrary();
    ~FakeLibrary();

    // Enumeration.
    int32_t countResult = 1;
    std::vector<QByteArray> products;  // one per controller; written with a zero byte after it
    std::vector<bool> productFails;    // index -> the call fails and writes nothing
    std::vector<bool> productWritesNothing;  // index -> the call succeeds but writes nothing
    // Opening.
    int32_t openResult = 1;
    int32_t handle = 42;

    // Replies: the raw bytes written into the 64-byte reply buffer (at most 64; nothing written
    // for no reply). Looked up by command text; `fallback` answers anything else.
    std::map<QString, std::optional<QByteArray>> replies;
    std::function<std::optional<QByteArray>(const QString&)> fallback;

    // What happened, in order.
    QStringList calls;               // "GetNumDevices", "Open 0", "Close 42", "SendRecv X1000", ...
    QStringList sent;                // the command texts of the exchanges
    std::vector<QByteArray> frames;  // the 64 bytes of each exchange as sent
    std::vector<int32_t> sendHandles;

    // Replies of a plain controller to a panel's read-back and polling: microstep 1, both
    // polarities as the window starts, power on, at rest at 0 drawing no current.
    void answerAsPlainController();

    // Commands sent since the last call to take(), which forgets them.
    QStringList take();

    static FakeLibrary* current;

  private:
    TravenoldCom::Api api_;
    qsizetype taken_ = 0;
};
