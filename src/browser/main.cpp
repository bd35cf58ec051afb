/*
 * Passes the command line unchanged to program_main.
 */
#include "browser/browser.h"

// Has no return statement because program_main is declared noreturn.
int main(int argc, char** argv) {
    program_main(argc, argv);
}
