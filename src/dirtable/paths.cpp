// Stub: to be replaced.
#include "dirtable/dirtable.h"

int parse_fcb(std::uint8_t*, const char*) { return 1; }
const char* fcb_to_name(const std::uint8_t*) { return ""; }
int match_name(const std::uint8_t*, const std::uint8_t*) { return 0; }
int last_index_of_any(const char*, const char*) { return -1; }
int contains_any(const char*, const char*) { return -1; }
const char* base_name(const char* path) { return path; }
char* join_path(char* dir, const char*) { return dir; }
int is_directory(char*) { return 0; }
int split_dir(char*) { return 0; }
const char* full_dir_path(const char*) { return ""; }
int is_current_dir(const char*) { return 0; }
int same_name(const char*, const char*) { return 0; }
