#pragma once
// The DOS services the program calls, provided on the host. This is the only
// interface to the operating system: every other folder calls these functions
// and sees DOS results (-1 or 0FFh on failure), never host error numbers or
// host types.
//
// Paths are DOS paths: an optional drive letter and colon, backslash or slash
// separators, "." and "..", 8.3 names in any case. Drive numbers are 0 = A
// unless a service says otherwise (the DOS services that take 0 = default,
// 1 = A say so).

#include <cstddef>
#include <cstdint>
#include <string>

// ---- Layer start-up -------------------------------------------------------

// Reads the drive map (AMBL_DRIVES) and the memory pool size (AMBL_MEMORY),
// sets the current drive and directory from the host's working directory and,
// when standard input is a terminal, puts it in raw mode. May be called again
// (tests) to start afresh from the environment.
void dos_init();

// The first of AMBL_DRIVES, AMBL_MEMORY and AMBL_PRINTER that cannot be used
// as set, as one line naming the variable, its value and what is expected
// ("AMBL_DRIVES: \"C\" is not LETTER=DIRECTORY"); empty when all can. Changes
// nothing, so it can be asked before dos_init.
std::string dos_setting_problem();
// Why the current directory after dos_init is not the working directory the
// program was started in (too deep for DOS, outside every mapped drive), as a
// phrase; nullptr when it is that directory.
const char* dos_start_note();

// The handler runs when a waiting keyboard read finds the end of piped input;
// it must not return (the program ends as X does).
void dos_set_input_end_handler(void (*handler)());

// ---- Console --------------------------------------------------------------

int dos_read_key_echo();                  // 01h: waits for a key, echoes it; 0-255
int dos_read_key();                       // 08h: waits for a key, no echo; 0-255
int dos_poll_key();                       // 06h DL=FFh: a waiting key 0-255, or -1 when none
void dos_put_char(char c);                // 06h DL=c: one character to the console; a
                                          // control character that would change the
                                          // terminal's state shows as "^"
void dos_print_string(const char* text);  // 09h: the text up to (not including) '$'
void dos_printer_char(char c);            // 05h: one character to the printer
// 4400h for the standard handles 0-2: the device bits (a console, bit 7 and
// bit 0 or 1 as DOS sets them), 0 for a file or a pipe, -1 for another handle.
constexpr int DEVICE_INFO_CONSOLE_IN = 0x01;
constexpr int DEVICE_INFO_CONSOLE_OUT = 0x02;
constexpr int DEVICE_INFO_DEVICE = 0x80;
int dos_device_info(int handle);
// 1 when a DOS path names the file the printer appends to (printing it would
// feed the printer its own output), else 0.
int dos_is_printer_file(const char* path);

// ---- Disks and directories --------------------------------------------------

void dos_reset_disk();           // 0Dh
int dos_select_disk(int drive);  // 0Eh: 0 = A; an unmapped drive changes nothing; returns 26
int dos_current_disk();          // 19h: 0 = A
// 47h: current directory of a drive (0 = default, 1 = A) into an 80-byte buffer,
// without drive and without leading separator ("" at the root). 0 or -1.
int dos_get_current_dir(int drive, char* buffer);
int dos_change_dir(const char* path);  // 3Bh: 0 or -1
int dos_make_dir(const char* path);    // 39h: 0 or -1
int dos_remove_dir(const char* path);  // 3Ah: 0 or -1
// Whether 3Ah would remove the directory path once it is empty: 1 or 0 (0 for
// a host link to a directory, whose files are another directory's).
int dos_removable_dir(const char* path);

// 36h, widened so that large host disks fit: free bytes are
// sectors_per_cluster * free_clusters * bytes_per_sector (take the product in
// 64 bits). Returns sectors per cluster (AX), or 0xFFFF for a drive that does
// not exist. drive: 0 = default, 1 = A.
struct dos_disk_free {
    std::uint32_t sectors_per_cluster;
    std::uint32_t free_clusters;
    std::uint32_t bytes_per_sector;
    std::uint32_t total_clusters;
};
std::uint32_t dos_disk_free_space(int drive, dos_disk_free& out);

