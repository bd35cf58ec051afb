// --help and --version, answered as every Unix tool answers them: on standard
// output, before the program takes the terminal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "browser/browser.h"
#include "dos/dos.h"
#include "profiles/profile.h"

namespace {

// Each %s is the program's name.
constexpr char USAGE_FORMAT[] =
    "Usage: %s [[D:][DIRECTORY\\][MASK]]\n"
    "       %s --help | --version\n"
    "\n"
    "A one-file-at-a-time file manager in the DOS manner: loads the entries of a\n"
    "directory that match a mask (default *.*, in the working directory) and reads\n"
    "one-key commands. The argument takes DOS forms: C:, \\UTIL\\, ..\\*.TXT, A:*.COM.\n"
    "ambrel writes ANSI escape strings (any modern terminal), ambl VT52 ones.\n"
    "\n"
    "Keys (lower case works as upper case):\n"
    "  Enter, space  next entry\n"
    "  B      previous entry\n"
    "  J      jump to an entry number (+n, -n step)\n"
    "  F      find an entry by name, or files in a tree (\\*.BAK)\n"
    "  I      timestamps (size, attributes, date) on or off\n"
    "  ?      help screen with the tag totals\n"
    "  L      log to another drive, directory or mask\n"
    "  Z      enter a directory, or zoom into an ARC archive (Z again leaves it)\n"
    "  S      free space of a drive\n"
    "  T      tag the entry\n"
    "  U      untag the entry\n"
    "  W      tag by wildcard (!pattern untags)\n"
    "  A      retag the entries a mass command has handled\n"
    "  C      copy the entry\n"
    "  M      copy every tagged file into a directory\n"
    "  Q      squeeze or unsqueeze the tagged files\n"
    "  V      view the file\n"
    "  P      print the file\n"
    "  R      rename or move the entry\n"
    "  D      delete the entry\n"
    "  E      erase the tagged or the untagged files\n"
    "  Y      set attributes on the tagged files\n"
    "  .      create a directory\n"
    "  !      escape to the shell (exit comes back)\n"
    "  X      exit\n"
    "\n"
    "Environment:\n"
    "  AMBL_DRIVES   drives and their host directories, e.g. C=/,D=/mnt/floppy\n"
    "                (default C=/)\n"
    "  AMBL_MEMORY   free DOS memory in bytes, or with K in kilobytes (default 256K)\n"
    "  AMBL_PRINTER  the file, or |command, that P prints to (default |lpr if found,\n"
    "                else $XDG_STATE_HOME or ~/.local/state: ambl/printer.txt)\n"
    "  OS            CPCDOS... for Concurrent PC DOS\n"
    "  COMSPEC       the shell that ! starts (default command, else $SHELL)\n"
    "  PATH          where the shell is searched\n"
    "\n"
    "See %s(1).\n";

// Flushes standard output and ends the program: a text that could not be
// written (a full disk, a closed pipe) is a failure, not a silent success.
[[noreturn]] void finish_output() {
    // printf may leave text in the buffer, so a full disk can show up only at this flush. The
    // ferror test catches the other case: an earlier write that already failed, after which the
    // flush itself may still succeed.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "%s: cannot write to standard output\n", PROGRAM_NAME);
        // Status 1 means the output failed; refuse_unusable_settings ends with 2, so a calling
        // script can tell the two apart.
        std::exit(1);
    }
    std::exit(0);
}

}  // namespace

// Looks at the first argument only and compares it exactly: "--Help", or "--help" in second place,
// falls through and the function returns without printing. When an option matches, control never
// comes back to the caller, because finish_output ends the program.
void answer_unix_options(int argc, char** argv) {
    // With no argument argc is 1 and argv[1] is the null end marker, which strcmp must not be
    // given.
    if (argc < 2 || argv[1] == nullptr) return;
    if (std::strcmp(argv[1], "--help") == 0) {
        // The three arguments pair with the three %s of USAGE_FORMAT: two usage lines and the
        // closing manual reference. A literal percent sign added to that text has to be written
        // twice.
        std::printf(USAGE_FORMAT, PROGRAM_NAME, PROGRAM_NAME, PROGRAM_NAME);
        finish_output();
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s 3 %s\n", PROGRAM_NAME, VERSION_TEXT);
        finish_output();
    }
}

// Returns only when dos_setting_problem gives an empty text; otherwise the program ends here with
// the problem on standard error.
void refuse_unusable_settings() {
    const std::string problem = dos_setting_problem();
    if (problem.empty()) return;
    // The problem text is passed as an argument, not as the format, so a percent sign in it prints
    // unchanged.
    std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, problem.c_str());
    std::exit(2);
}
