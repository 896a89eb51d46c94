/*
 * Checks the length, then each byte, so a non-ASCII byte fails whether char is signed or not.
 */
#include "Settings.h"

namespace sim {

bool acceptsText(const std::string& text) {
    if (text.empty() || text.size() > 32) return false;
    for (char c : text) {
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

}  // namespace sim