// ---- FCB services -------------------------------------------------------------

void dos_set_dta(void* area);  // 1Ah: the transfer area for 11h/12h/4Eh/4Fh
void* dos_get_dta();           // 2Fh
// 11h/12h with an FCB (normal, or extended: 0FFh, 5 reserved, attribute, then
// the normal FCB). A match puts the header (7 bytes for an extended FCB), the
// drive byte and the 32-byte directory-entry image into the transfer area.
// 0 found, 0FFh no (more) match. The search state is kept by the layer for
// the FCB's address; search-first restarts it.
int dos_search_first(std::uint8_t* fcb);
int dos_search_next(std::uint8_t* fcb);
int dos_delete_fcb(std::uint8_t* fcb);  // 13h: deletes every match; 0 or 0FFh
// 29h with no option bits: fills the drive byte and the 11-byte name of a
// normal FCB from text. 0 no wildcard, 1 wildcards, 0FFh bad drive. *rest (if
// given) points at the first character not parsed.
int dos_parse_name(const char* text, std::uint8_t* fcb, const char** rest = nullptr);

// ---- Handle services ----------------------------------------------------------

// File attribute bits.
constexpr int ATTR_READ_ONLY = 0x01;
constexpr int ATTR_HIDDEN = 0x02;
constexpr int ATTR_SYSTEM = 0x04;
constexpr int ATTR_VOLUME = 0x08;
constexpr int ATTR_DIRECTORY = 0x10;
constexpr int ATTR_ARCHIVE = 0x20;

constexpr int STDOUT_HANDLE = 1;

int dos_create(const char* path, int attributes);  // 3Ch: handle, truncating; or -1
int dos_open(const char* path, int mode);  // 3Dh: mode 0 read, 1 write, 2 both; handle or -1
int dos_close(int handle);                 // 3Eh: 0 or -1
long dos_read(int handle, void* buffer, unsigned count);  // 3Fh: bytes read or -1
long dos_write(int handle, const void* buffer,
               unsigned count);    // 40h: bytes written (short on a full disk) or -1
int dos_delete(const char* path);  // 41h: 0 or -1
// No DOS service: up to count bytes of source (-1: the rest of it), from
// where it stands, written to target where it stands, both moved on past
// them, copied inside the host when both are host files. seen, when given,
// is shown each piece once it is written (the host then copies through a
// buffer of its own). The bytes copied: 0 when the handles are not both host
// files (a drive image's, a standard stream) or the host cannot copy between
// them, else up to count, the end of source or the first failure. Whatever
// is left the caller copies with its reads and writes as before, which meet
// the end or that failure themselves.
using dos_copy_seen = void (*)(void* context, const std::uint8_t* bytes, std::size_t count);
std::int64_t dos_copy_data(int source, int target, std::int64_t count = -1,
                           dos_copy_seen seen = nullptr, void* context = nullptr);
// The bytes deleting a file would give back to its drive (what it has
// allocated; 0 for a link or a file another hard link keeps); -1 when the
// path names no regular file.
std::int64_t dos_file_space(const char* path);
long dos_seek(int handle, long offset,
              int origin);  // 42h: origin 0 start, 1 current, 2 end; new position or -1
int dos_get_attributes(const char* path);                  // 4300h: attribute byte or -1
int dos_set_attributes(const char* path, int attributes);  // 4301h: 0 or -1
int dos_rename(const char* from,
               const char* to);  // 56h: 0 or -1 (also into another directory of the drive)
int dos_set_file_time(int handle, std::uint16_t time, std::uint16_t date);  // 5701h: 0 or -1

