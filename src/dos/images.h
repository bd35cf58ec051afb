#pragma once
// Internal to the host layer: drives that are FAT disk images. Every DOS
// service asks here first whether the drive it is given is an image, and if
// so the service is done on the image's volume instead of a host directory.

#include <cstdint>
#include <string>

struct dos_disk_free;

// ---- Mapping ------------------------------------------------------------------

// Whether a host path names a file to map as an image ("PATH" or "PATH@N" for
// partition N) rather than a directory.
bool names_image(const std::string& value);
// Maps drive (0 = A) to the image a value names; empty when mapped, else what
// is wrong as a phrase. note gets a line to show when the image is mapped
// read-only (locked by another program, or not writable), else empty.
std::string map_image(int drive, const std::string& value, std::string& note);
// Why a value names no image that can be mapped; empty when it does. Maps nothing.
std::string image_problem(const std::string& value);
// Whether an image file holds a FAT volume (or an MBR with one), without mapping it.
bool holds_fat_volume(const std::string& host_path);
// The drive an image file is mapped to already; -1 when none.
int drive_of_image(const std::string& host_path);
// Unmaps every image drive (writing out what they hold).
void unmap_images();
// Whether a drive (0 = A) is an image.
bool is_image_drive(int drive);
// Writes out what every image holds and puts it on the disk (the end of a command).
void flush_images();

// ---- Services on image drives ----------------------------------------------------
// Each takes a DOS path (or a drive) and returns what the DOS service returns.
// The caller has checked that the path's drive is an image (image_path_drive).

// The image drive a DOS path names (its letter, else the current drive); -1 when it is no image.
int image_path_drive(const char* dos_path, int current_drive);

int image_change_dir(const char* path, int current_drive);
int image_get_current_dir(int drive, char* buffer, std::size_t size);
int image_make_dir(const char* path, int current_drive);
int image_remove_dir(const char* path, int current_drive);
int image_removable_dir(const char* path, int current_drive);
std::uint32_t image_disk_free(int drive, dos_disk_free& out);

// Handles: the file services give image files handles of their own numbers.
bool is_image_handle(int handle);
int image_create(const char* path, int attributes, int current_drive, int handle);
int image_open(const char* path, int mode, int current_drive, int handle);
int image_close(int handle);
long image_read(int handle, void* buffer, unsigned count);
long image_write(int handle, const void* buffer, unsigned count);
long image_seek(int handle, long offset, int origin);
int image_set_file_time(int handle, std::uint16_t time, std::uint16_t date);

int image_delete(const char* path, int current_drive);
int image_get_attributes(const char* path, int current_drive);
int image_set_attributes(const char* path, int attributes, int current_drive);
int image_rename(const char* from, const char* to, int current_drive);
int image_same_file(const char* a, const char* b, int current_drive);

// 4Eh/4Fh into the transfer area `area` (names_only: only the name and the directory bit).
int image_find_first(void* area, const char* path, int attributes, bool names_only,
                     int current_drive);
// -1 when the area holds no image search (the host's goes on then), 0 or 1 (no more) else.
int image_find_next(void* area);
void forget_image_find(void* area);
// 11h/12h/13h: the FCB's search in the image drive's current directory. The
// entry goes to the transfer area as the FCB search puts it.
int image_search_first(const std::uint8_t* fcb, int drive, int attributes,
                       const std::uint8_t pattern[11], void* area);
// -1 when the FCB holds no image search.
int image_search_next(const std::uint8_t* fcb, void* area);
void forget_image_search(const std::uint8_t* fcb);
int image_delete_fcb(int drive, int attributes, const std::uint8_t pattern[11]);
