#pragma once
// Scripted dialogs of the end-to-end tests: keys sent in order, each followed
// by the text the terminal must show next.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pty_session.h"

struct dialog_step {
    std::string keys;      // sent as they are; "" waits for the text alone
    std::string expected;  // must come after what the step before matched
};

// Runs the steps in order, each waiting up to timeout_ms for its text. The
// first that does not come fails the result, naming the step, its keys, its
// text and what the terminal showed after the step before, control bytes escaped.
::testing::AssertionResult run_dialog(pty_session& session, const std::vector<dialog_step>& steps,
                                      int timeout_ms = 5000);