// 4Eh/4Fh: the found entry goes into the transfer area in this layout.
#pragma pack(push, 1)
struct dos_find_data {
    std::uint8_t reserved[21];
    std::uint8_t attr;
    std::uint16_t time;
    std::uint16_t date;
    std::uint32_t size;
    char name[13];
};
#pragma pack(pop)
static_assert(sizeof(dos_find_data) == 43);
int dos_find_first(const char* path, int attributes);  // 4Eh: 0 or -1
int dos_find_next();                                   // 4Fh: 0 or -1
// 4Eh with attribute 16h for a walk that reads only the names and the
// directory bit of what it finds (time, date and size 0, no other attribute
// bits), so that no entry but a link is examined on the host; 4Fh goes on
// the same way. 0 or -1.
int dos_find_first_names(const char* path);

// The identity of the directory a DOS path names, so that a tree walk can
// tell a directory it is already in (a link back up the tree).
struct dos_dir_id {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const dos_dir_id&) const = default;
};
constexpr int DOS_PATH_TOO_LONG = -2;
// 0 with id filled; -1 when the path names no host directory (none, or one
// of a disk image, which has no links to loop through); DOS_PATH_TOO_LONG
// when its host path is longer than the host takes (it cannot be listed).
int dos_dir_identity(const char* path, dos_dir_id& id);
// dos_dir_identity of the host directory the DTA's search (4Eh) is reading,
// without finding it again by its path: 0 with id filled, -1 when there is
// none (no search, or one of a disk image).
int dos_found_dir_identity(dos_dir_id& id);

// The next file created under the 8.3 name dos_name takes host_name as its
// host name, when host_name is a plain host name (no separator, no control
// or 8-bit character, not "." or "..") whose 8.3 form, as DOS cuts a typed
// name, is dos_name: an archive member keeps the name the archive holds.
// An existing regular file of that name is replaced, unless a file open for
// reading carries it. True when noted; a null host_name forgets the note.
bool dos_keep_host_name(const char* host_name, const char* dos_name);

// Maps the disk image a DOS path names (a file holding a FAT volume, or an
// MBR with one) to a drive: the letter it has already, else the first letter
// not in use, for the rest of the run. The drive (0 = A), or -1 when the file
// holds no FAT volume or no letter is free. note (NOTE_SIZE bytes) gets why
// the drive is read-only ("locked by another program"), else "".
constexpr std::size_t NOTE_SIZE = 80;
int dos_map_image(const char* path, char* note);

// 1 when both DOS paths name the same existing file on the host (one file
// reached by two names: an alias, another spelling, a hard link, a linked
// directory), else 0.
int dos_same_file(const char* a, const char* b);

// ---- Memory -------------------------------------------------------------------

// 48h: allocates paragraphs from the conventional-memory pool; a segment (> 0),
// or -1 with largest set to the largest free block in paragraphs.
int dos_allocate(unsigned paragraphs, unsigned& largest);
int dos_free(int segment);             // 49h: 0 or -1
std::uint8_t* dos_block(int segment);  // where the block lies in memory

// ---- Programs and environment ------------------------------------------------------

// The value, or nullptr when not set; it points into the environment, which owns it.
const char* dos_getenv(const char* name);
// 4B00h: runs a program with no arguments (argument zero its own name) and the
// program's environment, with the path search of the shell escape; waits for
// it. 0 when it ran, -1 when it could not be started.
int dos_exec(const char* program);
int dos_child_exit_code();                    // 4Dh
[[noreturn]] void dos_terminate(int status);  // 4Ch: restores the terminal and ends

// ---- Concurrent PC DOS, INT E0h ---------------------------------------------------

struct far_address {
    std::uint8_t* segment;
    std::uint16_t offset;
};
void cpdos_reset_drives(std::uint16_t drive_vector);  // 25h
far_address cpdos_get_dma();                          // 34h
void cpdos_set_dma_segment(std::uint8_t* segment);    // 33h
void cpdos_set_dma_offset(std::uint16_t offset);      // 1Ah
// 2Eh: writes the free 128-byte records of a drive (0 = A) as a 3-byte
// little-endian count at the DMA address. 0, or 0FFh for a missing drive.
int cpdos_free_space(int drive);
