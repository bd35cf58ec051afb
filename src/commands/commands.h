#pragma once
// The file commands: tagging, delete and erase, rename, attributes and new
// directory, log, jump and space, and find.

#include <cstdint>

struct file_entry;

// How tag_entry changes an entry's tag and the totals: untag, tag, finish
// (a tagged entry becomes done), show the totals only, drop (untag, no line).
enum tag_mode { TM_UNTAG, TM_TAG, TM_FINISH, TM_SHOW, TM_DROP };
// What tag_matching does to the entries it selects.
enum class match_mode { untag, tag, retag };

// Changes the tag state and the totals by mode (TM_*); entry is a copy from
// get_entry, so table_cursor is on its slot.
void tag_entry(file_entry& entry, tag_mode mode);
// Untags, tags or retags (the entries a mass command finished) every matching
// entry, with a progress line each.
void tag_matching(const std::uint8_t* pattern, match_mode mode);
void wildcard_tag();  // W
void retag();         // A

void log_to();   // L: ends with a restart_jump
void jump_to();  // J
// The entry a J answer leads to from index among count entries; index itself
// when the target stays outside the table after one wrap.
int jump_index(const char* answer, int index, int count);
void show_space();  // S

// Deletes the entry at index (asking first when ask is set; a directory is always
// asked about, and only goes when it can be emptied) and closes its gap in the
// table: 1 when it was deleted, else 0.
int delete_entry(file_entry& entry, bool ask, int index);
// Deletes the files of the current directory once the user agrees: 0 when
// nothing but "." and ".." is left, else 1 with each survivor named.
int empty_directory();
void erase_files();  // E

// Renames or moves the entry shown to the typed name: sorted in place, or the
// directory read again when the name has a path.
void rename_entry(file_entry& entry);  // R
void set_attributes();                 // Y: every tagged file, then TAG_DONE
// Makes a directory, added to the table when it lies in the directory shown.
void make_directory();  // .

// F: moves current_index to the next entry matching the typed name (or the
// kept pattern, for an empty answer), or lists a tree for a path.
void find_command();
// Lists every file below the typed directory that matches its pattern, with
// its path, then the counts; the drive, directory and table stay as they were.
void tree_search(const char* text);
