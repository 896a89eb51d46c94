#pragma once

#include <memory>

#include "FakeLibrary.h"
#include "RecordingHost.h"
#include "link/modTravenoldDC.h"
#include "panel/frmMain.h"

// A control panel on the fake library answering as a plain controller, with a host that
// records its boxes instead of showing them. Once started, ticks come only from the test.
struct FakePanel {
    RecordingHost host;
    FakeLibrary fake;
    std::unique_ptr<frmMain> w;

    FakePanel() {
        DeviceHandle = 42;
        fake.answerAsPlainController();
    }
    // Builds the window and reads the controller back; those exchanges are forgotten.
    void start() {
        w = std::make_unique<frmMain>();
        w->load();
        w->timer().stop();
        fake.take();
    }
};
