// Scripted dialogs of the end-to-end tests.
#include "support/dialog.h"

#include <cstdio>

namespace {

// Terminal bytes as the test's literals write them, with a line break after each "\n".
std::string escaped(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0x9b would be negative and print as ffffff9b, so
        // the range test and the hex use the unsigned value.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n\n";
        } else if (c == '\a') {
            out += "\\a";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte >= 0x7f) {
            // Five bytes are used: backslash, x, two hex digits and the terminator, so ESC becomes
            // \x1b.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

::testing::AssertionResult run_dialog(pty_session& session, const std::vector<dialog_step>& steps,
                                      int timeout_ms) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const dialog_step& step = steps[i];
        // The mark is still where the last match ended. Output that came after it, even before
        // these keys are sent, can satisfy this step and belongs in the failure text.
        const std::size_t from = session.mark();
        session.send(step.keys);
        // The first miss returns at once, so no later keys are sent.
        if (session.expect(step.expected, timeout_ms)) continue;
        return ::testing::AssertionFailure()
               << "step " << i + 1 << " of " << steps.size() << " (keys \"" << escaped(step.keys)
               << "\") expected\n"
               << escaped(step.expected) << "\nbut after the step before the terminal showed\n"
               << escaped(session.transcript().substr(from));
    }
    return ::testing::AssertionSuccess();
}
