#pragma once
// Stub: to be replaced by the pseudo-terminal driver.
