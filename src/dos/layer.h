#pragma once
// Internal to the host layer: the name model and drive map that every file
// service resolves DOS paths through. Not for use outside src/dos/ (tests may).

#include <string>
#include <string_view>
#include <vector>

// Drive map (AMBL_DRIVES), current drive and per-drive current directories.
// Items that dos_setting_problem would name are left out.
void init_drives();
// What is wrong with an AMBL_DRIVES, AMBL_MEMORY or AMBL_PRINTER value, as
// dos_setting_problem says it; empty when it can be used (unset or empty too).
std::string drive_map_problem(const char* setting);
std::string memory_setting_problem(const char* setting);
std::string printer_setting_problem(const char* setting);
// The host directory a drive (0 = A) maps to, absolute and canonical, with no
// trailing slash except for "/"; empty when the drive is unmapped.
std::string drive_root(int drive);
// The drive a DOS path names (its letter), else the current drive; -1 for an unmapped drive.
int drive_of(const char* dos_path);
// The host directory of a drive's current directory (0 = A); empty when the drive is unmapped.
std::string current_host_dir(int drive);
// After a host directory moved from one path to another (to empty: removed),
// every drive whose current directory lay in it follows it there, or steps up
// to the nearest directory that still exists when its new place is gone or
// outside the drive.
void follow_moved_dir(const std::string& from, const std::string& to);

// Whether text is a name DOS accepts as one 8.3 component (no wildcards,
// separators or control characters, not empty).
bool valid_dos_name(std::string_view name);

// A typed name as DOS takes it: base cut to 8 characters and extension to 3,
// anything after a second dot dropped ("LONGNAME123.TXT" is "LONGNAME.TXT",
// "TWO.TXT." is "TWO.TXT"); a valid 8.3 name, and a name with no base, stay.
// Looking a name up falls back to this form, so one typed name always reaches
// one file.
std::string cut_dos_name(std::string_view name);

// One shown entry of a host directory: its 8.3 name ("NAME.EXT", upper case)
// and its host name. Only regular files and directories, links followed.
struct dos_dir_entry {
    std::string dos_name;
    std::string host_name;
    bool is_directory;
    bool is_link;  // its target may change unseen: look at it again before use
};
// Sorted by host name in byte order; shown names are unique within the listing.
// As the directory is now (an unreadable directory lists empty), read from the
// host only when no kept listing of it can say.
std::vector<dos_dir_entry> list_directory(const std::string& host_dir);
// How many times host directories have been read (for tests and benchmarks).
std::size_t host_directory_reads();
// Drops every kept listing (the next look-up reads its directory afresh).
void forget_listings();
// The 8.3 name a host entry shows as in the listing of its directory; empty
// when the listing does not hold it.
std::string listed_dos_name(const std::string& host_dir, const std::string& host_name);
// The 8.3 name a host name shows as when nothing else in its directory
// competes for it (the name itself upper-cased, or its first alias).
std::string shown_name(std::string_view host_name);

// Splits a DOS path into the host directory that holds its last component
// (which must exist) and that last component as typed. False when the drive is
// unmapped or a directory on the way does not exist.
bool resolve_parent(const char* dos_path, std::string& host_dir, std::string& last);
// The host path of an existing entry named by a DOS path (real name or alias,
// any case; "." and ".." allowed). False when there is none. A drive's root
// comes back exactly as drive_root() gives it.
bool resolve_existing(const char* dos_path, std::string& host_path);
// resolve_existing, and the entry's stat as it is now (its target's, for a link).
bool examine_existing(const char* dos_path, std::string& host_path, struct stat& info);
// The host path a new file or directory gets: the existing entry's; else, for
// the alias of a file being read (note_reading), that file's host name; else the name
// cut to 8.3 as DOS cuts it (cut_dos_name), in the case typed. False for a
// name DOS would refuse, and when a hidden host entry (FIFO, device, dangling
// link) holds the name.
bool resolve_for_create(const char* dos_path, std::string& host_path);
// The DOS path (drive letter, colon, backslash, 8.3 components) of a host path
// inside a drive; empty when it is outside every mapped drive.
std::string dos_path_of(const std::string& host_path);

// Files opened for reading (3Dh mode 0) whose host name shows under an alias:
// a file created under that alias takes the host name (see resolve_for_create).
// One closed last stays noted until the next open for reading.
void note_reading(int handle, const std::string& host_path);
void forget_reading(int handle);
// The host name of a noted source shown as dos_name (any case), or of the
// name kept by dos_keep_host_name for it; empty when none.
std::string host_name_read_as(std::string_view dos_name);
// Whether an existing entry (info from lstat) under a name host_name_read_as
// gave may be replaced by the create: the kept name of dos_keep_host_name, a
// regular file, and no file open for reading has that host name or is it.
bool replaces_kept_name(const std::string& host_name, const struct stat& info);

// Pool of conventional memory (AMBL_MEMORY).
void init_memory();
// Terminal and keyboard set-up; restoring the terminal on every way out.
void init_console();
void restore_terminal();
// Raw mode again after restore_terminal() (when standard input is a terminal).
void resume_terminal();
// Bytes written to standard output through the file services (handle 1).
void note_console_output(const char* data, std::size_t length);
// When the program ends: a line feed on a terminal whose last line the
// program left open, so that the shell's prompt starts a line of its own.
void finish_console_line();
