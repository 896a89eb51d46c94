// Start-up time as the X server sees it: from exec of a program to the first drawing on a
// window it created. Programs are measured in turns, so a busy moment of the machine falls on
// all of them alike.
// Usage: startup_bench RUNS name=program [name=program ...]   (needs DISPLAY)
// Prints "startup.<name>_ms <median>" and "startup.<name>_map_ms <median>" (exec to mapped).
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

struct Program {
    std::string name;
    std::string path;
    // The two lists grow together, one entry each for a run that saw a drawing, so their medians
    // cover the same runs.
    std::vector<double> shown;
    std::vector<double> mapped;
};

// Takes the list by value because it sorts it. An even count gives the upper of the two middle
// values: 4 samples pick index 2. With no samples the result is -1, which no measured time can be.
double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Waits for the next event, at most `ms`; null on timeout.
xcb_generic_event_t* nextEvent(xcb_connection_t* c, int ms) {
    // Events that xcb has already read off the socket sit in its own queue, where poll() cannot
    // see them, so the queue is asked first. Without this the wait could run its full time with an
    // event at hand.
    if (xcb_generic_event_t* e = xcb_poll_for_event(c)) return e;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    if (poll(&fd, 1, ms) <= 0) return nullptr;
    // Readable data need not be a whole event, so this can be null before the time is up; the
    // caller just asks again.
    return xcb_poll_for_event(c);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RUNS name=program...\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    std::vector<Program> programs;
    for (int i = 2; i < argc; ++i) {
        // Splits at the first '=', so a path may hold more of them: a=/x=y gives the name a and
        // the path /x=y.
        const char* eq = std::strchr(argv[i], '=');
        if (!eq) return 2;
        programs.push_back(
            {std::string(argv[i], static_cast<size_t>(eq - argv[i])), eq + 1, {}, {}});
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    // The reply belongs to the connection and must not be freed. It is also used in the loop, for
    // the number where the DAMAGE events start.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_damage_id);
    if (!ext || !ext->present) {
        std::fprintf(stderr, "the X server has no DAMAGE extension\n");
        return 1;
    }
    // A client has to state its DAMAGE version before it uses the extension; the reply itself is
    // not needed.
    free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Selected on the root, this reports the creation and mapping of its direct children, the
    // top-level windows.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    for (int run = 0; run < runs; ++run) {
        for (Program& p : programs) {
            std::set<xcb_window_t> windows;
            std::vector<xcb_damage_damage_t> damages;
            double mapped = -1;
            double shown = -1;
            // Taken before fork(), so the cost of the fork is part of both times.
            const auto t0 = Clock::now();
            const pid_t pid = fork();
            if (pid == 0) {
                execl(p.path.c_str(), p.path.c_str(), static_cast<char*>(nullptr));
                // _exit skips the exit handlers and stdio buffers copied from the parent. The
                // status is not looked at: a program that cannot be started shows up as a run with
                // no window.
                _exit(127);
            }
            while (shown < 0 && msSince(t0) < 10000) {
                std::unique_ptr<xcb_generic_event_t, decltype(&free)> e(nextEvent(c, 100), &free);
                if (!e) continue;
                // The top bit marks an event sent by another client; without it 0x90 reads as
                // 0x10, a create notify.
                const uint8_t type = e->response_type & 0x7f;
                if (type == XCB_CREATE_NOTIFY) {
                    // Watch every new top-level window for drawing from its start.
                    const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(e.get());
                    const xcb_damage_damage_t d = xcb_generate_id(c);
                    xcb_damage_create(c, d, created->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                    // The loop may sleep in poll() next, and an unsent request would miss the
                    // first drawing.
                    xcb_flush(c);
                    damages.push_back(d);
                    windows.insert(created->window);
                } else if (type == XCB_MAP_NOTIFY) {
                    const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(e.get());
                    if (mapped < 0 && windows.count(map->window)) mapped = msSince(t0);
                } else if (type == ext->first_event + XCB_DAMAGE_NOTIFY) {
                    const auto* damage = reinterpret_cast<xcb_damage_notify_event_t*>(e.get());
                    if (windows.count(damage->drawable)) shown = msSince(t0);
                }
            }
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            // An error from a destroy arrives in the event queue, where the drain below frees it.
            for (xcb_damage_damage_t d : damages) xcb_damage_destroy(c, d);
            xcb_flush(c);
            // Let the killed program's windows go, and drop what they said.
            usleep(100000);
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) free(e);
            // A run that timed out adds to neither list, so the 10 s limit does not distort the
            // medians.
            if (shown < 0) {
                std::fprintf(stderr, "%s showed no window\n", p.name.c_str());
                continue;
            }
            p.shown.push_back(shown);
            p.mapped.push_back(mapped);
        }
    }
    for (const Program& p : programs) {
        std::printf("startup.%s_ms %.3f\n", p.name.c_str(), median(p.shown));
        std::printf("startup.%s_map_ms %.3f\n", p.name.c_str(), median(p.mapped));
    }
    xcb_disconnect(c);
    return 0;
}
