#pragma once
// Internal to the host layer: the DOS attributes of host files, the one place
// that reads and writes user.DOSATTRIB. Read-only is the host's write
// permission or the stored value; hidden, system and archive live in the
// stored value alone. The value is either our hex text ("0x22", as file
// servers read it) or the binary record Samba writes, which we read and
// update in place so that the fields Samba keeps there survive.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The attribute bits that have no host bit and live in user.DOSATTRIB.
constexpr int STORED_ATTRIBUTES = 0x02 | 0x04 | 0x20;

// The read-only, hidden, system, directory and archive bits a user.DOSATTRIB
// value holds; -1 when it holds none we can use (malformed, a record version
// we do not know, or a record that marks its attribute field invalid).
int attributes_in_value(std::span<const std::uint8_t> value);
// The value that stores these bits where the file holds existing: a Samba
// record of a known version keeps every byte but its attribute field (and its
// hex text, when it has one); anything else is replaced by our hex text.
std::vector<std::uint8_t> value_with_attributes(std::span<const std::uint8_t> existing,
                                                int attributes);

// Whether the host permission makes the file read-only (no write bit, or not writable for us).
bool host_read_only(const std::string& host_path, const struct stat& st);
// Whether the file counts as read-only for DOS: the permission or the stored value says so.
bool file_read_only(const std::string& host_path, const struct stat& st);
// The DOS attribute byte of a host entry; host_name decides the hidden default for dot names.
int host_attributes(const std::string& host_path, const std::string& host_name,
                    const struct stat& st);
// The stored read-only, hidden, system and archive bits of a host file: true
// and bits set when the file holds a value we can use.
bool stored_attributes(const std::string& host_path, int& bits);
// Hidden/system/archive as they read without a stored value: archive set on
// files only, hidden for dot names.
int default_attributes(const std::string& host_name, bool is_directory);
// Stores the bits (read-only, hidden, system, directory, archive) over what the
// file holds; false when the file system refuses.
bool store_attributes(const std::string& host_path, int attributes);
// The raw value a host file holds, to put back with restore_value (none: it holds none).
std::optional<std::vector<std::uint8_t>> saved_value(const std::string& host_path);
// Puts a saved value back, or removes the value when there was none.
void restore_value(const std::string& host_path,
                   const std::optional<std::vector<std::uint8_t>>& saved);
bool store_attributes_fd(int fd, int attributes);
// Whether the file system under the path keeps user extended attributes.
bool attributes_storable(const std::string& host_path);
